#pragma once

#include <QList>

#include "domain/flow_designer_state.h"
#include "domain/session_sorter.h"
#include "models/energy_template.h"

#include <optional>

// A new order for the flow designer's set, worked out whole (the new set with its layout,
// connections and statistics included) so that a large set can be ordered on a worker and the
// UI thread only swaps the result in.
struct FlowOrdering {
    std::optional<SessionSortMode> mode; // none for a template fit, which keeps the set's mode
    SetOrder order;  // positions into the set it was made from
    FlowSet set;
    // The template the new order follows, if any: the one it was fitted to, or for the
    // automatic order the one detected.
    std::optional<EnergyTemplate> matchedTemplate;

    // The set ordered by one mode.
    static FlowOrdering sorted(SessionSortMode mode, const QList<TrackMeta>& tracks);
    // The best mode's order, and the template it follows (manual for fewer than two tracks).
    static FlowOrdering automatic(const QList<TrackMeta>& tracks);
    // The set fitted to a template.
    static FlowOrdering fitted(const EnergyTemplate& energyTemplate, const FlowSet& set);
};

// Where the entry at `index` before a reordering stands after it.
std::optional<int> positionAfter(const SetOrder& order, std::optional<int> index);
