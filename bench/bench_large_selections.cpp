#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>

#include "support/library_page_bench.h"
#include "platform/async.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/library_tree/library_folder_tree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

// The library page of 50,000 tracks driven as the DJ drives it, on the offscreen platform:
// Ctrl+A and a drag of the whole selection across the folder tree and onto a folder; "Add to
// session" of all 50,000 tracks from the selection bar; and the dual layout (the table beside the
// flow designer) while a pulled library of 50,000 tracks arrives. Per-move figures are the UI
// thread's CPU time of one pointer move, its repaint included; actions report the UI thread's
// CPU time, the longest time the window could not react, and the wall time to the stored write.
namespace {

using namespace library_page_bench;

template <class Step> double cpuMsOf(Step step) {
    const double start = threadCpuMs();
    step();
    return threadCpuMs() - start;
}

// Ctrl+A, the drag's start on the first row (a press and a move), and 300 pointer moves over the folder
// tree's rows (down and back up); then the drop on a folder until every track is stored in it.
void BM_SelectAllAndDragAcrossFolderTree(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        state.ResumeTiming();
        TrackTableView* view = library.page->view();
        state.counters["select_all_ui_ms"] = cpuMsOf([&] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QApplication::sendEvent(view, &key);
            settle();
        });
        // A press on the first row and a move past the drag distance start the drag: its data and
        // its picture. The drag is taken as it starts (running it would wait for a real pointer).
        std::unique_ptr<QDrag> drag;
        view->runDrag = [&drag](QDrag* started) { drag.reset(started); };
        const QPoint onFirstRow(view->cellX(TrackColumn::bpm) + 8, TrackTableView::kRowHeight / 2);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, onFirstRow);
        settle();
        state.counters["drag_start_ui_ms"] = cpuMsOf([&] {
            QTest::mouseMove(view->viewport(), onFirstRow + QPoint(QApplication::startDragDistance() + 1, 0));
        });
        if (!drag) {
            state.SkipWithError("the move started no drag");
            return;
        }
        QMimeData* const data = drag->mimeData();
        // Read off its picture's text: the ids themselves are listed only when the drop asks.
        if (view->dragText(0) != QStringLiteral("%1 tracks").arg(library.ids.size())) {
            state.SkipWithError("the drag does not carry the whole selection");
            return;
        }

        LibraryFolderTree* tree = library.page->folderTree();
        FolderTreeList* list = tree->list();
        QList<QPoint> path;
        const int visible = std::min<int>(int(tree->rows().size()), 30);
        for (int step = 0; step < 300; ++step) {
            // Down the visible rows and back, a few pixels a move.
            const int phase = step % 60;
            const int row = phase < 30 ? phase * visible / 30 : (59 - phase) * visible / 30;
            const QRect rect = tree->rows().at(std::min(row, visible - 1)).rect;
            path.append(QPoint(rect.center().x() + step % 7, rect.center().y()));
        }
        state.counters["drag_enter_ui_ms"] = cpuMsOf([&] {
            QDragEnterEvent enter(path.first(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list, &enter);
            QCoreApplication::processEvents();
        });
        double slowest = 0;
        double total = 0;
        for (const QPoint& at : path) {
            const double move = cpuMsOf([&] {
                QDragMoveEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(list, &event);
                QCoreApplication::processEvents(); // the row's highlight painted
            });
            slowest = std::max(slowest, move);
            total += move;
        }
        state.counters["move_ui_ms_mean"] = total / double(path.size());
        state.counters["move_ui_ms_max"] = slowest;

        const LibraryFolder target = library.folders.at(7);
        const QPoint onTarget = tree->folderRow(target.id)->rect.center();
        const int writes = library.store->writes(QStringLiteral("track_folders"));
        measure(
            state, library,
            [&] {
                QDropEvent drop(QPointF(onTarget), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(list, &drop);
            },
            [&] {
                return library.root->get<FoldersService>().isTrackInFolder(library.ids.first(), target.id) &&
                       library.root->get<FoldersService>().isTrackInFolder(library.ids.last(), target.id) &&
                       library.store->writes(QStringLiteral("track_folders")) > writes;
            });
    }
}
BENCHMARK(BM_SelectAllAndDragAcrossFolderTree)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The selection bar's "Add to session" with all 50,000 tracks selected: until the dialog shows
// (its own figure), then a session's card, until the session holds them and is stored.
void BM_AddToSessionAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        library.select(library.ids);
        SavedSessionsNotifier& sessions = library.root->get<SavedSessionsNotifier>();
        const QString sessionId = sessions.state().first().id;
        const qsizetype before = sessions.state().first().tracks.size();
        const int writes = library.store->writes(QStringLiteral("saved_sessions"));
        auto* bar = library.page->findChild<MultiSelectActions*>();
        state.ResumeTiming();
        DesktopAddToSessionDialog* dialog = nullptr;
        const auto openDialog = [&] {
            for (OverlayLayer* layer : OverlayLayer::openModals(library.page.get())) {
                if (auto* found = qobject_cast<DesktopAddToSessionDialog*>(layer->card())) {
                    return found;
                }
            }
            return static_cast<DesktopAddToSessionDialog*>(nullptr);
        };
        const double opening = threadCpuMs();
        Q_EMIT bar->addToSession()->tapped();
        if (!waitUntil([&] { return (dialog = openDialog()) != nullptr; })) {
            state.SkipWithError("the dialog did not open");
            return;
        }
        settle();
        state.counters["dialog_open_ui_ms"] = threadCpuMs() - opening;
        measure(
            state, library,
            [&] {
                for (AddToSessionCard* card : dialog->cards()) {
                    if (card->session().id == sessionId) {
                        Q_EMIT card->tapped();
                        return;
                    }
                }
            },
            [&] {
                for (const SavedSession& session : sessions.state()) {
                    if (session.id == sessionId) {
                        return session.tracks.size() == before + kLibrary &&
                               library.store->writes(QStringLiteral("saved_sessions")) > writes;
                    }
                }
                return false;
            });
    }
}
BENCHMARK(BM_AddToSessionAll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The table and the flow designer side by side (1,600 × 900), a set of 200 tracks open, the
// library empty, when a pulled library of 50,000 tracks replaces it (reloaded from the store the
// pull wrote, its reading and decoding in a worker): until the table shows them.
void BM_DualLayoutWhilePulledLibraryArrives(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto library = std::make_unique<Library>([](AppRoot& root) {
            // The second computer's start: an empty library, the set kept by the flow designer.
            installFlowDesignerParts(root);
            const QList<TrackMeta> set = root.get<LibraryTracksProvider>().get().mid(0, 200);
            // The pull has written the library to the store and holds the cache's saves; it
            // then reloads the cache from the store.
            AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
            QCoro::waitFor(cache.saveToDisk());
            cache.holdSaves();
            cache.setState(AnalysisMap());
            root.get<FlowDesignerNotifier>().addTracks(set);
        });
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        library->page->setParent(&window);
        row->addWidget(library->page.get(), 1);
        row->addWidget(new FlowDesignerScreen(*library->root, &window), 1);
        window.resize(1600, 900);
        window.show();
        settle();
        state.ResumeTiming();
        measure(
            state, *library,
            [&] { fireAndForget(library->root->get<AnalysisCacheNotifier>().loadFromDisk(), "pulled library"); },
            [&] { return library->page->visibleRows().size() == kLibrary; });
        state.PauseTiming();
        // The page goes with the window it was put into.
        library->page.release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DualLayoutWhilePulledLibraryArrives)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
