#pragma once

#include "ui/desktop/workspace/workspace_layout.h"

#include <QWidget>

class AnimatedValue;

// The sizes of a split's two panes around its 6-pixel divider band.
struct PaneExtents {
    int first = 0;
    int second = 0;
};

constexpr int kDividerThickness = 6;
constexpr int kMinPaneWidth = 100; // side-by-side panes
constexpr int kMinPaneHeight = 80; // stacked panes

// first = ratio × (extent − 6) kept at least the minimum and leaving the second pane its
// minimum. When the split is too small for both minimums the panes share what there is by the
// ratio instead: they never overlap and never get a negative size.
PaneExtents splitPaneExtents(int extent, double ratio, SplitAxis axis);

// The band between the panes of a split: dragging it along the split reports the pointer's
// movement, a double click maximises the pane before it.
class ResizableDivider : public QWidget {
    Q_OBJECT
public:
    // axis: the split's axis (a side-by-side split has an upright divider line).
    ResizableDivider(SplitAxis axis, QWidget* parent = nullptr);

    bool isActive() const { return m_hovered || m_dragging; }
    bool isDragging() const { return m_dragging; }
    AnimatedValue* activeLook() const { return m_look; }

Q_SIGNALS:
    void dragged(double delta);
    void doubleTapped();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setActiveLook();

    SplitAxis m_axis;
    bool m_hovered = false;
    bool m_dragging = false;
    double m_lastPos = 0;
    AnimatedValue* m_look; // 0 idle (1 px, faint) to 1 active (3 px, violet), over 150 ms
};

// Two panes side by side or stacked at a ratio; it holds no layout state of its own and
// reports divider drags and double clicks to whoever drives the ratio.
class SplitView : public QWidget {
    Q_OBJECT
public:
    SplitView(QString splitId, SplitAxis axis, double ratio, QWidget* first, QWidget* second,
              QWidget* parent = nullptr);

    const QString& splitId() const { return m_splitId; }
    SplitAxis axis() const { return m_axis; }
    double ratio() const { return m_ratio; }
    void setRatio(double ratio);
    ResizableDivider* divider() const { return m_divider; }
    QWidget* firstPane() const { return m_first; }
    QWidget* secondPane() const { return m_second; }

Q_SIGNALS:
    void resizeRequested(double delta);
    void doubleTapped();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanes();

    QString m_splitId;
    SplitAxis m_axis;
    double m_ratio;
    QWidget* m_first;
    QWidget* m_second;
    ResizableDivider* m_divider;
};
