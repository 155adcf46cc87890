/*
 * Draws a track with two handles and lets the mouse and the keys choose a lower and an upper
 * value. Input picks the active handle and goes through moveHandle() to setValues(), the one place
 * that changes the values after construction, repaints and emits valuesChanged(). xOf() and
 * valueAt() convert between values and pixels, and painting and hit testing share them.
 */
#include "ui/desktop/widgets/range_slider.h"

#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRangeSliderInset = 12;   // room for a handle at either end
constexpr double kRangeSliderTrackY = 34;  // the track's centre line
constexpr double kRangeSliderHandle = 8;   // handle radius
} // namespace

RangeSlider::RangeSlider(int minimum, int maximum, int step, QColor color, QWidget* parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(std::max(minimum, maximum)), m_step(std::max(1, step)),
      m_color(color), m_lower(minimum), m_upper(maximum) {
    setFocusPolicy(Qt::StrongFocus);
    // The active handle's halo shows the focus.
    setProperty(FocusRing::kOwnFocusMark, true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
}

// Rounds to the nearest step counted from the minimum, with the maximum reachable even when it is
// off that grid. From 0 to 10 in steps of 4, 5 gives 4, while 10 rounds to three steps, 12, and is
// cut back to 10. The step is at least 1, so the division holds.
int RangeSlider::snap(int value) const {
    const int clamped = std::clamp(value, m_minimum, m_maximum);
    const int steps = int(std::lround(double(clamped - m_minimum) / m_step));
    return std::min(m_maximum, m_minimum + steps * m_step);
}

void RangeSlider::setValues(int lower, int upper) {
    int a = snap(lower);
    int b = snap(upper);
    if (a > b) {
        std::swap(a, b);
    }
    // Compared after snapping, so a drag within one step emits nothing, and a receiver that sets
    // the same values back does not start a loop.
    if (a == m_lower && b == m_upper) {
        return;
    }
    m_lower = a;
    m_upper = b;
    update();
    Q_EMIT valuesChanged(m_lower, m_upper);
}

// With a width of 224, 200 pixels are usable, so 25 in a range of 0 to 100 lies at 12 + 200 * 25 /
// 100 = 62. The span is at least 1, so equal limits do not divide by zero.
double RangeSlider::xOf(int value) const {
    const double span = std::max(1, m_maximum - m_minimum);
    return kRangeSliderInset + (width() - 2 * kRangeSliderInset) * (value - m_minimum) / span;
}

// The inverse of xOf(), snapped: 62 in that example gives a fraction of 0.25 and so 25. Positions
// beyond the track give the limits.
int RangeSlider::valueAt(double x) const {
    const double usable = std::max(1.0, width() - 2 * kRangeSliderInset);
    const double fraction = std::clamp((x - kRangeSliderInset) / usable, 0.0, 1.0);
    return snap(m_minimum + int(std::lround(fraction * (m_maximum - m_minimum))));
}

QPointF RangeSlider::handleCentre(int handle) const {
    return QPointF(xOf(handle == 0 ? m_lower : m_upper), kRangeSliderTrackY);
}

// A handle stops at the other one instead of passing it, so setValues() has nothing to swap and
// the active handle stays the one being dragged.
void RangeSlider::moveHandle(int handle, int value) {
    if (handle == 0) {
        setValues(std::min(value, m_upper), m_upper);
    } else {
        setValues(m_lower, std::max(value, m_lower));
    }
}

void RangeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double left = xOf(m_minimum);
    const double right = xOf(m_maximum);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(m_color, 0.24));
    p.drawRoundedRect(QRectF(left, kRangeSliderTrackY - 2, right - left, 4), 2, 2);
    const double a = xOf(m_lower);
    const double b = xOf(m_upper);
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(a, kRangeSliderTrackY - 2, b - a, 4), 2, 2);
    p.setFont(pixelFont(11, QFont::Bold));
    // The upper handle is painted second and lies on top where the two meet.
    for (int handle = 0; handle < 2; ++handle) {
        const QPointF c = handleCentre(handle);
        if (hasFocus() && handle == m_active) {
            p.setBrush(withOpacity(m_color, 0.25));
            p.drawEllipse(c, kRangeSliderHandle + 5, kRangeSliderHandle + 5);
        }
        p.setBrush(m_color);
        p.drawEllipse(c, kRangeSliderHandle, kRangeSliderHandle);
        p.setPen(m_color);
        const QString text = m_label(handle == 0 ? m_lower : m_upper);
        p.drawText(QRectF(c.x() - 40, 0, 80, 18), Qt::AlignCenter, text);
        // The next handle's circles are filled without an outline, as is the halo.
        p.setPen(Qt::NoPen);
    }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x();
    const double toLower = std::abs(x - xOf(m_lower));
    const double toUpper = std::abs(x - xOf(m_upper));
    // Handles that meet: the side of the click decides, so both can be moved apart again.
    if (toLower == toUpper) {
        // A click exactly midway between separate handles lands here too, and takes the upper one.
        m_active = x < xOf(m_lower) ? 0 : 1;
    } else {
        m_active = toLower < toUpper ? 0 : 1;
    }
    m_dragging = true;
    moveHandle(m_active, valueAt(x));
    // Needed even when the value stays the same: setValues() then returns without repainting, but
    // the active handle may have changed.
    update();
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        moveHandle(m_active, valueAt(event->position().x()));
    }
}

void RangeSlider::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

void RangeSlider::keyPressEvent(QKeyEvent* event) {
    // The targets below may overshoot, as moveHandle() and snap() limit them: with a minimum of 0,
    // a step of 5 and the lower handle at 20, Page Down asks for -30 and gets 0.
    const int current = m_active == 0 ? m_lower : m_upper;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        moveHandle(m_active, current - m_step);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        moveHandle(m_active, current + m_step);
        break;
    case Qt::Key_PageDown:
        moveHandle(m_active, current - 10 * m_step);
        break;
    case Qt::Key_PageUp:
        moveHandle(m_active, current + 10 * m_step);
        break;
    case Qt::Key_Home:
        moveHandle(m_active, m_minimum);
        break;
    case Qt::Key_End:
        moveHandle(m_active, m_maximum);
        break;
    default:
        // Keys the slider does not use go on to the base class, without the accept() below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Returning true tells Qt the Tab was used, so the focus stays here. From the upper handle
// forwards, or the lower one backwards, the base class moves it on.
bool RangeSlider::focusNextPrevChild(bool next) {
    // Tab moves between the two handles before leaving the slider.
    if (next && m_active == 0) {
        m_active = 1;
        update();
        return true;
    }
    if (!next && m_active == 1) {
        m_active = 0;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}
