#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "domain/detection_rules.h"
#include "models/detected_track.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/detection_library_index_provider.h"
#include "providers/listen_history_provider.h"
#include "providers/play_history_provider.h"
#include "ui/desktop/history/listen_history_tab.h"
#include "ui/desktop/history/play_history_tab.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

// The history page over a generated library of 50,000 tracks with a track playing: finding the
// fifty kept detections in the library, and building the detections tab (fifty cards) and the
// play-history tab (200 plays) up to their first paint. Times are the UI thread's CPU time.
namespace {

constexpr int kHistoryTracks = 50'000;

// Fifty detections as the companion app brings them: some exactly as in the library, some with a
// mix name added, some the library does not have.
QList<DetectedTrack> benchDetections() {
    QList<DetectedTrack> list;
    for (int i = 0; i < 50; ++i) {
        DetectedTrack d;
        const int track = (i * 977) % kHistoryTracks;
        d.artist = QStringLiteral("Artist %1").arg(track % 997);
        if (i % 5 == 4) {
            d.title = QStringLiteral("Completely Unknown Title %1").arg(i);
        } else if (i % 5 == 3) {
            d.artist = QStringLiteral("Nobody %1").arg(i);
            d.title = QStringLiteral("Track %1").arg(i);
        } else {
            d.title = QStringLiteral("Track %1 Night Drive%2").arg(track).arg(i % 2 ? QStringLiteral(" (Extended Mix)") : QString());
        }
        d.timestamp = Timestamp{Timestamp::now().usecSinceEpoch - qint64(i) * 3'600'000'000};
        d.bpm = 124 + i % 8;
        d.camelot = QStringLiteral("%1A").arg(1 + i % 12);
        d.energyDj = 1 + i % 10;
        d.genre = QStringLiteral("techno");
        d.hadAnalysis = i % 2 == 0;
        list.append(d);
    }
    return list;
}

struct HistoryBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    QList<DetectedTrack> detections = benchDetections();

    HistoryBench() {
        benchWidgetApp();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        for (int i = 0; i < kHistoryTracks; ++i) {
            AnalysisPtr analysis = benchAnalysis(i, QStringLiteral("/home/dj/Music/"));
            if (i == 0) {
                AudioAnalysis playable = *analysis;
                playable.track.filePath = dir.filePath(QStringLiteral("playing.mp3"));
                QFile(playable.track.filePath).open(QIODevice::WriteOnly);
                analysis = makeAnalysisPtr(std::move(playable));
            }
            map.insert(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), analysis);
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        const TrackMeta playing = TrackMeta::fromAnalysis(map.keyAt(0), *map.valueAt(0));
        QCoro::waitFor(root->get<DesktopPlayerNotifier>().playTrack(playing));
        QStringList texts;
        for (const DetectedTrack& d : detections) {
            texts.append(QString::fromUtf8(d.toJson()));
        }
        QCoro::waitFor(root->prefs().setStringList(QStringLiteral("listen_history_unified"), texts));
        PlayHistoryNotifier& plays = root->get<PlayHistoryNotifier>();
        settle();
        for (int i = 0; i < 200; ++i) {
            plays.setClock([i] { return Timestamp{Timestamp::now().usecSinceEpoch - qint64(i) * 1'800'000'000}; });
            QCoro::waitFor(plays.record(TrackMeta::fromAnalysis(map.keyAt(i * 211), *map.valueAt(i * 211))));
        }
        root->get<ListenHistoryNotifier>();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

HistoryBench& historyBench() {
    static HistoryBench* bench = new HistoryBench;
    return *bench;
}

// Waits, in the event loop, for the provider's next announcement.
void awaitIndexAnnouncement(DetectionLibraryIndexProvider& provider) {
    QEventLoop loop;
    QObject::connect(&provider, &Observable::changed, &loop, &QEventLoop::quit);
    loop.exec();
}

// The index of the library as it is now, once the worker built it.
std::shared_ptr<const DetectionLibraryIndex> currentDetectionIndex(AppRoot& root) {
    DetectionLibraryIndexProvider& provider = root.get<DetectionLibraryIndexProvider>();
    while (!provider.isCurrent()) {
        provider.get();
        awaitIndexAnnouncement(provider);
    }
    return provider.get();
}

void BM_DetectionMatchFiftyCards(benchmark::State& state) {
    HistoryBench& b = historyBench();
    const std::shared_ptr<const DetectionLibraryIndex> index = currentDetectionIndex(*b.root);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const DetectedTrack& d : b.detections) {
            found += index->find(d.artist, d.title).has_value() ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_DetectionMatchFiftyCards)->Unit(benchmark::kMillisecond);

// Once per change of the library, shared by every card; in a worker.
void BM_DetectionLibraryIndexBuild(benchmark::State& state) {
    HistoryBench& b = historyBench();
    const AnalysisMap& map = b.root->get<AnalysisCacheNotifier>().state();
    for (auto _ : state) {
        DetectionLibraryIndex index(map);
        benchmark::DoNotOptimize(index.size());
    }
}
BENCHMARK(BM_DetectionLibraryIndexBuild)->Unit(benchmark::kMillisecond);

// The UI thread's share of a library change while the detections tab is open: the change, the
// new index taken from the worker and the fifty cards brought up to date (the build itself runs
// in the worker; one track's analysis is replaced each time, so every change makes a new version).
void BM_LibraryChangeWithDetectionsTabOpen(benchmark::State& state) {
    HistoryBench& b = historyBench();
    currentDetectionIndex(*b.root);
    ListenHistoryTab tab(*b.root);
    tab.resize(1280, 820);
    tab.show();
    HistoryBench::settle();
    AnalysisCacheNotifier& cache = b.root->get<AnalysisCacheNotifier>();
    DetectionLibraryIndexProvider& provider = b.root->get<DetectionLibraryIndexProvider>();
    const AnalysisMap original = cache.state();
    int step = 0;
    for (auto _ : state) {
        AnalysisMap next = original;
        const qsizetype at = (++step * 977) % next.size();
        AudioAnalysis changed = *next.valueAt(at);
        changed.track.title = changed.track.title.value_or(QString()) + QStringLiteral(" (Edit %1)").arg(step);
        next.insert(next.keyAt(at), makeAnalysisPtr(std::move(changed)));
        const double start = threadCpuMs();
        cache.setState(std::move(next));
        awaitIndexAnnouncement(provider);
        HistoryBench::settle(); // the cards take the new index on the next turn
        state.SetIterationTime((threadCpuMs() - start) / 1000.0);
    }
    cache.setState(original);
    currentDetectionIndex(*b.root);
}
BENCHMARK(BM_LibraryChangeWithDetectionsTabOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

template <class Tab> void openTabToFirstPaint(benchmark::State& state) {
    HistoryBench& b = historyBench();
    // The index is made once per library version, before the tab opens.
    currentDetectionIndex(*b.root);
    for (auto _ : state) {
        const double start = threadCpuMs();
        auto tab = std::make_unique<Tab>(*b.root);
        tab->resize(1280, 820);
        tab->show();
        QCoreApplication::processEvents();
        tab->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1000.0);
        state.PauseTiming();
        tab.reset();
        HistoryBench::settle();
        state.ResumeTiming();
    }
}

void BM_OpenDetectionsTab(benchmark::State& state) { openTabToFirstPaint<ListenHistoryTab>(state); }
BENCHMARK(BM_OpenDetectionsTab)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenPlayHistoryTab(benchmark::State& state) { openTabToFirstPaint<PlayHistoryTab>(state); }
BENCHMARK(BM_OpenPlayHistoryTab)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
