#pragma once

#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include "domain/flow_designer_state.h"
#include "models/energy_template.h"

#include <optional>
#include <utility>

// Where things stand on the flow designer's energy canvas, worked out without widgets so that
// the painter, the canvas view and the tests share one set of formulas.
//
// Two coordinate systems meet here: canvas units (node positions, the painter's drawing) and
// content pixels (canvas units x zoom + pan, measured from the left edge of the scrolled
// content). The canvas scrolls horizontally; the viewport shows content pixels
// [scroll, scroll + viewport width).
namespace FlowCanvasGeometry {

inline constexpr double kNodeSpacing = 160;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;
inline constexpr double kZoomStep = 0.1;
// A connection's popover opens when the pointer is nearer than this to its score pill.
inline constexpr double kHoverRadius = 40;
inline constexpr int kPopoverWidth = 280;
inline constexpr int kPopoverHeight = 300;

// The painter's drawing area in canvas units: at least the painted width, and room for every node.
struct Extent {
    double width = 0;
    double height = 0;
};
Extent extent(QSizeF paintedArea, double zoom, qsizetype nodeCount);

// The canvas width the page scrolls over, at zoom 1: room for every node, never under 800.
double canvasWidth(qsizetype nodeCount);

// The y of energy level `level` (1..10) for a canvas `height` units high: level 10 at 40, level
// 1 at height - 80.
double levelY(double level, double height);

// A node's laid-out place (FlowSet::layoutPosition: levels 30 units apart, level 10 at y = 60)
// stands on the canvas at the height of its level on the axis above, which grows with the canvas:
// the node and the level it shows always meet. A place between levels lands between them.
double placeToCanvasY(double placeY, double height);
double canvasToPlaceY(double canvasY, double height);
inline QPointF placeToCanvas(QPointF place, double height) { return {place.x(), placeToCanvasY(place.y(), height)}; }
inline QPointF canvasToPlace(QPointF point, double height) { return {point.x(), canvasToPlaceY(point.y(), height)}; }

// The x of the vertical grid lines (50, 210, 370, ... below width) that fall in [fromX, toX].
QList<double> verticalLineXs(double width, double fromX, double toX);

// A template's target curve as canvas points: spread evenly from x = 50 to width - 50, each at
// its point's whole level. A template of one point stands at x = 50.
QList<QPointF> templatePoints(const EnergyTemplate& energyTemplate, double width, double height);

// The curve through the points, each segment a cubic with both control points at the middle x,
// so the curve leaves and enters every point horizontally.
void appendSmoothJoins(QPainterPath& path, const QList<QPointF>& points, qsizetype from = 0);

// The [start, end] lengths of the dashes of a contour `length` long: 8 on, 6 off.
QList<std::pair<double, double>> dashRanges(double length);
// The path cut into those dashes, contour by contour, each dash a separate piece.
QPainterPath createDashedPath(const QPainterPath& path);

// Where a canvas point lands in content pixels.
inline QPointF toContent(QPointF canvasPoint, double zoom, QPointF offset) {
    return canvasPoint * zoom + offset;
}

// The node indices worth showing in a viewport: those whose laid-out place lies within
// [left - margin, right + margin] content pixels. Empty (first > last) when none.
struct IndexRange {
    qsizetype first = 0;
    qsizetype last = -1;
    bool contains(qsizetype i) const { return i >= first && i <= last; }
    bool isEmpty() const { return last < first; }
};
IndexRange nodesInRange(double left, double right, double margin, double zoom, QPointF offset, qsizetype nodeCount);

// The connection whose score pill (the midpoint of its nodes raised by 14 units) is nearest the
// pointer `p` (content pixels), strictly within kHoverRadius; the earlier one on a tie. Only the
// connections in `candidates` and those touching `extraNode` (a node that left its laid-out
// place) are looked at; a connection naming a node outside the list is skipped. `extraNodeAt`,
// when given, is where extraNode stands now instead of its listed place. Places are laid-out
// places, drawn on a canvas `canvasHeight` units high (placeToCanvas).
std::optional<int> hitConnection(const QList<FlowNode>& nodes, const QList<FlowConnection>& connections,
                                 QPointF p, double zoom, QPointF offset, double canvasHeight, IndexRange candidates,
                                 std::optional<int> extraNode = std::nullopt,
                                 std::optional<QPointF> extraNodeAt = std::nullopt);
// The connections whose pill can be within kHoverRadius of content x `px` if nodes stand where
// the layout puts them.
IndexRange connectionCandidates(double px, double zoom, QPointF offset, qsizetype connectionCount);

// The popover's top-left in window coordinates for the pointer at `pointer`: centred above it,
// below it when there is no room above, and at least 8 px inside the window; in a window too
// small for both bounds it keeps 8 px from the left or top edge.
QPoint popoverPosition(QPointF pointer, QSize window);

// The zoom after one wheel notch: in when the wheel turned up (angle > 0), out otherwise.
double wheelZoom(double zoom, bool up);
// The scroll position that keeps the content fraction `anchor` under viewport x `pointerX` at
// `contentWidth`, within 0..maxScroll.
double anchoredScroll(double anchor, double contentWidth, double pointerX, double maxScroll);
// The scroll position after a zoom from `fromZoom` to `toZoom` that keeps the canvas point under
// viewport x `pointerX` where it is (scrolled by `scroll`, the canvas panned by `offsetX`),
// within 0..maxScroll (the range at the new zoom).
double zoomAnchoredScroll(double pointerX, double scroll, double offsetX, double fromZoom, double toZoom,
                          double maxScroll);

// Where node k goes when its drag ends: right after the last node (in list order) that lies to
// its left. k itself when that changes nothing or k is not a node. `atX`, when given, is where
// node k stands now instead of its listed place.
int snapTarget(const QList<FlowNode>& nodes, int k, std::optional<double> atX = std::nullopt);

} // namespace FlowCanvasGeometry
