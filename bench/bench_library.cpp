#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "support/bench_application.h"
#include "support/generated_analyses.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

// A DJ's library of 50,000 analysed tracks with realistic waveform data (200 points each):
// loading it from the preference store up to the first track list, saving it (how long the UI
// thread is blocked meanwhile), recomputing the track list after one override change, and one
// import batch of five analyses.
namespace {

constexpr int kTracks = 50'000;

QCoreApplication& app() {
    return benchApplication();
}

// The stored library text, made once.
const QByteArray& storedLibrary() {
    static const QByteArray text = [] {
        AnalysisMap map;
        map.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i) {
            map.insert(generatedTrackId(i), makeAnalysisPtr(makeGeneratedAnalysis(i)));
        }
        return AnalysisCacheNotifier::encode(map, {});
    }();
    return text;
}

// The store file holding the library, written once; every Library opens it as the program does at
// start-up (the store reads all its rows when it opens).
const QString& storeFile() {
    static QTemporaryDir dir;
    static const QString file = [] {
        app(); // waiting for the write needs an event loop
        const QString path = dir.filePath(QStringLiteral("prefs.sqlite"));
        AppRoot root(SqlitePreferenceStore::open(path));
        QCoro::waitFor(root.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), storedLibrary()));
        return path;
    }();
    return file;
}

// CPU time of the whole process, every thread included: on a machine other work loads, the
// figure that tells what a change costs.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Library {
    std::unique_ptr<AppRoot> root;

    Library() {
        app();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storeFile()));
    }

    AnalysisCacheNotifier& cache() { return root->get<AnalysisCacheNotifier>(); }
    LibraryTracksProvider& tracks() { return root->get<LibraryTracksProvider>(); }
    TrackOverridesNotifier& overrides() { return root->get<TrackOverridesNotifier>(); }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Stall {
    qint64 wallMs = 0; // the longest time the loop was blocked
    double cpuMs = 0;  // the most CPU the UI thread spent in one such span: the work's own share,
                       // without the time a loaded machine did not schedule the thread
};

// Runs `work` on the event loop while a 1 ms timer measures the longest time the loop was
// blocked (the UI thread could not paint or take input).
template <class Task> Stall longestStall(Task work) {
    QElapsedTimer sinceTick;
    Stall longest;
    double cpuAtTick = threadCpuMs();
    auto tick = [&] {
        longest.wallMs = std::max(longest.wallMs, sinceTick.restart());
        const double cpu = threadCpuMs();
        longest.cpuMs = std::max(longest.cpuMs, cpu - cpuAtTick);
        cpuAtTick = cpu;
    };
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    sinceTick.start();
    ticker.start();
    QCoro::waitFor(work());
    tick();
    return longest;
}

// What the user waits for at start-up: the store opened (it reads every row), the library read
// from it, and the first track list.
void BM_LoadAndFirstTrackList(benchmark::State& state) {
    storeFile();
    double openMs = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        QElapsedTimer opening;
        opening.start();
        Library library;
        openMs = double(opening.elapsed());
        QCoro::waitFor(library.cache().loadFromDisk());
        benchmark::DoNotOptimize(library.tracks().get().size());
        cpuMs = processCpuMs() - cpuBefore;
        state.PauseTiming();
        if (library.tracks().get().size() != kTracks) {
            state.SkipWithError("library did not load");
        }
        library.root.reset(); // freeing 50,000 records is not part of the start-up
        state.ResumeTiming();
    }
    state.counters["store_open_ms"] = openMs;
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["stored_MB"] = double(storedLibrary().size()) / (1 << 20);
}
BENCHMARK(BM_LoadAndFirstTrackList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SaveUiThreadStall(benchmark::State& state) {
    Library library;
    QCoro::waitFor(library.cache().loadFromDisk());
    Stall worst;
    for (auto _ : state) {
        const Stall stall = longestStall([&] { return library.cache().saveToDisk(); });
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
    }
    state.counters["ui_stall_ms"] = double(worst.wallMs);
    state.counters["ui_stall_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_SaveUiThreadStall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TrackListAfterOneOverrideChange(benchmark::State& state) {
    Library library;
    QCoro::waitFor(library.cache().loadFromDisk());
    library.tracks().get();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TrackOverride edit;
        edit.style = QStringLiteral("house %1").arg(n);
        QCoro::waitFor(library.overrides().setOverride(generatedTrackId(n++ % kTracks), edit));
        state.ResumeTiming();
        benchmark::DoNotOptimize(library.tracks().get().size());
    }
    state.counters["rebuilt"] = double(library.tracks().lastRebuildCount());
}
BENCHMARK(BM_TrackListAfterOneOverrideChange)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_AddAllFiveAndTrackList(benchmark::State& state) {
    Library library;
    QCoro::waitFor(library.cache().loadFromDisk());
    library.tracks().get();
    library.cache().setSaveDelay(60'000'000); // the save is measured above
    int next = kTracks;
    for (auto _ : state) {
        state.PauseTiming();
        AnalysisMap batch;
        for (int i = 0; i < 5; ++i, ++next) {
            batch.insert(generatedTrackId(next), makeAnalysisPtr(makeGeneratedAnalysis(next)));
        }
        state.ResumeTiming();
        library.cache().addAll(batch);
        benchmark::DoNotOptimize(library.tracks().get().size());
    }
    state.counters["rebuilt"] = double(library.tracks().lastRebuildCount());
}
BENCHMARK(BM_AddAllFiveAndTrackList)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
