#pragma once

#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "platform/state.h"

#include <functional>
#include <utility>

class AppRoot;

// The user's favourite tracks: a set of track ids in the order they were marked, stored as a
// string list under "favorite_track_ids". The user's toggles are reported to the cloud sync;
// add and remove apply pulled data and are not. Listeners are told after every change
// (changed(), synchronously), before the write: memory is always the truth first.
class FavoritesService : public Observable {
    Q_OBJECT
public:
    static constexpr const char* kKey = "favorite_track_ids";

    explicit FavoritesService(AppRoot& root);

    // Adds the stored ids to the set, once per run; later calls return at once. A stored value
    // of another type than a string list is logged and copied to "<key>.unreadable".
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }
    // Replaces the set by the stored ids (a backup restore rewrote them) and tells the listeners.
    QCoro::Task<> reload();

    bool isFavorite(const QString& trackId) const { return m_index.contains(trackId); }
    QStringList ids() const { return m_ids; }

    // Each change loads first when nothing was loaded yet: the whole set is written, and a set
    // that never took in the stored ids would erase them.
    //
    // The user's action: flips the id, notifies, writes the set, then reports a local change.
    // A failing write fails the task (PreferenceStoreError) and no change is reported; memory
    // keeps the flip.
    QCoro::Task<> toggle(QString trackId);
    // The same for each id on its own (favourites leave, the others join), with one
    // notification, one write and one report for all of them. An id listed twice flips twice.
    QCoro::Task<> toggleAll(QStringList trackIds);
    // For pulled data: notify and write only when the set changes; no local change is reported.
    QCoro::Task<> add(QString trackId);
    QCoro::Task<> remove(QString trackId);

    // onChange runs after every change for as long as context lives, in registration order.
    QMetaObject::Connection addListener(const QObject* context, std::function<void()> onChange) const {
        return watch(context, std::move(onChange));
    }
    static bool removeListener(const QMetaObject::Connection& listener) {
        return QObject::disconnect(listener);
    }

private:
    bool insert(const QString& trackId);
    bool erase(const QString& trackId);
    QCoro::Task<> write();
    // After the user's change: notify, write, then report the local change.
    QCoro::Task<> announceUsersChange();
    void notifyListeners();

    AppRoot& m_root;
    QStringList m_ids; // in insertion order
    QSet<QString> m_index;
    bool m_loaded = false;
};
