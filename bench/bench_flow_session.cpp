#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/flow_picker_index_cache.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_track_picker.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

// The flow designer's session tools over large data: the track picker over a 50,000-track
// library (opening up to its first paint, a search keystroke, a sort change), the side list of a
// 2,000-track set rebuilt after a change, and the session selector opened over 500 saved
// sessions. Times are the UI thread's CPU time per step.
namespace {

constexpr int kSessionBenchLibrary = 50'000;

struct FlowSessionBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;

    FlowSessionBench() {
        benchWidgetApp();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        for (int i = 0; i < kSessionBenchLibrary; ++i) {
            map.insert(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
                       benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
    }
    // The picker's index of the current library, prepared on the worker.
    void preparePickerIndex() {
        FlowPickerIndexCache& cache = root->get<FlowPickerIndexCache>();
        cache.prepare();
        while (!cache.isReady()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

FlowSessionBench& sessionBench() {
    static FlowSessionBench* bench = new FlowSessionBench;
    return *bench;
}

template <class Step> void measureSessionStep(benchmark::State& state, Step step) {
    for (auto _ : state) {
        const double start = threadCpuMs();
        step();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}

// Opening right after the library changed, nothing prepared: the time up to the first paint on
// the UI thread, and (counter "rows_wall_ms") the wall time until the prepared rows are painted.
void BM_FlowPickerOpen(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    FlowPickerIndexCache& cache = b.root->get<FlowPickerIndexCache>();
    double rowsMs = 0;
    for (auto _ : state) {
        cache.clear();
        QElapsedTimer wall;
        wall.start();
        const double start = threadCpuMs();
        auto picker = std::make_unique<FlowTrackPicker>(*b.root);
        picker->show();
        picker->list()->viewport()->repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        while (picker->isPreparing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        picker->list()->viewport()->repaint();
        rowsMs += double(wall.nsecsElapsed()) / 1e6;
    }
    state.counters["rows_wall_ms"] = rowsMs / double(state.iterations());
}
BENCHMARK(BM_FlowPickerOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening over an index prepared ahead of time (the side list was shown, or the picker was
// opened before since the library last changed): the time up to the first paint of the rows.
void BM_FlowPickerOpenPrepared(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    b.preparePickerIndex();
    measureSessionStep(state, [&] {
        auto picker = std::make_unique<FlowTrackPicker>(*b.root);
        picker->show();
        picker->list()->viewport()->repaint();
    });
}
BENCHMARK(BM_FlowPickerOpenPrepared)->UseManualTime()->Unit(benchmark::kMillisecond);

// The preparation itself, as the worker runs it once per library version (CPU of one thread).
void BM_FlowPickerIndexPrepare(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    const AnalysisMap library = b.root->get<AnalysisCacheNotifier>().state();
    measureSessionStep(state, [&] { benchmark::DoNotOptimize(FlowPickerIndex(library).size()); });
}
BENCHMARK(BM_FlowPickerIndexPrepare)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlowPickerSearchKeystroke(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    b.preparePickerIndex();
    FlowTrackPicker picker(*b.root);
    picker.show();
    b.settle();
    int n = 0;
    measureSessionStep(state, [&] {
        picker.setSearch(n++ % 2 ? QStringLiteral("track 12") : QStringLiteral("track 123"));
        picker.list()->viewport()->repaint();
    });
}
BENCHMARK(BM_FlowPickerSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlowPickerSortChange(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    b.preparePickerIndex();
    FlowTrackPicker picker(*b.root);
    picker.show();
    b.settle();
    const PickerSortKey keys[] = {PickerSortKey::bpm, PickerSortKey::key, PickerSortKey::genre, PickerSortKey::energy,
                                  PickerSortKey::title};
    int n = 0;
    measureSessionStep(state, [&] {
        picker.tapSortKey(keys[n++ % 5]);
        picker.list()->viewport()->repaint();
    });
}
BENCHMARK(BM_FlowPickerSortChange)->UseManualTime()->Unit(benchmark::kMillisecond);

// A selection change of a 2,000-track set: the list lays its rows out again and repaints.
void BM_FlowPanelRebuild(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    auto& designer = b.root->get<FlowDesignerNotifier>();
    designer.newSession(QStringLiteral("bench"));
    designer.addTracks(b.root->get<LibraryTracksProvider>().get().mid(0, 2000));
    FlowSessionPanel panel(*b.root);
    panel.resize(FlowSessionPanel::kWidth, 800);
    panel.show();
    b.settle();
    int n = 0;
    measureSessionStep(state, [&] {
        designer.selectNode((n++ * 37) % 2000);
        panel.list()->viewport()->repaint();
    });
    designer.newSession(QStringLiteral("bench"));
}
BENCHMARK(BM_FlowPanelRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlowSelectorOpen(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    auto& sessions = b.root->get<SavedSessionsNotifier>();
    if (sessions.state().size() < 500) {
        const QList<TrackMeta>& library = b.root->get<LibraryTracksProvider>().get();
        // Stored as the program stores them, then read back once.
        QStringList texts;
        for (int i = 0; i < 500; ++i) {
            texts.append(QString::fromUtf8(SavedSession(QString::number(1'700'000'000'000LL + i),
                                                        QStringLiteral("Session %1").arg(i), Timestamp::now(),
                                                        library.mid(i * 20, 12 + i % 20))
                                               .toJson()));
        }
        QCoro::waitFor(b.root->prefs().setStringList(QString::fromLatin1(SavedSessionsNotifier::kStorageKey), texts));
        QCoro::waitFor(sessions.loadFromDisk());
    }
    measureSessionStep(state, [&] {
        auto selector = std::make_unique<FlowSessionSelector>(*b.root);
        selector->show();
        selector->repaint();
    });
}
BENCHMARK(BM_FlowSelectorOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

// A scroll of one view's height through the 500 cards: the cards coming into view are built.
void BM_FlowSelectorScroll(benchmark::State& state) {
    FlowSessionBench& b = sessionBench();
    if (b.root->get<SavedSessionsNotifier>().state().size() < 500) {
        state.SkipWithError("runs after BM_FlowSelectorOpen");
        return;
    }
    FlowSessionSelector selector(*b.root);
    selector.show();
    b.settle();
    QScrollBar* bar = selector.list()->verticalScrollBar();
    measureSessionStep(state, [&] {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        selector.repaint();
        QCoreApplication::processEvents(); // the cards released on the way are deleted

    });
}
BENCHMARK(BM_FlowSelectorScroll)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
