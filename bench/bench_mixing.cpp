#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "domain/flow_ordering.h"
#include "domain/flow_templates.h"
#include "domain/session_sorter.h"
#include "domain/smart_suggest_engine.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/flow_designer_provider.h"
#include "support/bench_application.h"
#include "support/generated_library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

// The mixing rules at the sizes a DJ reaches: the smart suggest over a 50,000-track library with
// a long feedback history, and the set orderings, automatic sort, template fit and batch add of
// the flow designer on a 2,000-track set (and the orderings on 20,000 tracks, which the designer
// runs on a worker).
namespace {

const SuggestLibrary& preparedLibrary() {
    static const SuggestLibrary library(generatedLibrary());
    return library;
}

const TrackMeta& referenceTrack() {
    return generatedLibrary().at(1234);
}

// 1,000 verdicts from a fixed seed, a third of them on suggestions after the reference track.
const QList<SuggestHistoryEntry>& feedbackHistory() {
    static const QList<SuggestHistoryEntry> history = [] {
        std::mt19937 random(1000);
        const QList<TrackMeta>& tracks = generatedLibrary();
        QList<SuggestHistoryEntry> entries;
        for (int i = 0; i < 1000; ++i) {
            const QString source = i % 3 == 0 ? referenceTrack().id : tracks.at(int(random() % 50'000)).id;
            entries.append(SuggestHistoryEntry{source, tracks.at(int(random() % 50'000)).id,
                                               random() % 2 ? QStringLiteral("accepted") : QStringLiteral("rejected"),
                                               Timestamp{1'700'000'000'000'000 + i}});
        }
        return entries;
    }();
    return history;
}

QList<TrackMeta> setOf(int size) {
    return generatedLibrary().mid(0, size);
}

void BM_SuggestPrepareLibrary(benchmark::State& state) {
    generatedLibrary();
    for (auto _ : state) {
        SuggestLibrary library(generatedLibrary());
        benchmark::DoNotOptimize(library);
    }
}
BENCHMARK(BM_SuggestPrepareLibrary)->Unit(benchmark::kMillisecond);

// One pass of the panel: the whole library against the reference, with the history.
void BM_Suggest(benchmark::State& state) {
    preparedLibrary();
    feedbackHistory();
    SuggestConfig config;
    config.keyFilter = KeyFilterMode(state.range(0));
    state.SetLabel(state.range(0) == 0 ? "camelot" : state.range(0) == 1 ? "neighbor" : "all");
    for (auto _ : state) {
        QList<SuggestResult> results =
            SmartSuggestEngine::suggest(config, feedbackHistory(), preparedLibrary(), referenceTrack());
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_Suggest)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void orderingArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "tracks"});
    for (const int tracks : {2'000, 20'000}) {
        for (int mode = 0; mode <= int(SessionSortMode::bpm); ++mode) {
            b->Args({mode, tracks});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

// What the designer does for one sort mode: the order, and the set rebuilt in it.
void BM_SetOrdering(benchmark::State& state) {
    const auto mode = SessionSortMode(state.range(0));
    const QList<TrackMeta> tracks = setOf(int(state.range(1)));
    state.SetLabel(SessionSortModeExt::id(mode).toStdString());
    for (auto _ : state) {
        FlowOrdering ordering = FlowOrdering::sorted(mode, tracks);
        benchmark::DoNotOptimize(ordering);
    }
}
BENCHMARK(BM_SetOrdering)->Apply(orderingArgs);

// The automatic sort: four orderings scored, the best applied, its template detected.
void BM_AutoSortOrdering(benchmark::State& state) {
    const QList<TrackMeta> tracks = setOf(int(state.range(0)));
    for (auto _ : state) {
        FlowOrdering ordering = FlowOrdering::automatic(tracks);
        benchmark::DoNotOptimize(ordering);
    }
}
BENCHMARK(BM_AutoSortOrdering)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

struct DesignerFixture {
    DesignerFixture() {
        benchApplication();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.sqlite"))));
    }
    FlowDesignerNotifier& designer() { return root->get<FlowDesignerNotifier>(); }

    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
};

// The toolbar's "auto" on a 2,000-track set, through the designer, as the user waits for it.
void BM_DesignerAutoSort(benchmark::State& state) {
    DesignerFixture fixture;
    const QList<TrackMeta> tracks = setOf(2'000);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.designer().newSession(QStringLiteral("Bench"));
        fixture.designer().addTracks(tracks);
        state.ResumeTiming();
        const SessionSortMode mode = QCoro::waitFor(fixture.designer().autoSort());
        benchmark::DoNotOptimize(mode);
    }
}
BENCHMARK(BM_DesignerAutoSort)->Unit(benchmark::kMillisecond);

// A template picked in the toolbar for a 2,000-track set.
void BM_DesignerApplyTemplate(benchmark::State& state) {
    DesignerFixture fixture;
    fixture.designer().addTracks(setOf(2'000));
    const EnergyTemplate club = *FlowTemplates::getById(QStringLiteral("club"));
    for (auto _ : state) {
        fixture.designer().applyTemplate(club);
    }
}
BENCHMARK(BM_DesignerApplyTemplate)->Unit(benchmark::kMillisecond);

// 1,000 tracks dropped onto a set that already holds 1,000.
void BM_DesignerAddTracks(benchmark::State& state) {
    DesignerFixture fixture;
    const QList<TrackMeta> first = setOf(1'000);
    const QList<TrackMeta> dropped = generatedLibrary().mid(1'000, 1'000);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.designer().newSession(QStringLiteral("Bench"));
        fixture.designer().addTracks(first);
        state.ResumeTiming();
        fixture.designer().addTracks(dropped);
    }
}
BENCHMARK(BM_DesignerAddTracks)->Unit(benchmark::kMillisecond);

// One drag step on a 2,000-track set: only the node moves.
void BM_DesignerDragStep(benchmark::State& state) {
    DesignerFixture fixture;
    fixture.designer().addTracks(setOf(2'000));
    double x = 0;
    for (auto _ : state) {
        fixture.designer().updateNodePosition(1'000, QPointF(x += 1, 100));
    }
}
BENCHMARK(BM_DesignerDragStep)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
