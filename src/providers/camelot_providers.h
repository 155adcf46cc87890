#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "domain/camelot_wheel.h"
#include "models/track_meta.h"
#include "platform/state.h"
#include "providers/analysis_cache_provider.h"

#include <array>
#include <optional>

class AppRoot;

// The Camelot code the user pressed on the wheel; kept across page switches.
class CamelotSelectedHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit CamelotSelectedHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// The code under the pointer on the wheel. The pointer moves many times a second and every set
// notifies, so the wheel goes through hover(), which sets only a different code.
class CamelotHoveredHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit CamelotHoveredHolder(AppRoot&) : StateHolder(std::nullopt) {}

    void hover(const std::optional<QString>& code) {
        if (code != get()) {
            set(code);
        }
    }
};

// Which library tracks the wheel shows, from the library's folder choice: none is the whole
// library; otherwise the favourites, or the tracks assigned to the chosen folder itself (its
// subfolders' tracks are left out).
std::optional<QSet<QString>> camelotScope(AppRoot& root);

// The track count and mean energy level of every code in the scope. The energy is the
// analysis's own level; a word typed into an override does not move a segment.
//
// A library change usually replaces or adds a few analyses: the counts are then corrected for
// those entries only (unchanged chunks of the map are skipped whole) instead of walking 50,000
// analyses; removals, reorders and scope changes count anew. Either way the result equals a
// count from scratch.
class CamelotSegmentsProvider : public Computed<CamelotSegments> {
    Q_OBJECT
public:
    explicit CamelotSegmentsProvider(AppRoot& root);

    // How many analyses the last computation looked at; for tests and benchmarks.
    qsizetype lastVisitedCount() const { return m_lastVisited; }

private:
    struct Tally {
        std::array<int, CamelotSegments::kCount> counts{};
        std::array<qint64, CamelotSegments::kCount> levels{};
    };

    CamelotSegments compute();
    void count(const QString& key, const AnalysisPtr& analysis, int sign);
    bool updateTally(const AnalysisMap& analyses);

    AppRoot& m_root;
    // What m_tally counts: these analyses within this scope.
    AnalysisMap m_counted;
    std::optional<QSet<QString>> m_countedScope;
    bool m_hasTally = false;
    Tally m_tally;
    qsizetype m_lastVisited = 0;
};

// The scope's tracks of the selected code, by ascending BPM (none counts as 0; equal tempos keep
// library order); empty while no code is selected.
// The records come from MixingTracksProvider, which keeps the library's records up to date one
// changed track at a time, so a library change builds no record here.
class CamelotFilteredTracksProvider : public Computed<QList<TrackMeta>> {
    Q_OBJECT
public:
    explicit CamelotFilteredTracksProvider(AppRoot& root);
};
