/*
 * Turns a choice of order into a finished FlowSet. Each factory first gets a list of indices, then
 * builds the set from it, so layout, connections and statistics already follow the new order;
 * positionAfter carries a single index across such a change.
 */
#include "domain/flow_ordering.h"

#include "domain/flow_templates.h"

FlowOrdering FlowOrdering::sorted(SessionSortMode mode, const QList<TrackMeta>& tracks) {
    FlowOrdering result;
    result.mode = mode;
    result.order = SessionSorter::order(mode, tracks);
    result.set = FlowSet(tracks, result.order);
    return result;
}

FlowOrdering FlowOrdering::automatic(const QList<TrackMeta>& tracks) {
    SortDetection best = SessionSorter::detectBest(tracks);
    FlowOrdering result;
    result.mode = best.mode;
    result.order = std::move(best.order);
    result.set = FlowSet(tracks, result.order);
    result.matchedTemplate = FlowTemplates::detectBestTemplate(result.set.energyLevels());
    return result;
}

FlowOrdering FlowOrdering::fitted(const EnergyTemplate& energyTemplate, const FlowSet& set) {
    FlowOrdering result;
    result.order = FlowTemplates::fitOrder(energyTemplate, set.energyLevels());
    // The order was made from the set's levels in node order, and tracks() lists the tracks in
    // that same order, so the indices fit both.
    result.set = FlowSet(set.tracks(), result.order);
    result.matchedTemplate = energyTemplate;
    return result;
}

std::optional<int> positionAfter(const SetOrder& order, std::optional<int> index) {
    if (!index) {
        return std::nullopt;
    }
    // The order maps new place to old index, so this searches it backwards: with {2, 0, 1}, old
    // index 0 now stands at 1.
    for (std::size_t position = 0; position < order.size(); ++position) {
        if (order[position] == *index) {
            return int(position);
        }
    }
    return std::nullopt;
}
