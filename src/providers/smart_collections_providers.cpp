#include "providers/smart_collections_providers.h"

#include "platform/app_root.h"
#include "services/smart_collections_service.h"

#include <algorithm>

CollectionSourceTracksProvider& collectionSourceTracksProvider() {
    return AppRoot::current().get<CollectionSourceTracksProvider>();
}

CollectionSourceTracksProvider& analyticsLibraryTracksProvider() {
    return collectionSourceTracksProvider();
}

CollectionMatchIndexProvider::CollectionMatchIndexProvider(AppRoot& root)
    : Computed<CollectionMatchIndex>(
          Recompute([&source = root.get<CollectionSourceTracksProvider>()](
                        std::optional<CollectionMatchIndex> previous) {
              return previous ? CollectionMatchIndex(source.get(), *previous) : CollectionMatchIndex(source.get());
          }),
          {&root.get<CollectionSourceTracksProvider>()}) {}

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
