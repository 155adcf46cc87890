/*
 * Computes what the Camelot wheel shows for the chosen folder: counts and mean energy per code,
 * and the track list of the selected code. Both use camelotScope(), so they agree on which tracks
 * belong. The segment provider keeps a running tally between computations: compute() lets
 * updateTally() correct it, or counts from scratch, and both ways go through count(). The track
 * list keeps no such tally and is rebuilt on each computation.
 */
#include "providers/camelot_providers.h"

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

std::optional<QSet<QString>> camelotScope(AppRoot& root) {
    const std::optional<QString>& folder = root.get<SelectedFolderHolder>().get();
    // No value means no limit, unlike an empty set, which lets no track through.
    if (!folder) {
        return std::nullopt;
    }
    if (*folder == QLatin1String(SelectedFolderHolder::kFavoritesScope)) {
        return root.get<FavoritesSetHolder>().get();
    }
    const QStringList ids = root.get<FoldersService>().getTracksInFolder(*folder);
    return QSet<QString>(ids.begin(), ids.end());
}

// Whatever compute() reads has to be covered by this list. The folder contents come from
// FoldersService, which is represented here by FoldersVersionHolder.
CamelotSegmentsProvider::CamelotSegmentsProvider(AppRoot& root)
    : Computed<CamelotSegments>([this] { return compute(); },
                                {&root.get<AnalysisCacheNotifier>(), &root.get<SelectedFolderHolder>(),
                                 &root.get<FoldersVersionHolder>(), &root.get<FavoritesSetHolder>()}),
      m_root(root) {}

// Adds (+1) or takes back (-1) one analysis. Both directions apply the same tests against
// m_countedScope, so an entry that was skipped when added is also skipped when removed.
void CamelotSegmentsProvider::count(const QString& key, const AnalysisPtr& analysis, int sign) {
    ++m_lastVisited;
    if (!analysis || (m_countedScope && !m_countedScope->contains(key))) {
        return;
    }
    const std::optional<QString>& code = analysis->key.camelot;
    if (!code || code->isEmpty()) {
        return;
    }
    const int i = CamelotSegments::indexOf(*code);
    if (i >= 0) {
        m_tally.counts[i] += sign;
        // Whole-number sums let a removal cancel an earlier addition exactly; floating-point sums
        // could drift over many corrections.
        m_tally.levels[i] += sign * qint64(analysis->energy.energyDJ);
    }
}

// Corrects the tally for what changed since m_counted; false when the change is not one that
// can be followed entry by entry (removals, reorders), and the caller counts anew.
bool CamelotSegmentsProvider::updateTally(const AnalysisMap& analyses) {
    const AnalysisMap& before = m_counted;
    // m_counted is a copy of the map last counted, so shared storage means nothing has changed.
    if (analyses.sharesStorageWith(before)) {
        return true;
    }
    if (analyses.size() < before.size()) {
        return false;
    }
    // First make sure every entry counted before is still in its place, then correct.
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (i % AnalysisMap::kChunkSize == 0 && analyses.sharesChunkWith(before, i)) {
                // Together with the loop's ++i this lands on the next chunk's first entry. In a
                // last, partly filled chunk it may pass the end, which simply ends the loop.
                i += AnalysisMap::kChunkSize - 1; // an unchanged copy of these entries
                continue;
            }
            if (pass == 0) {
                const QString& key = analyses.keyAt(i);
                const QString& old = before.keyAt(i);
                // Equal data pointers settle most unchanged keys without reading the text;
                // different pointers may still hold equal text, so the contents decide.
                if (key.constData() != old.constData() && key != old) {
                    return false;
                }
            } else if (analyses.valueAt(i) != before.valueAt(i)) {
                // An entry going from 8A at level 6 to 9A at level 7 takes 1 and 6 off 8A and adds
                // 1 and 7 to 9A.
                count(before.keyAt(i), before.valueAt(i), -1);
                count(analyses.keyAt(i), analyses.valueAt(i), +1);
            }
        }
    }
    // The earlier positions are known to hold the same keys, so the rest are additions: growing
    // from 100 to 103 entries counts 100 to 102.
    for (qsizetype i = before.size(); i < analyses.size(); ++i) {
        count(analyses.keyAt(i), analyses.valueAt(i), +1);
    }
    return true;
}

CamelotSegments CamelotSegmentsProvider::compute() {
    const AnalysisMap& analyses = m_root.get<AnalysisCacheNotifier>().state();
    std::optional<QSet<QString>> scope = camelotScope(m_root);
    m_lastVisited = 0;
    const bool sameScope = m_hasTally && scope == m_countedScope;
    // updateTally() is tried only within an unchanged scope, because it corrects a tally made
    // under m_countedScope.
    if (!sameScope || !updateTally(analyses)) {
        m_tally = Tally{};
        // Set before the loop, since count() filters by it.
        m_countedScope = std::move(scope);
        m_lastVisited = 0;
        for (const AnalysisMap::Entry& entry : analyses) {
            count(entry.key, entry.value, +1);
        }
    }
    // The baseline for the next correction; stored only now because updateTally() compares with
    // the previous one.
    m_counted = analyses;
    m_hasTally = true;
    CamelotSegments segments;
    for (int i = 0; i < CamelotSegments::kCount; ++i) {
        // Also guards the division. Three tracks with levels adding up to 18 give a mean of 6.
        if (m_tally.counts[i] > 0) {
            segments.set(i, CamelotSegmentData{m_tally.counts[i], double(m_tally.levels[i]) / m_tally.counts[i]});
        }
    }
    return segments;
}

CamelotFilteredTracksProvider::CamelotFilteredTracksProvider(AppRoot& root)
    : Computed<QList<TrackMeta>>(
          [&root] {
              QList<TrackMeta> tracks;
              const std::optional<QString>& code = root.get<CamelotSelectedHolder>().get();
              if (!code) {
                  return tracks;
              }
              const std::optional<QSet<QString>> scope = camelotScope(root);
              const QList<TrackMeta>& library = root.get<MixingTracksProvider>().get();
              // Sorted as (tempo, library position) pairs: equal tempos keep library order, and
              // no record is moved until each is copied once into its place.
              std::vector<std::pair<double, qsizetype>> order;
              for (qsizetype i = 0; i < library.size(); ++i) {
                  const TrackMeta& t = library.at(i);
                  // The code is known to be set here, so a track without one never matches.
                  if (t.camelot == code && (!scope || scope->contains(t.id))) {
                      order.emplace_back(t.bpm.value_or(0), i);
                  }
              }
              // Tempos 128, 120 and 128 at positions 0, 1 and 2 come out as positions 1, 0, 2; the
              // position in each pair breaks the tie, so no stable sort is needed.
              std::sort(order.begin(), order.end());
              tracks.reserve(qsizetype(order.size()));
              for (const auto& [bpm, i] : order) {
                  tracks.append(library.at(i));
              }
              return tracks;
          },
          {&root.get<CamelotSelectedHolder>(), &root.get<MixingTracksProvider>(),
           &root.get<SelectedFolderHolder>(), &root.get<FoldersVersionHolder>(), &root.get<FavoritesSetHolder>()}) {}
