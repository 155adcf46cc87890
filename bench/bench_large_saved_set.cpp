#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "../tests/support/fake_playback_backend.h"
#include "app/program_entry.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_shell_hooks.h"

#include "bench_support.h"
#include "support/fixture_store.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

// A DJ's whole library of 50,000 tracks saved as one set, beside two small sets, in the flow
// designer's page of a 1,400 x 900 window, driven as the DJ drives it: the pointer moved to
// "Load session" and clicked (press and release, as the window system delivers them), moved onto
// the large set's card and off it, and a click on the card.
//
// Times are the UI thread's CPU time, which a loaded machine does not inflate; "freeze" counters
// are the longest the UI thread's event loop was blocked (wall, and the UI thread's CPU in it),
// from a 1 ms timer ticking beside the action (stall_probe.h).
//
// To run (a Release build, beside other work on the machine pin it and raise its priority):
//   scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release    (once)
//   cmake --build build-rel --target bench_large_saved_set
//   taskset -c 0-5 nice -n -10 build-rel/bench/bench_large_saved_set
namespace {

using namespace std::chrono_literals;

constexpr int kLibraryTracks = 50'000;

// The library, its saved sets (a set of `largeSet` tracks between two small ones, or the small
// ones alone) and the designer's page in a window.
struct LargeSetBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QWidget> window;
    FlowDesignerScreen* screen = nullptr;

    explicit LargeSetBench(int largeSet) {
        benchWidgetApp();
        // The library as the program keeps and reads it: the engine-reply fixture.
        const QString path = dir.filePath(QStringLiteral("prefs.db"));
        copyStoreFile(engineFixtureStore(kLibraryTracks), path);
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(path, programStoreOptions()));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        installFlowDesignerParts(*root);
        QCoro::waitFor(root->get<AnalysisCacheNotifier>().loadFromDisk());
        const QList<TrackMeta>& library = root->get<LibraryTracksProvider>().get();
        auto& sessions = root->get<SavedSessionsNotifier>();
        const Timestamp made = Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 13), QTime(20, 0)));
        QCoro::waitFor(sessions.addSession(SavedSession(
            QStringLiteral("1700000000000"), QStringLiteral("Friday warm-up"), made, library.mid(0, 24))));
        if (largeSet > 0) {
            QCoro::waitFor(sessions.addSession(SavedSession(QStringLiteral("1700000000001"),
                                                            QStringLiteral("Everything"), made,
                                                            library.mid(0, largeSet))));
        }
        QCoro::waitFor(sessions.addSession(SavedSession(
            QStringLiteral("1700000000002"), QStringLiteral("Closing"), made, library.mid(100, 40))));
        // Read back as a start reads them.
        QCoro::waitFor(sessions.loadFromDisk());
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new FlowDesignerScreen(*root, window.get());
        layout->addWidget(screen);
        window->show();
        QTest::qWait(500); // the cards' figures, worked out on a worker from the start
    }

    FlowBottomBar* bar() const { return screen->findChild<FlowBottomBar*>(); }
    FlowSessionSelector* selector() const { return window->findChild<FlowSessionSelector*>(); }

    // The pointer to `at` (window coordinates), through the window as the window system moves it.
    void pointerTo(QPoint at) { QTest::mouseMove(window->windowHandle(), at); }
    QPoint centreOf(QWidget* w) const { return w->mapTo(window.get(), w->rect().center()); }
    void press(QPoint at) {
        pointerTo(at);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
    }
    void openSelector() {
        press(centreOf(bar()->loadButton()));
        QTest::qWait(300);
    }
    void closeSelector() {
        if (FlowSessionSelector* open = selector()) {
            QTest::keyClick(open, Qt::Key_Escape);
        }
        QTest::qWait(50);
    }
};

LargeSetBench& largeSetBench(int largeSet) {
    static std::map<int, std::unique_ptr<LargeSetBench>> benches;
    std::unique_ptr<LargeSetBench>& bench = benches[largeSet];
    if (!bench) {
        bench = std::make_unique<LargeSetBench>(largeSet);
    }
    return *bench;
}

// A click on "Load session" until the selector is painted: the UI thread's CPU (the iteration's
// time). Arg: the tracks of the large set (0: the small sets alone).
void BM_LoadSessionDialogOpen(benchmark::State& state) {
    LargeSetBench& b = largeSetBench(int(state.range(0)));
    b.pointerTo(b.centreOf(b.bar()->loadButton()));
    UiStall worst;
    for (auto _ : state) {
        const double start = threadCpuMs();
        b.press(b.centreOf(b.bar()->loadButton()));
        // Shown and painted: the events the click posted, then the paint.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        if (!b.selector()) {
            state.SkipWithError("the selector did not open");
            return;
        }
        b.closeSelector();
        const UiStall stall = longestUiStall([&b]() -> QCoro::Task<> {
            b.press(b.centreOf(b.bar()->loadButton()));
            co_await QCoro::sleepFor(300ms);
        });
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
        b.closeSelector();
    }
    state.counters["freeze_ms"] = double(worst.wallMs);
    state.counters["freeze_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_LoadSessionDialogOpen)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(kLibraryTracks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The pointer moved onto the large set's card, or off it: the UI thread's CPU for the move and
// the card's whole hover fade after it (the iteration's time), and the longest stretch the UI
// thread was busy meanwhile ("freeze_cpu_ms", in a second pass with the probe ticking).
void BM_LargeSetCardHover(benchmark::State& state) {
    LargeSetBench& b = largeSetBench(kLibraryTracks);
    b.openSelector();
    FlowSessionSelector* selector = b.selector();
    FlowSessionCard* card = selector->cardAt(1);
    QTest::qWait(300);
    const QPoint on = card->mapTo(b.window.get(), QPoint(card->width() / 2, 12));
    const QPoint off = selector->mapTo(b.window.get(), QPoint(selector->width() / 2, 30));
    b.pointerTo(off);
    QTest::qWait(300);
    int n = 0;
    UiStall worst;
    for (auto _ : state) {
        const QPoint to = n++ % 2 == 0 ? on : off;
        const double start = threadCpuMs();
        b.pointerTo(to);
        QTest::qWait(FlowSessionCard::kHoverFadeMs + 150);
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        const QPoint back = to == on ? off : on;
        for (const QPoint at : {back, to}) {
            const UiStall stall = longestUiStall([&b, at]() -> QCoro::Task<> {
                b.pointerTo(at);
                co_await QCoro::sleepFor(300ms);
            });
            worst.wallMs = std::max(worst.wallMs, stall.wallMs);
            worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
        }
    }
    if (!card->curve() || !card->curve()->isDrawn()) {
        state.SkipWithError("the card's curve was never drawn");
    }
    state.counters["freeze_ms"] = double(worst.wallMs);
    state.counters["freeze_cpu_ms"] = worst.cpuMs;
    b.closeSelector();
}
BENCHMARK(BM_LargeSetCardHover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A click on the large set's card until its 50,000 rows show in the designer's side list: the
// UI thread's CPU in all (the iteration's time), the longest freeze, and the wall time to the
// rows ("rows_ms").
void BM_OpenLargeSetInDesigner(benchmark::State& state) {
    LargeSetBench& b = largeSetBench(kLibraryTracks);
    FlowDesignerNotifier& designer = b.root->get<FlowDesignerNotifier>();
    UiStall worst;
    double rowsMs = 0;
    for (auto _ : state) {
        designer.newSession(QStringLiteral("Warm-up"));
        b.openSelector();
        FlowSessionCard* card = b.selector()->cardAt(1);
        QTest::qWait(100);
        const QPoint at = card->mapTo(b.window.get(), QPoint(card->width() / 3, 12));
        FlowSessionList* rows = b.screen->findChild<FlowSessionList*>();
        QElapsedTimer wall;
        double shownMs = -1;
        const double start = threadCpuMs();
        const UiStall stall = longestUiStall([&]() -> QCoro::Task<> {
            wall.start();
            b.press(at);
            while (wall.elapsed() < 1500) {
                if (shownMs < 0 && rows && rows->rowCount() == kLibraryTracks) {
                    shownMs = double(wall.nsecsElapsed()) / 1e6;
                }
                co_await QCoro::sleepFor(1ms);
            }
        });
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
        if (shownMs < 0) {
            state.SkipWithError("the set's rows did not show");
            return;
        }
        rowsMs = std::max(rowsMs, shownMs);
    }
    state.counters["rows_ms"] = rowsMs;
    state.counters["freeze_ms"] = double(worst.wallMs);
    state.counters["freeze_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_OpenLargeSetInDesigner)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
