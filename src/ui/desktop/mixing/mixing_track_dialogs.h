#pragma once

#include <QCoro/QCoroTask>

#include "models/track_meta.h"

class AppRoot;
class QWidget;

// The library's track dialogs opened from the mixing views. Those views hold records built for
// scoring, which keep the analysis's track type; the dialogs get the track as the library shows
// it, so the edit dialog opens on the type the user chose and a save without edits keeps it.
namespace mixing_dialogs {

// The library's record of the track, or the given one when the library no longer holds it.
TrackMeta libraryRecord(AppRoot& root, const TrackMeta& track);

void showEdit(AppRoot& root, QWidget* context, const TrackMeta& track);
QCoro::Task<> showAssignFolder(AppRoot& root, QWidget* context, TrackMeta track);
QCoro::Task<> showAddToSession(AppRoot& root, QWidget* context, TrackMeta track);
void showInfo(AppRoot& root, QWidget* context, const TrackMeta& track);
// Toggles the favourite and keeps the views' favourites mirror in step with the service.
QCoro::Task<> toggleFavorite(AppRoot& root, QString trackId);

} // namespace mixing_dialogs
