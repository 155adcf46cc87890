#pragma once

#include <QList>
#include <QString>

// The picture shown beside a template's name.
enum class EnergyTemplateIcon { festival, nightlife, sun, darkMode, trendingUp, fire };

// A target energy curve for a whole set, such as a festival main stage or a two-hour warm-up:
// points from 0 (lowest) to 1 (highest) spread evenly from the start of the set to its end.
// Saved sessions keep the applied template by its id.
struct EnergyTemplate {
    QString id{};
    QString name{};
    QString description{}; // Spanish only: the templates have no English description
    EnergyTemplateIcon icon = EnergyTemplateIcon::festival;
    QList<double> points{};

    // The target level (1..10) at x from 0 (start) to 1 (end): the nearest point, halves
    // rounding up; 5 for a template without points.
    int suggestedEnergyAt(double x) const;
    // The point that position `position` of `positions` is held against, the first position
    // taking the first point and the last the last point. Worked out in integers: in doubles
    // 15 / 22 * 11 comes out just under 7.5 and would pick the wrong point.
    qsizetype pointIndex(qsizetype position, qsizetype positions) const;
    // The level of one point: round(point x 9 + 1), within 1..10.
    int levelOfPoint(qsizetype index) const;

    bool operator==(const EnergyTemplate&) const = default;
};
