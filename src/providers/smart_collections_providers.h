#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include "domain/collection_matching.h"
#include "models/smart_collection.h"
#include "platform/state.h"
#include "providers/library_table_state.h"
#include "providers/library_tracks_provider.h"
#include "utils/timestamp.h"

#include <functional>
#include <optional>

class AppRoot;

// The time the collection views read: the "Recent" preset's limit, the import-date rule's limit
// and the "Added ..." descriptions. Tests set a fixed one.
class CollectionsClock {
public:
    explicit CollectionsClock(AppRoot&) {}
    std::function<Timestamp()> now = &Timestamp::now;
};

// The library as the collections and the analytics read it (TrackMeta::mixingRecord), kept
// up to date like the library list: an edit of one track rebuilds one record. The mixing views
// read the same records, so both are one provider holding one list.
using CollectionSourceTracksProvider = MixingTracksProvider;

// The page's copy of the store's collections, replaced on every change of the store (a reload
// after a sync pull or a backup restore included).
class SmartCollectionsNotifier : public Notifier<QList<SmartCollection>> {
    Q_OBJECT
public:
    explicit SmartCollectionsNotifier(AppRoot& root);
    ~SmartCollectionsNotifier() override;

    void refresh();
    void dispose();
    // The collection with that id, or none.
    std::optional<SmartCollection> find(const QString& id) const;

private:
    void onChanged() { refresh(); }

    AppRoot& m_root;
    QMetaObject::Connection m_listener;
};

// The source list prepared for matching, with the matches of the collections, as the page shows
// them. A change of the library patches the last version on the UI thread: only the records
// built anew are prepared and tested again, every collection's matches are carried over. A list
// with nothing to build on (the first one), or one built nearly whole anew (a reload, a restore),
// is prepared and counted in a worker over a snapshot of the list and the collections; the page
// keeps showing the last version until the result is in, and a result that a newer list
// overtook is dropped (the newest one is prepared instead). Before the first version (the page's
// first visit) the source list itself is built in the worker too. The lowered texts are those the
// library table prepared for the same tracks, shared rather than made again.
class CollectionMatchesNotifier : public Notifier<std::optional<CollectionMatchIndex>> {
    Q_OBJECT
public:
    explicit CollectionMatchesNotifier(AppRoot& root);

    // Above this many records built anew in one change, the list is prepared in a worker (about
    // a few milliseconds of preparing on the UI thread; tests lower it).
    qsizetype patchLimit = 4096;

    // Whether the state is of the current source list: nothing is being prepared and the list
    // has not changed since.
    bool isCurrent() const { return state().has_value() && !m_preparing && !m_sourceChanged; }

private:
    void follow();
    void show(std::optional<CollectionMatchIndex> next);
    QCoro::Task<> prepareInWorker();

    CollectionSourceTracksProvider& m_source;
    FilteredSortedIndexProvider& m_library;
    SmartCollectionsNotifier& m_collections;
    quint64 m_version = 0;
    // The version of the source list the state was made from.
    quint64 m_stateVersion = 0;
    bool m_preparing = false;
    bool m_sourceChanged = false;
};

// The id of the collection the page shows, or none.
class SelectedCollectionHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit SelectedCollectionHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// The ids selected in the collection's track list.
class CollectionTrackSelectionHolder : public StateHolder<QSet<QString>> {
    Q_OBJECT
public:
    explicit CollectionTrackSelectionHolder(AppRoot&) : StateHolder(QSet<QString>{}) {}
};
