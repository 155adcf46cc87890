/*
 * Computes and paints four bars whose heights follow one sine wave, each bar a quarter period
 * after the one before. Painting joins the heights with the centres over a dark veil, and the
 * phase is the only state.
 */
#include "ui/desktop/player/bars_foreground_painter.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>

// The wave swings between 2 and 18, and the clamp lifts what falls under 4: phase 0 gives about
// 10, 18, 10 and 4.
std::array<double, 4> BarsForegroundPainter::barHeights() const {
    std::array<double, 4> heights{};
    for (int i = 0; i < 4; ++i) {
        // 3.14159 as designed, not a more precise pi.
        const double h = 10 + 8 * std::sin(2 * 3.14159 * (0.25 * i + m_phase));
        heights[static_cast<std::size_t>(i)] = std::clamp(h, 4.0, 22.0);
    }
    return heights;
}

// Steps of 7 around the middle: a width of 48 gives 13.5, 20.5, 27.5 and 34.5.
std::array<double, 4> BarsForegroundPainter::barCentres(double width) {
    std::array<double, 4> centres{};
    for (int i = 0; i < 4; ++i) {
        centres[static_cast<std::size_t>(i)] = width / 2 + (i - 1.5) * 7;
    }
    return centres;
}

void BarsForegroundPainter::paint(QPainter& painter, const QSizeF& size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(QPointF(0, 0), size), QColor(0, 0, 0, 89));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 217));
    const auto heights = barHeights();
    const auto centres = barCentres(size.width());
    for (std::size_t i = 0; i < 4; ++i) {
        const double h = heights[i];
        painter.drawRoundedRect(QRectF(centres[i] - 2, size.height() / 2 - h / 2, 4, h), 2, 2);
    }
    painter.restore();
}
