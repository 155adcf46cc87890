#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPointF>
#include <QStringList>

#include "ui/desktop/flow/flow_canvas_painter.h"

#include <optional>

class AppRoot;
class CanvasTransitionPopoverContent;
class FlowDesignerNotifier;
class FlowDropHighlight;
class FlowNodeWidget;

// The flow designer's energy canvas: the painted background, the node views on it, and the
// pointer's work (dropping library tracks, dragging nodes into a new order, wheel zoom at the
// pointer, Ctrl-drag pan, pinch zoom, the transition popover on hover).
//
// One viewport scrolls over a virtual width (canvas width x zoom), which can pass the widget size
// limit for a large set at zoom 2; only the nodes in or near the viewport have views, and those
// views are kept while their track stays near, so hover, tooltip and pulse outlive unrelated
// changes of the set.
class FlowCanvasView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr unsigned kBackground = 0xFF080808;

    FlowCanvasView(AppRoot& root, QWidget* parent = nullptr);
    ~FlowCanvasView() override;

    const FlowCanvasInputs& inputs() const { return m_in; }
    // The scrolled content's width: canvas width x zoom.
    double contentWidth() const;
    int scrollX() const;
    // Where a canvas point shows in the viewport.
    QPointF viewportPointOf(QPointF canvasPoint) const;
    // The canvas's height in canvas units: the viewport's height at the zoom.
    double canvasHeight() const;
    // Where a laid-out place (a node's position) is drawn, in canvas units.
    QPointF canvasPointOfPlace(QPointF place) const;

    // The node views there are now, in set order.
    QList<FlowNodeWidget*> nodeWidgets() const;
    FlowNodeWidget* nodeWidget(int index) const;
    CanvasTransitionPopoverContent* popover() const;
    std::optional<int> hoveredConnection() const { return m_hoveredConnection; }
    std::optional<int> draggedNode() const { return m_drag ? std::optional<int>(m_drag->index) : std::nullopt; }
    bool isPanning() const { return m_panning; }
    bool isDropHighlighted() const;
    int paintCount() const { return m_paintCount; }
    // The energy axis's title as drawn: "ENERGY", "ENERGÍA".
    QString axisTitle() const;

    void removePopover();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct NodeDrag {
        int index = 0;
        quint64 revision = 0;
        QStringList trackIds; // the node list the drag belongs to
        // Where the node stands now, in canvas units. Kept here, not in the set: a step then
        // moves one view and repaints instead of copying the whole node list into a new state.
        QPointF position;
    };

    void apply(const FlowCanvasInputs& inputs);
    void updateScrollRange();
    void syncNodes();
    // Where node i stands now: the dragged node where the pointer took it, any other at its place.
    QPointF nodePlace(qsizetype i) const;
    void placeNodeWidget(FlowNodeWidget* w, qsizetype i) const;
    FlowNodeWidget* createNodeWidget(const QString& trackId);
    void hover(QPointF viewportPos);
    void zoomAtPointer(double pointerX, bool zoomIn);
    // Sets the zoom (within its limits) and scrolls so that the canvas point under viewport x
    // stays there.
    void zoomKeepingPoint(double viewportX, double zoom);
    void play(int index);
    void beginDrag(int index);
    void dragBy(int index, QPointF delta);
    void endDrag(int index);
    bool dragStillValid() const;
    void cancelDrag();
    bool handleNativeGesture(QEvent* event);

    AppRoot& m_root;
    FlowDesignerNotifier& m_designer;
    FlowCanvasInputs m_in;
    QHash<QString, FlowNodeWidget*> m_widgets;
    QList<FlowNodeWidget*> m_stacking; // the views in set order, as last raised
    static constexpr qsizetype kSpareNodeViews = 64;
    QList<FlowNodeWidget*> m_spare;    // hidden views kept for the next ones to show
    QPointer<CanvasTransitionPopoverContent> m_popover;
    std::optional<int> m_hoveredConnection;
    FlowDropHighlight* m_highlight;
    std::optional<NodeDrag> m_drag;
    // Pointer work on the empty canvas.
    bool m_pressed = false;
    bool m_panning = false;
    bool m_pressMoved = false;
    QPointF m_pressGlobal;
    QPointF m_lastPan;
    int m_wheelAccumulated = 0;
    std::optional<double> m_pinchStartZoom;
    double m_pinchFactor = 1.0;
    int m_paintCount = 0;
};
