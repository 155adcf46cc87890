/*
 * Opens the track dialogs and toggles favourites for the mixing views. The edit, info and session
 * dialogs first swap the view's record for the library's through libraryRecord; the folder dialog
 * takes only id and title, so it skips that lookup.
 */
#include "ui/desktop/mixing/mixing_track_dialogs.h"

#include "platform/app_root.h"
#include "providers/library_table_state.h"
#include "services/favorites_service.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"

#include <QPointer>
#include <QWidget>

namespace mixing_dialogs {

TrackMeta libraryRecord(AppRoot& root, const TrackMeta& track) {
    const QList<TrackMeta> found = libraryTrackCopies(root, {track.id});
    return found.isEmpty() ? track : found.first();
}

void showEdit(AppRoot& root, QWidget* context, const TrackMeta& track) {
    DesktopEditDialog::show(root, context, libraryRecord(root, track));
}

// The track is taken by value because the coroutine's frame must own it while the dialog is
// awaited; a reference could outlive the caller's record.
QCoro::Task<> showAssignFolder(AppRoot& root, QWidget* context, TrackMeta track) {
    co_await DesktopAssignFolderDialog::show(root, context, track.id, track.title);
}

QCoro::Task<> showAddToSession(AppRoot& root, QWidget* context, TrackMeta track) {
    co_await DesktopAddToSessionDialog::show(root, context, libraryRecord(root, track));
}

void showInfo(AppRoot& root, QWidget* context, const TrackMeta& track) {
    TrackInfoDialog::showWithLibraryEntries(root, context, libraryRecord(root, track));
}

// The favourites mirror follows the service: at once when the toggle could act right away,
// and again once it is done (it loads the favourites first when they were not read yet).
QCoro::Task<> toggleFavorite(AppRoot& root, QString trackId) {
    FavoritesService& favorites = root.get<FavoritesService>();
    // Guarded pointers, because either object may be gone by the time the awaited toggle ends; the
    // refresh then does nothing.
    QPointer<FavoritesSetHolder> mirror(&root.get<FavoritesSetHolder>());
    QPointer<FavoritesService> service(&favorites);
    const auto refreshMirror = [mirror, service] {
        if (mirror && service) {
            const QStringList ids = service->ids();
            mirror->set(QSet<QString>(ids.begin(), ids.end()));
        }
    };
    // A QCoro task runs as soon as it is called, up to its first suspension, so the refresh before
    // the co_await already sees a toggle that needed no waiting.
    QCoro::Task<> toggling = favorites.toggle(std::move(trackId));
    refreshMirror();
    co_await std::move(toggling);
    refreshMirror();
}

} // namespace mixing_dialogs
