#include "import_test_engine.h"
#include "platform/helpers/raw_database.h"

#include "analysis/track_type_classifier.h"
#include "l10n/app_localizations.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/track_overrides_provider.h"
#include "services/api_exception.h"
#include "services/api_service.h"
#include "services/import_controller.h"
#include "services/local_engine_service.h"
#include "platform/app_settings.h"
#include "support/test_root.h"
#include "ui/desktop/import/import_progress_overlay.h"
#include "utils/api_config.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <signal.h>

using namespace std::chrono_literals;

namespace {

class ImportControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root().get<ApiConfig>().setBackend(engine.url());
        // Only a guard against a hang: a file the engine holds at its gate must not run out of time
        // while a slow machine gets to the test's next step. The test of the timeout sets its own.
        root().get<ApiService>().setLimits({.analyze = 60s, .community = 60s});
        controller().setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
        // The card of an ended run stays while a test reads it: a short hold could end it between
        // the run's last step and the test's look on a slow machine. Tests of the card going by
        // itself ask for it with cardsGoSoon().
        controller().setTiming({.completedHold = 1h, .cancelledHold = 1h});
        state().listen(&context,
                       [this](const ImportState&, const ImportState& next) { states.push_back(next); });
    }
    void TearDown() override {
        // Writes started and not awaited (community corrections, saves) end before the store goes.
        QTest::qWait(20);
        settleWrites(test.prefs());
    }

    AppRoot& root() { return test.root(); }
    ImportController& controller() { return root().get<ImportController>(); }
    ImportStateHolder& state() { return root().get<ImportStateHolder>(); }
    AnalysisCacheNotifier& library() { return root().get<AnalysisCacheNotifier>(); }
    TrackOverridesNotifier& overrides() { return root().get<TrackOverridesNotifier>(); }

    void import(const QStringList& names, bool force = false) {
        QCoro::waitFor(controller().importFiles(audio.files(names), force));
    }
    static void waitUntil(const std::function<bool()>& condition) {
        ASSERT_TRUE(QTest::qWaitFor(condition, 60000));
    }
    QString id(const QString& name) { return generateTrackId(audio.file(name)); }
    // The store refuses the library's writes as a full disk does, until lifted.
    void refuseLibraryWrites() {
        for (const char* table : {"preferences", "collection_entries"}) {
            RawDatabase(test.storePath())
                .exec((QByteArray("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
                       " WHEN NEW.key LIKE 'analysis%' BEGIN SELECT RAISE(ABORT, 'database or disk is "
                       "full'); END")
                          .constData());
        }
    }
    void liftLibraryRefusal() {
        for (const char* table : {"preferences", "collection_entries"}) {
            RawDatabase(test.storePath()).exec((QByteArray("DROP TRIGGER refuse_") + table).constData());
        }
        QCoro::waitFor(test.prefs().retryUnsaved());
    }
    // From now on an ended run's card goes after a short hold; such a test reads the run's end with
    // ended(), for the card may have gone by the time the test looks.
    void cardsGoSoon() { controller().setTiming({.completedHold = 40ms, .cancelledHold = 40ms}); }
    // The last run's end as it was published: completed or cancelled.
    const ImportState& ended() const {
        const auto last = std::find_if(states.rbegin(), states.rend(), [](const ImportState& s) {
            return s.status == ImportStatus::completed || s.status == ImportStatus::cancelled;
        });
        EXPECT_NE(last, states.rend()) << "no run ended";
        static const ImportState none;
        return last == states.rend() ? none : *last;
    }
    // The states published for one file, by its name.
    std::vector<ImportState> statesFor(const QString& name) const {
        std::vector<ImportState> found;
        for (const ImportState& s : states) {
            if (s.currentFile == name) {
                found.push_back(s);
            }
        }
        return found;
    }

    ImportTestEngine engine;
    TestRoot test;
    AudioFolder audio;
    QObject context;
    std::vector<ImportState> states;
};

TEST_F(ImportControllerTest, QueuesOnlyAudioFilesAndCompletesTheRun) {
    cardsGoSoon();
    import({"a.mp3", "notes.txt", "b.WAV", "cover.jpg"});

    EXPECT_EQ(engine.uploads(), 2);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front().status, ImportStatus::analyzing);
    EXPECT_EQ(states.front().totalFiles, 2);
    const std::vector<ImportState> second = statesFor("b.WAV");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().processed, 1);
    EXPECT_EQ(second.front().succeeded, 1);
    EXPECT_EQ(second.front().currentFilePath, audio.file("b.WAV"));
    EXPECT_EQ(second.front().currentPhase, QStringLiteral("cloud"));

    const ImportState done = ended();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.totalFiles, 2);
    EXPECT_EQ(done.processed, 2);
    EXPECT_EQ(done.succeeded, 2);
    EXPECT_FALSE(done.currentFile);
    ASSERT_EQ(done.log.size(), 2);
    EXPECT_EQ(done.log[0].fileName, QStringLiteral("a.mp3"));
    EXPECT_TRUE(done.log[0].success);
    EXPECT_FALSE(done.log[0].error);
    ASSERT_TRUE(library().state().contains(id("a.mp3")));
    const AnalysisPtr stored = library().state().value(id("a.mp3"));
    EXPECT_EQ(stored->tempo.bpm, 126.0);
    EXPECT_EQ(stored->track.filePath, audio.file("a.mp3"));
    // The run wrote the library itself, not only the two-second save timer.
    EXPECT_TRUE(test.prefs().getString(AnalysisCacheNotifier::kStorageKey)->contains(id("a.mp3")));

    // Without audio nothing happens, not even a publication.
    const std::size_t published = states.size();
    QCoro::waitFor(controller().importFiles({audio.file("notes.txt")}));
    QCoro::waitFor(controller().importFiles({}));
    EXPECT_EQ(states.size(), published);

    waitUntil([&] { return state().get().status == ImportStatus::idle; });
    EXPECT_EQ(state().get(), ImportState{});
}

TEST_F(ImportControllerTest, TheLibraryGrowsInBatchesOfFive) {
    std::vector<qsizetype> sizes;
    library().listen(&context,
                     [&](const AnalysisMap&, const AnalysisMap& next) { sizes.push_back(next.size()); });
    QStringList names;
    for (int i = 1; i <= 12; ++i) {
        names.append(QStringLiteral("track%1.mp3").arg(i));
    }
    import(names);
    EXPECT_EQ(sizes, (std::vector<qsizetype>{5, 10, 12}));
    EXPECT_EQ(library().state().keyAt(0), id("track1.mp3"));
    EXPECT_EQ(library().state().keyAt(11), id("track12.mp3"));
}

TEST_F(ImportControllerTest, KnownTracksAreSkippedUnlessForced) {
    import({"a.mp3", "b.mp3"});
    ASSERT_EQ(engine.uploads(), 2);

    import({"a.mp3", "b.mp3", "c.mp3"});
    EXPECT_EQ(engine.uploads(), 3);
    const ImportState& again = state().get();
    EXPECT_EQ(again.skipped, 2);
    EXPECT_EQ(again.succeeded, 1);
    ASSERT_EQ(again.log.size(), 3);
    EXPECT_TRUE(again.log[0].success);
    EXPECT_FALSE(again.log[0].error);
    // Skipped files are not timed, so the first analysed file of the run still has no estimate.
    ASSERT_FALSE(statesFor("c.mp3").empty());
    EXPECT_FALSE(statesFor("c.mp3").front().estimate);

    import({"a.mp3"}, /*force=*/true);
    EXPECT_EQ(engine.uploads(), 4);
    EXPECT_EQ(engine.uploadTargets().back(), "/analyze?force=true");
    EXPECT_EQ(state().get().succeeded, 1);

    // The same new file twice in one run: its first analysis still waits in the batch.
    import({"d.mp3", "d.mp3"});
    EXPECT_EQ(engine.uploads(), 6);
    EXPECT_EQ(state().get().succeeded, 2);
}

TEST_F(ImportControllerTest, TheEstimateFollowsTheTimedFiles) {
    import({"e1.mp3", "e2.mp3", "e3.mp3", "e4.mp3"});
    ASSERT_FALSE(statesFor("e1.mp3").empty());
    EXPECT_FALSE(statesFor("e1.mp3").front().estimate);
    for (const char* name : {"e2.mp3", "e3.mp3", "e4.mp3"}) {
        ASSERT_FALSE(statesFor(name).empty());
        EXPECT_TRUE(statesFor(name).front().estimate) << name;
    }
    EXPECT_FALSE(state().get().estimate);
}

TEST_F(ImportControllerTest, FilesAddedDuringARunJoinItWithTheirOwnForceFlag) {
    import({"known1.mp3", "known2.mp3"});
    const int before = engine.uploads();
    DebugLogCapture log;

    QCoro::Task<> run = controller().importFiles(audio.files({"gate1.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    const int totalBefore = state().get().totalFiles;
    // A re-analysis asked for while the run is busy is not lost, and does not force its neighbours.
    QCoro::waitFor(controller().importFiles(audio.files({"known1.mp3"}), /*force=*/true));
    QCoro::waitFor(controller().importFiles(audio.files({"known2.mp3", "new.mp3"})));
    EXPECT_EQ(state().get().totalFiles, totalBefore + 3);
    EXPECT_TRUE(log.contains(QStringLiteral("📥 +1 tracks añadidos a cola")));
    EXPECT_TRUE(log.contains(QStringLiteral("📥 +2 tracks añadidos a cola")));
    engine.openGate();
    QCoro::waitFor(std::move(run));

    const ImportState& done = state().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.totalFiles, 4);
    EXPECT_EQ(done.succeeded, 3);
    EXPECT_EQ(done.skipped, 1);
    const std::vector<std::string> targets = engine.uploadTargets();
    ASSERT_EQ(int(targets.size()), before + 3);
    EXPECT_EQ(targets[before + 1], "/analyze?force=true");
    EXPECT_EQ(targets[before + 2], "/analyze");
}

TEST_F(ImportControllerTest, PauseLetsTheCurrentFileFinishAndResumeGoesOn) {
    DebugLogCapture log;
    QCoro::Task<> run = controller().importFiles(audio.files({"gate.mp3", "n1.mp3", "n2.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });

    controller().pause();
    EXPECT_EQ(state().get().status, ImportStatus::paused);
    EXPECT_EQ(state().get().currentFile, QStringLiteral("gate.mp3"));
    EXPECT_TRUE(log.contains(QStringLiteral("⏸ Analisis pausado (0/3)")));
    controller().pause(); // a second pause changes nothing
    EXPECT_EQ(log.count(QStringLiteral("⏸ Analisis pausado")), 1);

    engine.openGate();
    // The paused file ends (its correction is asked for), then the run waits.
    waitUntil([&] { return engine.beatGridRequests() == 1 && engine.uploads() == 1; });
    QTest::qWait(50); // time for a next file the pause failed to hold
    EXPECT_EQ(engine.uploads(), 1);
    EXPECT_EQ(state().get().status, ImportStatus::paused);

    controller().resume();
    EXPECT_TRUE(log.contains(QStringLiteral("▶ Analisis reanudado")));
    QCoro::waitFor(std::move(run));
    EXPECT_EQ(engine.uploads(), 3);
    EXPECT_EQ(state().get().status, ImportStatus::completed);
    EXPECT_EQ(state().get().succeeded, 3);
    controller().resume(); // nothing to resume
}

TEST_F(ImportControllerTest, CancelWhilePausedStopsWithoutAnotherFileAndKeepsWhatWasAnalysed) {
    cardsGoSoon();
    DebugLogCapture log;
    QCoro::Task<> run = controller().importFiles(audio.files({"gate.mp3", "n1.mp3", "n2.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    controller().pause();
    engine.openGate();
    waitUntil([&] { return engine.beatGridRequests() == 1; });

    controller().cancel();
    const ImportState cancelled = ended();
    EXPECT_EQ(cancelled.status, ImportStatus::cancelled);
    EXPECT_EQ(cancelled.totalFiles, 3);
    EXPECT_EQ(cancelled.processed, 0);
    EXPECT_FALSE(cancelled.currentFile);
    EXPECT_FALSE(cancelled.currentFilePath);
    EXPECT_FALSE(cancelled.estimate);
    EXPECT_TRUE(log.contains(QStringLiteral("✖ Analisis cancelado")));
    QCoro::waitFor(std::move(run));

    EXPECT_EQ(engine.uploads(), 1);
    EXPECT_TRUE(library().state().contains(id("gate.mp3")));
    EXPECT_EQ(controller().queuedCount(), 0);
    waitUntil([&] { return state().get().status == ImportStatus::idle; });

    // With no run, cancel does nothing at all.
    const std::size_t published = states.size();
    log.clear();
    controller().cancel();
    controller().pause();
    EXPECT_EQ(states.size(), published);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(ImportControllerTest, APauseLeftAtTheEndOfARunDoesNotHoldTheNextOne) {
    QCoro::Task<> run = controller().importFiles(audio.files({"gate.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    controller().pause();
    engine.openGate();
    QCoro::waitFor(std::move(run));
    // Paused while its last file ran, the run still completes.
    EXPECT_EQ(state().get().status, ImportStatus::completed);

    import({"next.mp3"});
    EXPECT_EQ(state().get().status, ImportStatus::completed);
    EXPECT_EQ(state().get().succeeded, 1);
}

TEST_F(ImportControllerTest, FilesDroppedWhileACancelledRunFinishesAreImportedAfterIt) {
    QCoro::Task<> run = controller().importFiles(audio.files({"gate.mp3", "n1.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    controller().cancel();
    QCoro::waitFor(controller().importFiles(audio.files({"late.mp3"})));
    engine.openGate();
    QCoro::waitFor(std::move(run));

    EXPECT_TRUE(library().state().contains(id("gate.mp3")));
    EXPECT_FALSE(library().state().contains(id("n1.mp3")));
    EXPECT_TRUE(library().state().contains(id("late.mp3")));
    EXPECT_EQ(state().get().status, ImportStatus::completed);
    EXPECT_EQ(state().get().totalFiles, 1);
    EXPECT_FALSE(controller().isProcessing());
}

TEST_F(ImportControllerTest, EachKindOfFailureIsLoggedAndCountedWhileTheRunGoesOn) {
    DebugLogCapture log;
    // slow.mp3 is never answered, so the limit decides only its failure.
    root().get<ApiService>().setLimits({.analyze = 1500ms, .community = 60s});
    const QStringList files = audio.files(
        {"ok1.mp3", "bad400.mp3", "bad404.mp3", "bad500.mp3", "slow.mp3", "vanished.mp3", "ok2.mp3"});
    QCoro::Task<> run = controller().importFiles(files);
    // Gone before its turn: its id cannot be computed.
    QFile::remove(files.at(5));
    QCoro::waitFor(std::move(run));

    const ImportState& done = state().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.succeeded, 2);
    EXPECT_EQ(done.failed, 5);
    ASSERT_EQ(done.log.size(), 7);

    const struct {
        int index;
        QString message;
    } apiFailures[] = {
        {1, ValidationException(QStringLiteral("Unsupported file")).message()},
        {2, NotFoundException().message()},
        {3, ServerException::fromStatus(500).message()},
        {4, TimeoutException().message()},
    };
    for (const auto& f : apiFailures) {
        const ImportLogEntry& entry = done.log.at(f.index);
        EXPECT_FALSE(entry.success) << entry.fileName.toStdString();
        EXPECT_EQ(entry.error, f.message) << entry.fileName.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Error analizando ") + entry.fileName + QStringLiteral(": ") +
                                 f.message))
            << entry.fileName.toStdString();
    }
    const ImportLogEntry& vanished = done.log.at(5);
    EXPECT_FALSE(vanished.success);
    ASSERT_TRUE(vanished.error);
    EXPECT_TRUE(vanished.error->contains(files.at(5)));
    EXPECT_TRUE(log.contains(QStringLiteral("Error inesperado analizando vanished.mp3: ")));
    EXPECT_EQ(vanished.refusal, ImportRefusal::missing);
    EXPECT_EQ(done.log.at(6).refusal, std::nullopt);
    EXPECT_TRUE(done.log.at(6).success);
}

// A run in which files were refused (the engine's full disk above all) stays on show until the DJ
// puts it away or the next run starts; a run in which every file got through goes by itself.
TEST_F(ImportControllerTest, ARunWithRefusedFilesStaysUntilDismissedOrTheNextRun) {
    cardsGoSoon();
    import({"kept1.mp3", "full507.mp3"});
    EXPECT_EQ(state().get().status, ImportStatus::completed);
    EXPECT_EQ(state().get().failed, 1);
    QTest::qWait(200); // five times the hold of a run without refusals
    EXPECT_EQ(state().get().status, ImportStatus::completed) << "the refusal is still shown";
    controller().dismiss();
    EXPECT_EQ(state().get(), ImportState{});

    import({"full507b.mp3"});
    EXPECT_EQ(state().get().failed, 1);
    import({"kept2.mp3"});
    EXPECT_EQ(ended().status, ImportStatus::completed);
    EXPECT_EQ(ended().failed, 0) << "the next run took the card over";
    waitUntil([&] { return state().get().status == ImportStatus::idle; });
}

// The analyses reach the library, but the store cannot write them (a full disk): the run's end
// says so, as the import from DJ software does.
TEST_F(ImportControllerTest, ARunWhoseLibraryWriteWaitsSaysWhy) {
    refuseLibraryWrites();
    import({"unsaved.mp3"});
    const ImportState& done = state().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.succeeded, 1);
    EXPECT_EQ(done.unsaved, WriteFailure::diskFull);
    EXPECT_TRUE(library().state().contains(id("unsaved.mp3"))) << "kept in memory, written later";
    liftLibraryRefusal();

    import({"saved.mp3"});
    EXPECT_EQ(state().get().unsaved, std::nullopt);
}

// Once the store writes what waited, the card of the ended run says done, in green, and goes
// by itself like any run that went well.
TEST_F(ImportControllerTest, TheCardOfAWaitingWriteTurnsDoneOnceItIsStored) {
    cardsGoSoon();
    refuseLibraryWrites();
    import({"late.mp3"});
    ASSERT_EQ(state().get().unsaved, WriteFailure::diskFull);
    liftLibraryRefusal();
    waitUntil([&] { return !ended().unsaved.has_value(); });
    const ImportState now = ended();
    EXPECT_EQ(now.status, ImportStatus::completed);
    EXPECT_EQ(now.succeeded, 1);
    EXPECT_EQ(ImportProgressOverlay::toneOf(now), ImportProgressOverlay::Tone::succeeded);
    EXPECT_EQ(ImportProgressOverlay::completedBarText(now, AppLocalizationsEn()),
              QStringLiteral("1 track analyzed successfully"));
    waitUntil([&] { return state().get().status == ImportStatus::idle; });
}

// The card goes by itself only after a run that went well, the one its green says: every file
// analysed and stored, or already in the library. A refused file, or analyses the store has not
// written yet, stay on show in amber until the DJ puts them away.
TEST_F(ImportControllerTest, OnlyARunThatWentWellGoesByItself) {
    const struct {
        const char* what;
        QStringList files;
        bool libraryWritesRefused;
        bool stays;
    } runs[] = {
        {"every file analysed and stored", {"w1.mp3"}, false, false},
        {"already in the library", {"w1.mp3"}, false, false},
        {"a file refused", {"w2.mp3", "full507.mp3"}, false, true},
        {"analysed, not stored yet", {"w3.mp3"}, true, true},
    };
    cardsGoSoon();
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        if (run.libraryWritesRefused) {
            refuseLibraryWrites();
        }
        import(run.files);
        ASSERT_EQ(ended().status, ImportStatus::completed);
        EXPECT_EQ(ended().wentWell(), !run.stays);
        if (run.stays) {
            QTest::qWait(200); // five times the hold of a run that went well
            EXPECT_EQ(state().get().status, ImportStatus::completed);
        } else {
            waitUntil([&] { return state().get().status == ImportStatus::idle; });
        }
        if (run.libraryWritesRefused) {
            liftLibraryRefusal();
        }
        controller().dismiss();
    }
}

TEST_F(ImportControllerTest, AnEngineThatCannotBeReachedFailsEveryFileAsANetworkError) {
    root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    DebugLogCapture log;
    import({"n1.mp3", "n2.mp3"});
    EXPECT_EQ(state().get().status, ImportStatus::completed);
    EXPECT_EQ(state().get().failed, 2);
    for (const ImportLogEntry& entry : state().get().log) {
        EXPECT_EQ(entry.refusal, ImportRefusal::engineUnreachable) << entry.fileName.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Error analizando n1.mp3: ")));
    EXPECT_TRUE(library().state().isEmpty());
}

// The engine beside the program is silent while a file waits for its answer: the watch restarts
// it, and the file still gets its answer (the request reached the engine that came back). The
// restart is told as when the request was lost.
TEST_F(ImportControllerTest, ARestartWhileAFileWaitedIsToldAlsoWhenTheFileGotItsAnswer) {
    // The program's engine: a process that lives until it is ended; this server answers for it.
    QTemporaryDir programDir;
    QFile stub(programDir.filePath(LocalEngineService::engineExecutableName()));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\nexec sleep 600\n");
    stub.close();
    ASSERT_TRUE(stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner));
    LocalEngineService& service = root().get<LocalEngineService>();
    root().settings().setLocalEngineUrl(engine.url());
    service.setProgramFolder(programDir.path());
    service.setTiming({.probeTimeout = 5000ms,
                       .startDeadline = 60000ms,
                       .pollInterval = 20ms,
                       .killGrace = 10ms,
                       .frozenAfter = 100ms,
                       .restartBackoff = 10ms});
    root().get<ApiService>().setLimits({.analyze = 60000ms, .community = 2000ms});
    const quint64 before = service.generation();

    engine.setHealthy(false);
    QCoro::Task<> run = controller().importFiles(audio.files({"gate.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    // The restart has started the engine; it answers, and then the file's answer comes.
    waitUntil([&] { return service.enginePid().has_value(); });
    engine.setHealthy(true);
    waitUntil([&] { return service.generation() != before; });
    engine.openGate();
    QCoro::waitFor(std::move(run));

    EXPECT_EQ(engine.uploads(), 1);
    const ImportState& done = state().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.succeeded, 1);
    EXPECT_EQ(done.engineNotice, AppLocalizations::of(root()).engineRestartedNotice());
    if (const std::optional<qint64> pid = service.enginePid()) {
        ::kill(-pid_t(*pid), SIGKILL);
    }
}

TEST_F(ImportControllerTest, CommunityBeatGridsAreStoredOnlyWhereTheUserSetNoGridAndTheyArePlausible) {
    const struct {
        const char* file;
        std::optional<TrackOverride> before;
        const char* reply;
        bool stored;
    } cases[] = {
        {"plain.mp3", std::nullopt, R"({"contributors":3,"bpm_adjust":0,"beat_offset":0.12})", true},
        {"artist.mp3", TrackOverride{.artist = QStringLiteral("Someone")},
         R"({"contributors":3,"bpm_adjust":0,"beat_offset":0.12})", false},
        {"own.mp3", TrackOverride{.beatOffset = 0.05, .bpmAdjust = 0.0},
         R"({"contributors":3,"bpm_adjust":0,"beat_offset":0.12})", false},
        {"zeros.mp3", TrackOverride{.artist = QStringLiteral("Keep"), .beatOffset = 0.0, .bpmAdjust = 0.0},
         R"({"contributors":3,"bpm_adjust":0,"beat_offset":0.12})", true},
        {"tempo.mp3", std::nullopt, R"({"contributors":2,"bpm_adjust":-1.5})", true},
        {"nothing.mp3", std::nullopt, R"({"contributors":4,"bpm_adjust":0,"beat_offset":0})", false},
        {"wild_tempo.mp3", std::nullopt, R"({"contributors":5,"bpm_adjust":40,"beat_offset":0})", false},
        {"past_end.mp3", std::nullopt, R"({"contributors":5,"bpm_adjust":0,"beat_offset":95.0})", false},
        {"bad_kind.mp3", std::nullopt, R"({"contributors":"many","bpm_adjust":0,"beat_offset":0.1})", false},
    };
    QStringList names;
    for (const auto& c : cases) {
        names.append(QString::fromUtf8(c.file));
        engine.setBeatGrid(std::string("fp-") + c.file, c.reply);
        if (c.before) {
            QCoro::waitFor(overrides().setOverride(id(QString::fromUtf8(c.file)), *c.before));
        }
    }
    DebugLogCapture log;
    import(names);
    const auto correctedAs = [](const auto& c) {
        TrackOverride expected = c.before.value_or(TrackOverride{});
        JsonDocument reply = JsonDocument::parse(QByteArray(c.reply));
        expected.beatOffset = reply.root().number("beat_offset", 0);
        expected.bpmAdjust = reply.root().number("bpm_adjust", 0);
        return expected;
    };
    waitUntil([&] { return engine.beatGridRequests() == int(std::size(cases)); });
    // Every correction that is taken has landed; then a moment for one that should not be.
    waitUntil([&] {
        for (const auto& c : cases) {
            const TrackOverride* now = overrides().state().find(id(QString::fromUtf8(c.file)));
            if (c.stored && !(now && *now == correctedAs(c))) {
                return false;
            }
        }
        return true;
    });
    QTest::qWait(50);

    for (const auto& c : cases) {
        const TrackOverride* now = overrides().state().find(id(QString::fromUtf8(c.file)));
        if (!c.stored) {
            EXPECT_EQ(now ? std::optional<TrackOverride>(*now) : std::nullopt, c.before) << c.file;
            continue;
        }
        ASSERT_TRUE(now) << c.file;
        EXPECT_EQ(*now, correctedAs(c)) << c.file;
    }
    EXPECT_TRUE(log.contains(id("wild_tempo.mp3")));
    EXPECT_TRUE(log.contains(id("past_end.mp3")));
}

TEST_F(ImportControllerTest, ABatchNeverBringsBackADeletedTrackNorOverwritesANewerAnalysis) {
    engine.openGate();
    import({"gate_deleted.mp3", "gate_newer.mp3"});
    ASSERT_EQ(library().state().size(), 2);
    engine.closeGate();

    // The user deletes a track while it is analysed again.
    QCoro::Task<> first = controller().importFiles(audio.files({"gate_deleted.mp3"}), true);
    waitUntil([&] { return engine.gateWaiting() == 3; });
    AnalysisMap without = library().state();
    without.remove(id("gate_deleted.mp3"));
    library().setState(without);
    engine.openGate();
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(state().get().succeeded, 1);
    EXPECT_FALSE(library().state().contains(id("gate_deleted.mp3")));

    // A newer analysis of the track is stored while the import's own one is under way.
    engine.closeGate();
    QCoro::Task<> second = controller().importFiles(audio.files({"gate_newer.mp3"}), true);
    waitUntil([&] { return engine.gateWaiting() == 4; });
    AudioAnalysis newer = *library().state().value(id("gate_newer.mp3"));
    newer.analyzedAt = Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(3600));
    newer.genre = QStringLiteral("newer");
    library().addAnalysis(id("gate_newer.mp3"), newer);
    engine.openGate();
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(state().get().succeeded, 1);
    EXPECT_EQ(library().state().value(id("gate_newer.mp3"))->genre, QStringLiteral("newer"));

    // Without a competing change the re-analysis replaces the stored one.
    import({"gate_newer.mp3"}, true);
    EXPECT_NE(library().state().value(id("gate_newer.mp3"))->genre, QStringLiteral("newer"));
}

TEST_F(ImportControllerTest, AReanalysisKeepsTheTracksIdAndRunsTheCallersStepBeforeStoringIt) {
    import({"first.mp3"});
    const QString trackId = id("first.mp3");
    ASSERT_TRUE(library().state().contains(trackId));
    // The file was renamed since it was imported: its own id would now be another one.
    const QString moved = QDir(audio.path()).filePath(QStringLiteral("moved.mp3"));
    ASSERT_TRUE(QFile::rename(audio.file("first.mp3"), moved));

    int stepsRun = 0;
    // The import's own correction request may still be on its way after the import returned.
    waitUntil([&] { return engine.beatGridRequests() == 1; });
    const int beatGridsBefore = engine.beatGridRequests();
    const bool analysed = QCoro::waitFor(controller().reanalyzeFile(moved, trackId, [&]() -> QCoro::Task<> {
        ++stepsRun;
        // Before the analysis is stored and before the community is asked.
        EXPECT_EQ(library().state().value(trackId)->track.title, QStringLiteral("first.mp3"));
        EXPECT_EQ(engine.beatGridRequests(), beatGridsBefore);
        co_return;
    }));
    EXPECT_TRUE(analysed);
    EXPECT_EQ(stepsRun, 1);
    waitUntil([&] { return library().state().value(trackId)->track.title == QStringLiteral("moved.mp3"); });
    EXPECT_EQ(library().state().size(), 1) << "no second row for the renamed file";
    EXPECT_FALSE(library().state().contains(generateTrackId(moved)));

    // A failed analysis does not run the step; a queued one cancelled first neither.
    stepsRun = 0;
    EXPECT_FALSE(QCoro::waitFor(controller().reanalyzeFile(audio.file("bad500.mp3"), trackId, [&]() -> QCoro::Task<> {
        ++stepsRun;
        co_return;
    })));
    engine.closeGate();
    QCoro::Task<> running = controller().importFiles(audio.files({"gate_running.mp3"}));
    waitUntil([&] { return engine.gateWaiting() == 1; });
    QCoro::Task<bool> queued = controller().reanalyzeFile(moved, trackId, [&]() -> QCoro::Task<> {
        ++stepsRun;
        co_return;
    });
    controller().cancel();
    engine.openGate();
    EXPECT_FALSE(QCoro::waitFor(std::move(queued)));
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(stepsRun, 0);
    EXPECT_FALSE(QCoro::waitFor(controller().reanalyzeFile(audio.file("notes.txt"), trackId)));
}

// A located file checked against the analysis it stands for: when it is the track's own audio,
// nothing is imported or skipped and no card claims a completed import; when it is another
// song's, it is analysed again and told as one track.
TEST_F(ImportControllerTest, ALocatedFileThatIsTheTracksOwnAudioEndsWithoutACard) {
    cardsGoSoon();
    import({"first.mp3"});
    const QString trackId = id("first.mp3");
    ASSERT_TRUE(library().state().contains(trackId));
    const AnalysisPtr before = library().state().value(trackId);
    waitUntil([&] { return state().get().status == ImportStatus::idle; });
    states.clear();

    EXPECT_FALSE(QCoro::waitFor(controller().reanalyzeFile(audio.file("first.mp3"), trackId, {},
                                                           [](const AudioAnalysis&) { return false; })));
    waitUntil([&] { return !states.empty() && states.back().status == ImportStatus::idle; });
    for (const ImportState& shown : states) {
        EXPECT_NE(shown.status, ImportStatus::completed) << "no completed card for a confirmation";
        EXPECT_EQ(shown.skipped, 0);
    }
    EXPECT_EQ(library().state().value(trackId), before) << "the analysis stays";

    states.clear();
    EXPECT_TRUE(QCoro::waitFor(controller().reanalyzeFile(audio.file("first.mp3"), trackId, {},
                                                          [](const AudioAnalysis&) { return true; })));
    waitUntil([&] {
        return std::any_of(states.begin(), states.end(), [](const ImportState& shown) {
            return shown.status == ImportStatus::completed && shown.succeeded == 1;
        });
    });
}

TEST_F(ImportControllerTest, TheLocalAnalysisRefinesTypeAndBassOrLeavesTheEngineValues) {
    SpectralMetrics metrics;
    metrics.bassRatio = 0.6;
    controller().setFfmpegCheck([]() -> QCoro::Task<bool> { co_return true; });
    controller().setAnalyzer([metrics](QString path) -> QCoro::Task<std::optional<SpectralResult>> {
        if (path.contains(QStringLiteral("broken"))) {
            throw std::runtime_error("decoder crashed");
        }
        if (path.contains(QStringLiteral("silent"))) {
            co_return std::nullopt;
        }
        SpectralResult result;
        result.metrics = metrics;
        co_return result;
    });
    DebugLogCapture log;
    import({"refined.mp3", "broken.mp3", "silent.mp3"});

    const QString expectedType = classifyTrackType(metrics, 126.0, 30.0).type;
    const AnalysisPtr refined = library().state().value(id("refined.mp3"));
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->trackType, expectedType);
    EXPECT_TRUE(refined->hasHeavyBass);
    EXPECT_EQ(refined->tempo.bpm, 126.0);
    for (const char* name : {"broken.mp3", "silent.mp3"}) {
        const AnalysisPtr kept = library().state().value(id(name));
        ASSERT_TRUE(kept) << name;
        EXPECT_EQ(kept->trackType, QStringLiteral("peak")) << name;
        EXPECT_FALSE(kept->hasHeavyBass) << name;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("  ⚠ FFT fallo para broken.mp3: decoder crashed")));
    const ProcessedIdSet& processed = root().get<BackgroundSpectralNotifier>().processedIds();
    EXPECT_TRUE(processed.contains(id("refined.mp3")));
    EXPECT_FALSE(processed.contains(id("broken.mp3")));
    EXPECT_FALSE(processed.contains(id("silent.mp3")));
    EXPECT_TRUE(test.prefs().getString(BackgroundSpectralNotifier::kStorageKey)->contains(id("refined.mp3")));
    // Each analysed file showed the local phase.
    EXPECT_EQ(
        std::count_if(states.begin(), states.end(),
                      [](const ImportState& s) { return s.currentPhase == QStringLiteral("spectral"); }),
        3);
    EXPECT_EQ(state().get().succeeded, 3);
}

TEST(ImportStateTest, CopyWithReplacesOrClearsOnlyWhatItIsGiven) {
    ImportState base;
    base.status = ImportStatus::analyzing;
    base.totalFiles = 10;
    base.processed = 3;
    base.succeeded = 2;
    base.currentFile = QStringLiteral("a.mp3");
    base.currentFilePath = QStringLiteral("/m/a.mp3");
    base.estimate = 4000ms;
    base.log = {ImportLogEntry{QStringLiteral("x.mp3"), true, std::nullopt, QDateTime::currentDateTime()}};

    const ImportState same = base.copyWith({});
    EXPECT_EQ(same, base);
    const ImportState changed = base.copyWith({.status = ImportStatus::cancelled,
                                               .clearCurrentFile = true,
                                               .clearCurrentFilePath = true,
                                               .clearEstimate = true});
    EXPECT_EQ(changed.status, ImportStatus::cancelled);
    EXPECT_FALSE(changed.currentFile);
    EXPECT_FALSE(changed.currentFilePath);
    EXPECT_FALSE(changed.estimate);
    EXPECT_EQ(changed.processed, 3);
    EXPECT_EQ(changed.log, base.log);
    EXPECT_EQ(base.copyWith({.totalFiles = 12, .currentPhase = QStringLiteral("spectral")}).totalFiles, 12);
    EXPECT_EQ(toString(ImportStatus::paused), QStringLiteral("ImportStatus.paused"));
}

} // namespace
