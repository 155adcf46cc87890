#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "../tests/services/folders_service_test_support.h"
#include "../tests/support/fake_playback_backend.h"
#include "domain/track_list_totals.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/filter_chips.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/library_folder_tree.h"
#include "ui/desktop/shell/overlay_layer.h"

#include "bench_support.h"
#include "support/library_page_bench.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

// Acting on many tracks of a generated library of 50,000 tracks with 300 folders, 20,000
// favourites and 100 saved sessions: deleting everything, removing 10,000 missing tracks, and
// batch edit, favourites and folder assignment over 10,000 and 50,000 selected tracks. Each
// reports the wall time of the whole action (dialog answer to last store write), the UI thread's
// CPU time in it, the longest time the window could not react, and how often each store was
// written.
namespace {

using namespace library_page_bench;

LibraryTrackActions& libraryActions(Library& library) {
    return *library.page->findChild<LibraryTrackActions*>();
}

void BM_SelectAllAndDelete(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        library.select(library.ids);
        state.ResumeTiming();
        measure(
            state, library,
            [&] {
                library.page->deleteSelection();
                library.press(QStringLiteral("deleteTracksDialog"), "confirmButton");
            },
            [&] { return library.root->get<TrackTableSelectionHolder>().get().isEmpty(); });
    }
}
BENCHMARK(BM_SelectAllAndDelete)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_RemoveMissingTracks(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        const QStringList missing = library.ids.mid(0, int(state.range(0)));
        library.root->get<MissingFilesHolder>().set(QSet<QString>(missing.cbegin(), missing.cend()));
        settle();
        state.ResumeTiming();
        measure(
            state, library,
            [&] {
                MissingFilesChip* chip = library.page->toolbar()->missingChip();
                fireAndForget(chip->confirmRemoveAll(library.root->get<MissingFilesHolder>().get()), "bench");
                library.press(QStringLiteral("removeMissingDialog"), "confirmButton");
            },
            [&] { return library.root->get<AnalysisCacheNotifier>().state().size() == kLibrary - missing.size(); });
    }
}
BENCHMARK(BM_RemoveMissingTracks)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_BatchEdit(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        const QStringList selected = library.ids.mid(0, int(state.range(0)));
        library.select(selected);
        settle();
        const qint64 loadedKb = processStatusKb("VmRSS");
        // The peak from here on is the edit's, not the fixture's making.
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
        }
        state.ResumeTiming();
        bool finished = false;
        measure(
            state, library,
            [&] {
                startOwned(libraryActions(library).applyBatchEdit(
                               selected, BatchEdit::fromInput(QStringLiteral("House"), QStringLiteral("a, b"),
                                                              QStringLiteral("peak"))),
                           library.page.get(), [&](int) { finished = true; });
            },
            [&] { return finished; });
        state.PauseTiming();
        // What stays: once the edit's save and the frees of the replaced records are done.
        QEventLoop staying;
        QTimer::singleShot(std::chrono::seconds(3), &staying, &QEventLoop::quit);
        staying.exec();
        state.counters["rss_loaded_MB"] = double(loadedKb) / 1024.0;
        state.counters["rss_after_MB"] = double(processStatusKb("VmRSS")) / 1024.0;
        state.counters["peak_MB"] = double(processStatusKb("VmHWM")) / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BatchEdit)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_ToggleFavorites(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        library.select(library.ids.mid(0, int(state.range(0))));
        const int writes = library.store->writes(QStringLiteral("favorite_track_ids"));
        state.ResumeTiming();
        measure(
            state, library,
            [&] {
                fireAndForget(library.root->get<FavoritesService>().toggleAll(selectedIdsInOrder(*library.root)), "bench");
            },
            [&] { return library.store->writes(QStringLiteral("favorite_track_ids")) > writes; });
    }
}
BENCHMARK(BM_ToggleFavorites)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_AssignToFolder(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        const QStringList selected = library.ids.mid(0, int(state.range(0)));
        library.select(selected);
        const QString target = library.folders.at(5).id;
        state.ResumeTiming();
        measure(
            state, library,
            [&] {
                fireAndForget(DesktopAssignFolderDialog::showMultiple(*library.root, library.page.get(), selected), "bench");
                waitUntil([&] { return !OverlayLayer::openModals(library.page.get()).isEmpty(); });
                auto* dialog = qobject_cast<DesktopAssignFolderDialog*>(
                    OverlayLayer::openModals(library.page.get()).first()->card());
                dialog->toggle(target);
                library.press(QStringLiteral("assignFolderDialog"), "saveButton");
            },
            [&] {
                // The folder holds other tracks besides the selection: the selection's last track
                // in it and the dialog closed mark the end.
                return library.root->get<FoldersService>().isTrackInFolder(selected.last(), target) &&
                       OverlayLayer::openModals(library.page.get()).isEmpty();
            });
    }
}
BENCHMARK(BM_AssignToFolder)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_StatusBarTotals(benchmark::State& state) {
    static Library* library = new Library;
    const TrackIndex& shown = library->root->get<FilteredSortedIndexProvider>().get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TrackListTotals::of(shown));
    }
    state.counters["tracks"] = double(shown.size());
}
BENCHMARK(BM_StatusBarTotals)->Unit(benchmark::kMillisecond);

// From the folder store's notification of a membership change to the rebuilt tree (the store's
// assignment index rebuilt with it): a listener registered before the page's tree starts the
// clock, one registered after it stops it.
void BM_FolderTreeRebuild(benchmark::State& state) {
    static QObject context;
    static double startedAt = 0;
    static double tookMs = 0;
    static Library* library = new Library([](AppRoot& root) {
        root.get<FoldersService>().addListener(&context, [] { startedAt = threadCpuMs(); });
    });
    FoldersService& folders = library->root->get<FoldersService>();
    folders.addListener(&context, [] { tookMs = threadCpuMs() - startedAt; });
    const QString target = library->folders.at(3).id;
    bool add = true;
    for (auto _ : state) {
        // In and out again: each change rebuilds the store's index of the assignments.
        if (add) {
            QCoro::waitFor(folders.addTracksToFolder({library->ids.at(7)}, target));
        } else {
            QCoro::waitFor(folders.removeTrackFromFolder(library->ids.at(7), target));
        }
        add = !add;
        state.SetIterationTime(tookMs / 1e3);
    }
    state.counters["rows"] = double(library->page->folderTree()->rows().size());
}
BENCHMARK(BM_FolderTreeRebuild)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
