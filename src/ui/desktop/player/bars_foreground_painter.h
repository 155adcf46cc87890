#pragma once

#include <QSizeF>

#include <array>

class QPainter;

// The level-meter overlay on the playing track's artwork: four white bars that rise and fall
// with the phase of the player bar's looping animation.
class BarsForegroundPainter {
public:
    explicit BarsForegroundPainter(double phase) : m_phase(phase) {}

    void paint(QPainter& painter, const QSizeF& size) const;
    // A phase that is not a number always counts as changed.
    bool shouldRepaint(const BarsForegroundPainter& previous) const { return !(previous.m_phase == m_phase); }

    std::array<double, 4> barHeights() const;
    static std::array<double, 4> barCentres(double width);

private:
    double m_phase;
};
