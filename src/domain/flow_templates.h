#pragma once

#include <QList>
#include <QString>

#include "domain/flow_designer_state.h"
#include "domain/session_sorter.h"
#include "models/energy_template.h"

#include <optional>
#include <vector>

// The six energy curves a set can be fitted to, and the rules that fit a set to one and find
// the one a set already follows.
class FlowTemplates {
public:
    FlowTemplates() = delete;

    // festival, club, warmup, afterhours, progressive, peakhour: the order of the list shown and
    // of the tie-break of detection.
    static const QList<EnergyTemplate>& all();
    // The template with exactly that id, or none.
    static std::optional<EnergyTemplate> getById(const std::optional<QString>& id);

    // The template whose curve the set follows most closely (the lowest mean squared distance,
    // earlier templates winning ties), when that distance is below 0.15; none below three nodes.
    static std::optional<EnergyTemplate> detectBestTemplate(const QList<FlowNode>& nodes);
    static std::optional<EnergyTemplate> detectBestTemplate(const std::vector<int>& energyLevels);

    // The order that follows the template: position by position, the remaining track whose level
    // is nearest the target there, the earliest of equals.
    static SetOrder fitOrder(const EnergyTemplate& energyTemplate, const std::vector<int>& energyLevels);
};
