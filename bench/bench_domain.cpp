#include "domain/track_filter.h"
#include "domain/track_index.h"
#include "domain/track_sorter.h"
#include "support/generated_library.h"

#include <benchmark/benchmark.h>


// The library table's per-keystroke filter and per-click sort over a 50,000-track library:
// building the prepared index once, filtering with a typical three-letter search and sorting by
// every field, each both over the index and over the plain list.
namespace {

const QList<TrackMeta>& library() {
    return generatedLibrary();
}

const TrackIndex& libraryIndex() {
    static const TrackIndex index(library());
    return index;
}

FilterConfig typicalSearch() {
    FilterConfig config;
    config.searchQuery = QStringLiteral("dee"); // "Deep House", "Deep Techno", ...
    return config;
}

void BM_BuildIndex(benchmark::State& state) {
    library(); // made outside the timing
    for (auto _ : state) {
        TrackIndex index(library());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void BM_FilterIndexed(benchmark::State& state) {
    libraryIndex();
    const TrackFilter filter(typicalSearch());
    qsizetype found = 0;
    for (auto _ : state) {
        const TrackIndex narrowed = filter.filter(libraryIndex());
        found = narrowed.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_FilterIndexed)->Unit(benchmark::kMillisecond);

// What the table pays when it needs the matching records as a list.
void BM_FilterIndexedToList(benchmark::State& state) {
    const TrackFilter filter(typicalSearch());
    for (auto _ : state) {
        QList<TrackMeta> tracks = filter.filter(libraryIndex()).tracks();
        benchmark::DoNotOptimize(tracks);
    }
}
BENCHMARK(BM_FilterIndexedToList)->Unit(benchmark::kMillisecond);

void BM_FilterList(benchmark::State& state) {
    library();
    const TrackFilter filter(typicalSearch());
    for (auto _ : state) {
        QList<TrackMeta> tracks = filter.filter(library());
        benchmark::DoNotOptimize(tracks);
    }
}
BENCHMARK(BM_FilterList)->Unit(benchmark::kMillisecond);

void sortArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("field");
    for (int field = 0; field <= int(SortField::year); ++field) {
        b->Arg(field);
    }
    b->Unit(benchmark::kMillisecond);
}

// The table's sort: rows reordered in the index, no record copied.
void BM_SortIndexed(benchmark::State& state) {
    libraryIndex();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        TrackIndex sorted = TrackSorter::sortIndex(libraryIndex(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortIndexed)->Apply(sortArgs);

// The same, copied out as a list of records.
void BM_SortIndexedToList(benchmark::State& state) {
    libraryIndex();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        QList<TrackMeta> sorted = TrackSorter::sort(libraryIndex(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortIndexedToList)->Apply(sortArgs);

void BM_SortList(benchmark::State& state) {
    library();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        QList<TrackMeta> sorted = TrackSorter::sort(library(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortList)->Apply(sortArgs);

} // namespace

BENCHMARK_MAIN();
