/*
 * Turns a curve of points into energy levels by picking the nearest point, without interpolating
 * between neighbours.
 */
#include "models/energy_template.h"

#include <algorithm>
#include <cmath>

int EnergyTemplate::suggestedEnergyAt(double x) const {
    if (points.isEmpty()) {
        return 5;
    }
    // NaN or infinity counts as the start; other values outside 0..1 are clamped to an end point
    // before the cast.
    const double spread = std::isfinite(x) ? x * double(points.size() - 1) : 0.0;
    const double index = std::clamp(std::round(spread), 0.0, double(points.size() - 1));
    return levelOfPoint(qsizetype(index));
}

qsizetype EnergyTemplate::pointIndex(qsizetype position, qsizetype positions) const {
    const qsizetype last = points.size() - 1;
    if (last <= 0 || positions <= 1) {
        return 0;
    }
    // round(position / (positions - 1) x last), halves up.
    const qsizetype span = positions - 1;
    // Position 15 of 23 on 12 points: (2 x 15 x 11 + 22) / 44 = 8.
    const qsizetype index = (2 * std::clamp(position, qsizetype(0), span) * last + span) / (2 * span);
    return std::min(index, last);
}

// The index must name an existing point. A point of 0.5 gives 5.5, rounded to 6.
int EnergyTemplate::levelOfPoint(qsizetype index) const {
    return std::clamp(int(std::lround(points.at(index) * 9 + 1)), 1, 10);
}
