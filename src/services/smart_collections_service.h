#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "domain/collection_matching.h"
#include "models/smart_collection.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"

#include <functional>
#include <utility>

class AppRoot;

// The user's smart collections, in a fixed order, kept as one JSON list under
// "smart_collections" (a store the cloud sync carries). Every change is written, reported as a
// local change and only then told to the listeners.
//
// The stored list is read element by element: a collection that cannot be read (one written by
// a newer version, say) is logged, left out and written back unchanged at its place on every
// save, so it is never lost; a stored text that is no JSON list at all is copied to
// "smart_collections.unreadable" first.
class SmartCollectionsService : public Observable {
    Q_OBJECT
public:
    static constexpr const char* kStorageKey = "smart_collections";

    explicit SmartCollectionsService(AppRoot& root);

    // Reads the key. Never fails outward and tells no listener.
    QCoro::Task<> load();
    // Loads again (a backup restore rewrote the key) and tells the listeners.
    QCoro::Task<> reload();

    // A copy in store order; later changes do not show in it.
    QList<SmartCollection> collections() const { return m_collections; }

    // Changes. Memory changes at once; the listeners are told after the write. A failing write
    // fails the change towards its caller (PreferenceStoreError): memory keeps the change, but
    // neither the local change is reported nor are the listeners told.
    QCoro::Task<SmartCollection> create(QString name, QList<CollectionRule> rules,
                                        quint32 color = SmartCollection::kDefaultColor,
                                        int icon = SmartCollection::kDefaultIcon,
                                        CollectionLogicMode logicMode = CollectionLogicMode::and_);
    // Replaces the first collection of the same id, stamped as updated now; an unknown id is
    // ignored (no write, no report, no notification).
    QCoro::Task<> update(SmartCollection collection);
    // Removes every collection with the id; writes, reports and notifies even when none had it.
    QCoro::Task<> deleteCollection(QString id);
    // A new collection with the preset's name, colour, icon and rules, in `and` logic.
    QCoro::Task<SmartCollection> createFromPreset(SmartCollection preset);

    // onChange runs after every change for as long as context lives, in registration order; a
    // callback added twice runs twice.
    QMetaObject::Connection addListener(const QObject* context, std::function<void()> onChange) const {
        return watch(context, std::move(onChange));
    }
    static bool removeListener(const QMetaObject::Connection& listener) {
        return QObject::disconnect(listener);
    }

    // Membership (pure; see CollectionMatching). A collection without rules holds every track
    // for trackMatchesCollection, and none for the list and the count.
    static bool trackMatchesRule(const TrackMeta& track, const CollectionRule& rule) {
        return CollectionMatching::trackMatchesRule(track, rule);
    }
    static bool trackMatchesCollection(const TrackMeta& track, const SmartCollection& collection) {
        return CollectionMatching::trackMatchesCollection(track, collection);
    }
    static QList<TrackMeta> getTracksForCollection(const SmartCollection& collection,
                                                   const QList<TrackMeta>& tracks) {
        return CollectionMatching::getTracksForCollection(collection, tracks);
    }
    static int countTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks) {
        return CollectionMatching::countTracksForCollection(collection, tracks);
    }

private:
    QString newId() const;
    QCoro::Task<SmartCollection> append(SmartCollection collection);
    // Writes the whole list, then reports the local change; throws when the write fails.
    QCoro::Task<> save();
    void notifyListeners();

    AppRoot& m_root;
    QList<SmartCollection> m_collections;
    UnreadableListElements m_unreadable;
};
