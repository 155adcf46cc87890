#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_start_rows.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"

#include "bench_support.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <memory>

// One check of the stored start rows over a stored library of 50,000 tracks (records without
// waveform points, as the store keeps them once their points went apart), while the library
// table shows its start view (start_view:1) or a search of its own (start_view:0). Reports the
// UI thread's CPU time of the check, the CPU time of the other threads (the worker that makes
// the rows and their stamp) and the wall time. The rows are already stored: nothing is written.
namespace {

constexpr int kTracks = 50'000;

struct StoredLibrary {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;

    StoredLibrary() {
        benchWidgetApp();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        AnalysisMap map;
        OverridesMap edits;
        const QString folder = QStringLiteral("/music/");
        for (int i = 0; i < kTracks; ++i) {
            const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            map.insert(id, benchAnalysis(i, folder));
            if (i % 5 == 0) {
                edits.insert(id, TrackOverride{.notes = QStringLiteral("cue at 1:00")});
            }
        }
        AnalysisCacheNotifier& cache = root->get<AnalysisCacheNotifier>();
        cache.setState(std::move(map));
        QCoro::waitFor(cache.saveToDisk());
        TrackOverridesNotifier& overrides = root->get<TrackOverridesNotifier>();
        QCoro::waitFor(overrides.setOverrides(std::move(edits)));
        QCoro::waitFor(overrides.flushPendingSave());
    }
};

void BM_StartRowsCheck(benchmark::State& state) {
    StoredLibrary library;
    AppRoot& root = *library.root;
    if (state.range(0) == 0) {
        root.get<TrackTableSearchHolder>().set(QStringLiteral("night"));
    }
    // What the table holds once it has shown the library.
    root.get<FilteredSortedIndexProvider>().get();
    LibraryStartRowsWriter& writer = root.get<LibraryStartRowsWriter>();
    if (!QCoro::waitFor(writer.writeNow())) {
        state.SkipWithError("the rows could not be made");
        return;
    }
    double uiCpu = 0;
    double otherCpu = 0;
    double wallMs = 0;
    for (auto _ : state) {
        const double ui0 = uiThreadCpuMs();
        const double all0 = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool checked = QCoro::waitFor(writer.writeNow());
        const double elapsed = double(wall.nsecsElapsed()) / 1e6;
        const double ui = uiThreadCpuMs() - ui0;
        const double all = processCpuMs() - all0;
        if (!checked) {
            state.SkipWithError("the rows could not be made");
            return;
        }
        state.SetIterationTime(elapsed / 1e3);
        uiCpu += ui;
        otherCpu += all - ui;
        wallMs += elapsed;
    }
    const double n = double(state.iterations());
    state.counters["ui_cpu_ms"] = uiCpu / n;
    state.counters["worker_cpu_ms"] = otherCpu / n;
    state.counters["wall_ms"] = wallMs / n;
}
BENCHMARK(BM_StartRowsCheck)
    ->ArgName("start_view")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
