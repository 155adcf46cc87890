/*
 * Connects the library page to the shell through replaceable function hooks. Installing puts a
 * page builder at index 0; building ahead wraps that builder, so it must come after installing and
 * before the shell asks for its first page. The wrapper hands out the prepared page once and
 * otherwise calls the earlier builder, until the returned function puts that builder back.
 */
#include "ui/desktop/library/library_shell_hooks.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/library_table_state.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/shell/shell_pages.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace {

// The context widget owns the actions and can delete them while the dialog is open, so the pointer
// is tested before the actions are released.
QCoro::Task<> locateAndRelease(QPointer<LibraryTrackActions> actions, TrackMeta track) {
    co_await actions->relocateFile(std::move(track));
    if (actions) {
        actions->deleteLater();
    }
}

} // namespace

void installLibraryShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[0] = [r](const QString&, QWidget* parent) -> QWidget* { return buildLibraryPage(*r, parent); };
    hooks.filteredSortedTracks = [r] { return r->get<FilteredSortedTracksProvider>().get(); };
    hooks.locateFile = [r](QWidget* context, const TrackMeta& track) {
        // The actions belong to the window while the dialog is open, and go with it.
        auto* actions = new LibraryTrackActions(*r, context);
        fireAndForget(locateAndRelease(actions, track), "locate file");
    };
}

DesktopTrackTable* buildLibraryPage(AppRoot& root, QWidget* parent) {
    auto* page = new DesktopTrackTable(root, parent);
    // A child of the page, so the raw pointer captured below stays valid as long as the page can
    // run these callbacks.
    auto* actions = new LibraryTrackActions(root, page);
    page->deleteTracks = [actions](const TrackMeta& track, const QSet<QString>& selection) {
        fireAndForget(actions->handleDelete(selection, track), "delete tracks");
    };
    page->trackActionIds = [actions] { return actions->entryIds(); };
    page->trackAction = [actions](const QString& entryId, const TrackMeta& track) {
        fireAndForget(actions->perform(entryId, track), "track menu action");
    };
    return page;
}

std::function<void()> buildLibraryPageAhead(ShellHooks& hooks, AppRoot& root, QWidget* holder) {
    // Both closures share this pointer, so taking the page in one is seen by the other; as a
    // QPointer it also turns null if the holder deletes the page first.
    auto ahead = std::make_shared<QPointer<QWidget>>(buildLibraryPage(root, holder));
    (*ahead)->hide();
    PageFactory build = hooks.pages[0];
    const QString startKey = shellPageKey(0, QStringLiteral("main"));
    hooks.pages[0] = [ahead, build, startKey](const QString& key, QWidget* parent) -> QWidget* {
        if (QWidget* page = *ahead; page && key == startKey) {
            *ahead = nullptr;
            page->setParent(parent);
            return page;
        }
        return build(key, parent);
    };
    // The hooks are captured by reference and must still exist when this is called.
    return [ahead, build, &hooks] {
        hooks.pages[0] = build;
        if (QWidget* unused = std::exchange(*ahead, nullptr)) {
            unused->deleteLater();
        }
    };
}
