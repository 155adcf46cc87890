#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "../tests/support/fake_playback_backend.h"
#include "bench_support.h"
#include "support/stall_probe.h"
#include "providers/library_tracks_provider.h"
#include "platform/app_root.h"
#include "platform/mpv_playback_backend.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/smart_collections_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/smart_collections_service.h"
#include "ui/desktop/collections/collection_tracks_panel.h"
#include "ui/desktop/collections/smart_collections_screen.h"

#include <benchmark/benchmark.h>

#include <memory>

// The collections page over a generated library of 50,000 tracks with 20 collections mixing
// every rule kind and both logic modes. Times are UI-thread CPU.
namespace {

constexpr int kCollectionsBenchTracks = 50'000;

QString collectionsBenchId(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

QList<std::pair<QString, QList<CollectionRule>>> benchCollections() {
    const auto rule = [](CollectionRuleType type, const std::function<void(CollectionRule&)>& edit) {
        CollectionRule r(type);
        edit(r);
        return r;
    };
    const auto bpm = [&](double a, double b) { return rule(CollectionRuleType::bpmRange, [&](CollectionRule& r) { r.minBpm = a; r.maxBpm = b; }); };
    const auto keys = [&](QStringList k) { return rule(CollectionRuleType::keySet, [&](CollectionRule& r) { r.keys = k; }); };
    const auto compatible = [&](QString k) { return rule(CollectionRuleType::keyCompatible, [&](CollectionRule& r) { r.referenceKey = k; }); };
    const auto energies = [&](QStringList e) { return rule(CollectionRuleType::energySet, [&](CollectionRule& r) { r.energies = e; }); };
    const auto genres = [&](QStringList g) { return rule(CollectionRuleType::genreSet, [&](CollectionRule& r) { r.genres = g; }); };
    const auto types = [&](QStringList t) { return rule(CollectionRuleType::trackTypeSet, [&](CollectionRule& r) { r.trackTypes = t; }); };
    const auto artist = [&](QString q) { return rule(CollectionRuleType::artistContains, [&](CollectionRule& r) { r.textQuery = q; }); };
    const auto title = [&](QString q) { return rule(CollectionRuleType::titleContains, [&](CollectionRule& r) { r.textQuery = q; }); };
    const auto duration = [&](qint64 a, qint64 b) { return rule(CollectionRuleType::durationRange, [&](CollectionRule& r) { r.minDuration = a; r.maxDuration = b; }); };
    const auto after = [&](const char* iso) { return rule(CollectionRuleType::addedAfter, [&](CollectionRule& r) { r.afterDate = Timestamp::parseIso(QString::fromLatin1(iso)); }); };
    QList<std::pair<QString, QList<CollectionRule>>> out;
    out.append({QStringLiteral("Half"), {bpm(120, 130)}}); // about 25,000 tracks
    out.append({QStringLiteral("Peak"), {bpm(128, 140), energies({QStringLiteral("high"), QStringLiteral("very_high")})}});
    out.append({QStringLiteral("Keys"), {keys({QStringLiteral("8A"), QStringLiteral("9A"), QStringLiteral("3B")})}});
    out.append({QStringLiteral("Compatible"), {compatible(QStringLiteral("8A"))}});
    out.append({QStringLiteral("Techno"), {genres({QStringLiteral("techno"), QStringLiteral("tech house")})}});
    out.append({QStringLiteral("Types"), {types({QStringLiteral("peak time"), QStringLiteral("warmup")})}});
    out.append({QStringLiteral("Artist"), {artist(QStringLiteral("artist 99"))}});
    out.append({QStringLiteral("Title"), {title(QStringLiteral("night"))}});
    out.append({QStringLiteral("Long"), {duration(300, 480)}});
    out.append({QStringLiteral("Recent"), {after("2025-01-20T00:00:00")}});
    for (int i = 0; i < 10; ++i) {
        out.append({QStringLiteral("Mix %1").arg(i),
                    {bpm(120 + i, 125 + i), keys({QStringLiteral("%1A").arg(1 + i)}), energies({QStringLiteral("medium")}),
                     title(QStringLiteral("track %1").arg(i))}});
    }
    return out;
}

struct CollectionsBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QWidget> window;
    SmartCollectionsScreen* screen = nullptr;
    QString halfId;

    CollectionsBench() {
        benchWidgetApp();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        for (int i = 0; i < kCollectionsBenchTracks; ++i) {
            map.insert(collectionsBenchId(i), benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        int n = 0;
        for (const auto& [name, rules] : benchCollections()) {
            const SmartCollection made = QCoro::waitFor(root->get<SmartCollectionsService>().create(name, rules));
            if (n++ == 0) {
                halfId = made.id;
            }
        }
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new SmartCollectionsScreen(*root, window.get());
        layout->addWidget(screen);
        window->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Runs the events that carry a change of the library to the page until its counts are of
    // the current list (the UI thread sleeps while a worker prepares one).
    void waitCounted() {
        const CollectionMatchesNotifier& matches = root->get<CollectionMatchesNotifier>();
        while (!matches.isCurrent()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    int countAll() {
        waitCounted();
        int total = 0;
        const CollectionMatchIndex& index = *root->get<CollectionMatchesNotifier>().state();
        for (const SmartCollection& c : root->get<SmartCollectionsNotifier>().state()) {
            total += index.count(c);
        }
        return total;
    }
};

CollectionsBench& collectionsBench() {
    static auto* bench = new CollectionsBench;
    return *bench;
}

// The 20 counts over a freshly prepared list of 50,000 tracks (a library loaded anew): the work
// the page hands to a worker, called here directly. The time is wall time from the call until the
// counts are known (what the page waits for, however many cores the work uses); "cpu_ms" is the
// CPU of every thread of the process in that span, "caller_cpu_ms" the calling thread's.
void BM_TwentyCountsFromScratch(benchmark::State& state) {
    CollectionsBench& b = collectionsBench();
    const QList<TrackMeta> tracks = b.root->get<CollectionSourceTracksProvider>().get();
    const QList<SmartCollection> collections = b.root->get<SmartCollectionsNotifier>().state();
    double cpuMs = 0;
    double callerCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuMs();
        const double callerStart = threadCpuMs();
        const CollectionMatchIndex index = CollectionMatchIndex::prepared(tracks, collections);
        benchmark::DoNotOptimize(index.size());
        callerCpuMs += threadCpuMs() - callerStart;
        cpuMs += processCpuMs() - cpuStart;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["caller_cpu_ms"] = benchmark::Counter(callerCpuMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TwentyCountsFromScratch)->UseManualTime()->Unit(benchmark::kMillisecond);

// A library replaced whole (a reload, a restore) until the page shows the 20 counts of the new
// list: what the UI thread spends once the source list is rebuilt (that rebuild is the library
// list's own cost), while the preparing and counting run in the worker.
void BM_ReplacedLibraryToCountsUiThread(benchmark::State& state) {
    CollectionsBench& b = collectionsBench();
    b.countAll();
    int round = 0;
    for (auto _ : state) {
        AnalysisMap map;
        const QString folder = round++ % 2 ? QStringLiteral("/home/dj/Music/") : QStringLiteral("/home/dj/Sets/");
        for (int i = 0; i < kCollectionsBenchTracks; ++i) {
            map.insert(collectionsBenchId(i), benchAnalysis(i, folder));
        }
        b.root->get<AnalysisCacheNotifier>().setState(map);
        b.root->get<CollectionSourceTracksProvider>().get();
        const double start = threadCpuMs();
        b.waitCounted();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}
BENCHMARK(BM_ReplacedLibraryToCountsUiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// One override edit (a new energy word) until the 20 counts are known again.
void BM_OverrideEditToCounts(benchmark::State& state) {
    CollectionsBench& b = collectionsBench();
    b.countAll();
    int n = 0;
    for (auto _ : state) {
        TrackOverride edit;
        edit.energy = n++ % 2 ? QStringLiteral("low") : QStringLiteral("high");
        const double start = threadCpuMs();
        QCoro::waitFor(b.root->get<TrackOverridesNotifier>().setOverride(collectionsBenchId(7), edit));
        benchmark::DoNotOptimize(b.countAll());
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
    state.counters["retested"] = double(b.root->get<CollectionMatchesNotifier>().state()->retests());
}
BENCHMARK(BM_OverrideEditToCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

// Selecting the collection of about 25,000 tracks until its rows are painted.
void BM_SelectLargeCollectionToPaintedRows(benchmark::State& state) {
    CollectionsBench& b = collectionsBench();
    b.countAll();
    for (auto _ : state) {
        state.PauseTiming();
        b.root->get<SelectedCollectionHolder>().set(std::nullopt);
        b.settle();
        state.ResumeTiming();
        const double start = threadCpuMs();
        b.screen->select(b.halfId);
        b.window->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
    state.counters["rows"] = double(b.screen->tracksPanel()->list()->model()->rowCount());
}
BENCHMARK(BM_SelectLargeCollectionToPaintedRows)->UseManualTime()->Unit(benchmark::kMillisecond);

// One scroll step of a page in that list until repainted.
void BM_ScrollStep(benchmark::State& state) {
    CollectionsBench& b = collectionsBench();
    b.screen->select(b.halfId);
    b.settle();
    CollectionTrackList* list = b.screen->tracksPanel()->list();
    int n = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        list->verticalScrollBar()->setValue((n++ * 617) % std::max(1, list->verticalScrollBar()->maximum()));
        list->viewport()->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}
BENCHMARK(BM_ScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first visit of the page in a session: the library page's list is there, the collections
// have never been counted. From building the page until its 20 counts show: the longest stretch
// the UI thread's event loop was blocked (wall, and the UI thread's CPU in it) and the whole time.
void BM_FirstVisit(benchmark::State& state) {
    using namespace std::chrono_literals;
    benchWidgetApp();
    double longestCpu = 0;
    double longestWall = 0;
    double counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        for (int i = 0; i < kCollectionsBenchTracks; ++i) {
            map.insert(collectionsBenchId(i), benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        for (const auto& [name, rules] : benchCollections()) {
            QCoro::waitFor(root->get<SmartCollectionsService>().create(name, rules));
        }
        root->get<LibraryTracksProvider>().get();
        auto window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        AppRoot* r = root.get();
        QWidget* w = window.get();
        const UiStall stall = longestUiStall([r, w, layout]() -> QCoro::Task<> {
            auto* screen = new SmartCollectionsScreen(*r, w);
            layout->addWidget(screen);
            screen->show();
            const CollectionMatchesNotifier& matches = r->get<CollectionMatchesNotifier>();
            while (!matches.state() || !matches.isCurrent()) {
                co_await QCoro::sleepFor(1ms);
            }
            w->repaint();
        });
        counted += double(wall.nsecsElapsed()) / 1e6;
        longestCpu = std::max(longestCpu, stall.cpuMs);
        longestWall = std::max(longestWall, double(stall.wallMs));
        state.PauseTiming();
        window.reset();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["ui_longest_ms"] = longestWall;
    state.counters["ui_longest_cpu_ms"] = longestCpu;
    state.counters["to_counts_ms"] = benchmark::Counter(counted, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstVisit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
