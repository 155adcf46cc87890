#include "providers/smart_collections_providers.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/release_in_worker.h"
#include "services/smart_collections_service.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>

SmartCollectionsNotifier::SmartCollectionsNotifier(AppRoot& root)
    : Notifier(root.get<SmartCollectionsService>().collections()), m_root(root) {
    m_listener = root.get<SmartCollectionsService>().addListener(this, [this] { onChanged(); });
}

SmartCollectionsNotifier::~SmartCollectionsNotifier() { dispose(); }

void SmartCollectionsNotifier::refresh() { setState(m_root.get<SmartCollectionsService>().collections()); }

void SmartCollectionsNotifier::dispose() { SmartCollectionsService::removeListener(m_listener); }

std::optional<SmartCollection> SmartCollectionsNotifier::find(const QString& id) const {
    const QList<SmartCollection>& list = state();
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const SmartCollection& c) { return c.id == id; });
    return it == list.cend() ? std::nullopt : std::optional<SmartCollection>(*it);
}

CollectionMatchesNotifier::CollectionMatchesNotifier(AppRoot& root)
    : Notifier(std::nullopt), m_source(root.get<CollectionSourceTracksProvider>()),
      m_library(root.get<FilteredSortedIndexProvider>()), m_collections(root.get<SmartCollectionsNotifier>()) {
    connect(&m_source, &Observable::invalidated, this, [this] { m_sourceChanged = true; });
    m_source.watch(this, [this] { follow(); });
    follow();
}

void CollectionMatchesNotifier::follow() {
    ++m_version;
    m_sourceChanged = false;
    if (m_preparing) {
        return; // the preparation under way takes up the newest list when it ends
    }
    if (!state()) {
        fireAndForget(prepareInWorker(), "collection matches");
        return;
    }
    const QList<TrackMeta>& tracks = m_source.get();
    if (m_source.lastRebuildCount() <= patchLimit) {
        const LibraryTracksProvider::Patch& patch = m_source.lastPatch();
        if (m_stateVersion == m_source.version()) {
            show(CollectionMatchIndex(tracks, *state(), {}));
        } else if (patch.from != 0 && patch.from == m_stateVersion && patch.removed.empty()) {
            // The shown version is brought up to date: only the rebuilt records count.
            show(CollectionMatchIndex(tracks, *state(), patch.rebuilt));
        } else {
            show(CollectionMatchIndex(tracks, *state()));
        }
        m_stateVersion = m_source.version();
        return;
    }
    fireAndForget(prepareInWorker(), "collection matches");
}

void CollectionMatchesNotifier::show(std::optional<CollectionMatchIndex> next) {
    // The version shown until now holds the list it was made from, after a change often its last
    // reference (the source wrote the change into a new list): it is freed off the UI thread.
    std::optional<CollectionMatchIndex> shown = state();
    setState(std::move(next));
    releaseInWorker(std::move(shown));
}

QCoro::Task<> CollectionMatchesNotifier::prepareInWorker() {
    QPointer<CollectionMatchesNotifier> self(this);
    m_preparing = true;
    try {
        for (;;) {
            const quint64 version = m_version;
            if (!state()) {
                // Nothing shown yet (the page's first visit): the whole source list is built in
                // a worker too, not on the UI thread.
                co_await m_source.prepareFirstListInWorker();
                if (!self) {
                    co_return;
                }
            }
            // The snapshot and the future are named locals: temporaries inside a co_await
            // expression were destroyed twice by the compiler, and these share their data with
            // the views.
            const QList<TrackMeta> tracks = m_source.get();
            const quint64 sourceVersion = m_source.version();
            const QList<SmartCollection> collections = m_collections.state();
            // The library table's records have the same lowered texts as these: they are shared.
            const TrackIndex texts = m_library.wholeLibrary();
            QFuture<CollectionMatchIndex> running =
                QtConcurrent::run(&CollectionMatchIndex::prepared, tracks, collections, texts);
            std::optional<CollectionMatchIndex> prepared = co_await running;
            if (!self) {
                co_return;
            }
            if (version == m_version) {
                m_preparing = false;
                m_stateVersion = sourceVersion;
                show(std::move(prepared));
                co_return;
            }
            // A newer list came meanwhile: this result is dropped.
        }
    } catch (...) {
        if (self) {
            self->m_preparing = false;
        }
        throw;
    }
}
