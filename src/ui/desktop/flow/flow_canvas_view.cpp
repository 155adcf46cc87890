/*
 * Shows the flow set as a sideways scrolling canvas with a painted background and live node
 * widgets on top, and turns pointer input into changes of the designer's state. State changes come
 * back through apply, which replaces the snapshot m_in, resets the scroll range and has syncNodes
 * give widgets to the nodes near the viewport. Wheel, pinch, pan and removal go straight to the
 * notifier. A node drag is the exception: its position lives in m_drag until the release, when
 * endDrag reorders the set or puts the node back.
 */
#include "ui/desktop/flow/flow_canvas_view.h"

#include "domain/flow_canvas_geometry.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "services/preview_player.h"
#include "ui/desktop/flow/canvas_transition_popover.h"
#include "ui/desktop/flow/flow_node_widget.h"
#include "ui/desktop/flow/flow_track_drop.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace geo = FlowCanvasGeometry;

FlowCanvasView::FlowCanvasView(AppRoot& root, QWidget* parent)
    : QAbstractScrollArea(parent), m_root(root), m_designer(root.get<FlowDesignerNotifier>()),
      m_in(FlowCanvasInputs::of(m_designer.state())), m_highlight(new FlowDropHighlight(root, this)) {
    setObjectName(QStringLiteral("flowCanvas"));
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    // A bar that is always there keeps the viewport's height steady, and with it the height of the
    // canvas, whether or not the content overflows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: #080808; height: 8px; margin: 0 2px 2px 2px; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,46); border-radius: 3px; min-width: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    // Without tracking, moves arrive only while a button is held and hover would never run.
    viewport()->setMouseTracking(true);
    // Qt skips clearing the background for this, so paintEvent must fill the whole exposed
    // rectangle itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // A drag belongs to the node list it started on: any other change of the list ends it.
    m_designer.listen(this, [this](const FlowDesignerState&, const FlowDesignerState&) {
        if (m_drag && !dragStillValid()) {
            cancelDrag();
        }
    });
    m_designer.select(this, &FlowCanvasInputs::of, [this](const FlowCanvasInputs& in) { apply(in); });
    root.get<LocaleNotifier>().watch(this, [this] { viewport()->update(); });
    // The first layout uses the snapshot taken in the initialiser list and does not wait for a
    // state change. The range comes first because syncNodes reads the scroll position.
    updateScrollRange();
    syncNodes();
}

QString FlowCanvasView::axisTitle() const {
    return AppLocalizations::of(m_root).flowBarEnergy().toUpper();
}

// The popover is a child of the window, not of the canvas, so it would otherwise stay behind.
FlowCanvasView::~FlowCanvasView() {
    removePopover();
    for (FlowNodeWidget* w : std::as_const(m_widgets)) {
        w->removeTooltip();
    }
}

// The height in canvas units: a viewport of 600 px at zoom 1.5 shows 400. A zoom that is not above
// zero falls back to the pixel height instead of dividing by it.
double FlowCanvasView::canvasHeight() const {
    const double zoom = m_in.zoomLevel;
    return zoom > 0 ? viewport()->height() / zoom : viewport()->height();
}

QPointF FlowCanvasView::canvasPointOfPlace(QPointF place) const {
    return geo::placeToCanvas(place, canvasHeight());
}

double FlowCanvasView::contentWidth() const {
    return geo::canvasWidth(m_in.nodes.size()) * m_in.zoomLevel;
}

int FlowCanvasView::scrollX() const {
    return horizontalScrollBar()->value();
}

// Only x is corrected for scrolling, since the canvas scrolls sideways alone: content x 450 at
// scroll 300 is viewport x 150.
QPointF FlowCanvasView::viewportPointOf(QPointF canvasPoint) const {
    return geo::toContent(canvasPoint, m_in.zoomLevel, m_in.canvasOffset) - QPointF(scrollX(), 0);
}

// Lowest first, which is also the order of the set. Only nodes near the viewport, and the one
// being dragged, have a widget.
QList<FlowNodeWidget*> FlowCanvasView::nodeWidgets() const {
    return m_stacking;
}

// Null when the node has no widget at the moment, so callers must expect that for nodes scrolled
// out of reach.
FlowNodeWidget* FlowCanvasView::nodeWidget(int index) const {
    for (FlowNodeWidget* w : m_stacking) {
        if (w->index() == index) {
            return w;
        }
    }
    return nullptr;
}

CanvasTransitionPopoverContent* FlowCanvasView::popover() const {
    return m_popover;
}

bool FlowCanvasView::isDropHighlighted() const {
    return m_highlight->isVisible();
}

void FlowCanvasView::apply(const FlowCanvasInputs& in) {
    // Compared by storage and size, as FlowCanvasInputs does, and before m_in is overwritten
    // below.
    const bool newList = !(in.nodes.constData() == m_in.nodes.constData() && in.nodes.size() == m_in.nodes.size());
    const bool newConnections = in.connections.constData() != m_in.connections.constData() ||
                                in.connections.size() != m_in.connections.size();
    m_in = in;
    // The popover shows one transition of the list it was opened on.
    if (newConnections || (newList && !m_drag)) {
        removePopover();
    }
    // The range goes first: a smaller one can pull the scroll position back, and syncNodes places
    // the widgets by that position.
    updateScrollRange();
    syncNodes();
    viewport()->update();
}

void FlowCanvasView::updateScrollRange() {
    QScrollBar* bar = horizontalScrollBar();
    const int viewportWidth = viewport()->width();
    // Content 1234.2 wide in a viewport of 800 rounds up to 1235 and scrolls as far as 435.
    // Content that fits gives 0.
    const double maximum = std::max(0.0, std::ceil(contentWidth()) - viewportWidth);
    bar->setPageStep(std::max(1, viewportWidth));
    bar->setSingleStep(40);
    // The cap is applied while the value is still a double, because converting one beyond the
    // range of int is undefined.
    bar->setRange(0, int(std::min(maximum, double(std::numeric_limits<int>::max() / 2))));
}

FlowNodeWidget* FlowCanvasView::createNodeWidget(const QString& trackId) {
    // A scroll replaces every view in the viewport: views that left are used again rather than
    // built anew, the one that last showed this track first (it still holds the track's picture,
    // so zooming out and in again draws no card).
    for (qsizetype i = m_spare.size() - 1; i >= 0; --i) {
        if (m_spare.at(i)->paintedTrack(trackId)) {
            return m_spare.takeAt(i);
        }
    }
    // Any spare will do, because syncNodes gives it new inputs and a new place.
    if (!m_spare.isEmpty()) {
        return m_spare.takeLast();
    }
    auto* w = new FlowNodeWidget(m_root, viewport());
    // The handlers ask the widget for its index when the signal arrives. A widget is reused for
    // other nodes, so an index captured here would soon point at the wrong one; it also means that
    // a reused widget needs no new connections.
    connect(w, &FlowNodeWidget::tapped, this, [this, w] { m_designer.selectNode(w->index()); });
    connect(w, &FlowNodeWidget::doubleTapped, this, [this, w] { play(w->index()); });
    connect(w, &FlowNodeWidget::dragStarted, this, [this, w] { beginDrag(w->index()); });
    connect(w, &FlowNodeWidget::dragUpdated, this, [this, w](QPointF delta) { dragBy(w->index(), delta); });
    connect(w, &FlowNodeWidget::dragEnded, this, [this, w] { endDrag(w->index()); });
    connect(w, &FlowNodeWidget::removeRequested, this, [this, w] { m_designer.removeTrack(w->index()); });
    return w;
}

// Matches widgets to the nodes in reach. Each needed widget is taken out of m_widgets by key, or
// created, and moved into kept; whatever is still in m_widgets after the loop belongs to a node
// that left.
void FlowCanvasView::syncNodes() {
    const qsizetype n = m_in.nodes.size();
    const double zoom = m_in.zoomLevel;
    const double left = scrollX();
    const double right = left + viewport()->width();
    // A node's view reaches 60 px either side of its place; a spacing more keeps the neighbours
    // ready for a short scroll.
    geo::IndexRange range = geo::nodesInRange(left, right, 60 + geo::kNodeSpacing * zoom, zoom, m_in.canvasOffset, n);
    QList<int> indices;
    for (qsizetype i = range.first; i <= range.last; ++i) {
        indices.append(int(i));
    }
    // The dragged node keeps its widget even when scrolled out of reach, because that widget sends
    // the drag's moves and its end. Sorting puts it back in set order, on which the stacking
    // depends.
    if (m_drag && m_drag->index < n && !range.contains(m_drag->index)) {
        indices.append(m_drag->index);
        std::sort(indices.begin(), indices.end());
    }
    QHash<QString, FlowNodeWidget*> kept;
    QList<FlowNodeWidget*> ordered;
    ordered.reserve(indices.size());
    for (const int i : indices) {
        const FlowNode& node = m_in.nodes.at(i);
        // Keyed by track rather than by index, so a widget stays with its track when the order
        // changes.
        QString key = node.trackId;
        // A track at places 2 and 5 gets its plain id for the first and the id with #5 for the
        // second. If only place 5 is in reach, it takes the plain id.
        if (kept.contains(key)) {
            key += QLatin1Char('#') + QString::number(i); // the same track twice in the set
        }
        FlowNodeWidget* w = m_widgets.take(key);
        if (!w) {
            w = createNodeWidget(node.trackId);
        }
        FlowNodeInputs inputs;
        inputs.node = node;
        inputs.index = i;
        inputs.selected = m_in.selectedNodeIndex == i;
        // Connection i - 1 leads into node i, so the first node has neither a previous node nor an
        // incoming connection. The size check covers a connection list shorter than the set.
        if (i >= 1) {
            inputs.previous = m_in.nodes.at(i - 1);
            if (i - 1 < m_in.connections.size()) {
                inputs.incoming = m_in.connections.at(i - 1);
            }
        }
        w->setInputs(std::move(inputs));
        placeNodeWidget(w, i);
        if (!w->isVisible()) {
            // Spares were hidden when they left, and a new child of a visible parent starts hidden
            // as well.
            w->show();
        }
        kept.insert(key, w);
        ordered.append(w);
    }
    for (FlowNodeWidget* gone : std::as_const(m_widgets)) {
        // Hidden, not deleted: this may run inside one of the view's own handlers (its remove
        // button). Hiding takes its tooltip and its hover with it.
        gone->hide();
        // Leaving widgets join the spares after this pass has handed out its own, so they are
        // reused from the next pass on. The limit keeps a long zoomed-out set from holding on to
        // all its widgets.
        if (m_spare.size() < kSpareNodeViews) {
            m_spare.append(gone);
        } else {
            gone->deleteLater();
        }
    }
    m_widgets = std::move(kept);
    // Raising is skipped while the same widgets stand in the same order, as in most small scrolls.
    if (ordered != m_stacking) {
        // Later nodes on top.
        for (FlowNodeWidget* w : ordered) {
            w->raise();
        }
        m_stacking = std::move(ordered);
    }
}

// The one place that decides between the drag's position and the listed one for the widgets;
// paintEvent passes the same drag position to the painter, so widget and curve stay together.
QPointF FlowCanvasView::nodePlace(qsizetype i) const {
    return m_drag && m_drag->index == i ? m_drag->position : m_in.nodes.at(i).position;
}

void FlowCanvasView::placeNodeWidget(FlowNodeWidget* w, qsizetype i) const {
    // kAnchor is the point inside the widget that has to lie on the node's place, so it is taken
    // off to get the top left corner.
    const QPointF at = viewportPointOf(canvasPointOfPlace(nodePlace(i))) - QPointF(FlowNodeWidget::kAnchor);
    w->move(int(std::lround(at.x())), int(std::lround(at.y())));
}

void FlowCanvasView::paintEvent(QPaintEvent* event) {
    ++m_paintCount;
    QPainter p(viewport());
    const QRect r = event->rect();
    p.fillRect(r, QColor::fromRgba(kBackground));
    const double s = scrollX();
    // From here on x counts in content pixels, as the painter expects, so the exposed rectangle
    // needs the scroll added. QRect's right is the last pixel inside, hence the + 1: at scroll 300
    // a rectangle from 0 to 99 becomes the span 300 to 400.
    p.translate(-s, 0);
    std::optional<FlowCanvasPainter::Displaced> displaced;
    if (m_drag) {
        displaced = FlowCanvasPainter::Displaced{m_drag->index, m_drag->position};
    }
    FlowCanvasPainter painter(m_in, displaced);
    painter.setAxisTitle(axisTitle());
    painter.paint(p, QSizeF(contentWidth(), viewport()->height()),
                  FlowCanvasPainter::Span{s + r.left(), s + r.right() + 1});
    const qsizetype n = m_in.nodes.size();
    if (m_in.isDragging && n > 0) {
        // Where a dragged node can land: one bar per place across the content.
        const double column = contentWidth() / double(n);
        const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor((s + r.left()) / column)));
        const qsizetype last = std::min<qsizetype>(n - 1, qsizetype(std::ceil((s + r.right()) / column)));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kViolet, 0.3));
        const double top = viewport()->height() / 2.0 - 50;
        for (qsizetype i = first; i <= last; ++i) {
            p.drawRoundedRect(QRectF((double(i) + 0.5) * column - 1.5, top, 3, 100), 2, 2);
        }
    }
}

bool FlowCanvasView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
        removePopover();
        break;
    case QEvent::NativeGesture:
        if (handleNativeGesture(event)) {
            // A handled gesture stops here; the others go on to the base class like any other
            // event.
            return true;
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool FlowCanvasView::handleNativeGesture(QEvent* event) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinchStartZoom = m_in.zoomLevel;
        m_pinchFactor = 1.0;
        return true;
    case Qt::ZoomNativeGesture:
        // A zoom step can arrive without a begin, so the gesture then starts from the current
        // zoom.
        if (!m_pinchStartZoom) {
            m_pinchStartZoom = m_in.zoomLevel;
            m_pinchFactor = 1.0;
        }
        // The factor counts from the gesture's start and applies to the zoom of that moment.
        m_pinchFactor *= 1.0 + gesture->value();
        // Two steps of 0.1 make a factor of 1.21, so a pinch begun at zoom 0.8 asks for 0.968. The
        // steps are still counted while panning, but not applied.
        if (!m_panning && m_pinchFactor != 1.0) {
            zoomKeepingPoint(gesture->position().x(), *m_pinchStartZoom * m_pinchFactor);
        }
        return true;
    case Qt::EndNativeGesture:
        m_pinchStartZoom.reset();
        m_pinchFactor = 1.0;
        return true;
    default:
        return false;
    }
}

// The distances are not needed, because syncNodes places each widget from the bar's absolute
// value. The popover goes because its connection has moved away beneath it.
void FlowCanvasView::scrollContentsBy(int, int) {
    removePopover();
    syncNodes();
    viewport()->update();
}

void FlowCanvasView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_highlight->setGeometry(viewport()->geometry());
    updateScrollRange();
    // The canvas height follows the viewport's, so the widgets need new places even when the
    // scroll position stays the same.
    syncNodes();
}

void FlowCanvasView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int dy = event->angleDelta().y();
    bool zoomIn = false;
    if (dy == 0) {
        m_wheelAccumulated = 0;
    } else {
        // A trackpad reports a notch in small steps: one zoom step per full notch.
        if ((m_wheelAccumulated > 0) != (dy > 0)) {
            // A turn in direction drops the rest of the old one: after 80 upwards, a step of -40
            // counts as -40 and not as 40 still going up.
            m_wheelAccumulated = 0;
        }
        m_wheelAccumulated += dy;
        if (std::abs(m_wheelAccumulated) < 120) {
            return;
        }
        zoomIn = m_wheelAccumulated > 0;
        // What exceeds the notch is kept for the next event: three steps of 50 reach 150, zoom
        // once and leave 30.
        m_wheelAccumulated -= zoomIn ? 120 : -120;
    }
    zoomAtPointer(event->position().x(), zoomIn);
}

void FlowCanvasView::zoomAtPointer(double pointerX, bool zoomIn) {
    const double zoom = m_in.zoomLevel;
    const double next = geo::wheelZoom(zoom, zoomIn);
    if (next == zoom) {
        return;
    }
    zoomKeepingPoint(pointerX, next);
}

// Changes the zoom and then scrolls so that the content under viewportX stays there. With no
// offset, x 100 at scroll 200 shows content 300; going from zoom 1 to 2 moves that to 600, so the
// scroll has to become 500.
void FlowCanvasView::zoomKeepingPoint(double viewportX, double zoom) {
    // Zoom and scroll are read first, because setZoom replaces m_in and the scroll range before it
    // returns.
    const double before = m_in.zoomLevel;
    const double scroll = scrollX();
    m_designer.setZoom(zoom);
    if (m_in.zoomLevel == before) {
        return; // at a limit: the view stays where it is
    }
    // The new range is set by now: the state change above re-laid the canvas.
    const double next = geo::zoomAnchoredScroll(viewportX, scroll, m_in.canvasOffset.x(), before, m_in.zoomLevel,
                                                horizontalScrollBar()->maximum());
    horizontalScrollBar()->setValue(int(std::lround(next)));
}

void FlowCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_pressMoved = false;
    // Control counts only when the gesture starts.
    m_panning = event->modifiers().testFlag(Qt::ControlModifier);
    m_pressGlobal = event->globalPosition();
    m_lastPan = m_pressGlobal;
    if (m_panning) {
        removePopover();
        // The closed hand stays until the release, even if Control is let go earlier.
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void FlowCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        hover(event->position());
        return;
    }
    const QPointF global = event->globalPosition();
    // Once set, the flag stays for the whole press, so moving away and coming back does not count
    // as a tap.
    if ((global - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressMoved = true;
    }
    if (m_panning) {
        // Each step counts from the previous move, and panning has no threshold, so the canvas
        // follows from the first pixel.
        const QPointF delta = global - m_lastPan;
        m_lastPan = global;
        m_designer.panCanvas(delta);
    }
}

void FlowCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    // Worked out before the flags are cleared below. Such a tap lands on the canvas itself and
    // clears the selection; taps on a node arrive through its widget's own signal.
    const bool tap = !m_panning && !m_pressMoved;
    m_pressed = false;
    if (m_panning) {
        m_panning = false;
        viewport()->unsetCursor();
    }
    if (tap) {
        m_designer.selectNode(std::nullopt);
    }
}

void FlowCanvasView::hover(QPointF viewportPos) {
    const qsizetype n = m_in.nodes.size();
    if (m_in.connections.isEmpty() || n < 2) {
        removePopover();
        return;
    }
    // The connections are tested in content pixels, so the scroll is added to x.
    const QPointF p(viewportPos.x() + scrollX(), viewportPos.y());
    // During a drag the test gets the node's current place, so it follows the connection as drawn
    // and not as listed.
    const std::optional<int> displaced = m_drag ? std::optional<int>(m_drag->index) : std::nullopt;
    const std::optional<QPointF> displacedAt = m_drag ? std::optional<QPointF>(m_drag->position) : std::nullopt;
    const std::optional<int> hit = geo::hitConnection(
        m_in.nodes, m_in.connections, p, m_in.zoomLevel, m_in.canvasOffset, canvasHeight(),
        geo::connectionCandidates(p.x(), m_in.zoomLevel, m_in.canvasOffset, m_in.connections.size()), displaced,
        displacedAt);
    // Leaves an open card alone while the pointer stays on its connection, and does nothing when
    // there was no hit before or now. If the card is gone but the connection is still hit, it goes
    // on and opens a new one.
    if (hit == m_hoveredConnection && (m_popover || !hit)) {
        return;
    }
    removePopover();
    if (!hit) {
        return;
    }
    // The window is the parent, so the card can reach beyond the canvas; its position must
    // therefore be in window coordinates.
    QWidget* host = window();
    const FlowConnection& c = m_in.connections.at(*hit);
    auto* popover = new CanvasTransitionPopoverContent(m_root, c, m_in.nodes.at(c.fromIndex), m_in.nodes.at(c.toIndex),
                                                       host);
    const QPointF inWindow = viewport()->mapTo(host, viewportPos.toPoint());
    // The widget carries a 16-px shadow margin around the 280-px card.
    popover->move(geo::popoverPosition(inWindow, host->size()) - QPoint(16, 16));
    connect(popover, &CanvasTransitionPopoverContent::pointerLeft, this, [this] { removePopover(); });
    popover->show();
    popover->raise();
    m_popover = popover;
    m_hoveredConnection = hit;
}

void FlowCanvasView::removePopover() {
    if (m_popover) {
        CanvasTransitionPopoverContent* popover = m_popover;
        // Cleared before hiding, so a second call set off by the hide finds nothing left to
        // remove. The deletion is deferred because this can run inside the popover's own
        // pointerLeft signal.
        m_popover = nullptr;
        popover->hide();
        popover->deleteLater();
    }
    m_hoveredConnection.reset();
}

void FlowCanvasView::hideEvent(QHideEvent* event) {
    // As a child of the window, the popover would stay on screen when the canvas is hidden.
    removePopover();
    QAbstractScrollArea::hideEvent(event);
}

void FlowCanvasView::play(int index) {
    if (index < 0 || index >= m_in.nodes.size()) {
        return;
    }
    const TrackMeta track = m_in.nodes.at(index).track;
    // A track without a file path can only be previewed, and the preview leaves the main player's
    // queue alone.
    if (!track.path || track.path->isEmpty()) {
        const AnalysisPtr analysis = m_root.get<AnalysisCacheNotifier>().state().value(track.id);
        fireAndForget(m_root.get<PreviewPlayer>().playPreview(track, analysis), "[Flow] preview");
        return;
    }
    auto& player = m_root.get<DesktopPlayerNotifier>();
    const std::optional<TrackMeta>& current = player.state().currentTrack;
    // A double tap on the track already loaded pauses or resumes it instead of starting over.
    if (current && current->id == track.id) {
        fireAndForget(player.togglePlayPause(), "[Flow] play/pause");
        return;
    }
    // The whole set becomes the queue, in its order, not just the tapped track.
    QList<TrackMeta> queue;
    queue.reserve(m_in.nodes.size());
    for (const FlowNode& node : std::as_const(m_in.nodes)) {
        queue.append(node.track);
    }
    fireAndForget(player.playTrack(track, PlayQueue(std::move(queue)), QStringLiteral("flow")), "[Flow] play");
}

void FlowCanvasView::beginDrag(int index) {
    if (index < 0 || index >= m_in.nodes.size()) {
        return;
    }
    removePopover();
    NodeDrag drag;
    drag.index = index;
    // The revision and the track ids describe the list the drag began on; dragStillValid compares
    // both with the current state.
    drag.revision = m_designer.state().revision;
    drag.trackIds.reserve(m_in.nodes.size());
    for (const FlowNode& node : std::as_const(m_in.nodes)) {
        drag.trackIds.append(node.trackId);
    }
    drag.position = m_in.nodes.at(index).position;
    // Stored before setDragging, because that call changes the state and the handlers it triggers
    // already look at m_drag.
    m_drag = std::move(drag);
    m_designer.setDragging(true);
}

// Needs a drag under way; the callers check that first. The cheap tests come first, and the ids
// are compared only when the revision has changed but the number of nodes has not.
bool FlowCanvasView::dragStillValid() const {
    const FlowDesignerState& state = m_designer.state();
    if (state.nodes().size() != m_drag->trackIds.size()) {
        return false;
    }
    if (state.revision == m_drag->revision) {
        return true;
    }
    // A rename changes the revision but not the list.
    for (qsizetype i = 0; i < state.nodes().size(); ++i) {
        if (state.nodes().at(i).trackId != m_drag->trackIds.at(i)) {
            return false;
        }
    }
    return true;
}

void FlowCanvasView::cancelDrag() {
    // Cleared before setDragging, whose state change reaches the listener again: with the invalid
    // drag still in place, the listener would call this method once more.
    m_drag.reset();
    if (m_designer.state().isDragging) {
        m_designer.setDragging(false);
    }
    // The node goes back to its place.
    syncNodes();
    viewport()->update();
}

// Moves the node in m_drag alone and leaves the state untouched, so a step costs one widget move
// and a repaint. Steps for another index, or for a list that has changed since, are ignored.
void FlowCanvasView::dragBy(int index, QPointF delta) {
    if (!m_drag || m_drag->index != index || !dragStillValid()) {
        return;
    }
    const double zoom = m_designer.state().zoomLevel;
    if (!(zoom > 0)) {
        return;
    }
    // The pointer moves over the drawn canvas; the place follows it on the layout's scale.
    const double h = canvasHeight();
    // The delta is in pixels, so at zoom 2 a move of 10 shifts the node by 5 canvas units. It is
    // added in canvas units and then turned back into a place.
    m_drag->position = geo::canvasToPlace(geo::placeToCanvas(m_drag->position, h) + delta / zoom, h);
    for (FlowNodeWidget* w : std::as_const(m_stacking)) {
        if (w->index() == index) {
            placeNodeWidget(w, index);
        }
    }
    viewport()->update();
}

void FlowCanvasView::endDrag(int index) {
    if (!m_drag || m_drag->index != index) {
        return;
    }
    // Validity and drop position are read while m_drag still exists. The drag is ended before the
    // order changes, so that change is not taken for one that breaks a running drag.
    const bool valid = dragStillValid();
    const double droppedX = m_drag->position.x();
    m_drag.reset();
    m_designer.setDragging(false);
    syncNodes();
    viewport()->update();
    // The list is no longer the one the drag began on, so the index may now name another track and
    // nothing is moved.
    if (!valid) {
        return;
    }
    const FlowDesignerState& state = m_designer.state();
    const int target = geo::snapTarget(state.nodes(), index, droppedX);
    if (target != index) {
        m_designer.moveTrack(index, target);
        return;
    }
    // Nothing moved in the order: the node goes back to the place that states its energy.
    const QPointF home = FlowSet::layoutPosition(index, state.nodes().at(index).energyLevel());
    // Skips the update when the node already stands there, so no needless state change goes out.
    if (state.nodes().at(index).position != home) {
        m_designer.updateNodePosition(index, home);
    }
}

// The scroll area passes its viewport's drag events to these four handlers; the highlight takes
// them all and so decides what is accepted.
void FlowCanvasView::dragEnterEvent(QDragEnterEvent* event) {
    m_highlight->dragEntered(event, viewport()->geometry());
}

void FlowCanvasView::dragMoveEvent(QDragMoveEvent* event) {
    m_highlight->dragMoved(event);
}

void FlowCanvasView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_highlight->dragLeft(event);
}

void FlowCanvasView::dropEvent(QDropEvent* event) {
    m_highlight->dropped(event);
}
