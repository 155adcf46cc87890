#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>

#include "bench_support.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/smart_collections_providers.h"
#include "providers/track_overrides_provider.h"
#include "ui/desktop/analytics/analytics_screen.h"
#include "ui/desktop/analytics/analytics_stats_worker.h"

#include <benchmark/benchmark.h>

#include <memory>

// The analytics page over a generated library of 50,000 tracks with a DJ's spread of genres,
// keys, energies, types and tempi (a few outside the histogram's window, some genres empty).
// Times are CPU of the calling thread: the statistics themselves are timed where they run, the
// page's steps on the UI thread (the worker's share is not the UI's).
namespace {

constexpr int kAnalyticsBenchTracks = 50'000;

QString analyticsBenchId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

AnalysisPtr analyticsBenchAnalysis(int i) {
    static const char* genres[] = {
        "techno",      "melodic techno",    "house", "tech house", "deep house",
        "trance",      "drum & bass",       "disco", "afro house", "minimal techno",
        "hard techno", "progressive house", ""};
    static const char* types[] = {"warmup",  "builder", "peak_time", "anthem", "breakdown",
                                  "closing", "opener",  "cooldown",  "peak"};
    AudioAnalysis a = *benchAnalysis(i, QStringLiteral("/home/dj/Music/"));
    a.genre = QString::fromLatin1(genres[(i * 7 + i / 13) % 13]);
    a.trackType = QString::fromLatin1(types[(i * 5 + i / 11) % 9]);
    // Mostly 118–132 with tails from 70 to 180 and a few beyond.
    const int spread = (i * 7919) % 1000;
    a.tempo.bpm = spread < 700   ? 118 + spread / 50.0
                  : spread < 990 ? 70 + (spread - 700) * 0.38
                                 : 210 + spread % 10;
    a.key.camelot = QStringLiteral("%1%2").arg(1 + (i * 5) % 12).arg((i / 3) % 2 ? 'A' : 'B');
    a.energy.energyDJ = 1 + (i * 3 + i / 17) % 10;
    return makeAnalysisPtr(std::move(a));
}

struct AnalyticsBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QWidget> window;
    AnalyticsScreen* screen = nullptr;
    int shown = 0;

    AnalyticsBench() {
        benchWidgetApp();
        root =
            std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        AnalysisMap map;
        for (int i = 0; i < kAnalyticsBenchTracks; ++i) {
            map.insert(analyticsBenchId(i), analyticsBenchAnalysis(i));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new AnalyticsScreen(*root, window.get());
        layout->addWidget(screen);
        QObject::connect(screen, &AnalyticsScreen::statsShown, screen, [this] { ++shown; });
        window->show();
        waitForFigures(0);
    }
    // Runs the event loop until the page has shown figures more than `before` times.
    void waitForFigures(int before) {
        while (shown <= before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
    }
};

AnalyticsBench& analyticsBench() {
    static auto* bench = new AnalyticsBench;
    return *bench;
}

// computeStats over the 50,000 tracks, their analyses and overrides, as the worker runs it.
void BM_ComputeStats(benchmark::State& state) {
    AnalyticsBench& b = analyticsBench();
    const QList<TrackMeta> tracks = b.root->get<CollectionSourceTracksProvider>().get();
    const AnalysisMap analyses = b.root->get<AnalysisCacheNotifier>().state();
    const OverridesMap overrides = b.root->get<TrackOverridesNotifier>().state();
    for (auto _ : state) {
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(AnalyticsScreen::computeStats(tracks, analyses, overrides));
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}
BENCHMARK(BM_ComputeStats)->UseManualTime()->Unit(benchmark::kMillisecond);

// One override edit (a new genre) until the page shows the new figures and is repainted:
// UI-thread CPU only, the statistics run on a worker meanwhile.
void BM_OverrideEditToRepaintedPage(benchmark::State& state) {
    AnalyticsBench& b = analyticsBench();
    int n = 0;
    for (auto _ : state) {
        TrackOverride edit;
        edit.style = n++ % 2 ? QStringLiteral("acid techno") : QStringLiteral("breaks");
        const int before = b.shown;
        const double start = threadCpuMs();
        QCoro::waitFor(b.root->get<TrackOverridesNotifier>().setOverride(analyticsBenchId(7), edit));
        b.waitForFigures(before);
        b.window->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}
BENCHMARK(BM_OverrideEditToRepaintedPage)->UseManualTime()->Unit(benchmark::kMillisecond);

// Painting one chart at the wide page's size: genres, BPM, energy, keys, types.
void BM_PaintChart(benchmark::State& state) {
    AnalyticsBench& b = analyticsBench();
    AnalyticsChartsGrid* grid = b.screen->charts();
    AnalyticsChartCard* cards[] = {grid->genreCard(), grid->bpmCard(), grid->energyCard(), grid->keyCard(),
                                   grid->typeCard()};
    AnalyticsChartView* chart = cards[state.range(0)]->chart();
    for (auto _ : state) {
        const double start = threadCpuMs();
        chart->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
    state.counters["width"] = chart->width();
}
BENCHMARK(BM_PaintChart)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resizing the page between wide and narrow and repainting it: the figures are not computed again.
void BM_ResizeAndRepaint(benchmark::State& state) {
    AnalyticsBench& b = analyticsBench();
    const int computations = b.screen->statsWorker()->computations();
    int n = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        b.window->resize(n++ % 2 ? 1400 : 430, 900);
        QCoreApplication::processEvents();
        b.window->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
    state.counters["computations"] = b.screen->statsWorker()->computations() - computations;
}
BENCHMARK(BM_ResizeAndRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
