#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "app/mirevo_app.h"
#include "app/program_entry.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "support/bench_application.h"
#include "support/engine_fixture.h"
#include "support/fixture_store.h"
#include "support/generated_analyses.h"
#include "support/process_memory.h"
#include "support/stall_probe.h"
#include "support/virtual_display.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/shell/desktop_sidebar.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

// The program's own start on a library the engine analysed (the engine-reply fixture of
// engine_fixture.h: the engine's own records of generated songs varied into 50,000 tracks, 2
// waveform points a second, tracks of 3 to 8 minutes), from the launch of a fresh process to the first library row painted, and
// its resident memory once the library is loaded. Each start is its own process (this program
// started again with --start-child), on the offscreen platform, over a copy of a store generated
// once per machine: stored one entry per track (a normal start), or as one whole text (the first
// start after the update to one entry per track, which converts it; at 50,000 tracks the engine's
// points make that text larger than SQLite stores as one value, so only 5,000, and 50,000 with 200
// synthetic points a track, points 3, a text of about 400 MB). The same records without
// their waveform points ("waveformData" absent) show what the start costs beside the points.
// Points 2 is the store as the program keeps it: the points apart from the records (a normal
// start); points 1, records that still hold their points, is the first start that moves them.
// Used 1 times the starts after one start that let the library settle, over the store it left:
// a library the program has shown before (used 0: the first start on the generated store).
// Set 50,000: the store also holds the whole library saved as one set in the flow designer, the
// last session opened there. Window 1: the program opens a real window on an X server of the
// benchmark's own (Xvfb, 1920 x 1080, no window manager, so the window keeps its 1,400 x 900):
// the X11 platform, its fonts and the window's first show, which the offscreen platform skips;
// the rows count as painted at the program's first paint of the table's viewport, as offscreen.
//
// To run (Release build; one size at a time on a shared machine, pinned and niced there):
//   scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release    (once)
//   cmake --build build-rel --target bench_start
//   nice -n -10 build-rel/bench/bench_start
//     --benchmark_filter='BM_ProgramStart/tracks:50000/whole:0/points:2/used:1/set:0/window:1'
//   (one command line)
//   the page visits: --benchmark_filter='BM_FirstPageVisits/tracks:50000/set:0/window:1'
// The first run on a machine makes the fixture's songs and has the built engine (mirevo_engine)
// analyse them (two or three minutes); the first run of a size then generates its store under the
// temporary folder (a minute or two at 50,000).
//
// With MIREVO_STALL_LOG=1 the started program prints to stderr when each step of its start was
// first seen (the window shown, the loading screen painted, the library view made, the first
// row painted), and every time its UI thread was blocked for more than 30 ms before the rows.
//
// Run one size at a time on a shared machine: a 50,000-track start holds gigabytes.
namespace {

using Layout = StoreLayout;
using Points = StorePoints;

qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// ---- the started program ----

// Notes the first paint of a library view that has rows, then lets the program settle and ends it.
// With MIREVO_BENCH_VISIT_PAGES=1 it first visits every other page once the library is loaded,
// as the DJ does: a click on the page's sidebar button, then two seconds on the page.
class FirstRowsProbe : public QObject {
public:
    FirstRowsProbe(qint64 launchNs, int settleMs)
        : m_launchNs(launchNs), m_settleMs(settleMs),
          m_logging(qEnvironmentVariableIntValue("MIREVO_STALL_LOG") != 0),
          m_visiting(qEnvironmentVariableIntValue("MIREVO_BENCH_VISIT_PAGES") != 0) {
        if (m_logging) {
            note("QApplication made");
            m_ticker.setInterval(1);
            connect(&m_ticker, &QTimer::timeout, this, [this] { tick(); });
            m_tickNs = monotonicNs();
            m_tickCpuMs = uiThreadCpuMs();
            m_ticker.start();
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_logging && m_rowsNs == 0) {
            noteStep(watched, event);
        }
        if (m_rowsNs == 0 && event->type() == QEvent::Paint) {
            auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
            if (view && view->viewport() == watched && view->model() && view->model()->rowCount() > 0 &&
                onLibraryPage(view)) {
                m_rowsNs = monotonicNs();
                m_cpuAtRowsMs = processCpuMs();
                m_rssAtRowsKb = processStatusKb("VmRSS");
                if (m_logging) {
                    m_ticker.stop();
                    note("first library row painted");
                }
                if (m_visiting) {
                    fireAndForget(visitPages(), "page visits");
                } else {
                    QTimer::singleShot(m_settleMs, qApp, [this] { finish(); });
                }
            }
        }
        return false;
    }

    // Once the library is loaded and has settled, each page from the second on: clicked, then
    // the longest block of the UI thread while it shows (wall, and the UI thread's CPU in it).
    QCoro::Task<> visitPages() {
        using namespace std::chrono_literals;
        MirevoApp* app = nullptr;
        while (!app || !app->initialised()) {
            co_await QCoro::sleepFor(50ms);
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* found = top->findChild<MirevoApp*>()) {
                    app = found;
                }
            }
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_settleMs));
        DesktopSidebar* sidebar = app->findChild<DesktopSidebar*>();
        const QList<SidebarItem*> buttons = sidebar ? sidebar->pageButtons() : QList<SidebarItem*>{};
        QTimer ticker;
        ticker.setInterval(1);
        qint64 tickNs = 0;
        double tickCpu = 0;
        double longestMs = 0;
        double longestCpuMs = 0;
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = monotonicNs();
            const double cpu = uiThreadCpuMs();
            if (double(now - tickNs) / 1e6 > longestMs) {
                longestMs = double(now - tickNs) / 1e6;
                longestCpuMs = cpu - tickCpu;
            }
            tickNs = now;
            tickCpu = cpu;
        });
        for (qsizetype page = 1; page < buttons.size(); ++page) {
            SidebarItem* button = buttons.at(page);
            QWindow* window = button->window()->windowHandle();
            const QPoint at = button->mapTo(button->window(), button->rect().center());
            longestMs = 0;
            longestCpuMs = 0;
            tickNs = monotonicNs();
            tickCpu = uiThreadCpuMs();
            ticker.start();
            const double cpuBefore = uiThreadCpuMs();
            QTest::mouseMove(window, at);
            QTest::mousePress(window, Qt::LeftButton, {}, at);
            QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            co_await QCoro::sleepFor(2s);
            ticker.stop();
            m_visits.append(QStringLiteral("visit page=%1 freeze_ms=%2 freeze_cpu_ms=%3 cpu_ms=%4 rss_mb=%5")
                                .arg(page)
                                .arg(longestMs, 0, 'f', 1)
                                .arg(longestCpuMs, 0, 'f', 1)
                                .arg(uiThreadCpuMs() - cpuBefore, 0, 'f', 1)
                                .arg(double(processStatusKb("VmRSS")) / 1024, 0, 'f', 0));
        }
        finish();
    }

    void finish() {
        for (const QString& visit : std::as_const(m_visits)) {
            std::printf("%s\n", visit.toUtf8().constData());
        }
        std::printf("result rows_ms=%.1f cpu_ms=%.0f rss_rows_kb=%lld rss_loaded_kb=%lld hwm_kb=%lld\n",
                    m_rowsNs == 0 ? -1.0 : double(m_rowsNs - m_launchNs) / 1e6, m_cpuAtRowsMs,
                    static_cast<long long>(m_rssAtRowsKb), static_cast<long long>(processStatusKb("VmRSS")),
                    static_cast<long long>(processStatusKb("VmHWM")));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

private:
    void note(const char* step) const {
        std::fprintf(stderr, "[start] %8.1f ms  %8.1f ms UI-thread CPU  %s\n",
                     double(monotonicNs() - m_launchNs) / 1e6, uiThreadCpuMs(), step);
    }

    void noteStep(QObject* watched, QEvent* event) {
        const auto once = [this](bool& seen, const char* step) {
            if (!seen) {
                seen = true;
                note(step);
            }
        };
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            once(m_windowShown, "window shown");
        } else if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("loadingScreen")) {
            once(m_loadingPainted, "loading screen painted");
        } else if (event->type() == QEvent::Polish && watched->objectName() == QLatin1String("desktopTrackTable")) {
            once(m_tableMade, "library view made");
        }
    }

    // The UI thread's blocks before the rows: a 1 ms timer notes the gaps between its ticks.
    void tick() {
        const qint64 now = monotonicNs();
        const double cpu = uiThreadCpuMs();
        if (now - m_tickNs > 30'000'000) {
            std::fprintf(stderr, "[start] %8.1f ms  blocked %.1f ms, %.1f ms of it UI-thread CPU\n",
                         double(m_tickNs - m_launchNs) / 1e6, double(now - m_tickNs) / 1e6, cpu - m_tickCpuMs);
        }
        m_tickNs = now;
        m_tickCpuMs = cpu;
    }

    static bool onLibraryPage(const QObject* object) {
        for (; object; object = object->parent()) {
            if (object->objectName() == QLatin1String("desktopTrackTable")) {
                return true;
            }
        }
        return false;
    }

    qint64 m_launchNs;
    int m_settleMs;
    qint64 m_rowsNs = 0;
    double m_cpuAtRowsMs = 0;
    qint64 m_rssAtRowsKb = 0;
    bool m_logging;
    bool m_visiting;
    QStringList m_visits;
    QTimer m_ticker;
    qint64 m_tickNs = 0;
    double m_tickCpuMs = 0;
    bool m_windowShown = false;
    bool m_loadingPainted = false;
    bool m_tableMade = false;
};

int runStartChild(int argc, char** argv) {
    const qint64 launchNs = QByteArray(argv[2]).toLongLong();
    const int settleMs = QByteArray(argv[3]).toInt();
    QApplication app(argc, argv);
    FirstRowsProbe probe(launchNs, settleMs);
    app.installEventFilter(&probe);
    // A start that never shows rows still ends.
    QTimer::singleShot(120'000, &app, [&probe] { probe.finish(); });
    return runMirevo(app);
}

struct StartFigures {
    double rowsMs = -1;
    double cpuMs = 0;
    double rssRowsMb = 0;
    double rssLoadedMb = 0;
    double peakMb = 0;
};

// The X server real-window starts open their window on, made on first use.
const VirtualDisplay& benchDisplay() {
    static VirtualDisplay display;
    return display;
}

// `keepStoreIn`: a folder the store is copied to once the program has ended. `display`: a real
// window on that X server, else the offscreen platform.
std::optional<StartFigures> startOnce(const QString& store, int settleMs, QString* error,
                                      const QString& keepStoreIn = QString(),
                                      const VirtualDisplay* display = nullptr, bool visitPages = false,
                                      QStringList* visits = nullptr) {
    QTemporaryDir run;
    QDir().mkpath(run.filePath(QStringLiteral("data")));
    copyStoreFile(store, run.filePath(QStringLiteral("data/preferences.sqlite")));
    QDir().mkpath(run.filePath(QStringLiteral("home")));
    QDir().mkpath(run.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(run.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIREVO_DATA_DIR"), run.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), run.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.filePath(QStringLiteral("runtime")));
    // No analysis engine: another program's at the usual address would answer the started one.
    env.insert(QStringLiteral("MIREVO_LOCAL_ENGINE_URL"), QStringLiteral("http://127.0.0.1:1"));
    if (display) {
        display->addTo(env);
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    if (visitPages) {
        env.insert(QStringLiteral("MIREVO_BENCH_VISIT_PAGES"), QStringLiteral("1"));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 launch = monotonicNs();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--start-child"), QString::number(launch), QString::number(settleMs)});
    if (!child.waitForFinished(300'000)) {
        child.kill();
        child.waitForFinished();
        *error = QStringLiteral("the started program did not end");
        return std::nullopt;
    }
    if (!keepStoreIn.isEmpty()) {
        copyStoreFile(run.filePath(QStringLiteral("data/preferences.sqlite")),
                      QDir(keepStoreIn).filePath(QStringLiteral("preferences.sqlite")));
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("visit ") && visits) {
            visits->append(QString::fromUtf8(line));
        }
        if (!line.startsWith("result ")) {
            continue;
        }
        StartFigures figures;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const QList<QByteArray> pair = field.split('=');
            const double value = pair.value(1).toDouble();
            if (pair[0] == "rows_ms") {
                figures.rowsMs = value;
            } else if (pair[0] == "cpu_ms") {
                figures.cpuMs = value;
            } else if (pair[0] == "rss_rows_kb") {
                figures.rssRowsMb = value / 1024;
            } else if (pair[0] == "rss_loaded_kb") {
                figures.rssLoadedMb = value / 1024;
            } else if (pair[0] == "hwm_kb") {
                figures.peakMb = value / 1024;
            }
        }
        if (figures.rowsMs < 0) {
            *error = QStringLiteral("no library rows were painted");
            return std::nullopt;
        }
        return figures;
    }
    *error = QStringLiteral("the started program reported nothing");
    return std::nullopt;
}

// Launch to rows (the iteration's time), the CPU spent by then, the resident memory then and ten
// seconds later, and the peak resident memory of the run.
void BM_ProgramStart(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const Layout layout = state.range(1) == 0 ? Layout::entries : Layout::wholeText;
    const Points points = state.range(2) == 0   ? Points::none
                          : state.range(2) == 1 ? Points::engine
                          : state.range(2) == 2 ? Points::apart
                                                : Points::fixed200;
    const bool usedBefore = state.range(3) != 0;
    const int setTracks = int(state.range(4));
    const bool realWindow = state.range(5) != 0;
    benchApplication(); // its own path starts each child
    const VirtualDisplay* display = realWindow ? &benchDisplay() : nullptr;
    if (display && !display->isRunning()) {
        state.SkipWithError("no X server (Xvfb) for a real window");
        return;
    }
    QString store = generatedStore(tracks, layout, points, setTracks);
    // A library the program was started on before: what that start left in the store after the
    // library settled (the rows for the next start among it) is there for the timed starts.
    QTemporaryDir used;
    if (usedBefore) {
        QString error;
        if (!startOnce(store, 15'000, &error, used.path(), display)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        store = used.filePath(QStringLiteral("preferences.sqlite"));
    }
    StartFigures sum;
    StartFigures worst;
    int runs = 0;
    for (auto _ : state) {
        QString error;
        const std::optional<StartFigures> figures = startOnce(store, 10'000, &error, QString(), display);
        if (!figures) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(figures->rowsMs / 1e3);
        sum.cpuMs += figures->cpuMs;
        sum.rssRowsMb += figures->rssRowsMb;
        sum.rssLoadedMb += figures->rssLoadedMb;
        sum.peakMb += figures->peakMb;
        worst.rowsMs = std::max(worst.rowsMs, figures->rowsMs);
        worst.rssLoadedMb = std::max(worst.rssLoadedMb, figures->rssLoadedMb);
        worst.peakMb = std::max(worst.peakMb, figures->peakMb);
        ++runs;
    }
    state.counters["cpu_at_rows_ms"] = sum.cpuMs / runs;
    state.counters["rss_at_rows_MB"] = sum.rssRowsMb / runs;
    state.counters["rss_loaded_MB"] = sum.rssLoadedMb / runs;
    state.counters["rss_loaded_max_MB"] = worst.rssLoadedMb;
    state.counters["peak_MB"] = sum.peakMb / runs;
    state.counters["peak_max_MB"] = worst.peakMb;
    state.counters["rows_max_ms"] = worst.rowsMs;
    state.counters["stored_MB"] = double(QFileInfo(store).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ProgramStart)
    ->ArgNames({"tracks", "whole", "points", "used", "set", "window"})
    ->Args({5'000, 0, 0, 0, 0, 0})
    ->Args({50'000, 0, 0, 0, 0, 0})
    ->Args({5'000, 0, 1, 0, 0, 0})
    ->Args({5'000, 1, 1, 0, 0, 0})
    ->Args({50'000, 1, 3, 0, 0, 0})
    ->Args({50'000, 0, 1, 0, 0, 0})
    ->Args({50'000, 0, 1, 1, 0, 0})
    ->Args({5'000, 0, 2, 0, 0, 0})
    ->Args({50'000, 0, 2, 0, 0, 0})
    ->Args({5'000, 0, 2, 1, 0, 0})
    ->Args({50'000, 0, 2, 1, 0, 0})
    // A whole library saved as one set in the flow designer, last opened there.
    ->Args({50'000, 0, 2, 1, 50'000, 0})
    // The window the DJ sees: an X server's, beside the offscreen figures above.
    ->Args({5'000, 0, 2, 1, 0, 1})
    ->Args({50'000, 0, 2, 1, 0, 1})
    ->Args({50'000, 0, 2, 1, 50'000, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The first visit of each page after a start, as the DJ makes it: the library loaded and
// settled, a click on the page's sidebar button, two seconds on the page, then the next. For each
// page (1 collections, 2 Camelot wheel, 3 flow designer, 4 history, 5 analytics, 6 settings) the
// longest block of the UI thread during its two seconds, at its worst over the runs: wall
// ("pN_freeze_ms") and the UI thread's CPU in that block ("pN_cpu_ms"); and the most resident
// memory after a page was visited ("rss_visited_max_MB"). Args as BM_ProgramStart's tracks, set
// and window; with a saved set, the flow designer's page reopens it when first visited.
void BM_FirstPageVisits(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const int setTracks = int(state.range(1));
    const bool realWindow = state.range(2) != 0;
    benchApplication();
    const VirtualDisplay* display = realWindow ? &benchDisplay() : nullptr;
    if (display && !display->isRunning()) {
        state.SkipWithError("no X server (Xvfb) for a real window");
        return;
    }
    const QString generated = generatedStore(tracks, Layout::entries, Points::apart, setTracks);
    QTemporaryDir used;
    QString error;
    if (!startOnce(generated, 15'000, &error, used.path(), display)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QString store = used.filePath(QStringLiteral("preferences.sqlite"));
    std::map<int, std::pair<double, double>> worst; // page: freeze wall, its CPU
    double visitedMb = 0;
    for (auto _ : state) {
        QStringList visits;
        const std::optional<StartFigures> figures =
            startOnce(store, 3'000, &error, QString(), display, true, &visits);
        if (!figures || visits.isEmpty()) {
            state.SkipWithError(figures ? "no page was visited" : error.toStdString().c_str());
            return;
        }
        double longest = 0;
        for (const QString& visit : std::as_const(visits)) {
            int page = 0;
            double freeze = 0;
            double cpu = 0;
            for (const QString& field : visit.split(u' ')) {
                const QString value = field.section(u'=', 1);
                if (field.startsWith(QLatin1String("page="))) {
                    page = value.toInt();
                } else if (field.startsWith(QLatin1String("freeze_ms="))) {
                    freeze = value.toDouble();
                } else if (field.startsWith(QLatin1String("freeze_cpu_ms="))) {
                    cpu = value.toDouble();
                } else if (field.startsWith(QLatin1String("rss_mb="))) {
                    visitedMb = std::max(visitedMb, value.toDouble());
                }
            }
            auto& [worstFreeze, worstCpu] = worst[page];
            if (freeze > worstFreeze) {
                worstFreeze = freeze;
                worstCpu = cpu;
            }
            longest = std::max(longest, freeze);
        }
        state.SetIterationTime(longest / 1e3);
    }
    state.counters["rss_visited_max_MB"] = visitedMb;
    for (const auto& [page, figures] : worst) {
        state.counters[QStringLiteral("p%1_freeze_ms").arg(page).toStdString()] = figures.first;
        state.counters[QStringLiteral("p%1_cpu_ms").arg(page).toStdString()] = figures.second;
    }
}
BENCHMARK(BM_FirstPageVisits)
    ->ArgNames({"tracks", "set", "window"})
    ->Args({50'000, 0, 0})
    ->Args({50'000, 0, 1})
    ->Args({50'000, 50'000, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Heap bytes in use, over every arena and the mapped blocks.
double heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// The fixture's stored bytes per track, as the analysis cache writes each record: the record
// without its waveform points ("fixture_record_B_per_track"), its points' text
// ("fixture_points_B_per_track", with "fixture_points_per_s" of the track's length) and the whole
// record ("fixture_total_B_per_track"); and the store file per track ("fixture_file_B_per_track").
void countFixtureBytes(benchmark::State& state, int tracks, const QString& store) {
    double records = 0;
    double points = 0;
    double pointCount = 0;
    double seconds = 0;
    for (int i = 0; i < tracks; ++i) {
        const AudioAnalysis analysis = makeEngineFixtureAnalysis(i);
        const double whole = double(analysis.toJson().size());
        const double own = double(analysis.waveformData.json().size());
        records += whole - own;
        points += own;
        pointCount += double(analysis.waveformData.size());
        seconds += analysis.duration;
    }
    state.counters["fixture_record_B_per_track"] = records / tracks;
    state.counters["fixture_points_B_per_track"] = points / tracks;
    state.counters["fixture_total_B_per_track"] = (records + points) / tracks;
    state.counters["fixture_points_per_s"] = pointCount / seconds;
    double file = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        file += double(QFileInfo(store + suffix).size());
    }
    state.counters["fixture_file_B_per_track"] = file / tracks;
}

// What the library holds per track in memory beside the stored texts (which the store holds
// anyway): the analysis records once loaded, then the display records the table, filters,
// suggestions and collections read; and what the fixture stores per track (countFixtureBytes).
void BM_LibraryBytesPerTrack(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const QString stored = generatedStore(tracks, Layout::entries, Points::engine);
    benchApplication();
    countFixtureBytes(state, tracks, stored);
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.db"));
        copyStoreFile(stored, path);
        auto root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(path));
        AnalysisCacheNotifier& cache = root->get<AnalysisCacheNotifier>();
        QCoreApplication::processEvents();
        const double opened = heapBytes();
        QCoro::waitFor(cache.loadFromDisk());
        QCoreApplication::processEvents();
        const double loaded = heapBytes();
        const qsizetype rows = root->get<LibraryTracksProvider>().get().size();
        const double listed = heapBytes();
        state.counters["records_B_per_track"] = (loaded - opened) / tracks;
        state.counters["display_B_per_track"] = (listed - loaded) / tracks;
        state.counters["rows"] = double(rows);
        state.counters["store_B_per_track"] = opened / tracks;
    }
}
BENCHMARK(BM_LibraryBytesPerTrack)->Arg(5'000)->Arg(50'000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--start-child") == 0) {
        return runStartChild(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
