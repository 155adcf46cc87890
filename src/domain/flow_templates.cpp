/*
 * Holds six energy curves and relates them to a set's energy levels in two ways: detection
 * measures how far the levels lie from each curve and returns the closest if it is close enough,
 * and fitting reorders the tracks to follow a given curve. Both ask the template's pointIndex
 * which curve point belongs to a position in the set. The curve list is built on first use and
 * shared from then on, while lookup and detection hand out copies.
 */
#include "domain/flow_templates.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace {

// Compared with a mean of squares: 0.15 is a typical distance of about 0.39 on the 0 to 1 scale,
// or some 3.5 energy levels.
constexpr double kFlowTemplateMatchBelow = 0.15;

EnergyTemplate makeFlowTemplate(const char* id, const char* name, const char* description, EnergyTemplateIcon icon,
                            QList<double> points) {
    return EnergyTemplate{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(description), icon,
                          std::move(points)};
}

// Divides by the number of levels, so the caller must pass at least one; detectBestTemplate
// returns before this for fewer than three.
double flowTemplateError(const EnergyTemplate& candidate, const std::vector<int>& levels) {
    const auto n = qsizetype(levels.size());
    double sum = 0;
    for (qsizetype j = 0; j < n; ++j) {
        // Maps levels 1 to 10 onto 0 to 1: level 7 becomes 0.667, and against a point of 0.6 it
        // adds about 0.0044 to the sum.
        const double actual = (levels[std::size_t(j)] - 1) / 9.0;
        const double diff = actual - candidate.points.at(candidate.pointIndex(j, n));
        sum += diff * diff;
    }
    return sum / double(n);
}

} // namespace

const QList<EnergyTemplate>& FlowTemplates::all() {
    // A function-local static lives until the program ends, so the returned reference and pointers
    // to its elements stay valid.
    static const QList<EnergyTemplate> templates{
        makeFlowTemplate("festival", "Festival Main Stage", "Arranque potente, picos sostenidos, cierre energetico",
                     EnergyTemplateIcon::festival, {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.0, 0.95, 1.0, 0.9, 0.8, 0.6}),
        makeFlowTemplate("club", "Club Night", "Warm-up gradual, picos progresivos, cooldown suave",
                     EnergyTemplateIcon::nightlife,
                     {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.85, 0.7, 0.5, 0.3}),
        makeFlowTemplate("warmup", "Warm-up 2h", "Energia baja, subida muy gradual, prepara al publico",
                     EnergyTemplateIcon::sun, {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55}),
        makeFlowTemplate("afterhours", "After-hours", "Atmosferico, hipnotico, energia media-baja constante",
                     EnergyTemplateIcon::darkMode, {0.4, 0.45, 0.5, 0.45, 0.5, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3}),
        makeFlowTemplate("progressive", "Progressive Journey", "Viaje ascendente constante con mini-breaks",
                     EnergyTemplateIcon::trendingUp,
                     {0.2, 0.3, 0.35, 0.4, 0.5, 0.45, 0.6, 0.65, 0.7, 0.75, 0.8, 0.9, 1.0}),
        makeFlowTemplate("peakhour", "Peak Hour", "Energia maxima sostenida, para la hora punta", EnergyTemplateIcon::fire,
                     {0.7, 0.8, 0.9, 1.0, 0.95, 1.0, 1.0, 0.95, 1.0, 0.9, 0.8}),
    };
    return templates;
}

std::optional<EnergyTemplate> FlowTemplates::getById(const std::optional<QString>& id) {
    if (!id) {
        return std::nullopt;
    }
    for (const EnergyTemplate& candidate : all()) {
        if (candidate.id == *id) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<EnergyTemplate> FlowTemplates::detectBestTemplate(const QList<FlowNode>& nodes) {
    std::vector<int> levels;
    levels.reserve(std::size_t(nodes.size()));
    for (const FlowNode& node : nodes) {
        levels.push_back(node.energyLevel());
    }
    return detectBestTemplate(levels);
}

std::optional<EnergyTemplate> FlowTemplates::detectBestTemplate(const std::vector<int>& energyLevels) {
    if (energyLevels.size() < 3) {
        return std::nullopt;
    }
    const EnergyTemplate* best = nullptr;
    double bestError = std::numeric_limits<double>::infinity();
    for (const EnergyTemplate& candidate : all()) {
        const double error = flowTemplateError(candidate, energyLevels);
        // Strictly less, so an equal error leaves the earlier template in place and the list order
        // decides ties.
        if (error < bestError) {
            bestError = error;
            best = &candidate;
        }
    }
    if (best && bestError < kFlowTemplateMatchBelow) {
        return *best;
    }
    return std::nullopt;
}

// Returns indices into energyLevels, each exactly once. With levels 3, 8, 5 and targets 5, 5, 8 it
// takes index 2 (exact), then index 0 (distance 2 against 3), then index 1. Each position compares
// at most eleven queue heads instead of searching all remaining tracks.
SetOrder FlowTemplates::fitOrder(const EnergyTemplate& energyTemplate, const std::vector<int>& energyLevels) {
    const auto n = qsizetype(energyLevels.size());
    // The pool kept as one queue per level, each in set order: the nearest track is the head of
    // one of the nearest non-empty queues, and of those the one that comes first in the set.
    constexpr int kLevels = 11; // 0..10; other levels are clamped into the range
    std::array<std::vector<qsizetype>, kLevels> queues;
    for (qsizetype i = 0; i < n; ++i) {
        // The clamp keeps the array index in range: a level of 12 waits in queue 10.
        queues[std::size_t(std::clamp(energyLevels[std::size_t(i)], 0, kLevels - 1))].push_back(i);
    }
    // Next unused place in each queue; advancing it avoids erasing from the front of a vector.
    std::array<std::size_t, kLevels> heads{};
    SetOrder order;
    order.reserve(std::size_t(n));
    for (qsizetype position = 0; position < n; ++position) {
        // A template without points aims at 5 throughout, and pointIndex is not asked about an
        // empty curve.
        const int target = energyTemplate.points.isEmpty()
                               ? 5
                               : energyTemplate.levelOfPoint(energyTemplate.pointIndex(position, n));
        int bestLevel = -1;
        for (int level = 0; level < kLevels; ++level) {
            if (heads[std::size_t(level)] == queues[std::size_t(level)].size()) {
                continue;
            }
            if (bestLevel < 0) {
                bestLevel = level;
                continue;
            }
            const int distance = std::abs(level - target);
            const int bestDistance = std::abs(bestLevel - target);
            const qsizetype head = queues[std::size_t(level)][heads[std::size_t(level)]];
            const qsizetype bestHead = queues[std::size_t(bestLevel)][heads[std::size_t(bestLevel)]];
            // With target 5, levels 4 and 6 are equally near; if their heads are tracks 9 and 2,
            // level 6 wins because track 2 comes first.
            if (distance < bestDistance || (distance == bestDistance && head < bestHead)) {
                bestLevel = level;
            }
        }
        // bestLevel is valid here: n tracks were queued and each position takes one, so some queue
        // still has a head.
        order.push_back(queues[std::size_t(bestLevel)][heads[std::size_t(bestLevel)]++]);
    }
    return order;
}
