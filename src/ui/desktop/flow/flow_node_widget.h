#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "domain/flow_designer_state.h"

#include <chrono>
#include <optional>

class AppRoot;

// The energy colour of a planner level: red above 7, orange above 5, yellow above 3, else green.
QColor flowEnergyColor(int level);

// What one node shows: the node itself, where it stands in the set and the transition into it.
struct FlowNodeInputs {
    FlowNode node;
    int index = 0;
    bool selected = false;
    std::optional<FlowConnection> incoming; // none for the first node
    std::optional<FlowNode> previous;       // none for the first node

    bool operator==(const FlowNodeInputs&) const = default;
};

// The floating card above a hovered node: the track's details and, from the second node on, the
// score of the transition into it. It lives in the window, above the pages, and fades in.
class NodeTooltipOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kDismissDelayMs = 100;

    struct Tag {
        QString text;
        QString icon;
        QColor color;
        bool operator==(const Tag&) const = default;
    };
    // BPM, key, energy and genre, each only when the track has it (the energy always).
    static QList<Tag> detailTags(const TrackMeta& track, int energyLevel);
    // "m:ss": whole minutes, then the seconds on two digits.
    static QString formatDur(std::chrono::milliseconds duration);

    NodeTooltipOverlay(AppRoot& root, FlowNodeInputs inputs, QWidget* window);

    // Puts the card 12 px above the node's top, centred on it (below the node when the window
    // has no room above).
    void followAnchor(const QWidget* node);
    double opacity() const { return m_opacity; }
    bool pointerOverTooltip() const { return m_pointerOver; }
    const FlowNodeInputs& inputs() const { return m_inputs; }
    // The texts on the card, top to bottom.
    QStringList texts() const;

Q_SIGNALS:
    // The pointer left the card and did not come back within 100 ms.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Layout;
    Layout layout() const;

    AppRoot& m_root;
    FlowNodeInputs m_inputs;
    QVariantAnimation m_fade;
    double m_opacity = 0;
    bool m_pointerOver = false;
};

// One track of the set on the energy canvas: its energy level in a circle coloured by it, its
// place in the set, a short genre, title, artist, tempo and key. It reports taps, double taps,
// drags and its remove button, pulses while selected and shows its tooltip while hovered.
class FlowNodeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 116;
    // The circle's centre, which the canvas puts on the node's position; the glow needs the
    // 4 px above the circle.
    static constexpr QPoint kAnchor{60, 32};
    static constexpr int kTooltipRemoveDelayMs = 150;

    FlowNodeWidget(AppRoot& root, QWidget* parent = nullptr);
    ~FlowNodeWidget() override;

    void setInputs(FlowNodeInputs inputs);
    const FlowNodeInputs& inputs() const { return m_inputs; }
    int index() const { return m_inputs.index; }

    bool isHovered() const { return m_hovered; }
    bool isDragging() const { return m_dragging; }
    double pulseScale() const;
    NodeTooltipOverlay* tooltip() const { return m_tooltip; }
    QRect removeButtonRect() const;
    // The title, artist and tempo line as shown (elided texts included).
    QStringList texts() const;

    void showTooltip();
    void removeTooltip();
    // Whether the card this view painted last was that track's: the canvas gives such a view
    // back to its track, whose picture it then shows again without drawing it.
    bool paintedTrack(const QString& trackId) const;
    // How many times the card was drawn rather than shown from its picture.
    int cardDraws() const { return m_cardDraws; }

Q_SIGNALS:
    void tapped();
    void doubleTapped();
    void dragStarted();
    // The pointer's movement since the last report, in screen pixels.
    void dragUpdated(QPointF delta);
    void dragEnded();
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRectF groupRect() const;
    void setHovered(bool hovered);
    void paintCard(QPainter& p) const;

    // The card as last drawn: while its inputs, the hover and the pixel ratio stay, a paint
    // blits it (a card lays out half a dozen texts; a zoom or scroll shows dozens of cards anew).
    struct PaintedCard {
        FlowNodeInputs inputs;
        bool hovered = false;
        QImage image;
    };

    AppRoot& m_root;
    FlowNodeInputs m_inputs;
    bool m_hovered = false;
    QVariantAnimation m_pulse;
    QPointer<NodeTooltipOverlay> m_tooltip;
    bool m_pressed = false;
    bool m_pressOnRemove = false;
    bool m_dragging = false;
    QPointF m_pressGlobal;
    QPointF m_lastGlobal;
    std::optional<PaintedCard> m_card;
    int m_cardDraws = 0;
};
