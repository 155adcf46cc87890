#include "providers/background_spectral_notifier.h"

#include "analysis/track_type_classifier.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "support/entry_write_counts.h"
#include "support/test_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Stands in for the local spectral analysis: answers per file, "nothing" for undecodable ones,
// and can hold one file back to let a test act while the pass is in the middle of it.
class FakeAnalyzer {
public:
    QStringList calls;
    QHash<QString, SpectralMetrics> answers; // by file name; absent = cannot be decoded
    QString holdFile;
    std::chrono::milliseconds hold{0};
    std::function<void(const QString&)> onCall;

    QCoro::Task<std::optional<SpectralResult>> analyze(QString path) {
        const QString name = QFileInfo(path).fileName();
        calls.append(name);
        if (onCall) {
            onCall(name);
        }
        co_await QCoro::sleepFor(name == holdFile ? hold : 0ms);
        if (!answers.contains(name)) {
            co_return std::nullopt;
        }
        SpectralResult result;
        result.frames.resize(2);
        result.frameCount = 2;
        result.metrics = answers.value(name);
        co_return result;
    }
};

// All-zero figures classify as an opener without heavy bass; bassRatio 0.5 keeps the opener and
// adds heavy bass.
SpectralMetrics openerMetrics(bool heavy = false) {
    SpectralMetrics m;
    m.bassRatio = heavy ? 0.5 : 0.0;
    return m;
}

class BackgroundSpectralJob : public testing::Test {
protected:
    // Writes left for the library's shutdown would outlive the event loop of the test.
    void TearDown() override { QCoro::waitFor(cache().flushPendingSave()); }

    AppRoot& root() { return m_root->root(); }
    AnalysisCacheNotifier& cache() { return root().get<AnalysisCacheNotifier>(); }

    BackgroundSpectralNotifier& job() {
        BackgroundSpectralNotifier& job = root().get<BackgroundSpectralNotifier>();
        job.setTiming({0ms, 0ms});
        job.setFfmpegCheck([this]() { return ffmpegCheck(); });
        job.setAnalyzer([this](QString path) { return m_fake.analyze(std::move(path)); });
        return job;
    }

    QCoro::Task<bool> ffmpegCheck() { co_return m_ffmpeg; }

    // A library track typed "peak" by the engine, with an (empty) file unless told otherwise.
    QString addTrack(const QString& name, bool fileExists = true,
                     const QString& type = QStringLiteral("peak"), bool heavy = false) {
        const QString path = m_files.filePath(name);
        if (fileExists) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        AudioAnalysis a;
        a.track.filePath = path;
        a.track.fileName = name;
        a.trackType = type;
        a.hasHeavyBass = heavy;
        a.tempo.bpm = 128;
        a.duration = 300;
        const QString id = QStringLiteral("id-") + name;
        cache().addAnalysis(id, std::move(a));
        return id;
    }

    QStringList storedIds() {
        const std::optional<QString> text =
            root().prefs().getString(QString::fromLatin1(BackgroundSpectralNotifier::kStorageKey));
        if (!text) {
            return {};
        }
        QStringList ids;
        for (const QString& part : text->mid(1, text->size() - 2).split(u',', Qt::SkipEmptyParts)) {
            ids.append(part.mid(1, part.size() - 2));
        }
        return ids;
    }

    std::unique_ptr<TestRoot> m_root = std::make_unique<TestRoot>();
    QTemporaryDir m_files;
    FakeAnalyzer m_fake;
    bool m_ffmpeg = true;
};

TEST_F(BackgroundSpectralJob, NothingToDoPublishesNothing) {
    const struct {
        const char* name;
        bool ffmpeg;
        bool fileExists;
        bool processedBefore;
        bool emptyPath;
    } cases[] = {
        {"empty library", true, true, true, false},
        {"every track already refined", true, true, true, false},
        {"ffmpeg missing", false, true, false, false},
        {"file moved away", true, false, false, false},
        {"no file path", true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_root = std::make_unique<TestRoot>(); // a clean library per case
        m_fake.calls.clear();
        m_ffmpeg = c.ffmpeg;
        BackgroundSpectralNotifier& j = job();
        if (QByteArray(c.name) != "empty library") {
            const QString id = addTrack(QString::fromLatin1(c.name) + QStringLiteral(".mp3"), c.fileExists);
            if (c.emptyPath) {
                AudioAnalysis a = *cache().state().value(id);
                a.track.filePath.clear();
                cache().addAnalysis(id, std::move(a));
            }
            if (c.processedBefore) {
                j.markProcessed(id);
            }
        }
        int published = 0;
        QObject context;
        j.watch(&context, [&] { ++published; });
        DebugLogCapture log;
        QCoro::waitFor(j.processUnenhancedTracks());
        EXPECT_EQ(published, 0);
        EXPECT_TRUE(m_fake.calls.isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("Background FFT")));
        EXPECT_EQ(j.state(), BackgroundSpectralState{});
    }
}

// Seven changed tracks reach the library as a batch of five during the pass and the last two at
// its end; an unchanged track is marked but not written; an undecodable one is not marked.
TEST_F(BackgroundSpectralJob, RefinesInBatchesAndMarksWhatItAnalysed) {
    QStringList changed;
    for (int i = 0; i < 7; ++i) {
        const QString name = QStringLiteral("t%1.mp3").arg(i);
        changed.append(addTrack(name));
        m_fake.answers.insert(name, openerMetrics(i % 2 == 1));
    }
    const QString same = addTrack(QStringLiteral("same.mp3"), true, QStringLiteral("opener"));
    m_fake.answers.insert(QStringLiteral("same.mp3"), openerMetrics());
    const QString broken = addTrack(QStringLiteral("broken.mp3"));
    const AnalysisPtr sameBefore = cache().state().value(same);

    BackgroundSpectralNotifier& j = job();
    QList<int> refinedPerChange;
    QList<BackgroundSpectralState> states;
    QObject context;
    cache().watch(&context, [&] {
        int refined = 0;
        for (const AnalysisMap::Entry& e : cache().state()) {
            refined += e.value->trackType == QLatin1String("opener") && e.key != same ? 1 : 0;
        }
        refinedPerChange.append(refined);
    });
    j.listen(&context, [&](const BackgroundSpectralState&, const BackgroundSpectralState& next) {
        states.append(next);
    });
    DebugLogCapture log;

    QCoro::waitFor(j.processUnenhancedTracks());

    EXPECT_EQ(refinedPerChange, (QList<int>{5, 7}));
    EXPECT_EQ(log.count(QStringLiteral("🔬 Background FFT: 9 tracks pendientes")), 1);
    for (int i = 0; i < 7; ++i) {
        const AnalysisPtr a = cache().state().value(changed.at(i));
        EXPECT_EQ(a->trackType, QStringLiteral("opener"));
        EXPECT_EQ(a->hasHeavyBass, i % 2 == 1);
        EXPECT_EQ(a->trackTypeSource, QStringLiteral("waveform"));
    }
    EXPECT_EQ(cache().state().value(same), sameBefore);
    EXPECT_EQ(cache().state().value(broken)->trackType, QStringLiteral("peak"));

    QStringList expectedIds = changed;
    expectedIds.append(same);
    EXPECT_EQ(j.processedIds().ids(), expectedIds);
    EXPECT_EQ(storedIds(), expectedIds);
    EXPECT_TRUE(root().prefs().getString(QStringLiteral("analysis_cache_v1")).has_value());

    // Published: running with 0 done, then one state per track, then the end.
    ASSERT_EQ(states.size(), 11);
    EXPECT_EQ(states.front(), (BackgroundSpectralState{true, 9, 0, 0, std::nullopt}));
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(states[i].isRunning);
        EXPECT_EQ(states[i].processed, i);
        EXPECT_EQ(states[i].estimate.has_value(), i < 9);
    }
    EXPECT_EQ(states[9].updated, 7);
    EXPECT_EQ(states.back(), (BackgroundSpectralState{false, 9, 9, 7, std::nullopt}));
}

// Quitting hours into a first pass must not throw its work away: what was refined and marked is
// stored, and the next start carries on with the rest.
TEST_F(BackgroundSpectralJob, ResumesAfterAQuitInTheMiddleOfAPass) {
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("t%1.mp3").arg(i);
        ids.append(addTrack(name));
        m_fake.answers.insert(name, openerMetrics());
    }
    m_fake.holdFile = QStringLiteral("t6.mp3");
    m_fake.hold = 100ms;
    QCoro::waitFor(cache().saveToDisk());
    fireAndForget(job().processUnenhancedTracks(), "test pass");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.calls.size() == 7; }, 60000));

    // Six tracks done (a batch of five written, one waiting), the seventh in analysis: quit.
    m_root->restart();
    QTest::qWait(150); // the held analysis ends after the quit and must touch nothing

    QCoro::waitFor(cache().loadFromDisk());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cache().state().value(ids.at(i))->trackType,
                  i < 6 ? QStringLiteral("opener") : QStringLiteral("peak"));
    }
    m_fake.calls.clear();
    m_fake.holdFile.clear();
    BackgroundSpectralNotifier& j = job();
    EXPECT_EQ(j.processedIds().ids(), ids.mid(0, 6));
    QCoro::waitFor(j.processUnenhancedTracks());
    EXPECT_EQ(m_fake.calls, (QStringList{QStringLiteral("t6.mp3"), QStringLiteral("t7.mp3")}));
    EXPECT_EQ(cache().state().value(ids.at(7))->trackType, QStringLiteral("opener"));
}

// A refinement waiting in the batch belongs to the record it was computed for: a track deleted
// or re-analysed meanwhile is neither brought back nor overwritten with the old copy.
TEST_F(BackgroundSpectralJob, StaleRefinementsAreDropped) {
    const QString deleted = addTrack(QStringLiteral("deleted.mp3"));
    const QString reanalysed = addTrack(QStringLiteral("reanalysed.mp3"));
    const QString kept = addTrack(QStringLiteral("kept.mp3"));
    for (const char* name : {"deleted.mp3", "reanalysed.mp3", "kept.mp3"}) {
        m_fake.answers.insert(QString::fromLatin1(name), openerMetrics());
    }
    AudioAnalysis newer = *cache().state().value(reanalysed);
    newer.analyzedAt = Timestamp{newer.analyzedAt.usecSinceEpoch + 1000};
    newer.trackType = QStringLiteral("anthem");
    newer.tempo.bpm = 140;
    m_fake.onCall = [&](const QString& name) {
        if (name == QLatin1String("kept.mp3")) {
            AnalysisMap library = cache().state();
            library.remove(deleted);
            cache().setState(library);
            cache().addAnalysis(reanalysed, newer);
        }
    };
    BackgroundSpectralNotifier& j = job();
    QCoro::waitFor(j.processUnenhancedTracks());

    EXPECT_FALSE(cache().state().contains(deleted));
    EXPECT_EQ(*cache().state().value(reanalysed), newer);
    EXPECT_EQ(cache().state().value(kept)->trackType, QStringLiteral("opener"));
    EXPECT_EQ(j.state().updated, 3);
}

TEST_F(BackgroundSpectralJob, ASecondStartWhileAPassRunsDoesNothing) {
    addTrack(QStringLiteral("a.mp3"));
    addTrack(QStringLiteral("b.mp3"));
    BackgroundSpectralNotifier& j = job();
    j.setTiming({50ms, 0ms});
    DebugLogCapture log;
    fireAndForget(j.processUnenhancedTracks(), "first"); // in its initial wait
    QCoro::waitFor(j.processUnenhancedTracks());         // returns at once
    EXPECT_TRUE(m_fake.calls.isEmpty());
    m_fake.holdFile = QStringLiteral("a.mp3");
    m_fake.hold = 30ms;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_fake.calls.isEmpty(); }, 60000));
    QCoro::waitFor(j.processUnenhancedTracks()); // while processing
    ASSERT_TRUE(QTest::qWaitFor([&] { return !j.state().isRunning && j.state().processed == 2; }, 60000));
    EXPECT_EQ(m_fake.calls, (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
    EXPECT_EQ(log.count(QStringLiteral("Background FFT")), 1);

    // Once it has ended, a new start runs a new pass (which now finds the undecodable files).
    QCoro::waitFor(j.processUnenhancedTracks());
    EXPECT_EQ(m_fake.calls.size(), 4);
}

TEST_F(BackgroundSpectralJob, ClearingMakesEveryTrackACandidateAgainAfterARestart) {
    addTrack(QStringLiteral("a.mp3"));
    addTrack(QStringLiteral("b.mp3"));
    m_fake.answers.insert(QStringLiteral("a.mp3"), openerMetrics());
    m_fake.answers.insert(QStringLiteral("b.mp3"), openerMetrics());
    QCoro::waitFor(job().processUnenhancedTracks());
    ASSERT_EQ(storedIds().size(), 2);

    QCoro::waitFor(job().clearCache());
    EXPECT_EQ(job().processedIds().size(), 0);
    EXPECT_FALSE(root().prefs().containsKey(QString::fromLatin1(BackgroundSpectralNotifier::kStorageKey)));

    m_root->restart();
    QCoro::waitFor(cache().loadFromDisk());
    m_fake.calls.clear();
    QCoro::waitFor(job().processUnenhancedTracks());
    EXPECT_EQ(m_fake.calls, (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
}

// A pass over a large library runs for hours and saves at every batch: each save writes the
// tracks it refined and the ids it added, never the whole library or the whole list again.
TEST_F(BackgroundSpectralJob, APassWritesOnlyTheEntriesOfTheTracksItTook) {
    const struct {
        const char* name;
        bool refined;                 // the new tracks change type
        int newTracks;
        bool saveEveryBatch;          // the library saved as soon as a batch is in
        QList<quint64> writtenEntries; // {inserted, replaced, moved, deleted}
    } cases[] = {
        {"unchanged tracks: their ids only", false, 5, false, {5, 0, 0, 0}},
        {"refined tracks: their ids and their records", true, 5, false, {5, 5, 0, 0}},
        {"batches saved as they come, saves overlapping them: each record once", true, 23, true, {23, 23, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_root = std::make_unique<TestRoot>();
        if (c.saveEveryBatch) {
            cache().setSaveDelay(0);
        }
        QStringList expectedIds;
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("old%1.mp3").arg(i);
            expectedIds.append(addTrack(name, true, QStringLiteral("opener")));
            m_fake.answers.insert(name, openerMetrics());
        }
        QCoro::waitFor(job().processUnenhancedTracks());
        ASSERT_EQ(storedIds().size(), 40);
        for (int i = 0; i < c.newTracks; ++i) {
            const QString name = QStringLiteral("new%1.mp3").arg(i);
            expectedIds.append(addTrack(name, true, c.refined ? QStringLiteral("peak") : QStringLiteral("opener")));
            m_fake.answers.insert(name, openerMetrics());
        }
        QCoro::waitFor(cache().saveToDisk());
        auto& store = static_cast<SqlitePreferenceStore&>(root().prefs());
        EntryWriteCounts written(store);
        written.sinceLast();
        const quint64 wholeValueBytes = store.writeCounters().valueBytes;

        QCoro::waitFor(job().processUnenhancedTracks());

        EXPECT_EQ(written.sinceLast(), c.writtenEntries);
        // Nothing the pass touches is written as one whole value.
        EXPECT_EQ(store.writeCounters().valueBytes, wholeValueBytes);
        // Read as text, the list is the one JSON list it always was, and a restart takes it up.
        EXPECT_EQ(storedIds(), expectedIds);
        m_root->restart();
        EXPECT_EQ(root().get<BackgroundSpectralNotifier>().processedIds().ids(), expectedIds);
    }
}

// A refined record must not keep alive the text its original was read from beside the new text
// the store holds: over a pass of hours, that is a second copy of every refined track. The same
// holds when the library is saved at every batch, its saves overlapping the next batches.
TEST_F(BackgroundSpectralJob, ARefinedRecordHoldsItsPointsOnceWithTheStore) {
    for (const bool saveEveryBatch : {false, true}) {
        SCOPED_TRACE(saveEveryBatch ? "saved at every batch" : "saved at the end");
        m_root = std::make_unique<TestRoot>();
        QStringList ids;
        for (int i = 0; i < 18; ++i) {
            const QString name = QStringLiteral("t%1.mp3").arg(i);
            ids.append(addTrack(name, true, i < 17 ? QStringLiteral("peak") : QStringLiteral("opener")));
            m_fake.answers.insert(name, openerMetrics());
            AudioAnalysis withPoints = *cache().state().value(ids.last());
            withPoints.waveformData = WaveformData::fromJsonText(
                QByteArrayLiteral(R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.)") +
                QByteArray::number(i) + "}]");
            cache().addAnalysis(ids.last(), std::move(withPoints));
        }
        QCoro::waitFor(cache().saveToDisk());
        m_root->restart();
        QCoro::waitFor(cache().loadFromDisk());
        if (saveEveryBatch) {
            cache().setSaveDelay(0);
        }
        const AnalysisMap before = cache().state();

        QCoro::waitFor(job().processUnenhancedTracks());
        QCoro::waitFor(cache().saveToDisk());

        const std::optional<PreferenceCollection> stored = root().prefs().getCollection(
            QString::fromLatin1(AnalysisCacheNotifier::kStorageKey), PreferenceCollection::Shape::object);
        ASSERT_TRUE(stored && !stored->holdsWholeText());
        ASSERT_EQ(stored->entries().size(), ids.size());
        for (const PreferenceCollection::Entry& entry : stored->entries()) {
            SCOPED_TRACE(entry.id.toStdString());
            const AnalysisPtr record = cache().state().value(entry.id);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->trackType, QStringLiteral("opener"));
            EXPECT_EQ(record->waveformData, before.value(entry.id)->waveformData);
            EXPECT_TRUE(record->waveformData.liesIn(entry.text));
            EXPECT_EQ(AudioAnalysis::fromFullJson(JsonDocument::parse(entry.text).root()), *record);
        }
    }
}

TEST_F(BackgroundSpectralJob, LoadsWhatItCanOfTheStoredList) {
    const struct {
        const char* name;
        std::optional<QString> stored;
        QStringList loaded;
    } cases[] = {
        {"absent", std::nullopt, {}},
        {"list", QStringLiteral("[\"a\",\"b\"]"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"not JSON", QStringLiteral("[\"a\","), {}},
        {"not a list", QStringLiteral("{\"a\":1}"), {}},
        {"a number inside", QStringLiteral("[\"a\",2,\"c\"]"), {QStringLiteral("a")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot fresh;
        if (c.stored) {
            QCoro::waitFor(fresh.prefs().setString(
                QString::fromLatin1(BackgroundSpectralNotifier::kStorageKey), *c.stored));
        }
        EXPECT_EQ(fresh.root().get<BackgroundSpectralNotifier>().processedIds().ids(), c.loaded);
    }
}

// The real analysis and ffmpeg check, on one generated file.
TEST_F(BackgroundSpectralJob, RefinesARealFile) {
    const QString path = m_files.filePath(QStringLiteral("tone.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=60:duration=3"), path});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    // The file is already there: addTrack must not create (and so empty) it.
    const QString id = addTrack(QStringLiteral("tone.wav"), false, QStringLiteral("unknown"));
    BackgroundSpectralNotifier& j = root().get<BackgroundSpectralNotifier>();
    j.setTiming({0ms, 0ms});
    QCoro::waitFor(j.processUnenhancedTracks());
    EXPECT_EQ(j.state(), (BackgroundSpectralState{false, 1, 1, 1, std::nullopt}));
    const QString type = cache().state().value(id)->trackType;
    EXPECT_TRUE(std::find(kClassifiedTrackTypes.begin(), kClassifiedTrackTypes.end(), type.toStdString()) !=
                kClassifiedTrackTypes.end())
        << type.toStdString();
    EXPECT_EQ(storedIds(), QStringList{id});
}

} // namespace
