#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "domain/flow_ordering.h"
#include "domain/flow_templates.h"
#include "domain/session_sorter.h"
#include "domain/smart_suggest_engine.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/camelot_providers.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/smart_suggest_providers.h"
#include "support/bench_application.h"
#include "support/generated_analyses.h"
#include "support/generated_library.h"
#include "ui/desktop/mixing/camelot_wheel_painter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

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
            entries.append(
                SuggestHistoryEntry{source, tracks.at(int(random() % 50'000)).id,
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
        root = std::make_unique<AppRoot>(
            SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.sqlite"))));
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

// The mixing views over the generated analyses of 50,000 tracks, as the program holds them.
struct MixingViewsFixture : DesignerFixture {
    MixingViewsFixture() {
        static const AnalysisMap analyses = [] {
            AnalysisMap map;
            map.reserve(kGeneratedLibrarySize);
            for (int i = 0; i < kGeneratedLibrarySize; ++i) {
                map.insert(generatedTrackId(i), makeAnalysisPtr(makeGeneratedAnalysis(i)));
            }
            return map;
        }();
        root->get<AnalysisCacheNotifier>().setState(analyses);
    }
    TrackMeta libraryTrack(int i) { return root->get<MixingTracksProvider>().get().at(i); }
};

// A pin change with the panel open: the list for the new reference, the library already
// prepared.
void BM_SuggestPinChange(benchmark::State& state) {
    MixingViewsFixture fixture;
    AppRoot& root = *fixture.root;
    const TrackMeta a = fixture.libraryTrack(1234);
    const TrackMeta b = fixture.libraryTrack(40'321);
    SmartSuggestResultsProvider& results = root.get<SmartSuggestResultsProvider>();
    SuggestReferenceTrackHolder& pinned = root.get<SuggestReferenceTrackHolder>();
    pinned.set(a);
    benchmark::DoNotOptimize(results.get());
    bool flip = false;
    for (auto _ : state) {
        pinned.set((flip = !flip) ? b : a);
        benchmark::DoNotOptimize(results.get());
    }
}
BENCHMARK(BM_SuggestPinChange)->Unit(benchmark::kMillisecond);

// One analysis replaced with a code selected: the wheel's segments and the selected code's list.
void BM_CamelotLibraryChange(benchmark::State& state) {
    MixingViewsFixture fixture;
    AppRoot& root = *fixture.root;
    root.get<CamelotSelectedHolder>().set(QStringLiteral("5A"));
    CamelotSegmentsProvider& segments = root.get<CamelotSegmentsProvider>();
    CamelotFilteredTracksProvider& tracks = root.get<CamelotFilteredTracksProvider>();
    benchmark::DoNotOptimize(segments.get());
    benchmark::DoNotOptimize(tracks.get());
    // Edited analyses made beforehand: the loop measures the views, not the making.
    std::vector<AnalysisPtr> edits;
    for (int i = 0; i < 64; ++i) {
        AudioAnalysis changed = makeGeneratedAnalysis(i * 701);
        changed.energy.energyDJ = 1 + (changed.energy.energyDJ + 4) % 10;
        edits.push_back(makeAnalysisPtr(std::move(changed)));
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const std::size_t i = n++ % edits.size();
        root.get<AnalysisCacheNotifier>().addAnalysis(generatedTrackId(int(i) * 701), edits[i]);
        benchmark::DoNotOptimize(segments.get());
        benchmark::DoNotOptimize(tracks.get());
    }
}
BENCHMARK(BM_CamelotLibraryChange)->Unit(benchmark::kMillisecond);

// A hover: the wheel at its largest size painted again with another hovered code.
void BM_CamelotHoverRepaint(benchmark::State& state) {
    CamelotSegments segments;
    for (int i = 0; i < CamelotSegments::kCount; ++i) {
        segments.set(i, CamelotSegmentData{(i * 37) % 50, 1.0 + i % 10});
    }
    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        const CamelotWheelPainter painter(segments, CamelotSegments::codeAt(n++ % CamelotSegments::kCount),
                                          std::nullopt, segments.maxCount());
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QSizeF(image.size()));
    }
}
BENCHMARK(BM_CamelotHoverRepaint)->Unit(benchmark::kMillisecond);

} // namespace

// The wheel's labels need the GUI's fonts: one application for every benchmark.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
