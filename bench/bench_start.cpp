#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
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
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "services/folders_service.h"
#include "support/bench_application.h"
#include "support/engine_fixture.h"
#include "support/fixture_store.h"
#include "support/generated_analyses.h"
#include "support/launched_program.h"
#include "support/process_memory.h"
#include "support/stall_probe.h"
#include "support/virtual_display.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/library_tree/library_folder_tree.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/waveform/expanded_waveform.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The headline figure is BM_LaunchedStart: the built program itself launched as the DJ launches
// it, on a library whose texts are as distinct as a DJ's, watched from outside (its window on an
// X server, a window-manager ping for its freezes, /proc for its memory). The benchmarks after it
// start this program again as a child that runs the program's start with a probe inside, on the
// varied fixture below, to take the steps of ordinary use and to tell the store's forms apart.
//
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
// Distinct 1: the launched benchmark's library, texts as distinct as a DJ's, for the two to be
// compared on one library.
//
// To run (Release build; one size at a time on a shared machine, pinned and niced there):
//   scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release -DMIREVO_BUILD_BENCH=ON    (once)
//   cmake --build build-rel --target bench_start mirevo
//   nice -n -10 build-rel/bench/bench_start --benchmark_filter='BM_LaunchedStart/tracks:50000'
//   (the launched program; engine:1 with an engine already running)
//   nice -n -10 build-rel/bench/bench_start
//     --benchmark_filter='BM_ProgramStart/tracks:50000/whole:0/points:2/used:1/set:0/window:1'
//   (one command line)
//   the page visits: --benchmark_filter='BM_FirstPageVisits/tracks:50000/set:0/window:1/then:0'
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

// The longest block of the UI thread while it runs (wall, and the UI thread's CPU in it): a 1 ms
// timer notes the gaps between its ticks.
class BlockWatch {
public:
    BlockWatch() {
        m_ticker.setInterval(1);
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_longestMs = 0;
        m_longestCpuMs = 0;
        m_tickNs = monotonicNs();
        m_tickCpuMs = uiThreadCpuMs();
        m_ticker.start();
    }
    void stop() {
        tick();
        m_ticker.stop();
    }
    bool running() const { return m_ticker.isActive(); }
    double longestMs() const { return m_longestMs; }
    double longestCpuMs() const { return m_longestCpuMs; }
    // Called with each gap: when it began (monotonic ns), its wall and UI-thread CPU ms.
    std::function<void(qint64, double, double)> onGap;

private:
    void tick() {
        const qint64 now = monotonicNs();
        const double cpu = uiThreadCpuMs();
        const double gapMs = double(now - m_tickNs) / 1e6;
        if (gapMs > m_longestMs) {
            m_longestMs = gapMs;
            m_longestCpuMs = cpu - m_tickCpuMs;
        }
        if (onGap) {
            onGap(m_tickNs, gapMs, cpu - m_tickCpuMs);
        }
        m_tickNs = now;
        m_tickCpuMs = cpu;
    }

    QTimer m_ticker;
    qint64 m_tickNs = 0;
    double m_tickCpuMs = 0;
    double m_longestMs = 0;
    double m_longestCpuMs = 0;
};

// Lets the kernel count the resident peak (VmHWM) anew from now on.
void resetResidentPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

double residentMb(const char* field) {
    return double(processStatusKb(field)) / 1024;
}

// What the started program does once its library is loaded and has settled (MIREVO_BENCH_STEPS):
// "pages" visits every other page once, as the DJ does (a click on the page's sidebar button,
// then two seconds on the page); "use" then goes back to the library and selects all (Ctrl+A),
// drags the whole selection onto a folder and adds all of it to a new session ("Add to
// session", a name typed, "Create and add"); "editor" selects the first row, opens the flow
// designer (with a saved set, the set it last showed) and the waveform editor (W).
enum class Steps { none, pages, use, editor };

// Notes the first paint of a library view that has rows, then lets the program settle (or takes
// its steps) and ends it. Beside it, the longest block of the UI thread between the window's
// first show and the rows, and for each step its longest block, the resident memory after it and
// its resident peak.
class FirstRowsProbe : public QObject {
public:
    FirstRowsProbe(qint64 launchNs, int settleMs)
        : m_launchNs(launchNs), m_settleMs(settleMs),
          m_logging(qEnvironmentVariableIntValue("MIREVO_STALL_LOG") != 0),
          m_steps(stepsWanted()) {
        if (m_logging) {
            note("QApplication made");
            // The UI thread's blocks before the rows.
            m_beforeRows.onGap = [this](qint64 startNs, double wallMs, double cpuMs) {
                if (wallMs > 30) {
                    std::fprintf(stderr, "[start] %8.1f ms  blocked %.1f ms, %.1f ms of it UI-thread CPU\n",
                                 double(startNs - m_launchNs) / 1e6, wallMs, cpuMs);
                }
            };
        }
        m_beforeRows.start();
    }

    void setRoot(AppRoot* root) { m_root = root; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_rowsNs == 0) {
            noteStep(watched, event);
        }
        if (m_rowsNs == 0 && event->type() == QEvent::Paint) {
            auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
            if (view && view->viewport() == watched && view->model() && view->model()->rowCount() > 0 &&
                onLibraryPage(view)) {
                m_rowsNs = monotonicNs();
                m_cpuAtRowsMs = processCpuMs();
                m_rssAtRowsKb = processStatusKb("VmRSS");
                m_beforeRows.stop();
                if (m_logging) {
                    note("first library row painted");
                }
                if (m_steps != Steps::none) {
                    fireAndForget(takeSteps(), "bench steps");
                } else {
                    QTimer::singleShot(m_settleMs, qApp, [this] { finish(); });
                }
            }
        }
        return false;
    }

    void finish() {
        for (const QString& step : std::as_const(m_stepLines)) {
            std::printf("%s\n", step.toUtf8().constData());
        }
        std::printf("result rows_ms=%.1f cpu_ms=%.0f rss_rows_kb=%lld rss_loaded_kb=%lld hwm_kb=%lld "
                    "window_ms=%.1f freeze_before_rows_ms=%.1f freeze_before_rows_cpu_ms=%.1f\n",
                    m_rowsNs == 0 ? -1.0 : double(m_rowsNs - m_launchNs) / 1e6, m_cpuAtRowsMs,
                    static_cast<long long>(m_rssAtRowsKb), static_cast<long long>(processStatusKb("VmRSS")),
                    static_cast<long long>(std::max<qint64>(m_peakKb, processStatusKb("VmHWM"))),
                    m_windowNs == 0 ? -1.0 : double(m_windowNs - m_launchNs) / 1e6, m_freezeBeforeRowsMs,
                    m_freezeBeforeRowsCpuMs);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

private:
    static Steps stepsWanted() {
        const QByteArray steps = qgetenv("MIREVO_BENCH_STEPS");
        return steps == "pages" ? Steps::pages : steps == "use" ? Steps::use : steps == "editor" ? Steps::editor : Steps::none;
    }

    // One step: `act` runs (the user's events), then the step waits until `done` (at most a minute)
    // and `settleMs` more; its longest block, the UI thread's CPU, the resident memory after it
    // and its resident peak are noted under `name`.
    QCoro::Task<> step(QString name, std::function<void()> act, std::function<bool()> done, int settleMs) {
        using namespace std::chrono_literals;
        m_peakKb = std::max(m_peakKb, processStatusKb("VmHWM"));
        resetResidentPeak();
        BlockWatch watch;
        watch.start();
        const double cpuBefore = uiThreadCpuMs();
        const qint64 began = monotonicNs();
        act();
        while (done && !done() && monotonicNs() - began < 60'000'000'000) {
            co_await QCoro::sleepFor(5ms);
        }
        const double doneMs = double(monotonicNs() - began) / 1e6;
        const bool finished = !done || done();
        co_await QCoro::sleepFor(std::chrono::milliseconds(settleMs));
        watch.stop();
        m_peakKb = std::max(m_peakKb, processStatusKb("VmHWM"));
        m_stepLines.append(QStringLiteral("step name=%1 freeze_ms=%2 freeze_cpu_ms=%3 cpu_ms=%4 rss_mb=%5 "
                                          "peak_mb=%6 done_ms=%7 finished=%8")
                               .arg(name)
                               .arg(watch.longestMs(), 0, 'f', 1)
                               .arg(watch.longestCpuMs(), 0, 'f', 1)
                               .arg(uiThreadCpuMs() - cpuBefore, 0, 'f', 1)
                               .arg(residentMb("VmRSS"), 0, 'f', 0)
                               .arg(residentMb("VmHWM"), 0, 'f', 0)
                               .arg(doneMs, 0, 'f', 0)
                               .arg(finished ? 1 : 0));
    }

    // A click where the user clicks: the pointer moved there, pressed and released.
    static void click(QWidget* widget, QPoint at = {}) {
        QWidget* top = widget->window();
        const QPoint inWindow = widget->mapTo(top, at.isNull() ? widget->rect().center() : at);
        QWindow* window = top->windowHandle();
        QTest::mouseMove(window, inWindow);
        QTest::mousePress(window, Qt::LeftButton, {}, inWindow);
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow);
    }

    template <class W> static W* find(const char* objectName = nullptr) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const QList<W*> found = top->findChildren<W*>();
            for (W* w : found) {
                if (w->isVisible() && (!objectName || w->objectName() == QLatin1String(objectName))) {
                    return w;
                }
            }
        }
        return nullptr;
    }

    QCoro::Task<> takeSteps() {
        using namespace std::chrono_literals;
        MirevoApp* app = nullptr;
        while (!app || !app->initialised()) {
            co_await QCoro::sleepFor(50ms);
            app = find<MirevoApp>();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_settleMs));
        DesktopSidebar* sidebar = app->findChild<DesktopSidebar*>();
        const QList<SidebarItem*> buttons = sidebar ? sidebar->pageButtons() : QList<SidebarItem*>{};
        if (buttons.size() < 4 || !m_root) {
            finish();
            co_return;
        }
        const auto onPage = [](SidebarItem* button) { return [button] { click(button); }; };
        if (m_steps == Steps::pages || m_steps == Steps::use) {
            for (qsizetype page = 1; page < buttons.size(); ++page) {
                co_await step(QStringLiteral("p%1").arg(page), onPage(buttons.at(page)), {}, 2'000);
            }
        }
        if (m_steps == Steps::use) {
            co_await useWholeLibrary(buttons.first());
        } else if (m_steps == Steps::editor) {
            co_await openEditor(buttons.at(3));
        }
        if (m_steps != Steps::pages) {
            // What stays once the steps are over and the program has settled.
            resetResidentPeak();
            co_await QCoro::sleepFor(10s);
            m_stepLines.append(QStringLiteral("step name=after rss_mb=%1 peak_mb=%2")
                                   .arg(residentMb("VmRSS"), 0, 'f', 0)
                                   .arg(residentMb("VmHWM"), 0, 'f', 0));
        }
        finish();
    }

    // Back on the library: Ctrl+A, the whole selection dragged onto a folder, then added to a new
    // session. The folder is made beforehand (a DJ's library has its folders).
    QCoro::Task<> useWholeLibrary(SidebarItem* libraryButton) {
        using namespace std::chrono_literals;
        const LibraryFolder folder = co_await m_root->get<FoldersService>().createFolder(QStringLiteral("Warm-up"));
        const AnalysisMap& library = m_root->get<AnalysisCacheNotifier>().state();
        const QString firstId = library.keyAt(0);
        const QString lastId = library.keyAt(library.size() - 1);
        const qsizetype tracks = library.size();
        co_await step(QStringLiteral("library"), [libraryButton] { click(libraryButton); }, {}, 2'000);
        TrackTableView* view = find<TrackTableView>();
        LibraryFolderTree* tree = find<LibraryFolderTree>();
        if (!view || !tree || !tree->folderRow(folder.id)) {
            m_stepLines.append(QStringLiteral("step name=missing what=table_or_folder"));
            co_return;
        }
        co_await step(
            QStringLiteral("select_all"),
            [view] {
                click(view->viewport(), QPoint(view->cellX(TrackColumn::bpm) + 8, TrackTableView::kRowHeight / 2));
                QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            },
            [this, tracks] { return m_root->get<TrackTableSelectionHolder>().get().size() == tracks; }, 1'000);
        // The drag as the table starts it (press on a row, a move past the drag distance); the
        // window system's drag loop is left out, its events given to the folder tree instead.
        std::unique_ptr<QDrag> drag;
        view->runDrag = [&drag](QDrag* started) { drag.reset(started); };
        const QPoint onRow(view->cellX(TrackColumn::bpm) + 8, TrackTableView::kRowHeight / 2);
        FoldersService& folders = m_root->get<FoldersService>();
        co_await step(
            QStringLiteral("drag"),
            [&] {
                QTest::mousePress(view->viewport(), Qt::LeftButton, {}, onRow);
                QTest::mouseMove(view->viewport(), onRow + QPoint(QApplication::startDragDistance() + 1, 0));
                if (!drag) {
                    return;
                }
                FolderTreeList* list = tree->list();
                const QPoint onFolder = tree->folderRow(folder.id)->rect.center();
                QDragEnterEvent enter(onFolder + QPoint(0, 40), Qt::CopyAction, drag->mimeData(), Qt::LeftButton,
                                      Qt::NoModifier);
                QApplication::sendEvent(list, &enter);
                for (int y = 40; y >= 0; y -= 4) {
                    QDragMoveEvent move(onFolder + QPoint(0, y), Qt::CopyAction, drag->mimeData(), Qt::LeftButton,
                                        Qt::NoModifier);
                    QApplication::sendEvent(list, &move);
                }
                QDropEvent drop(QPointF(onFolder), Qt::CopyAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(list, &drop);
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, onRow);
            },
            [&] { return folders.isTrackInFolder(firstId, folder.id) && folders.isTrackInFolder(lastId, folder.id); },
            2'000);
        view->runDrag = nullptr;
        drag.reset();
        auto* bar = find<MultiSelectActions>();
        if (!bar) {
            m_stepLines.append(QStringLiteral("step name=missing what=selection_bar"));
            co_return;
        }
        SavedSessionsNotifier& sessions = m_root->get<SavedSessionsNotifier>();
        const auto dialog = [] { return find<DesktopAddToSessionDialog>(); };
        co_await step(QStringLiteral("add_dialog"), [bar] { click(bar->addToSession()); },
                      [dialog] { return dialog() != nullptr; }, 500);
        DesktopAddToSessionDialog* open = dialog();
        if (!open) {
            m_stepLines.append(QStringLiteral("step name=missing what=add_dialog"));
            co_return;
        }
        if (!open->showsNewSessionForm()) {
            click(open->createButton());
            co_await QCoro::sleepFor(300ms);
        }
        QTest::keyClicks(open->nameField(), QStringLiteral("Everything"));
        co_await QCoro::sleepFor(200ms);
        co_await step(
            QStringLiteral("add"), [open] { click(open->createAndAddButton()); },
            [&sessions, tracks] {
                for (const SavedSession& session : sessions.state()) {
                    if (session.tracks.size() == tracks) {
                        return true;
                    }
                }
                return false;
            },
            3'000);
    }

    // With the library shown: the first row selected, the flow designer opened, then the waveform
    // editor (W) over the selected track.
    QCoro::Task<> openEditor(SidebarItem* designerButton) {
        TrackTableView* view = find<TrackTableView>();
        if (!view) {
            m_stepLines.append(QStringLiteral("step name=missing what=table"));
            co_return;
        }
        co_await step(
            QStringLiteral("select_row"),
            [view] { click(view->viewport(), QPoint(view->cellX(TrackColumn::bpm) + 8, TrackTableView::kRowHeight / 2)); },
            [this] { return !m_root->get<TrackTableSelectionHolder>().get().isEmpty(); }, 1'000);
        co_await step(QStringLiteral("designer"), [designerButton] { click(designerButton); }, {}, 3'000);
        co_await step(
            QStringLiteral("editor"),
            [designerButton] { QTest::keyClick(designerButton->window()->windowHandle(), Qt::Key_W); },
            [] { return find<ExpandedWaveform>() != nullptr; }, 3'000);
    }

    void note(const char* step) const {
        std::fprintf(stderr, "[start] %8.1f ms  %8.1f ms UI-thread CPU  %s\n",
                     double(monotonicNs() - m_launchNs) / 1e6, uiThreadCpuMs(), step);
    }

    void noteStep(QObject* watched, QEvent* event) {
        const auto once = [this](bool& seen, const char* step) {
            if (!seen) {
                seen = true;
                if (m_logging) {
                    note(step);
                }
            }
        };
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            if (!m_windowShown) {
                // The longest block counts from the window's first show.
                m_windowNs = monotonicNs();
                m_beforeRows.start();
            }
            once(m_windowShown, "window shown");
        } else if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("loadingScreen")) {
            once(m_loadingPainted, "loading screen painted");
        } else if (event->type() == QEvent::Polish && watched->objectName() == QLatin1String("desktopTrackTable")) {
            once(m_tableMade, "library view made");
        }
        if (m_rowsNs == 0 && m_windowShown) {
            m_freezeBeforeRowsMs = m_beforeRows.longestMs();
            m_freezeBeforeRowsCpuMs = m_beforeRows.longestCpuMs();
        }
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
    qint64 m_windowNs = 0;
    double m_cpuAtRowsMs = 0;
    qint64 m_rssAtRowsKb = 0;
    qint64 m_peakKb = 0;
    bool m_logging;
    Steps m_steps;
    AppRoot* m_root = nullptr;
    QStringList m_stepLines;
    BlockWatch m_beforeRows;
    double m_freezeBeforeRowsMs = -1;
    double m_freezeBeforeRowsCpuMs = -1;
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
    return runMirevo(app, [&probe](AppRoot& root) { probe.setRoot(&root); });
}

struct StartFigures {
    double rowsMs = -1;
    double cpuMs = 0;
    double rssRowsMb = 0;
    double rssLoadedMb = 0;
    double peakMb = 0;
    double windowMs = -1;
    double freezeBeforeRowsMs = 0;
    double freezeBeforeRowsCpuMs = 0;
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
                                      const VirtualDisplay* display = nullptr, const char* steps = nullptr,
                                      QStringList* stepLines = nullptr) {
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
    if (steps) {
        env.insert(QStringLiteral("MIREVO_BENCH_STEPS"), QString::fromLatin1(steps));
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
        if (line.startsWith("step ") && stepLines) {
            stepLines->append(QString::fromUtf8(line));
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
            } else if (pair[0] == "window_ms") {
                figures.windowMs = value;
            } else if (pair[0] == "freeze_before_rows_ms") {
                figures.freezeBeforeRowsMs = value;
            } else if (pair[0] == "freeze_before_rows_cpu_ms") {
                figures.freezeBeforeRowsCpuMs = value;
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

// The 1-minute load average of the machine now, the figure each start is read beside.
double machineLoad() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// The start the DJ gets, the headline figure: the built program (`mirevo`) launched as its own
// process on the benchmark's X server, on a library whose texts are as distinct as a DJ's
// (FixtureTexts::distinct: a title, artist and album of its own on almost every track, 8 % of files
// untagged, genres and labels spread wide, 3 to 8 minute tracks at the engine's 2 points a
// second, written by the store's own writer), the store as a start that let that library settle
// left it; with an analysis engine already running (engine:1, the built engine at the address
// the program is given) or none. Each start is timed from just before the exec: "frame_ms" the
// window's first frame, the iteration's time the library's first rows painted (both the
// program's own start log), "mapped_ms" the X server's map of the window; the longest time the
// program left a window-manager ping unanswered from the map to the rows
// ("window_to_rows_freeze_ms", its mean over the starts, "_max" the worst) and in the settling
// after them; resident memory at the rows, once loaded (8 s after the rows), and the run's peak,
// all from /proc of the launched process; "load_1min" the machine's load when the run began.
//   nice -n -10 build-rel/bench/bench_start --benchmark_filter='BM_LaunchedStart/tracks:50000'
void BM_LaunchedStart(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const bool engineRunning = state.range(1) != 0;
    const int setTracks = int(state.range(2));
    benchApplication();
    const VirtualDisplay& display = benchDisplay();
    if (!display.isRunning()) {
        state.SkipWithError("no X server (Xvfb) for the window");
        return;
    }
    const QString generated =
        generatedStore(tracks, Layout::entries, Points::apart, setTracks, FixtureTexts::distinct);
    QTemporaryDir engineData;
    std::unique_ptr<FixtureEngine> engine;
    if (engineRunning) {
        engine = std::make_unique<FixtureEngine>(engineData.path());
    }
    QTemporaryDir used;
    const auto launch = [&](const QString& store, int settleMs, const QString& keepStoreIn,
                            QString* error) -> std::optional<LaunchFigures> {
        QTemporaryDir run;
        for (const char* folder : {"data", "home", "runtime"}) {
            QDir().mkpath(run.filePath(QString::fromLatin1(folder)));
        }
        QFile::setPermissions(run.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        copyStoreFile(store, run.filePath(QStringLiteral("data/preferences.sqlite")));
        LaunchOptions options;
        options.program = builtProgram();
        options.display = display.name();
        options.settleMs = settleMs;
        options.environment = QProcessEnvironment::systemEnvironment();
        options.environment.insert(QStringLiteral("MIREVO_DATA_DIR"), run.filePath(QStringLiteral("data")));
        options.environment.insert(QStringLiteral("HOME"), run.filePath(QStringLiteral("home")));
        options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.filePath(QStringLiteral("runtime")));
        options.environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        // Without an engine of the benchmark's, one at the usual address would answer the program.
        options.environment.insert(QStringLiteral("MIREVO_LOCAL_ENGINE_URL"),
                                   engine ? engine->url() : QStringLiteral("http://127.0.0.1:1"));
        std::optional<LaunchFigures> figures = launchAndWatch(options, error);
        if (figures && !keepStoreIn.isEmpty()) {
            copyStoreFile(run.filePath(QStringLiteral("data/preferences.sqlite")),
                          QDir(keepStoreIn).filePath(QStringLiteral("preferences.sqlite")));
        }
        return figures;
    };
    QString error;
    // The library the program has shown before: what that start left in the store once it settled.
    if (!launch(generated, 15'000, used.path(), &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QString store = used.filePath(QStringLiteral("preferences.sqlite"));
    state.counters["load_1min"] = machineLoad();
    LaunchFigures sum;
    LaunchFigures worst;
    int runs = 0;
    for (auto _ : state) {
        const std::optional<LaunchFigures> figures = launch(store, 8'000, QString(), &error);
        if (!figures) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(figures->rowsMs / 1e3);
        sum.mappedMs += figures->mappedMs;
        sum.frameMs += figures->frameMs;
        sum.freezeBeforeRowsMs += figures->freezeBeforeRowsMs;
        sum.rssRowsMb += figures->rssRowsMb;
        sum.rssLoadedMb += figures->rssLoadedMb;
        sum.peakMb += figures->peakMb;
        worst.rowsMs = std::max(worst.rowsMs, figures->rowsMs);
        worst.frameMs = std::max(worst.frameMs, figures->frameMs);
        worst.freezeBeforeRowsMs = std::max(worst.freezeBeforeRowsMs, figures->freezeBeforeRowsMs);
        worst.freezeAfterRowsMs = std::max(worst.freezeAfterRowsMs, figures->freezeAfterRowsMs);
        worst.peakMb = std::max(worst.peakMb, figures->peakMb);
        std::fprintf(stderr,
                     "launched start %d: mapped %.0f ms, first frame %.0f ms, rows %.0f ms, longest unanswered "
                     "ping %.0f ms before the rows and %.0f ms after, %.0f MB at the rows, %.0f MB loaded, peak "
                     "%.0f MB (load %.2f)\n",
                     runs + 1, figures->mappedMs, figures->frameMs, figures->rowsMs, figures->freezeBeforeRowsMs,
                     figures->freezeAfterRowsMs, figures->rssRowsMb, figures->rssLoadedMb, figures->peakMb,
                     machineLoad());
        ++runs;
    }
    state.counters["mapped_ms"] = sum.mappedMs / runs;
    state.counters["frame_ms"] = sum.frameMs / runs;
    state.counters["frame_max_ms"] = worst.frameMs;
    state.counters["rows_max_ms"] = worst.rowsMs;
    state.counters["window_to_rows_freeze_ms"] = sum.freezeBeforeRowsMs / runs;
    state.counters["window_to_rows_freeze_max_ms"] = worst.freezeBeforeRowsMs;
    state.counters["after_rows_freeze_max_ms"] = worst.freezeAfterRowsMs;
    state.counters["rss_at_rows_MB"] = sum.rssRowsMb / runs;
    state.counters["rss_loaded_MB"] = sum.rssLoadedMb / runs;
    state.counters["peak_MB"] = sum.peakMb / runs;
    state.counters["peak_max_MB"] = worst.peakMb;
    state.counters["load_1min_end"] = machineLoad();
}
BENCHMARK(BM_LaunchedStart)
    ->ArgNames({"tracks", "engine", "set"})
    ->Args({50'000, 0, 0})
    ->Args({50'000, 1, 0})
    ->Args({5'000, 0, 0})
    ->Args({50'000, 0, 50'000})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Launch to rows (the iteration's time), the CPU spent by then, the resident memory then and ten
// seconds later, and the peak resident memory of the run; when the window was first shown
// ("window_shown_ms", from the launch) and the longest block of the UI thread from then until the
// rows ("window_to_rows_freeze_ms" mean, "window_to_rows_freeze_max_ms" the worst start, with the
// UI thread's CPU in that block).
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
    const FixtureTexts texts = state.range(6) != 0 ? FixtureTexts::distinct : FixtureTexts::varied;
    benchApplication(); // its own path starts each child
    const VirtualDisplay* display = realWindow ? &benchDisplay() : nullptr;
    if (display && !display->isRunning()) {
        state.SkipWithError("no X server (Xvfb) for a real window");
        return;
    }
    QString store = generatedStore(tracks, layout, points, setTracks, texts);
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
        sum.windowMs += figures->windowMs;
        sum.freezeBeforeRowsMs += figures->freezeBeforeRowsMs;
        if (figures->freezeBeforeRowsMs > worst.freezeBeforeRowsMs) {
            worst.freezeBeforeRowsMs = figures->freezeBeforeRowsMs;
            worst.freezeBeforeRowsCpuMs = figures->freezeBeforeRowsCpuMs;
        }
        ++runs;
    }
    state.counters["cpu_at_rows_ms"] = sum.cpuMs / runs;
    state.counters["rss_at_rows_MB"] = sum.rssRowsMb / runs;
    state.counters["rss_loaded_MB"] = sum.rssLoadedMb / runs;
    state.counters["rss_loaded_max_MB"] = worst.rssLoadedMb;
    state.counters["peak_MB"] = sum.peakMb / runs;
    state.counters["peak_max_MB"] = worst.peakMb;
    state.counters["rows_max_ms"] = worst.rowsMs;
    state.counters["window_shown_ms"] = sum.windowMs / runs;
    state.counters["window_to_rows_freeze_ms"] = sum.freezeBeforeRowsMs / runs;
    state.counters["window_to_rows_freeze_max_ms"] = worst.freezeBeforeRowsMs;
    state.counters["window_to_rows_freeze_max_cpu_ms"] = worst.freezeBeforeRowsCpuMs;
    state.counters["stored_MB"] = double(QFileInfo(store).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ProgramStart)
    ->ArgNames({"tracks", "whole", "points", "used", "set", "window", "distinct"})
    ->Args({5'000, 0, 0, 0, 0, 0, 0})
    ->Args({50'000, 0, 0, 0, 0, 0, 0})
    ->Args({5'000, 0, 1, 0, 0, 0, 0})
    ->Args({5'000, 1, 1, 0, 0, 0, 0})
    ->Args({50'000, 1, 3, 0, 0, 0, 0})
    ->Args({50'000, 0, 1, 0, 0, 0, 0})
    ->Args({50'000, 0, 1, 1, 0, 0, 0})
    ->Args({5'000, 0, 2, 0, 0, 0, 0})
    ->Args({50'000, 0, 2, 0, 0, 0, 0})
    ->Args({5'000, 0, 2, 1, 0, 0, 0})
    ->Args({50'000, 0, 2, 1, 0, 0, 0})
    // A whole library saved as one set in the flow designer, last opened there.
    ->Args({50'000, 0, 2, 1, 50'000, 0, 0})
    // The window the DJ sees: an X server's, beside the offscreen figures above.
    ->Args({5'000, 0, 2, 1, 0, 1, 0})
    ->Args({50'000, 0, 2, 1, 0, 1, 0})
    ->Args({50'000, 0, 2, 1, 50'000, 1, 0})
    // The launched program's library (BM_LaunchedStart): texts as distinct as a DJ's.
    ->Args({50'000, 0, 2, 1, 0, 1, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The first visit of each page after a start, as the DJ makes it, and what ordinary use does to
// the memory: the library loaded and settled, then steps driven by the user's events (the
// started program's FirstRowsProbe), each run a fresh start on the store the first start left.
//   then:0  a click on each page's sidebar button, two seconds on the page, then the next (1
//           collections, 2 Camelot wheel, 3 flow designer, 4 history, 5 analytics, 6 settings);
//   then:1  those visits, then back on the library ("library"), Ctrl+A ("select_all"), the whole
//           selection dragged onto a folder until every track is stored in it ("drag"), "Add to
//           session" clicked ("add_dialog") and all of it added to a new session ("add");
//   then:2  no visits: the first row selected ("select_row"), the flow designer opened
//           ("designer": with a saved set, the set it reopens), the waveform editor opened with W
//           ("editor").
// For each step, at its worst over the runs: the longest block of the UI thread (wall,
// "<step>_freeze_ms", pages "pN_freeze_ms"; the UI thread's CPU in it, "<step>_cpu_ms"), the
// resident memory after it ("<step>_rss_MB") and its resident peak ("<step>_peak_MB"); after
// steps 1 and 2 the resident memory ten seconds after the last step ("after_rss_MB") and the
// run's peak from its launch ("peak_MB"). Also the most resident memory after a page visit
// ("rss_visited_max_MB"). Args as BM_ProgramStart's tracks, set and window.
void BM_FirstPageVisits(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const int setTracks = int(state.range(1));
    const bool realWindow = state.range(2) != 0;
    const int then = int(state.range(3));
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
    const char* steps = then == 1 ? "use" : then == 2 ? "editor" : "pages";
    struct Worst {
        double freezeMs = -1;
        double cpuMs = 0;
        double rssMb = 0;
        double peakMb = 0;
    };
    std::map<QString, Worst> worst;
    double visitedMb = 0;
    double runPeakMb = 0;
    QStringList unfinished;
    for (auto _ : state) {
        QStringList lines;
        const std::optional<StartFigures> figures = startOnce(store, 3'000, &error, QString(), display, steps, &lines);
        if (!figures || lines.isEmpty()) {
            state.SkipWithError(figures ? "no step was taken" : error.toStdString().c_str());
            return;
        }
        runPeakMb = std::max(runPeakMb, figures->peakMb);
        double longest = 0;
        for (const QString& line : std::as_const(lines)) {
            QString name;
            Worst step;
            bool finished = true;
            for (const QString& field : line.split(u' ')) {
                const QString key = field.section(u'=', 0, 0);
                const QString value = field.section(u'=', 1);
                if (key == QLatin1String("name")) {
                    name = value;
                } else if (key == QLatin1String("freeze_ms")) {
                    step.freezeMs = value.toDouble();
                } else if (key == QLatin1String("freeze_cpu_ms")) {
                    step.cpuMs = value.toDouble();
                } else if (key == QLatin1String("rss_mb")) {
                    step.rssMb = value.toDouble();
                } else if (key == QLatin1String("peak_mb")) {
                    step.peakMb = value.toDouble();
                } else if (key == QLatin1String("finished")) {
                    finished = value == QLatin1String("1");
                } else if (key == QLatin1String("what")) {
                    name += u'-' + value;
                    finished = false;
                }
            }
            if (!finished) {
                unfinished.append(name);
            }
            Worst& kept = worst[name];
            if (step.freezeMs > kept.freezeMs) {
                kept.freezeMs = step.freezeMs;
                kept.cpuMs = step.cpuMs;
            }
            kept.rssMb = std::max(kept.rssMb, step.rssMb);
            kept.peakMb = std::max(kept.peakMb, step.peakMb);
            if (name.startsWith(u'p') && name.size() == 2) {
                visitedMb = std::max(visitedMb, step.rssMb);
            }
            longest = std::max(longest, step.freezeMs);
        }
        state.SetIterationTime(longest / 1e3);
    }
    if (!unfinished.isEmpty()) {
        unfinished.removeDuplicates();
        std::fprintf(stderr, "BM_FirstPageVisits: steps that did not finish: %s\n", qPrintable(unfinished.join(u' ')));
        state.counters["unfinished_steps"] = double(unfinished.size());
    }
    state.counters["rss_visited_max_MB"] = visitedMb;
    state.counters["peak_MB"] = runPeakMb;
    for (const auto& [name, figures] : worst) {
        const bool page = name.startsWith(u'p') && name.size() == 2;
        if (figures.freezeMs >= 0) {
            state.counters[(name + QStringLiteral("_freeze_ms")).toStdString()] = figures.freezeMs;
            state.counters[(name + QStringLiteral("_cpu_ms")).toStdString()] = figures.cpuMs;
        }
        if (!page || then != 0) {
            state.counters[(name + QStringLiteral("_rss_MB")).toStdString()] = figures.rssMb;
            state.counters[(name + QStringLiteral("_peak_MB")).toStdString()] = figures.peakMb;
        }
    }
}
BENCHMARK(BM_FirstPageVisits)
    ->ArgNames({"tracks", "set", "window", "then"})
    ->Args({50'000, 0, 0, 0})
    ->Args({50'000, 0, 1, 0})
    ->Args({50'000, 50'000, 1, 0})
    // Ordinary use with no saved set, and the whole library saved as one set opened in the
    // designer and the waveform editor: the memory of each step in the real window.
    ->Args({50'000, 0, 1, 1})
    ->Args({50'000, 50'000, 1, 2})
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
