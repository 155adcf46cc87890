/*
 * Lays out two panes around a draggable band and reports what the user does with the band. The
 * divider turns pointer movement into pixel deltas, and SplitView passes them on as
 * resizeRequested without touching its own ratio. The panes move only when the owner answers with
 * setRatio or the view is resized; both paths end in layoutPanes, which gets its sizes from
 * splitPaneExtents.
 */
#include "ui/desktop/workspace/split_view.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

PaneExtents splitPaneExtents(int extent, double ratio, SplitAxis axis) {
    const int available = std::max(0, extent - kDividerThickness);
    const int minimum = axis == SplitAxis::horizontal ? kMinPaneWidth : kMinPaneHeight;
    const double wanted = ratio * available;
    int first = 0;
    // The test also keeps the clamp bounds in order. For side-by-side panes, an extent of 606
    // leaves 600, so a ratio of 0.15 wants 90 and gets 100, with 500 for the second pane. An
    // extent of 156 leaves 150, too little for two minimums, so a ratio of 0.6 gives 90 and 60.
    if (available >= 2 * minimum) {
        first = int(std::lround(std::clamp(wanted, double(minimum), double(available - minimum))));
    } else {
        first = int(std::lround(std::clamp(wanted, 0.0, double(available))));
    }
    // The second pane takes the remainder, so rounding leaves no gap or overlap.
    return {first, available - first};
}

namespace {
}

ResizableDivider::ResizableDivider(SplitAxis axis, QWidget* parent) : QWidget(parent), m_axis(axis) {
    setObjectName(QStringLiteral("resizableDivider"));
    setCursor(axis == SplitAxis::horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    setMouseTracking(true);
    m_look = new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0);
}

void ResizableDivider::setActiveLook() {
    // Hovering or dragging alone keeps the band active, so a pointer that leaves it during a drag
    // does not fade it.
    m_look->animateTo(isActive() ? 1.0 : 0.0);
}

void ResizableDivider::enterEvent(QEnterEvent*) {
    m_hovered = true;
    setActiveLook();
}

void ResizableDivider::leaveEvent(QEvent*) {
    m_hovered = false;
    setActiveLook();
}

void ResizableDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = true;
    // Global coordinates are needed because the band itself moves during a drag, which would
    // distort positions measured relative to it.
    m_lastPos = m_axis == SplitAxis::horizontal ? event->globalPosition().x() : event->globalPosition().y();
    setActiveLook();
}

void ResizableDivider::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking also delivers moves with no button held; those are dropped here.
    if (!m_dragging) {
        return;
    }
    const double pos =
        m_axis == SplitAxis::horizontal ? event->globalPosition().x() : event->globalPosition().y();
    const double delta = pos - m_lastPos;
    m_lastPos = pos;
    if (delta != 0) {
        Q_EMIT dragged(delta);
    }
}

void ResizableDivider::mouseReleaseEvent(QMouseEvent*) {
    if (m_dragging) {
        m_dragging = false;
        setActiveLook();
    }
}

// Qt sends the second press of a double click here instead of to mousePressEvent, so it starts no
// drag.
void ResizableDivider::mouseDoubleClickEvent(QMouseEvent*) {
    Q_EMIT doubleTapped();
}

void ResizableDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal active = m_look->real();
    // Halfway through the fade the line is 2 pixels wide and starts 2 pixels into the 6-pixel
    // band. Fully active it is 3 pixels, and the glow's 1.5 on each side fills the band exactly.
    const double w = 1 + 2 * active;
    QRectF line = m_axis == SplitAxis::horizontal ? QRectF((width() - w) / 2, 0, w, height())
                                                  : QRectF(0, (height() - w) / 2, width(), w);
    if (active > 0) {
        // The glow: the line widened in faint violet.
        QColor glow = kViolet;
        glow.setAlphaF(float(0.3 * active));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawRoundedRect(line.adjusted(m_axis == SplitAxis::horizontal ? -1.5 : 0,
                                        m_axis == SplitAxis::horizontal ? 0 : -1.5,
                                        m_axis == SplitAxis::horizontal ? 1.5 : 0,
                                        m_axis == SplitAxis::horizontal ? 0 : 1.5),
                          2, 2);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(blendColors(QColor(255, 255, 255, int(255 * 0.06)), kViolet, active));
    p.drawRoundedRect(line, 2, 2);
}

SplitView::SplitView(QString splitId, SplitAxis axis, double ratio, QWidget* first, QWidget* second,
                     QWidget* parent)
    : QWidget(parent), m_splitId(std::move(splitId)), m_axis(axis), m_ratio(ratio), m_first(first),
      m_second(second) {
    setObjectName(QStringLiteral("splitView"));
    m_first->setParent(this);
    m_second->setParent(this);
    m_divider = new ResizableDivider(axis, this);
    connect(m_divider, &ResizableDivider::dragged, this, &SplitView::resizeRequested);
    connect(m_divider, &ResizableDivider::doubleTapped, this, &SplitView::doubleTapped);
    // Changing a widget's parent hides it, so both panes have to be shown again.
    m_first->show();
    m_second->show();
    layoutPanes();
}

void SplitView::setRatio(double ratio) {
    // The ratio is stored as given; the minimum sizes are applied only during layout, so ratio()
    // can differ from the proportion on screen.
    if (ratio != m_ratio) {
        m_ratio = ratio;
        layoutPanes();
    }
}

void SplitView::resizeEvent(QResizeEvent*) {
    layoutPanes();
}

void SplitView::layoutPanes() {
    const bool horizontal = m_axis == SplitAxis::horizontal;
    const PaneExtents e = splitPaneExtents(horizontal ? width() : height(), m_ratio, m_axis);
    if (horizontal) {
        m_first->setGeometry(0, 0, e.first, height());
        m_divider->setGeometry(e.first, 0, kDividerThickness, height());
        m_second->setGeometry(e.first + kDividerThickness, 0, e.second, height());
    } else {
        m_first->setGeometry(0, 0, width(), e.first);
        m_divider->setGeometry(0, e.first, width(), kDividerThickness);
        m_second->setGeometry(0, e.first + kDividerThickness, width(), e.second);
    }
}
