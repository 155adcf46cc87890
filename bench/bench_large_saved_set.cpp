#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_shell_hooks.h"

#include "bench_support.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// A DJ's whole library saved as one set (50,000 tracks) beside a few small sets, in the flow
// designer's page of a 1,400 x 900 window, driven as the DJ does: a click on "Load session", the
// pointer moved onto the large set's card and off it, a click on the card.
namespace {

using namespace std::chrono_literals;

constexpr int kLargeSetTracks = 50'000;

QString largeSetTrackId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

struct LargeSetBench {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QWidget> window;
    FlowDesignerScreen* screen = nullptr;

    LargeSetBench() {
        benchWidgetApp();
        root =
            std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        installFlowDesignerParts(*root);
        AnalysisMap map;
        for (int i = 0; i < kLargeSetTracks; ++i) {
            map.insert(largeSetTrackId(i), benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        const QList<TrackMeta>& library = root->get<LibraryTracksProvider>().get();
        auto& sessions = root->get<SavedSessionsNotifier>();
        const Timestamp made = Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 13), QTime(20, 0)));
        QCoro::waitFor(sessions.addSession(SavedSession(
            QStringLiteral("1700000000000"), QStringLiteral("Friday warm-up"), made, library.mid(0, 24))));
        QCoro::waitFor(sessions.addSession(
            SavedSession(QStringLiteral("1700000000001"), QStringLiteral("Everything"), made, library)));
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
        settle();
    }

    FlowBottomBar* bar() const { return screen->findChild<FlowBottomBar*>(); }
    FlowSessionSelector* selector() const { return window->findChild<FlowSessionSelector*>(); }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The pointer to `at` in the window's coordinates, as the window system delivers it.
    void pointerTo(QPoint at) { QTest::mouseMove(window->windowHandle(), at); }
    void click(QWidget* w) {
        const QPoint at = w->mapTo(window.get(), w->rect().center());
        pointerTo(at);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
    }
};

LargeSetBench& largeSetBench() {
    static auto* bench = new LargeSetBench;
    return *bench;
}

QCoro::Task<> runFor(std::chrono::milliseconds ms) {
    co_await QCoro::sleepFor(ms);
}

void BM_LoadSessionDialogOpen(benchmark::State& state) {
    LargeSetBench& b = largeSetBench();
    double longestWall = 0;
    double longestCpu = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        b.click(b.bar()->loadButton());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        if (!b.selector()) {
            QWidget* lb = b.bar()->loadButton();
            fprintf(stderr, "bar %p visible %d geo %d,%d %dx%d at %d,%d\n", (void*)b.bar(), lb->isVisible(),
                    lb->x(), lb->y(), lb->width(), lb->height(), lb->mapTo(b.window.get(), QPoint()).x(),
                    lb->mapTo(b.window.get(), QPoint()).y());
            state.SkipWithError("no selector");
            return;
        }
        const UiStall stall = longestUiStall([] { return runFor(300ms); });
        longestWall = std::max<double>(longestWall, double(stall.wallMs));
        longestCpu = std::max(longestCpu, stall.cpuMs);
        QTest::keyClick(b.selector(), Qt::Key_Escape);
        b.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["after_longest_freeze_ms"] = longestWall;
}
BENCHMARK(BM_LoadSessionDialogOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_LargeSetCardHover(benchmark::State& state) {
    LargeSetBench& b = largeSetBench();
    b.click(b.bar()->loadButton());
    b.settle();
    FlowSessionSelector* selector = b.selector();
    FlowSessionCard* card = selector->cardAt(1);
    b.settle();
    const QPoint on = card->mapTo(b.window.get(), QPoint(card->width() / 2, 12));
    const QPoint off = selector->mapTo(b.window.get(), QPoint(selector->width() / 2, 30));
    b.pointerTo(off);
    QCoro::waitFor(runFor(300ms));
    int n = 0;
    UiStall worst;
    for (auto _ : state) {
        const QPoint to = n++ % 2 == 0 ? on : off;
        const double start = threadCpuMs();
        const UiStall stall = longestUiStall([&b, to]() -> QCoro::Task<> {
            b.pointerTo(to);
            co_await QCoro::sleepFor(300ms);
        });
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
    }
    state.counters["hovered"] = card->isHovered();
    state.counters["longest_freeze_ms"] = double(worst.wallMs);
    state.counters["longest_freeze_cpu_ms"] = worst.cpuMs;
    QTest::keyClick(selector, Qt::Key_Escape);
    b.settle();
}
BENCHMARK(BM_LargeSetCardHover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_OpenLargeSetInDesigner(benchmark::State& state) {
    LargeSetBench& b = largeSetBench();
    UiStall worst;
    for (auto _ : state) {
        b.root->get<FlowDesignerNotifier>().newSession(QStringLiteral("x"));
        b.click(b.bar()->loadButton());
        b.settle();
        FlowSessionCard* card = b.selector()->cardAt(1);
        b.settle();
        const QPoint at = card->mapTo(b.window.get(), QPoint(card->width() / 3, 12));
        const double start = threadCpuMs();
        const UiStall stall = longestUiStall([&b, at]() -> QCoro::Task<> {
            b.pointerTo(at);
            QTest::mousePress(b.window->windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(b.window->windowHandle(), Qt::LeftButton, {}, at);
            co_await QCoro::sleepFor(1500ms);
        });
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
    }
    state.counters["nodes"] = b.root->get<FlowDesignerNotifier>().state().trackCount();
    state.counters["longest_freeze_ms"] = double(worst.wallMs);
    state.counters["longest_freeze_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_OpenLargeSetInDesigner)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CurvePaint(benchmark::State& state) {
    LargeSetBench& b = largeSetBench();
    const QList<TrackMeta>& library = b.root->get<LibraryTracksProvider>().get();
    const auto figures = FlowSessionRules::SessionCardFigures::of(library.mid(0, state.range(0)));
    QImage image(QSize(464, 28) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    for (auto _ : state) {
        const double start = threadCpuMs();
        image.fill(Qt::black);
        QPainter p(&image);
        MiniEnergyCurvePainter(figures.curve, state.range(1) / 10.0).paint(p, QSizeF(464, 28));
        p.end();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
    state.counters["points"] = figures.curve.indices.size();
}
BENCHMARK(BM_CurvePaint)
    ->Args({50'000, 0})
    ->Args({50'000, 10})
    ->Args({512, 0})
    ->Args({100, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
