#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "domain/flow_designer_state.h"
#include "models/energy_template.h"

#include <optional>
#include <utility>

class QPainter;

// What the energy canvas shows of the flow designer's state. Lists compare by identity: the
// notifier replaces a list whenever it changes, so an unchanged pointer means an unchanged list
// and a drag step costs no element-by-element comparison of the whole set.
struct FlowCanvasInputs {
    QList<FlowNode> nodes;
    QList<FlowConnection> connections;
    std::optional<EnergyTemplate> activeTemplate;
    std::optional<int> selectedNodeIndex;
    bool showGrid = true;
    bool showEnergyCurve = true;
    bool showConnections = true;
    double zoomLevel = 1.0;
    QPointF canvasOffset;
    bool isDragging = false;

    static FlowCanvasInputs of(const FlowDesignerState& state);
    bool operator==(const FlowCanvasInputs& other) const;
};

// Draws the background of the energy canvas: the level grid, the active template's curve, the
// axis labels, the smooth energy curve through the nodes, the scored connections and the labels
// under the nodes. Only what falls in the exposed stretch is drawn, so a set of thousands of
// nodes repaints as fast as a short one.
class FlowCanvasPainter {
public:
    // A stretch of the painted area, in its own pixels, left to right.
    using Span = std::pair<double, double>;
    // A node away from its listed place (the one being dragged) and where it stands, in canvas
    // units; without a place it is drawn at its listed one.
    struct Displaced {
        int index = 0;
        std::optional<QPointF> position;
        bool operator==(const Displaced&) const = default;
    };

    explicit FlowCanvasPainter(FlowCanvasInputs inputs, std::optional<Displaced> displacedNode = std::nullopt);

    // Paints an area `size` large; `exposed` limits the work to that stretch (the whole width
    // when none).
    void paint(QPainter& painter, QSizeF size, std::optional<Span> exposed = std::nullopt) const;
    bool shouldRepaint(const FlowCanvasPainter& previous) const;
    // The energy axis's title, in the window's language; none is drawn without one.
    void setAxisTitle(QString title) { m_axisTitle = std::move(title); }

    // The node and connection indices drawn for that stretch (connections naming a node outside
    // the list are left out).
    std::pair<qsizetype, qsizetype> nodeSpan(QSizeF size, std::optional<Span> exposed) const;
    QList<int> drawnConnections(QSizeF size, std::optional<Span> exposed = std::nullopt) const;

    const FlowCanvasInputs& inputs() const { return m_in; }

private:
    void drawGrid(QPainter& p, double w, double h, double fromX, double toX) const;
    void drawTemplateOverlay(QPainter& p, double w, double h) const;
    void drawEnergyLabels(QPainter& p, double h) const;
    void drawEnergyCurve(QPainter& p, double h, qsizetype first, qsizetype last) const;
    void drawConnections(QPainter& p, double h, const QList<int>& indices) const;
    void drawPositionLabels(QPainter& p, double h, qsizetype first, qsizetype last) const;

    // Where node i stands: the displaced node's place, or its listed one (a laid-out place).
    QPointF positionOf(qsizetype i) const;
    // Where node i is drawn on a canvas h units high.
    QPointF pointOf(qsizetype i, double h) const;

    FlowCanvasInputs m_in;
    // A node away from its laid-out place (the one being dragged), drawn wherever it is.
    std::optional<Displaced> m_displaced;
    QString m_axisTitle;
};
