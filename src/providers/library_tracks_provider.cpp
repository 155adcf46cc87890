#include "providers/library_tracks_provider.h"

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"

LibraryTracksProvider::LibraryTracksProvider(AppRoot& root)
    : Computed<QList<TrackMeta>>([this] { return compute(); }), m_cache(root.get<AnalysisCacheNotifier>()),
      m_overrides(root.get<TrackOverridesNotifier>()) {
    dependsOn(m_cache);
    dependsOn(m_overrides);
}

QList<TrackMeta> LibraryTracksProvider::compute() {
    const AnalysisMap& analyses = m_cache.state();
    const OverridesMap& overrides = m_overrides.state();
    QList<TrackMeta> list;
    list.reserve(analyses.size());
    m_lastRebuilt = 0;
    for (const AnalysisMap::Entry& entry : analyses) {
        const TrackOverride* trackOverride = overrides.find(entry.key);
        auto built = m_built.find(entry.key);
        const bool fresh = built != m_built.end() && built->analysis == entry.value &&
                           (trackOverride ? built->trackOverride == *trackOverride : !built->trackOverride);
        if (!fresh) {
            Built next{entry.value,
                       trackOverride ? std::optional<TrackOverride>(*trackOverride) : std::nullopt,
                       TrackMeta::fromAnalysis(entry.key, *entry.value, trackOverride)};
            if (built == m_built.end()) {
                built = m_built.insert(entry.key, std::move(next));
            } else {
                *built = std::move(next);
            }
            ++m_lastRebuilt;
        }
        list.append(built->meta);
    }
    // Tracks that left the library leave the memo too.
    if (m_built.size() > analyses.size()) {
        for (auto it = m_built.begin(); it != m_built.end();) {
            it = analyses.contains(it.key()) ? std::next(it) : m_built.erase(it);
        }
    }
    return list;
}

LibraryTracksProvider& allLibraryTracksProvider() {
    return AppRoot::current().get<LibraryTracksProvider>();
}
