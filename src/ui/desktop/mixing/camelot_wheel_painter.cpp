/*
 * Paints a wheel of twelve 30-degree sectors in two rings from a set of segments, the focus codes
 * and a maximum count. paint() lays down the sectors, then the centre hole, then the labels and
 * last the dividing lines, and this order decides what covers what. paintSegment() and
 * paintLabel() each ask camelotSegmentLook() with the same arguments, so a sector and its label
 * agree. Drawing changes nothing in the painter: its owner builds a new one and lets
 * shouldRepaint() compare it with the last.
 */
#include "ui/desktop/mixing/camelot_wheel_painter.h"

#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

const QColor kWheelBackground{0xFF0A0A12u};

// Screen y grows downwards, so angles run clockwise from the right: 0 is right, 90 is down and -90
// is up.
QPointF wheelPoint(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

QRectF wheelCircleRect(QPointF centre, double radius) {
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

QString wheelCode(int number, bool isMinor) {
    return QString::number(number) + (isMinor ? QLatin1Char('A') : QLatin1Char('B'));
}

} // namespace

CamelotWheelPainter::CamelotWheelPainter(CamelotSegments segments, std::optional<QString> hoveredCode,
                                         std::optional<QString> selectedCode, int maxCount)
    : m_segments(std::move(segments)), m_focus{std::move(hoveredCode), std::move(selectedCode)},
      m_maxCount(maxCount) {}

// Storage is compared, not content: a recomputed set with equal figures still repaints, and no
// segment has to be looked at.
bool CamelotWheelPainter::shouldRepaint(const CamelotWheelPainter& previous) const {
    return previous.m_focus.hovered != m_focus.hovered || previous.m_focus.selected != m_focus.selected ||
           !previous.m_segments.sharesStorageWith(m_segments);
}

void CamelotWheelPainter::paint(QPainter& p, QSizeF size) const {
    const CamelotWheelGeometry g = CamelotWheelGeometry::of(size);
    if (g.radius <= 0) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QStringList compatible = m_focus.compatible();
    for (int n = 1; n <= 12; ++n) {
        paintSegment(p, g, n, false, compatible);
    }
    // The inner ring comes second, so its outlines lie over the edge it shares with the outer
    // ring.
    for (int n = 1; n <= 12; ++n) {
        paintSegment(p, g, n, true, compatible);
    }
    // The hole covers whatever the inner ring's outlines spill inwards; the hairline then goes on
    // top of the fill.
    p.setPen(Qt::NoPen);
    p.setBrush(kWheelBackground);
    p.drawEllipse(wheelCircleRect(g.centre, g.hole));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(white(0.08), 0.5));
    p.drawEllipse(wheelCircleRect(g.centre, g.hole));
    for (int n = 1; n <= 12; ++n) {
        paintLabel(p, g, n, false, compatible);
        paintLabel(p, g, n, true, compatible);
    }
    // Drawn last, so the gaps cut through fills and outlines alike. The brush is still the NoBrush
    // set for the hole's edge, which keeps the ring circle below from being filled.
    p.setPen(QPen(kWheelBackground, 1.5));
    for (int n = 1; n <= 12; ++n) {
        const double a = CamelotWheelGeometry::sectorStart(n);
        p.drawLine(wheelPoint(g.centre, g.hole, a), wheelPoint(g.centre, g.radius, a));
    }
    p.drawEllipse(wheelCircleRect(g.centre, g.ring));
    p.restore();
}

void CamelotWheelPainter::paintSegment(QPainter& p, const CamelotWheelGeometry& g, int number, bool isMinor,
                                       const QStringList& compatible) const {
    const QString code = wheelCode(number, isMinor);
    const CamelotSegmentData data = m_segments.value(code);
    const CamelotSegmentLook look = camelotSegmentLook(code, data, m_maxCount, m_focus, compatible);
    const double r0 = isMinor ? g.hole : g.ring;
    const double r1 = isMinor ? g.ring : g.radius;
    const double a = CamelotWheelGeometry::sectorStart(number);

    // Qt's arcs run counter-clockwise, the wheel's angles clockwise: hence the negated angles.
    QPainterPath sector;
    // With a = 0 the outer arc starts at 0 and sweeps -30, ending 30 degrees clockwise; the line
    // drops to the inner radius there, and the inner arc starts at -30 and sweeps +30 back to the
    // start.
    sector.moveTo(wheelPoint(g.centre, r0, a));
    sector.arcTo(wheelCircleRect(g.centre, r1), -a, -30);
    sector.lineTo(wheelPoint(g.centre, r0, a + 30));
    sector.arcTo(wheelCircleRect(g.centre, r0), -(a + 30), 30);
    sector.closeSubpath();
    p.fillPath(sector, withOpacity(segmentColor(number, isMinor, data.avgEnergy), look.fillOpacity));
    if (look.outline != CamelotSegmentLook::Outline::none) {
        const bool selected = look.outline == CamelotSegmentLook::Outline::selected;
        p.strokePath(sector, QPen(selected ? white(1.0) : white(0.4), selected ? 2 : 1));
    }
    // The minor ring's tick would sit under the centre hole; only the outer ring shows density.
    if (look.tickLength > 0 && !isMinor) {
        // The tick grows inwards from one pixel inside the rim, along the middle of the 30-degree
        // sector.
        const double q = r1 - 1;
        QPen tick(white(look.tickOpacity), 2);
        tick.setCapStyle(Qt::RoundCap);
        p.setPen(tick);
        p.drawLine(wheelPoint(g.centre, q - look.tickLength, a + 15), wheelPoint(g.centre, q, a + 15));
    }
}

void CamelotWheelPainter::paintLabel(QPainter& p, const CamelotWheelGeometry& g, int number, bool isMinor,
                                     const QStringList& compatible) const {
    const QString code = wheelCode(number, isMinor);
    const CamelotSegmentData data = m_segments.value(code);
    const CamelotSegmentLook look = camelotSegmentLook(code, data, m_maxCount, m_focus, compatible);
    const double radius = isMinor ? (g.hole + g.ring) / 2 : (g.ring + g.radius) / 2;
    // Number 1 sits at -90, straight up, and number 4 at 0, to the right.
    const QPointF at = wheelPoint(g.centre, radius, (number - 1) * 30.0 - 90.0);

    const QFont font =
        pixelFont(look.emphasisedLabel ? 12 : 10, look.emphasisedLabel ? QFont::Black : QFont::DemiBold, 0.5);
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(code), metrics.height());
    p.setFont(font);
    p.setPen(white(look.labelOpacity));
    p.drawText(QRectF(at.x() - textSize.width() / 2, at.y() - textSize.height() / 2, textSize.width(),
                      textSize.height()),
               Qt::AlignCenter, code);
    if (look.countLine) {
        const QFont small = pixelFont(7, QFont::DemiBold);
        const QFontMetricsF smallMetrics(small);
        const QString count = QString::number(data.trackCount);
        const double w = smallMetrics.horizontalAdvance(count);
        p.setFont(small);
        p.setPen(white(look.labelOpacity / 2));
        // The count hangs one pixel below the code's box, so the code itself stays centred in the
        // ring whether or not a count is shown.
        p.drawText(QRectF(at.x() - w / 2, at.y() + textSize.height() / 2 + 1, w, smallMetrics.height()),
                   Qt::AlignCenter, count);
    }
}
