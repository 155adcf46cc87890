#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "domain/collection_matching.h"
#include "models/smart_collection.h"
#include "platform/state.h"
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

// The library as the collections and the analytics read it (TrackMeta::collectionRecord), kept
// up to date like the library list: an edit of one track rebuilds one record.
class CollectionSourceTracksProvider : public LibraryTracksProvider {
public:
    explicit CollectionSourceTracksProvider(AppRoot& root)
        : LibraryTracksProvider(root, &TrackMeta::collectionRecord) {}
};

CollectionSourceTracksProvider& collectionSourceTracksProvider();
// The same list under the analytics page's name: both read exactly these records.
CollectionSourceTracksProvider& analyticsLibraryTracksProvider();

// The source list prepared for matching, one version per list version; each version keeps the
// counts and rows it has computed, so only a change of the library or of a collection counts
// again.
class CollectionMatchIndexProvider : public Computed<CollectionMatchIndex> {
public:
    explicit CollectionMatchIndexProvider(AppRoot& root);
};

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
