/*
 * Drives a shown canvas view and times single steps on it. A fixture per set size fills the
 * analysis cache, puts the library's first tracks into the set and shows the view. Benchmarks of
 * the same size reuse it, so the zoom and drop runs put back what they changed. Steps end with a
 * forced repaint, which brings painting into the measured time.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "ui/desktop/flow/flow_canvas_view.h"
#include "ui/desktop/flow/flow_node_widget.h"
#include "ui/desktop/flow/flow_track_drop.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

// The flow designer's canvas with large sets, 1,600 x 600 px: a repaint after a scroll and after a
// zoom, one mouse move of a node drag up to the repainted canvas, and a drop of 1,000 library
// tracks (out of a 50,000-track library) up to the repainted canvas. Times are the UI thread's
// CPU time per step.
namespace {

constexpr int kFlowBenchLibrary = 50'000;

struct FlowCanvasBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<FlowCanvasView> view;

    explicit FlowCanvasBench(int setSize) {
        benchWidgetApp();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        for (int i = 0; i < kFlowBenchLibrary; ++i) {
            // The index as 32 zero-padded hex digits: 255 becomes thirty zeros and ff.
            map.insert(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
                       benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        const QList<TrackMeta>& library = root->get<LibraryTracksProvider>().get();
        // Needs the cache filled above. A size of 0 gives an empty list, and so an empty set.
        root->get<FlowDesignerNotifier>().addTracks(library.mid(0, setSize));
        view = std::make_unique<FlowCanvasView>(*root);
        view->resize(1600, 600);
        view->show();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The step's own repaint, and what the event loop would do after it.
    void repaint() {
        // repaint() paints at once, where update() would leave it to an event loop that does not
        // run between steps.
        view->viewport()->repaint();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// The slot starts as null and is filled on the first request for a size. Repeated calls of a
// benchmark function, as made to settle the iteration count, get the same fixture.
FlowCanvasBench& shared(int setSize) {
    static std::map<int, FlowCanvasBench*> benches;
    FlowCanvasBench*& bench = benches[setSize];
    if (!bench) {
        bench = new FlowCanvasBench(setSize);
    }
    return *bench;
}

template <class Step> void measure(benchmark::State& state, Step step) {
    for (auto _ : state) {
        const double start = threadCpuMs();
        step();
        // SetIterationTime expects seconds, so 5 ms of CPU time is passed as 0.005.
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}

void BM_FlowCanvasScrollRepaint(benchmark::State& state) {
    FlowCanvasBench& b = shared(int(state.range(0)));
    QScrollBar* bar = b.view->horizontalScrollBar();
    int n = 0;
    measure(state, [&] {
        // Jumps by 997 and wraps: with a maximum of 10,000, step 10 lands on 9970 and step 11 on
        // 967. The lower bound of 1 avoids a modulo by zero when there is nothing to scroll.
        bar->setValue((n++ * 997) % std::max(1, bar->maximum()));
        b.repaint();
    });
}
BENCHMARK(BM_FlowCanvasScrollRepaint)->Arg(2'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlowCanvasZoomRepaint(benchmark::State& state) {
    FlowCanvasBench& b = shared(int(state.range(0)));
    auto& designer = b.root->get<FlowDesignerNotifier>();
    int n = 0;
    measure(state, [&] {
        designer.setZoom(n++ % 2 ? 0.5 : 2.0);
        b.repaint();
    });
    // The canvas is shared, and the last step left it at 0.5 or 2.0.
    designer.setZoom(1.0);
}
BENCHMARK(BM_FlowCanvasZoomRepaint)->Arg(2'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlowNodeDragStep(benchmark::State& state) {
    FlowCanvasBench& b = shared(int(state.range(0)));
    b.view->horizontalScrollBar()->setValue(0);
    b.settle();
    FlowNodeWidget* node = b.view->nodeWidget(2);
    const QPointF start = node->mapToGlobal(QPointF(FlowNodeWidget::kAnchor));
    const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The local position is worked out afresh for each event, as the node can move while the
        // global path stays fixed.
        QMouseEvent e(type, node->mapFromGlobal(global), global, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(node, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    int n = 0;
    measure(state, [&] {
        // Back and forth across two neighbours, up and down.
        const double t = (n++ % 40) / 40.0;
        // t runs from 0 to 0.975: the offset goes from (-150, 0) through (0, 30) to (142.5, 58.5),
        // then jumps back.
        send(QEvent::MouseMove, start + QPointF(300 * t - 150, 60 * t), Qt::NoButton, Qt::LeftButton);
        b.repaint();
    });
    // Returns near the start, so the release does not happen wherever the last step ended.
    send(QEvent::MouseMove, start + QPointF(0, 5), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPointF(0, 5), Qt::LeftButton, Qt::NoButton);
    b.settle();
}
BENCHMARK(BM_FlowNodeDragStep)->Arg(2'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 tracks dropped on a set of the given size: the ids decoded, looked up, added in one change
// and the canvas repainted.
void BM_FlowDropThousand(benchmark::State& state) {
    FlowCanvasBench& b = shared(int(state.range(0)));
    auto& designer = b.root->get<FlowDesignerNotifier>();
    const QList<TrackMeta>& library = b.root->get<LibraryTracksProvider>().get();
    const QList<TrackMeta> base = designer.state().set.tracks();
    QStringList ids;
    for (int i = 0; i < 1000; ++i) {
        // Goes back from index 49,999 to 13,036 in steps of 37. The library's first 2,000 tracks
        // include none of these; its first 20,000 include the last 189.
        ids.append(library.at(kFlowBenchLibrary - 1 - i * 37).id);
    }
    for (auto _ : state) {
        const double start = threadCpuMs();
        FlowTrackDrop::addTracks(*b.root, ids);
        b.repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        // Puts the set back after the time is recorded, so this is not counted; otherwise the next
        // drop would start from a larger set.
        designer.newSession(QStringLiteral("bench"));
        designer.addTracks(base);
    }
}
BENCHMARK(BM_FlowDropThousand)->Arg(0)->Arg(2'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
