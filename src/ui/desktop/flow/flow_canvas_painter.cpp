/*
 * Draws the canvas background from a snapshot of the designer's state, without touching that
 * state. A caller builds the painter from FlowCanvasInputs, optionally with one displaced node,
 * and calls paint, which moves the painter into canvas units and draws the layers from back to
 * front. nodeSpan turns the exposed pixels into a run of node indices, and the curve, connections
 * and position labels draw just that run. Node places go through positionOf, so a dragged node
 * bends its curve and connections as it moves.
 */
#include "ui/desktop/flow/flow_canvas_painter.h"

#include "domain/flow_canvas_geometry.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace geo = FlowCanvasGeometry;

namespace {

const QColor kFlowGridColor{0xFF1A1A2Eu};
const QColor kFlowPillFill{0xFF0D0D18u};
// Connections and labels reach this far (canvas units) beside their node.
constexpr double kFlowPaintMargin = 200;

} // namespace

// QList shares its data between copies, so a snapshot copies no elements and keeps the data
// pointers that the comparison relies on.
FlowCanvasInputs FlowCanvasInputs::of(const FlowDesignerState& state) {
    FlowCanvasInputs in;
    in.nodes = state.nodes();
    in.connections = state.connections();
    in.activeTemplate = state.activeTemplate;
    in.selectedNodeIndex = state.selectedNodeIndex;
    in.showGrid = state.showGrid;
    in.showEnergyCurve = state.showEnergyCurve;
    in.showConnections = state.showConnections;
    in.zoomLevel = state.zoomLevel;
    in.canvasOffset = state.canvasOffset;
    in.isDragging = state.isDragging;
    return in;
}

// Two lists with equal elements in separate storage count as different, which costs a repaint but
// never hides a change. Each snapshot holds its own share of the data, so an address cannot be
// reused for another list while it is being compared.
bool FlowCanvasInputs::operator==(const FlowCanvasInputs& o) const {
    const auto sameList = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
    };
    // Zooms that are not numbers never compare equal, so they always repaint.
    return sameList(nodes, o.nodes) && sameList(connections, o.connections) && activeTemplate == o.activeTemplate &&
           selectedNodeIndex == o.selectedNodeIndex && showGrid == o.showGrid &&
           showEnergyCurve == o.showEnergyCurve && showConnections == o.showConnections &&
           zoomLevel == o.zoomLevel && canvasOffset == o.canvasOffset && isDragging == o.isDragging;
}

FlowCanvasPainter::FlowCanvasPainter(FlowCanvasInputs inputs, std::optional<Displaced> displacedNode)
    : m_in(std::move(inputs)), m_displaced(displacedNode) {}

// A displaced node without a place falls through to its listed one. The index must lie within the
// list, as nodeSpan ensures for its callers.
QPointF FlowCanvasPainter::positionOf(qsizetype i) const {
    if (m_displaced && m_displaced->position && m_displaced->index == i) {
        return *m_displaced->position;
    }
    return m_in.nodes.at(i).position;
}

QPointF FlowCanvasPainter::pointOf(qsizetype i, double h) const {
    return geo::placeToCanvas(positionOf(i), h);
}

// The axis title is compared apart because it is set after construction and is no part of the
// inputs.
bool FlowCanvasPainter::shouldRepaint(const FlowCanvasPainter& previous) const {
    return !(m_in == previous.m_in) || m_displaced != previous.m_displaced ||
           m_axisTitle != previous.m_axisTitle;
}

// Returns the first and last node index to draw, both inclusive. Without nodes the answer is 0 and
// -1, so a loop from first to last does not run.
std::pair<qsizetype, qsizetype> FlowCanvasPainter::nodeSpan(QSizeF size, std::optional<Span> exposed) const {
    const qsizetype n = m_in.nodes.size();
    if (n == 0) {
        return {0, -1};
    }
    const Span span = exposed.value_or(Span{0, size.width()});
    const double zoom = m_in.zoomLevel;
    // The margin is in canvas units and the span in pixels, hence the factor: at zoom 0.5 the 200
    // units are 100 pixels.
    const geo::IndexRange range =
        geo::nodesInRange(span.first, span.second, kFlowPaintMargin * zoom, zoom, m_in.canvasOffset, n);
    // One more node each side, so curves and connections run on past the edges.
    qsizetype first = range.isEmpty() ? n : std::max<qsizetype>(0, range.first - 1);
    // A range of 10 to 14 in a set of 100 becomes 9 to 15. An empty range gives n and -1, which
    // reads as nothing to draw and still lets the min and max below take over the displaced node's
    // neighbourhood.
    qsizetype last = range.isEmpty() ? -1 : std::min(n - 1, range.last + 1);
    // The displaced node may be drawn far from its listed place, so it and its neighbours join the
    // span. The result stays one unbroken run: 9 to 15 with node 40 displaced becomes 9 to 41, and
    // an empty range with node 3 of 10 becomes 2 to 4.
    if (m_displaced && m_displaced->index >= 0 && m_displaced->index < n) {
        first = std::min<qsizetype>(first, std::max(0, m_displaced->index - 1));
        last = std::max<qsizetype>(last, std::min<qsizetype>(n - 1, m_displaced->index + 1));
    }
    return {first, last};
}

QList<int> FlowCanvasPainter::drawnConnections(QSizeF size, std::optional<Span> exposed) const {
    QList<int> drawn;
    const auto [first, last] = nodeSpan(size, exposed);
    const qsizetype n = m_in.nodes.size();
    // A connection is picked by its own index, taken as that of its left node, so nodes 9 to 15
    // give connections 9 to 14.
    for (qsizetype i = std::max<qsizetype>(0, first); i <= last - 1 && i < m_in.connections.size(); ++i) {
        const FlowConnection& c = m_in.connections.at(i);
        if (c.fromIndex < 0 || c.toIndex < 0 || c.fromIndex >= n || c.toIndex >= n) {
            continue;
        }
        drawn.append(int(i));
    }
    return drawn;
}

// Sets up the transform, then draws grid, template, energy labels, curve, connections and position
// labels, each over the one before. The caller's painter gets its own transform and pens back at
// the end.
void FlowCanvasPainter::paint(QPainter& p, QSizeF size, std::optional<Span> exposed) const {
    const double zoom = m_in.zoomLevel;
    // Written as a negation so that a zoom that is not a number is turned away too, before the
    // divisions below.
    if (!(zoom > 0)) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The offset comes before the scale, so it counts in pixels: canvas x lands at offset plus x
    // times zoom.
    p.translate(m_in.canvasOffset);
    p.scale(zoom, zoom);
    const geo::Extent e = geo::extent(size, zoom, m_in.nodes.size());
    const Span span = exposed.value_or(Span{0, size.width()});
    // The reverse of the transform above: pixel 600 with offset 100 and zoom 2 is canvas x 250.
    const double fromX = (span.first - m_in.canvasOffset.x()) / zoom;
    const double toX = (span.second - m_in.canvasOffset.x()) / zoom;
    const auto [first, last] = nodeSpan(size, exposed);

    if (m_in.showGrid) {
        drawGrid(p, e.width, e.height, fromX, toX);
    }
    if (m_in.activeTemplate) {
        drawTemplateOverlay(p, e.width, e.height);
    }
    // The level numbers end at x 48, so a stretch starting at 60 or beyond can skip them.
    if (fromX < 60) {
        drawEnergyLabels(p, e.height);
    }
    // A curve needs two nodes in the span, and drawEnergyCurve relies on this check.
    if (m_in.showEnergyCurve && m_in.nodes.size() >= 2 && last > first) {
        drawEnergyCurve(p, e.height, first, last);
    }
    if (m_in.showConnections && !m_in.connections.isEmpty()) {
        drawConnections(p, e.height, drawnConnections(size, exposed));
    }
    if (!m_in.nodes.isEmpty() && last >= first) {
        drawPositionLabels(p, e.height, first, last);
    }
    p.restore();
}

void FlowCanvasPainter::drawGrid(QPainter& p, double w, double h, double fromX, double toX) const {
    const double left = std::max(0.0, fromX - 1);
    const double right = std::min(w, toX + 1);
    QPen pen(withOpacity(kFlowGridColor, 0.5), 0.5);
    p.setPen(pen);
    for (int level = 1; level <= 10; ++level) {
        const double y = geo::levelY(level, h);
        // When the exposed stretch lies wholly beside the grid, right falls short of left and no
        // line is drawn.
        if (right > left) {
            p.drawLine(QPointF(left, y), QPointF(right, y));
        }
    }
    pen.setColor(withOpacity(kFlowGridColor, 0.3));
    p.setPen(pen);
    for (const double x : geo::verticalLineXs(w, fromX - 1, toX + 1)) {
        // The lines stop 80 above the bottom, which leaves room for the numbers and tempos under
        // the nodes.
        p.drawLine(QPointF(x, 40), QPointF(x, h - 80));
    }
}

// Needs an active template: the optional is read without a check here, since paint has made it.
void FlowCanvasPainter::drawTemplateOverlay(QPainter& p, double w, double h) const {
    const QList<QPointF> points = geo::templatePoints(*m_in.activeTemplate, w, h);
    if (points.isEmpty()) {
        return;
    }
    QPainterPath outline(points.first());
    // The area starts on the baseline at h - 80, rises to the first point, follows the same joins
    // as the outline, and drops back to the baseline, so fill and dashed line share one edge.
    QPainterPath area(QPointF(points.first().x(), h - 80));
    area.lineTo(points.first());
    geo::appendSmoothJoins(outline, points);
    geo::appendSmoothJoins(area, points);
    area.lineTo(QPointF(w - 50, h - 80));
    area.closeSubpath();
    p.fillPath(area, withOpacity(kViolet, 0.06));
    p.strokePath(geo::createDashedPath(outline), QPen(withOpacity(kViolet, 0.25), 2));
}

void FlowCanvasPainter::drawEnergyLabels(QPainter& p, double h) const {
    const QFont font = pixelFont(10, QFont::Medium);
    p.setFont(font);
    p.setPen(white(0.2));
    const QFontMetricsF fm(font);
    for (const int level : {1, 2, 4, 6, 8, 10}) {
        // The text box is centred on the level's line: with a font 12 high and a line at 100 it
        // spans 94 to 106.
        const double y = geo::levelY(level, h);
        p.drawText(QRectF(8, y - fm.height() / 2, 40, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(level));
    }
    // The axis title, bottom to top, centred on the middle of the axis.
    const QFont titleFont = pixelFont(10, QFont::Black, 4);
    const QString& title = m_axisTitle;
    const QFontMetricsF tm(titleFont);
    p.save();
    // After the quarter turn x runs up the screen and y to the right, so starting at minus half
    // the width centres the title on the middle of the axis.
    p.translate(4, h / 2);
    p.rotate(-90);
    p.setFont(titleFont);
    p.setPen(white(0.08));
    const double width = tm.horizontalAdvance(title);
    p.drawText(QRectF(-width / 2, 0, width + 8, tm.height()), Qt::AlignLeft | Qt::AlignTop, title);
    p.restore();
}

// Expects first below last, both inside the list. The fill and the line use the same joins, so the
// tint ends exactly at the line.
void FlowCanvasPainter::drawEnergyCurve(QPainter& p, double h, qsizetype first, qsizetype last) const {
    QList<QPointF> q;
    q.reserve(last - first + 1);
    for (qsizetype i = first; i <= last; ++i) {
        q.append(pointOf(i, h));
    }
    QPainterPath line(q.first());
    geo::appendSmoothJoins(line, q);
    QPainterPath area(QPointF(q.first().x(), h - 80));
    area.lineTo(q.first());
    geo::appendSmoothJoins(area, q);
    area.lineTo(QPointF(q.last().x(), h - 80));
    area.closeSubpath();

    // The gradient runs from the first node of the whole set, so it is the same piece by piece.
    const double x0 = positionOf(0).x();
    // Both ends share one x, so the tint changes with height alone.
    QLinearGradient gradient(QPointF(x0, 40), QPointF(x0, h - 80));
    gradient.setColorAt(0, withOpacity(kViolet, 0.15));
    gradient.setColorAt(1, withOpacity(kViolet, 0.02));
    p.fillPath(area, gradient);

    // A glow without a blur filter: a few wide, faint strokes under the line.
    p.setBrush(Qt::NoBrush);
    // The strokes overlap, so the glow is strongest near the line: the three opacities add up to
    // about 0.23 there, against 0.05 at the outer rim.
    for (const auto& [width, opacity] : {std::pair{14.0, 0.05}, std::pair{10.0, 0.08}, std::pair{6.0, 0.12}}) {
        p.setPen(QPen(withOpacity(kViolet, opacity), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(line);
    }
    p.setPen(QPen(kViolet, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(line);
}

void FlowCanvasPainter::drawConnections(QPainter& p, double h, const QList<int>& indices) const {
    const QFont font = pixelFont(10, QFont::Bold);
    p.setFont(font);
    for (const int i : indices) {
        const FlowConnection& c = m_in.connections.at(i);
        const QPointF a = pointOf(c.fromIndex, h);
        const QPointF b = pointOf(c.toIndex, h);
        const double m = (a.x() + b.x()) / 2;
        const QColor color = FlowConnection::colorOf(c.score);
        // The curve starts and ends 28 units from the node centres, and both control points lie on
        // the middle x, so it leaves and arrives level. Nodes at (100, 200) and (300, 100) give a
        // curve from x 128 to 272 through (200, 150).
        QPainterPath curve(QPointF(a.x() + 28, a.y()));
        curve.cubicTo(QPointF(m, a.y()), QPointF(m, b.y()), QPointF(b.x() - 28, b.y()));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(color, 0.5), 1.5));
        p.drawPath(curve);

        // The pill's centre is 14 above the middle of the curve: for a middle at (200, 150) it
        // covers x 182 to 218 and y 127 to 145.
        const QRectF pill(m - 18, (a.y() + b.y()) / 2 - 14 - 9, 36, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kFlowPillFill, 0.85));
        p.drawRoundedRect(pill, 9, 9);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(color, 0.4), 1));
        p.drawRoundedRect(pill, 9, 9);
        p.setPen(color);
        p.drawText(pill, Qt::AlignCenter, QString::number(c.score));
    }
}

void FlowCanvasPainter::drawPositionLabels(QPainter& p, double h, qsizetype first, qsizetype last) const {
    const QFont numberFont = pixelFont(10, QFont::DemiBold);
    const QFont bpmFont = pixelFont(9);
    for (qsizetype i = first; i <= last; ++i) {
        const FlowNode& node = m_in.nodes.at(i);
        // Just the x follows a dragged node; the labels keep their height at the bottom.
        const double x = positionOf(i).x();
        p.setFont(numberFont);
        p.setPen(white(0.25));
        p.drawText(QRectF(x - 40, h - 60, 80, 14), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("#") + QString::number(i + 1));
        // The check comes before the tempo is read out of its optional. The text sits right below
        // the number's 14-unit box and is rounded, so 127.6 shows as 128.
        if (TrackMeta::hasTempo(node.track->bpm)) {
            const double bpm = *node.track->bpm;
            p.setFont(bpmFont);
            p.setPen(white(0.15));
            p.drawText(QRectF(x - 40, h - 46, 80, 12), Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(std::llround(bpm)));
        }
    }
}
