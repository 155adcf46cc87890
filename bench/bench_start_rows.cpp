#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "app/program_entry.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_start_rows.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"

#include "bench_support.h"
#include "support/fixture_store.h"
#include "support/generated_analyses.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <memory>

// One check of the stored start rows over a stored library of 50,000 tracks (the engine-reply
// fixture, the records' points apart in the store as the program keeps them), while the library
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
        const QString path = dir.filePath(QStringLiteral("prefs.db"));
        copyStoreFile(engineFixtureStore(kTracks), path);
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(path, programStoreOptions()));
        OverridesMap edits;
        for (int i = 0; i < kTracks; i += 5) {
            edits.insert(generatedTrackId(i), TrackOverride{.notes = QStringLiteral("cue at 1:00")});
        }
        QCoro::waitFor(root->get<AnalysisCacheNotifier>().loadFromDisk());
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
