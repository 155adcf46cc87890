// The built engine, started by the program the way it starts it at start-up, killed, frozen or
// gone in the middle of an import.

#include "http_client_test_server.h"
#include "running_engine.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "services/import_controller.h"
#include "services/import_journal.h"
#include "services/local_engine_service.h"
#include "support/build_paths.h"
#include "support/process_gone.h"
#include "support/small_filesystem.h"
#include "support/test_root.h"
#include "ui/desktop/import/import_progress_overlay.h"
#include "ui/desktop/settings/settings_actions.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "utils/api_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool makeTones(const QStringList& paths) {
    std::vector<std::unique_ptr<QProcess>> encoders;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto encoder = std::make_unique<QProcess>();
        encoder->start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=%1:duration=1.5").arg(300 + 50 * i), paths.at(i)});
        encoders.push_back(std::move(encoder));
    }
    bool ok = true;
    for (const auto& encoder : encoders) {
        ok = encoder->waitForFinished(30000) && encoder->exitCode() == 0 && ok;
    }
    return ok;
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

enum class Fault { Kill, Freeze, KillWithoutBinary };

class EngineSupervisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> unavailable = engineWithAudioUnavailable()) {
            GTEST_SKIP() << *unavailable;
        }
        // The engine finds its port and data folder in the environment it inherits.
        qputenv("MIREVO_ENGINE_PORT", QByteArray::number(freePort()));
        qputenv("MIREVO_ENGINE_DATA_DIR", m_engineData.path().toUtf8());
        m_reaper.commandLineStart = enginePath().toLocal8Bit() + '\0';
        ASSERT_TRUE(QFile::link(testEngineBinary(), enginePath()));
        configure();

        for (int i = 0; i < 4; ++i) {
            m_files.append(m_music.filePath(QStringLiteral("Tone %1.wav").arg(i + 1)));
        }
        ASSERT_TRUE(makeTones(m_files));
        ASSERT_TRUE(awaitResult(engine().start()));
        ASSERT_TRUE(engine().enginePid());
    }
    void TearDown() override {
        for (const qint64 pid : m_started) {
            ::kill(pid_t(pid), SIGKILL);
        }
        if (auto pid = engine().enginePid()) {
            ::kill(pid_t(*pid), SIGKILL);
        }
        qunsetenv("MIREVO_ENGINE_PORT");
        qunsetenv("MIREVO_ENGINE_DATA_DIR");
    }

    // What a start of the program sets up: where the engine is, and short waits.
    void configure() {
        AppSettings& settings = m_test.root().settings();
        settings.setCloudBackendUrl(QStringLiteral("https://cloud.example.invalid"));
        settings.setLanServerUrl(QString());
        settings.setLocalEngineUrl(QStringLiteral("http://127.0.0.1:") + qEnvironmentVariable("MIREVO_ENGINE_PORT"));
        engine().setProgramFolder(m_programDir.path());
        engine().setTiming({.probeTimeout = 500ms,
                            .startDeadline = 15000ms,
                            .pollInterval = 100ms,
                            .killGrace = 200ms,
                            .frozenAfter = 1500ms,
                            .restartBackoff = 50ms});
        ImportController& controller = m_test.root().get<ImportController>();
        controller.setTiming({.completedHold = 1h, .cancelledHold = 1h});
        controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    }

    LocalEngineService& engine() { return m_test.root().get<LocalEngineService>(); }

    // The files that failed with their errors, and the program's log: what a failure needs to be
    // understood from its run alone.
    std::string whatFailed(const ImportState& state) const {
        QStringList lines;
        for (const ImportLogEntry& entry : state.log) {
            if (entry.error) {
                lines.append(entry.fileName + QStringLiteral(": ") + *entry.error);
            }
        }
        lines.append(QStringLiteral("log:"));
        lines.append(m_log.lines());
        return lines.join(u'\n').toStdString();
    }
    QString enginePath() const { return m_programDir.filePath(LocalEngineService::engineExecutableName()); }

    // Imports the files and does `fault` to the engine once the second file is on its way.
    const ImportState& importWith(Fault fault) {
        ImportStateHolder& state = m_test.root().get<ImportStateHolder>();
        const qint64 first = *engine().enginePid();
        m_started.append(first);
        bool done = false;
        // Disconnected before this returns: the import's later states would find `done` gone.
        const QMetaObject::Connection watching = QObject::connect(&state, &Observable::changed, &state, [&, this] {
            if (done || state.get().processed < 1 || state.get().status != ImportStatus::analyzing) {
                return;
            }
            done = true;
            if (fault == Fault::KillWithoutBinary) {
                QFile::remove(enginePath());
            }
            ::kill(pid_t(first), fault == Fault::Freeze ? SIGSTOP : SIGKILL);
        });
        QCoro::waitFor(m_test.root().get<ImportController>().importFiles(m_files));
        QObject::disconnect(watching);
        if (auto pid = engine().enginePid()) {
            m_started.append(*pid);
        }
        return state.get();
    }

    // A restart of the program finds the engine of the run before still answering and uses it
    // without starting one, as the program does, so that engine is nobody's to end; and the root
    // may start one more while it goes. Every engine of this test runs from the test's own folder
    // and is ended here, after the root is gone: a survivor would hold the test runner's output
    // open and the run would never end.
    struct EngineReaper {
        QByteArray commandLineStart;
        ~EngineReaper() {
            if (commandLineStart.isEmpty()) {
                return;
            }
            const QStringList processes =
                QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& entry : processes) {
                bool isPid = false;
                const int pid = entry.toInt(&isPid);
                QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
                if (isPid && commandLine.open(QIODevice::ReadOnly) &&
                    commandLine.readAll().startsWith(commandLineStart)) {
                    ::kill(pid_t(pid), SIGKILL);
                }
            }
        }
    };
    EngineReaper m_reaper; // first, so it runs last
    TestRoot m_test;
    QTemporaryDir m_programDir;
    QTemporaryDir m_engineData;
    QTemporaryDir m_music;
    QStringList m_files;
    QList<qint64> m_started;
    DebugLogCapture m_log;
};

} // namespace

// Killed or frozen mid-import: the engine comes back, the file in flight is asked again, and
// the whole import lands in the library with the notice of the restart.
TEST_F(EngineSupervisionTest, LostEngineIsRestartedAndTheImportCompletes) {
    for (const Fault fault : {Fault::Kill, Fault::Freeze}) {
        SCOPED_TRACE(fault == Fault::Kill ? "killed" : "frozen");
        const qint64 first = *engine().enginePid();
        const ImportState& done = importWith(fault);
        EXPECT_EQ(done.status, ImportStatus::completed);
        EXPECT_EQ(done.succeeded, 4);
        EXPECT_EQ(done.failed, 0) << whatFailed(done);
        // The program's default language.
        EXPECT_EQ(done.engineNotice, QStringLiteral("Motor de análisis reiniciado"));
        EXPECT_FALSE(done.stopReason);
        ASSERT_TRUE(engine().enginePid());
        EXPECT_NE(*engine().enginePid(), first);
        EXPECT_TRUE(processGone(first)) << "the frozen engine is ended by its process id";
        EXPECT_EQ(m_test.root().get<AnalysisCacheNotifier>().state().size(), 4);
        // The next round imports the files again from scratch.
        m_test.root().get<AnalysisCacheNotifier>().clear();
        QTest::qWait(50);
    }
}

TEST_F(EngineSupervisionTest, EngineThatCannotBeStartedStopsTheImportWithTheReason) {
    const ImportState& done = importWith(Fault::KillWithoutBinary);
    EXPECT_EQ(done.status, ImportStatus::cancelled);
    const QString reason =
        QStringLiteral("No se pudo iniciar el motor de análisis: no se encontró mirevo_engine junto al programa");
    EXPECT_EQ(done.stopReason, reason);
    EXPECT_EQ(done.succeeded, 1);
    EXPECT_EQ(done.failed, 3) << "the file in flight and the two never reached";
    ASSERT_EQ(done.log.size(), 4);
    for (qsizetype i = 1; i < done.log.size(); ++i) {
        EXPECT_EQ(done.log.at(i).error, reason);
    }
    EXPECT_EQ(m_test.root().get<AnalysisCacheNotifier>().state().size(), 1);
}

// The program ends in the middle of an import: at the next start the files that never reached
// the library are offered, and finishing brings exactly them in.
TEST_F(EngineSupervisionTest, ImportCutShortIsFinishedAtTheNextStart) {
    m_started.append(*engine().enginePid());
    ImportStateHolder* state = &m_test.root().get<ImportStateHolder>();
    bool cut = false;
    bool restarted = false;
    QObject::connect(state, &Observable::changed, state, [&] {
        if (!cut && state->get().processed >= 2) {
            cut = true;
            QTimer::singleShot(0, [&] {
                m_test.restart();
                restarted = true;
            });
        }
    });
    fireAndForget(m_test.root().get<ImportController>().importFiles(m_files), "test import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted; }, 60000));

    configure();
    ASSERT_TRUE(awaitResult(engine().start()));
    ImportController& controller = m_test.root().get<ImportController>();
    AnalysisCacheNotifier& library = m_test.root().get<AnalysisCacheNotifier>();
    const QStringList unfinished = QCoro::waitFor(controller.unfinishedImports());
    EXPECT_GE(unfinished.size(), 2);
    EXPECT_EQ(unfinished.size() + library.state().size(), m_files.size());
    QCoro::waitFor(controller.finishUnfinishedImports());
    EXPECT_EQ(m_test.root().get<ImportStateHolder>().get().succeeded, unfinished.size());
    EXPECT_EQ(library.state().size(), m_files.size());
    EXPECT_TRUE(QCoro::waitFor(controller.unfinishedImports()).isEmpty());

    // Nothing is offered again after one more start.
    settleWrites(m_test.prefs());
    m_test.restart();
    EXPECT_TRUE(QCoro::waitFor(m_test.root().get<ImportController>().unfinishedImports()).isEmpty());
}

TEST_F(EngineSupervisionTest, DroppedFilesAreNotOfferedAgain) {
    QCoro::waitFor(m_test.prefs().setStringList(QString::fromLatin1(ImportJournal::kKey), m_files));
    m_test.restart();
    configure();
    EXPECT_EQ(QCoro::waitFor(m_test.root().get<ImportController>().unfinishedImports()), m_files);
    QCoro::waitFor(m_test.root().get<ImportController>().dropUnfinishedImports());
    m_test.restart();
    EXPECT_TRUE(QCoro::waitFor(m_test.root().get<ImportController>().unfinishedImports()).isEmpty());
}

namespace {

// How a start of the engine goes wrong on the DJ's machine.
enum class StartFault { DiskFull, PortTaken, ProgramMissing };

struct StartFailureCase {
    const char* name;
    StartFault fault;
};

// A program whose start of the built engine goes wrong: the engine's port held by another
// listener, its data folder on a full small file system, or no engine beside the program.
struct FailingStart {
    TestRoot test;
    QTemporaryDir programDir;
    QTemporaryDir engineData;
    const int port = freePort();
    SmallFilesystem small{256};
    QTcpServer other;

    // False where the fault cannot be made here (no small file system can be mounted).
    bool arrange(StartFault fault) {
        switch (fault) {
        case StartFault::DiskFull:
            if (!small.available()) {
                return false;
            }
            small.fill();
            qputenv("MIREVO_ENGINE_DATA_DIR", small.path().toUtf8());
            break;
        case StartFault::PortTaken:
            EXPECT_TRUE(other.listen(QHostAddress::LocalHost, quint16(port)));
            // A web server of another program: it answers, but not as the engine. A look at the
            // port then ends by the answer, never by the look's time limit, which a slow machine
            // could also reach against an engine that does answer.
            QObject::connect(&other, &QTcpServer::newConnection, &other, [this] {
                while (QTcpSocket* asked = other.nextPendingConnection()) {
                    QObject::connect(asked, &QTcpSocket::readyRead, asked, [asked] {
                        asked->readAll();
                        // The asker closes: a close from this side would leave the port's end
                        // of the connection waiting, and the engine started later unable to
                        // listen on it.
                        asked->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    });
                    QObject::connect(asked, &QTcpSocket::disconnected, asked, &QObject::deleteLater);
                }
            });
            qputenv("MIREVO_ENGINE_DATA_DIR", engineData.path().toUtf8());
            break;
        case StartFault::ProgramMissing:
            break;
        }
        qputenv("MIREVO_ENGINE_PORT", QByteArray::number(port));
        if (fault != StartFault::ProgramMissing) {
            EXPECT_TRUE(
                QFile::link(testEngineBinary(), programDir.filePath(LocalEngineService::engineExecutableName())));
        }
        AppSettings& settings = test.root().settings();
        settings.setLanServerUrl(QString());
        settings.setLocalEngineUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        test.root().get<LocalEngineService>().setProgramFolder(programDir.path());
        ImportController& controller = test.root().get<ImportController>();
        controller.setTiming({.completedHold = 1h, .cancelledHold = 1h});
        controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
        return true;
    }
    ~FailingStart() {
        if (const auto pid = test.root().get<LocalEngineService>().enginePid()) {
            ::kill(pid_t(*pid), SIGKILL);
        }
        qunsetenv("MIREVO_ENGINE_PORT");
        qunsetenv("MIREVO_ENGINE_DATA_DIR");
    }
};

} // namespace

// The built engine cannot start: the window, the start, the run's card and each refused file say
// why.
TEST(EngineStartFailure, TheCauseIsToldOnTheCardAndOnEachFile) {
    if (!QFileInfo(testEngineBinary()).isExecutable()) {
        GTEST_SKIP() << "mirevo_engine is not built";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const StartFailureCase cases[] = {
        {"port taken", StartFault::PortTaken},
        {"program missing", StartFault::ProgramMissing},
        {"disk full", StartFault::DiskFull}, // last: it skips where nothing can be mounted
    };
    QTemporaryDir music;
    const QString file = music.filePath(QStringLiteral("s07.wav"));
    ASSERT_TRUE(makeTones({file}));
    for (const StartFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FailingStart failing;
        if (!failing.arrange(c.fault)) {
            GTEST_SKIP() << "a small file system cannot be mounted here";
        }
        TestRoot& test = failing.test;
        QString cause;
        QString englishCause;
        switch (c.fault) {
        case StartFault::DiskFull:
            cause = QStringLiteral("su disco está lleno");
            englishCause = QStringLiteral("its disk is full");
            break;
        case StartFault::PortTaken:
            cause = QStringLiteral("otro programa ocupa el puerto %1").arg(failing.port);
            englishCause = QStringLiteral("port %1 is taken by another program").arg(failing.port);
            break;
        case StartFault::ProgramMissing:
            cause = QStringLiteral("no se encontró mirevo_engine junto al programa");
            englishCause = QStringLiteral("mirevo_engine was not found beside the program");
            break;
        }
        LocalEngineService& engine = test.root().get<LocalEngineService>();
        // The limits only guard a hang: a loaded machine may take long to start or answer.
        engine.setTiming({.probeTimeout = 10s, .startDeadline = 60s, .pollInterval = 100ms, .killGrace = 200ms});
        ImportController& controller = test.root().get<ImportController>();

        // The window is up while the engine starts, as at a start of the program.
        DesktopShell shell(test.root());
        shell.resize(1200, 800);
        shell.show();
        EXPECT_FALSE(shell.engineNotice()->isVisible());

        EXPECT_FALSE(awaitResult(engine.start()));
        const QString failure = QStringLiteral("No se pudo iniciar el motor de análisis: ") + cause;
        EXPECT_EQ(engine.lastFailure(), failure);
        // Said in the window before any import is tried.
        EXPECT_TRUE(shell.engineNotice()->isVisible());
        EXPECT_EQ(shell.engineNotice()->text(), failure);
        if (const auto pid = engine.enginePid()) {
            ::kill(pid_t(*pid), SIGKILL);
        }

        QCoro::waitFor(controller.importFiles({file}));
        const ImportState& done = test.root().get<ImportStateHolder>().get();
        const AppLocalizations& texts = AppLocalizations::of(test.root());
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(done, texts),
                  QStringLiteral("Fallido – 1 archivo rechazado"));
        if (c.fault == StartFault::DiskFull && engine.lastFailure().isEmpty()) {
            // The import looked for the engine again, and a start on the full disk got as far as
            // answering (the first start left its folders there): the file then tells the engine's
            // own refusal, the cause as it is now, and the strip has gone with the failed start.
            EXPECT_FALSE(done.engineNotice);
            EXPECT_EQ(ImportProgressOverlay::refusedList(done, texts),
                      QStringLiteral("Rechazados:\ns07.wav: El disco del motor de análisis está lleno"));
            EXPECT_FALSE(shell.engineNotice()->isVisible());
            continue;
        }
        EXPECT_EQ(done.engineNotice, failure);
        EXPECT_EQ(ImportProgressOverlay::refusedList(done, texts),
                  QStringLiteral("Rechazados:\ns07.wav: ") + failure);

        // The strip stays while no engine answers, so it follows a change of language.
        ASSERT_TRUE(QCoro::waitFor(test.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
        EXPECT_EQ(shell.engineNotice()->text(),
                  QStringLiteral("The analysis engine could not be started: ") + englishCause);
    }
}

// After as many restarts as the minute allows, the next stop is not followed by a start: the
// card stops saying the engine was restarted, and each file left says why it was not analysed.
TEST_F(EngineSupervisionTest, RefusedRestartIsToldOnTheCardAndOnEachFileItLeft) {
    engine().setTiming({.probeTimeout = 500ms,
                        .startDeadline = 15000ms,
                        .pollInterval = 100ms,
                        .killGrace = 200ms,
                        .frozenAfter = 1500ms,
                        .restartBackoff = 50ms,
                        .maxRestarts = 1});
    ImportStateHolder& state = m_test.root().get<ImportStateHolder>();
    m_started.append(*engine().enginePid());
    int killedAt = 0;
    // Kills the engine that serves once the first file is done, and again once the second is.
    const QMetaObject::Connection watching = QObject::connect(&state, &Observable::changed, &state, [&, this] {
        const ImportState& now = state.get();
        if (now.status != ImportStatus::analyzing || now.processed <= killedAt || killedAt >= 2) {
            return;
        }
        killedAt = now.processed;
        if (auto pid = engine().enginePid()) {
            m_started.append(*pid);
            ::kill(pid_t(*pid), SIGKILL);
        }
    });
    QCoro::waitFor(m_test.root().get<ImportController>().importFiles(m_files));
    QObject::disconnect(watching);

    const ImportState& done = state.get();
    const QString refused =
        QStringLiteral("No se volvió a iniciar el motor de análisis: se detuvo 2 veces en el último minuto");
    EXPECT_EQ(done.status, ImportStatus::cancelled);
    EXPECT_EQ(done.succeeded, 2);
    EXPECT_EQ(done.failed, 2);
    EXPECT_EQ(done.engineNotice, refused) << "not \"Motor de análisis reiniciado\"";
    EXPECT_EQ(ImportProgressOverlay::refusedList(done, AppLocalizations::of(m_test.root())),
              QStringLiteral("Rechazados:\nTone 3.wav: %1\nTone 4.wav: %1").arg(refused));
}

namespace {

// How the engine is found again once its start failed.
enum class ComesBack { SendAgainFromTheCard, BackOffWhileTheStripShows, AddressChangedInSettings };

struct ComeBackCase {
    const char* name;
    StartFault fault;
    ComesBack way;
};

} // namespace

// The built engine could not start; its cause goes (the port freed, the disk given space back) or
// the DJ points the settings at an engine that answers: without a restart of the program the
// strip goes, and the file refused meanwhile is analysed, sent again from the run's card or
// imported anew. While the cause holds, each refusal tells it, and no file goes to another
// address.
TEST(EngineStartFailure, TheEngineComesBackOnceItsCauseIsGone) {
    if (const std::optional<std::string> unavailable = engineWithAudioUnavailable()) {
        GTEST_SKIP() << *unavailable;
    }
    const ComeBackCase cases[] = {
        {"port freed, sent again from the card", StartFault::PortTaken, ComesBack::SendAgainFromTheCard},
        {"port freed, found on the back-off", StartFault::PortTaken, ComesBack::BackOffWhileTheStripShows},
        {"port still taken, another address set", StartFault::PortTaken, ComesBack::AddressChangedInSettings},
        // Last: they skip where nothing can be mounted.
        {"disk freed, sent again from the card", StartFault::DiskFull, ComesBack::SendAgainFromTheCard},
        {"disk freed, found on the back-off", StartFault::DiskFull, ComesBack::BackOffWhileTheStripShows},
    };
    QTemporaryDir music;
    const QString refusedFile = music.filePath(QStringLiteral("s07 Warehouse.wav"));
    const QString laterFile = music.filePath(QStringLiteral("s08 Sunrise.wav"));
    ASSERT_TRUE(makeTones({refusedFile, laterFile}));
    for (const ComeBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        FailingStart failing;
        if (!failing.arrange(c.fault)) {
            GTEST_SKIP() << "a small file system cannot be mounted here";
        }
        TestRoot& test = failing.test;
        const QString cause = c.fault == StartFault::DiskFull
                                  ? QStringLiteral("its disk is full")
                                  : QStringLiteral("port %1 is taken by another program").arg(failing.port);
        ASSERT_TRUE(QCoro::waitFor(test.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
        AppSettings& settings = test.root().settings();
        settings.setCloudBackendUrl(QString());
        LocalEngineService& engine = test.root().get<LocalEngineService>();
        // Only the case that means it looks again on its own before the cause has gone.
        const bool backOff = c.way == ComesBack::BackOffWhileTheStripShows;
        // The limits only guard a hang: a loaded machine may take long to start or answer.
        engine.setTiming({.probeTimeout = 10s,
                          .startDeadline = 60s,
                          .pollInterval = 100ms,
                          .killGrace = 200ms,
                          .retryFirst = backOff ? 50ms : 24h,
                          .retryMost = backOff ? 400ms : 24h});
        ImportController& controller = test.root().get<ImportController>();
        DesktopShell shell(test.root());
        shell.resize(1200, 800);
        shell.show();
        ImportProgressOverlay card(test.root());
        card.resize(1200, 800);
        card.show();

        const QString failure = QStringLiteral("The analysis engine could not be started: ") + cause;
        EXPECT_FALSE(awaitResult(engine.start()));
        ASSERT_EQ(shell.engineNotice()->text(), failure);
        EXPECT_EQ(test.root().get<ApiConfig>().backend(), settings.localEngineUrl()) << "never another address";

        // While the cause holds, an import is refused with it, and kept to be sent again.
        if (!backOff) {
            QCoro::waitFor(controller.importFiles({refusedFile}));
            const ImportState& refused = test.root().get<ImportStateHolder>().get();
            EXPECT_EQ(refused.succeeded, 0);
            EXPECT_EQ(ImportProgressOverlay::refusedList(refused, AppLocalizations::of(test.root())),
                      QStringLiteral("Refused:\ns07 Warehouse.wav: ") + failure);
            EXPECT_TRUE(shell.engineNotice()->isVisible());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return card.findChild<QPushButton*>("importSendAgainButton")->isVisible(); }, 60000));
        }

        std::unique_ptr<RunningEngine> elsewhere;
        switch (c.way) {
        case ComesBack::SendAgainFromTheCard:
        case ComesBack::BackOffWhileTheStripShows:
            if (c.fault == StartFault::DiskFull) {
                failing.small.empty();
            } else {
                // The other program ends: its port and the connections it took go with it.
                failing.other.close();
                for (QTcpSocket* taken : failing.other.findChildren<QTcpSocket*>()) {
                    taken->abort();
                    delete taken;
                }
            }
            break;
        case ComesBack::AddressChangedInSettings:
            elsewhere = std::make_unique<RunningEngine>();
            ASSERT_TRUE(elsewhere->started());
            ASSERT_TRUE(QCoro::waitFor(SettingsActions::saveEngineAddress(test.root(), elsewhere->url())));
            break;
        }
        switch (c.way) {
        case ComesBack::SendAgainFromTheCard:
            card.findChild<QPushButton*>("importSendAgainButton")->click();
            break;
        case ComesBack::BackOffWhileTheStripShows:
        case ComesBack::AddressChangedInSettings:
            // No import: the strip goes by itself.
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.engineNotice()->isVisible(); }, 60000)) << c.name;
        EXPECT_TRUE(engine.lastFailure().isEmpty());
        if (c.way == ComesBack::SendAgainFromTheCard) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return test.root().get<AnalysisCacheNotifier>().state().size() == 1; }, 60000));
        } else {
            QCoro::waitFor(controller.importFiles({laterFile}));
            EXPECT_EQ(test.root().get<ImportStateHolder>().get().succeeded, 1);
            EXPECT_EQ(ImportProgressOverlay::refusedList(test.root().get<ImportStateHolder>().get(),
                                                         AppLocalizations::of(test.root())),
                      QString());
        }
    }
}
