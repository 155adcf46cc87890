#include "providers/camelot_providers.h"

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"

#include <algorithm>
#include <array>

std::optional<QSet<QString>> camelotScope(AppRoot& root) {
    const std::optional<QString>& folder = root.get<SelectedFolderHolder>().get();
    if (!folder) {
        return std::nullopt;
    }
    if (*folder == QLatin1String(SelectedFolderHolder::kFavoritesScope)) {
        return root.get<FavoritesSetHolder>().get();
    }
    const QStringList ids = root.get<FoldersService>().getTracksInFolder(*folder);
    return QSet<QString>(ids.begin(), ids.end());
}

CamelotSegmentsProvider::CamelotSegmentsProvider(AppRoot& root)
    : Computed<CamelotSegments>(
          [&root] {
              const std::optional<QSet<QString>> scope = camelotScope(root);
              std::array<int, CamelotSegments::kCount> counts{};
              std::array<qint64, CamelotSegments::kCount> levels{};
              for (const AnalysisMap::Entry& entry : root.get<AnalysisCacheNotifier>().state()) {
                  if (scope && !scope->contains(entry.key)) {
                      continue;
                  }
                  const std::optional<QString>& code = entry.value->key.camelot;
                  if (!code || code->isEmpty()) {
                      continue;
                  }
                  const int i = CamelotSegments::indexOf(*code);
                  if (i >= 0) {
                      ++counts[i];
                      levels[i] += entry.value->energy.energyDJ;
                  }
              }
              CamelotSegments segments;
              for (int i = 0; i < CamelotSegments::kCount; ++i) {
                  if (counts[i] > 0) {
                      segments.set(i, CamelotSegmentData{counts[i], double(levels[i]) / counts[i]});
                  }
              }
              return segments;
          },
          {&root.get<AnalysisCacheNotifier>(), &root.get<SelectedFolderHolder>(),
           &root.get<FoldersVersionHolder>(), &root.get<FavoritesSetHolder>()}) {}

CamelotFilteredTracksProvider::CamelotFilteredTracksProvider(AppRoot& root)
    : Computed<QList<TrackMeta>>(
          [&root] {
              QList<TrackMeta> tracks;
              const std::optional<QString>& code = root.get<CamelotSelectedHolder>().get();
              if (!code) {
                  return tracks;
              }
              const std::optional<QSet<QString>> scope = camelotScope(root);
              const OverridesMap& overrides = root.get<TrackOverridesNotifier>().state();
              for (const AnalysisMap::Entry& entry : root.get<AnalysisCacheNotifier>().state()) {
                  if (entry.value->key.camelot != code || (scope && !scope->contains(entry.key))) {
                      continue;
                  }
                  tracks.append(TrackMeta::mixingRecord(entry.key, *entry.value, overrides.find(entry.key)));
              }
              std::stable_sort(tracks.begin(), tracks.end(), [](const TrackMeta& a, const TrackMeta& b) {
                  return a.bpm.value_or(0) < b.bpm.value_or(0);
              });
              return tracks;
          },
          {&root.get<CamelotSelectedHolder>(), &root.get<AnalysisCacheNotifier>(),
           &root.get<TrackOverridesNotifier>(), &root.get<SelectedFolderHolder>(),
           &root.get<FoldersVersionHolder>(), &root.get<FavoritesSetHolder>()}) {}

CamelotSelectedHolder& camelotSelectedProvider() {
    return AppRoot::current().get<CamelotSelectedHolder>();
}
CamelotHoveredHolder& camelotHoveredProvider() {
    return AppRoot::current().get<CamelotHoveredHolder>();
}
CamelotSegmentsProvider& camelotSegmentsProvider() {
    return AppRoot::current().get<CamelotSegmentsProvider>();
}
CamelotFilteredTracksProvider& camelotFilteredTracksProvider() {
    return AppRoot::current().get<CamelotFilteredTracksProvider>();
}
