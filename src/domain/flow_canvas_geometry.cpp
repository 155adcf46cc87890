/*
 * Works out where things stand on the flow canvas and what the pointer touches, without drawing
 * anything. Three scales meet here: a node's stored place, canvas units, and content pixels, which
 * are canvas units times the zoom plus the pan offset. Places go through levelY to canvas height;
 * the range functions turn pixels back into canvas units to pick the few nodes or connections
 * worth checking, and hitConnection then measures real distances. The functions keep no state, so
 * callers must pass the same zoom and offset that were used for painting.
 */
#include "domain/flow_canvas_geometry.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace FlowCanvasGeometry {

// The painted area is divided by the zoom, which must not be 0. Width also grows with the nodes,
// height does not: ten nodes need 1800 units, but 1000 pixels at zoom 0.5 show 2000, so 2000 is
// used.
Extent extent(QSizeF paintedArea, double zoom, qsizetype nodeCount) {
    return Extent{std::max(paintedArea.width() / zoom, double(nodeCount) * kNodeSpacing + 200),
                  paintedArea.height() / zoom};
}

// The minimum holds up to three nodes (680); four need 840.
double canvasWidth(qsizetype nodeCount) {
    return std::max(800.0, double(nodeCount) * kNodeSpacing + 200);
}

// Level 10 stands 40 below the top and level 1 stands 80 above the bottom. At height 400 they lie
// at 40 and 320, and level 5.5 at 180.
double levelY(double level, double height) {
    return 40 + (1 - (level - 1) / 9) * (height - 120);
}

// A place holds its level as 360 - 30 * level, so 60 is level 10 and 330 is level 1.
double placeToCanvasY(double placeY, double height) {
    return levelY((360 - placeY) / 30, height);
}

// Undoes placeToCanvasY for the same height: at 400, canvas 180 is level 5.5 and gives place 195.
// The constants here and in levelY must change together.
double canvasToPlaceY(double canvasY, double height) {
    const double span = height - 120;
    // A height of 120 leaves a span of 0 to divide by. The negated test is also true for a NaN
    // height.
    if (!(std::abs(span) > 1e-9)) {
        return placeToCanvasY(canvasY, 390); // a canvas with no room: the layout's own scale
    }
    const double level = 10 - (canvasY - 40) / span * 9;
    return 360 - 30 * level;
}

QList<double> verticalLineXs(double width, double fromX, double toX) {
    QList<double> xs;
    // The first line at or after fromX, then every 160 while inside both bounds.
    const double firstStep = std::max(0.0, std::ceil((fromX - 50) / kNodeSpacing));
    // The width is excluded and toX included. From 400, the first step is 3 and the first line
    // stands at 530; anything left of 50 starts at 50.
    for (double x = 50 + firstStep * kNodeSpacing; x < width && x <= toX; x += kNodeSpacing) {
        xs.append(x);
    }
    return xs;
}

QList<QPointF> templatePoints(const EnergyTemplate& energyTemplate, double width, double height) {
    QList<QPointF> points;
    const qsizetype k = energyTemplate.points.size();
    points.reserve(k);
    for (qsizetype i = 0; i < k; ++i) {
        // One point has no span to spread over: it stands at the start.
        const double x = k == 1 ? 50.0 : 50 + double(i) / double(k - 1) * (width - 100);
        points.append(QPointF(x, levelY(energyTemplate.levelOfPoint(i), height)));
    }
    return points;
}

// The path must already stand at the point before `from`, because each curve starts at the current
// position. Both control points share the middle x and keep their own end's y, so every join
// leaves and arrives level and neighbouring curves meet without a kink.
void appendSmoothJoins(QPainterPath& path, const QList<QPointF>& points, qsizetype from) {
    for (qsizetype i = std::max<qsizetype>(from, 1); i < points.size(); ++i) {
        const QPointF p = points.at(i - 1);
        const QPointF q = points.at(i);
        const double m = (p.x() + q.x()) / 2;
        path.cubicTo(QPointF(m, p.y()), QPointF(m, q.y()), q);
    }
}

// Dashes of 8 with gaps of 6, the last one cut to fit: a length of 30 gives 0–8, 14–22 and 28–30.
QList<std::pair<double, double>> dashRanges(double length) {
    QList<std::pair<double, double>> dashes;
    for (double d = 0; d < length; d += 14) {
        dashes.append({d, std::min(d + 8, length)});
    }
    return dashes;
}

QPainterPath createDashedPath(const QPainterPath& path) {
    QPainterPath result;
    // Curves are flattened to polylines; at the canvas's scale the difference does not show.
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        std::vector<double> at(std::size_t(contour.size()), 0.0); // length up to each vertex
        for (qsizetype i = 1; i < contour.size(); ++i) {
            at[std::size_t(i)] = at[std::size_t(i - 1)] + QLineF(contour.at(i - 1), contour.at(i)).length();
        }
        // pointAt reads the vertex after the current one, and at.back() needs at least one, so
        // shorter contours end here.
        if (contour.size() < 2) {
            continue;
        }
        // Finds the point at length s. The segment only moves forward, so lengths must be asked
        // for in rising order; in return each contour is walked once. Repeated vertices give a
        // span of 0, which the test below keeps out of the division.
        const auto pointAt = [&](double s, qsizetype& segment) {
            while (segment + 2 < contour.size() && at[std::size_t(segment + 1)] < s) {
                ++segment;
            }
            const double a = at[std::size_t(segment)];
            const double span = at[std::size_t(segment + 1)] - a;
            const double t = span > 0 ? std::clamp((s - a) / span, 0.0, 1.0) : 0.0;
            return contour.at(segment) + (contour.at(segment + 1) - contour.at(segment)) * t;
        };
        qsizetype segment = 0;
        for (const auto& [start, end] : dashRanges(at.back())) {
            result.moveTo(pointAt(start, segment));
            // A separate counter, because pointAt still has to advance `segment` itself to reach
            // the end of the dash.
            qsizetype inner = segment;
            // The vertices inside the dash keep its bends.
            while (inner + 1 < contour.size() - 1 && at[std::size_t(inner + 1)] < end) {
                ++inner;
                result.lineTo(contour.at(inner));
            }
            result.lineTo(pointAt(end, segment));
        }
    }
    return result;
}

IndexRange nodesInRange(double left, double right, double margin, double zoom, QPointF offset,
                        qsizetype nodeCount) {
    // A zoom of 0 or below cannot be divided by.
    if (nodeCount <= 0 || zoom <= 0) {
        return {};
    }
    // Laid-out node i stands at canvas x = 160 i + 80.
    const double lo = ((left - margin - offset.x()) / zoom - 80) / kNodeSpacing;
    const double hi = ((right + margin - offset.x()) / zoom - 80) / kNodeSpacing;
    const double first = std::max(0.0, std::ceil(lo));
    const double last = std::min(double(nodeCount - 1), std::floor(hi));
    // Compared as doubles before the casts, so a view far from the nodes returns early and the
    // casts stay within the node count.
    if (!(first <= last)) {
        return {};
    }
    return IndexRange{qsizetype(first), qsizetype(last)};
}

// A first choice by x alone that assumes laid-out nodes; hitConnection makes the final decision
// from actual positions.
IndexRange connectionCandidates(double px, double zoom, QPointF offset, qsizetype connectionCount) {
    if (connectionCount <= 0 || zoom <= 0) {
        return {};
    }
    // Connection i's pill stands at canvas x = 160 i + 160; one more on each side for rounding.
    const double lo = ((px - kHoverRadius - offset.x()) / zoom - 160) / kNodeSpacing;
    const double hi = ((px + kHoverRadius - offset.x()) / zoom - 160) / kNodeSpacing;
    const double first = std::max(0.0, std::floor(lo) - 1);
    const double last = std::min(double(connectionCount - 1), std::ceil(hi) + 1);
    if (!(first <= last)) {
        return {};
    }
    return IndexRange{qsizetype(first), qsizetype(last)};
}

std::optional<int> hitConnection(const QList<FlowNode>& nodes, const QList<FlowConnection>& connections,
                                 QPointF p, double zoom, QPointF offset, double canvasHeight, IndexRange candidates,
                                 std::optional<int> extraNode, std::optional<QPointF> extraNodeAt) {
    // A given extraNodeAt replaces the stored position of that one node.
    const auto placeOf = [&](int i) {
        return placeToCanvas(extraNode && extraNodeAt && i == *extraNode ? *extraNodeAt : nodes.at(i).position,
                             canvasHeight);
    };
    std::vector<qsizetype> order;
    for (qsizetype i = std::max<qsizetype>(0, candidates.first);
         i <= std::min<qsizetype>(candidates.last, connections.size() - 1); ++i) {
        order.push_back(i);
    }
    // A moved node carries the pills on both its sides away from their laid-out places, so these
    // two connections are checked even outside the candidates.
    if (extraNode) {
        for (const qsizetype c : {qsizetype(*extraNode) - 1, qsizetype(*extraNode)}) {
            if (c >= 0 && c < connections.size() && !candidates.contains(c)) {
                order.push_back(c);
            }
        }
        // Keeps index order, so that of two equally near pills the lower index wins.
        std::sort(order.begin(), order.end());
    }
    std::optional<int> best;
    // The comparison is strict, so a pointer exactly at the radius hits nothing.
    double bestDistance = kHoverRadius;
    for (const qsizetype i : order) {
        const FlowConnection& c = connections.at(i);
        // Connections whose ends are not in the node list are skipped.
        if (c.fromIndex < 0 || c.toIndex < 0 || c.fromIndex >= nodes.size() || c.toIndex >= nodes.size()) {
            continue;
        }
        const QPointF a = placeOf(c.fromIndex);
        const QPointF b = placeOf(c.toIndex);
        // The pill stands 14 canvas units above the middle. Distance is taken after the change to
        // pixels, so the hover radius stays the same at every zoom.
        const QPointF mid((a.x() + b.x()) / 2, (a.y() + b.y()) / 2 - 14);
        const double distance = QLineF(toContent(mid, zoom, offset), p).length();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

QPoint popoverPosition(QPointF pointer, QSize window) {
    // The upper bound wins where the window is too small for both: the card keeps 8 px from the
    // left or top edge and runs off the other side.
    const auto bound = [](double value, double low, double high) { return std::max(low, std::min(value, high)); };
    const double left = bound(pointer.x() - kPopoverWidth / 2.0, 8, window.width() - kPopoverWidth - 8);
    const double above = pointer.y() - kPopoverHeight - 16;
    // The card goes 16 above the pointer if it fits, otherwise 24 below it, and is then held
    // inside the window.
    const double top = bound(above > 0 ? above : pointer.y() + 24, 8, window.height() - kPopoverHeight - 8);
    return QPoint(int(std::lround(std::max(8.0, left))), int(std::lround(std::max(8.0, top))));
}

double wheelZoom(double zoom, bool up) {
    const double next = zoom + (up ? kZoomStep : -kZoomStep);
    return std::clamp(next, kMinZoom, kMaxZoom);
}

double anchoredScroll(double anchor, double contentWidth, double pointerX, double maxScroll) {
    // Content narrower than the view can give a negative maxScroll; std::clamp needs its upper
    // bound not below the lower one.
    return std::clamp(anchor * contentWidth - pointerX, 0.0, std::max(0.0, maxScroll));
}

double zoomAnchoredScroll(double pointerX, double scroll, double offsetX, double fromZoom, double toZoom,
                          double maxScroll) {
    if (!(fromZoom > 0)) {
        return std::clamp(scroll, 0.0, std::max(0.0, maxScroll));
    }
    // The pan offset is not scaled by the zoom: only the canvas units under the pointer are.
    const double canvasX = (pointerX + scroll - offsetX) / fromZoom;
    // The zoom serves as the width per canvas unit. Pointer 300, scroll 100 and no offset, going
    // from zoom 1 to 2: canvas x 400 stays under the pointer at scroll 500.
    return anchoredScroll(canvasX, toZoom, pointerX - offsetX, maxScroll);
}

// Gives the index node k takes once removed and put back at its x. Nodes after k move down by one
// on removal, hence j instead of j + 1. With nodes at 80, 240, 400 and 560, node 0 dragged to 450
// gets 2 and node 3 dragged to 100 gets 1. With none to its left the result is 0, and an invalid k
// comes back unchanged.
int snapTarget(const QList<FlowNode>& nodes, int k, std::optional<double> atX) {
    if (k < 0 || k >= nodes.size()) {
        return k;
    }
    const double xk = atX.value_or(nodes.at(k).position.x());
    int target = 0;
    for (int j = 0; j < int(nodes.size()); ++j) {
        if (j != k && nodes.at(j).position.x() < xk) {
            target = j < k ? j + 1 : j;
        }
    }
    return target;
}

} // namespace FlowCanvasGeometry
