/*
 * Paints the waveform editor's small controls and gives them press-and-hold repetition.
 * EditorControl draws itself from one EditorControlLook and reports left-button presses and
 * releases as signals. HoldRepeater listens to them: a press arms it and starts a one-shot timer,
 * which on expiry starts the repeating one, and the release picks between a single run and the end
 * callback. The attached controls share one set of timers and flags, so only one hold runs at a
 * time.
 */
#include "ui/desktop/waveform/editor_controls.h"

#include "domain/waveform_editor_math.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

namespace {

QFont controlFont(const EditorControlLook& look) {
    return look.monospace ? monoFont(look.fontPx, look.weight) : pixelFont(look.fontPx, look.weight);
}

constexpr double kControlPadding = 6;
constexpr double kControlGap = 4;

} // namespace

EditorControl::EditorControl(QWidget* parent) : TappableWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void EditorControl::setLook(const EditorControlLook& look) {
    // Looks are compared by value, so setting the same one again costs no repaint.
    if (look == m_look) {
        return;
    }
    const bool resized = look.text != m_look.text || look.icon != m_look.icon || look.fontPx != m_look.fontPx;
    m_look = look;
    if (resized) {
        updateGeometry();
    }
    update();
}

// A 13 px icon with text 30 px wide gives 6 + 13 + 4 + 30 + 6 = 59; the text alone gives 42. The
// height is 22 whatever the content.
QSize EditorControl::sizeHint() const {
    double width = 2 * kControlPadding;
    if (!m_look.icon.isEmpty()) {
        width += m_look.iconPx;
    }
    if (!m_look.text.isEmpty()) {
        width += QFontMetricsF(controlFont(m_look)).horizontalAdvance(m_look.text) +
                 (m_look.icon.isEmpty() ? 0 : kControlGap);
    }
    if (m_look.text.isEmpty()) {
        width = m_look.iconPx + 6; // a bare icon button: 3 px of padding around the icon
    }
    return QSize(int(std::ceil(width)), 22);
}

void EditorControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor background = m_look.background;
    // Only a fully transparent background gets the hover tint; a colour set by the look stays as
    // it is.
    if (isHovered() && isEnabled() && background.alpha() == 0) {
        background = white(0.04);
    }
    p.setBrush(background);
    p.setPen(m_look.border.alpha() > 0 ? QPen(m_look.border, m_look.borderWidth) : QPen(Qt::NoPen));
    p.drawRoundedRect(box, m_look.radius, m_look.radius);

    const QFont font = controlFont(m_look);
    const double textWidth = m_look.text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(m_look.text);
    const double iconWidth = m_look.icon.isEmpty() ? 0 : m_look.iconPx;
    const double contentWidth = iconWidth + textWidth + (iconWidth > 0 && textWidth > 0 ? kControlGap : 0);
    // At the hinted width of 59 the content of 47 starts at x = 6, the padding. In a control of
    // fixed size it is centred.
    double x = (width() - contentWidth) / 2;
    if (iconWidth > 0) {
        MaterialIcons::paint(p, QRectF(x, (height() - iconWidth) / 2, iconWidth, iconWidth), m_look.icon,
                             m_look.foreground, m_look.iconPx);
        x += iconWidth + kControlGap;
    }
    if (textWidth > 0) {
        p.setFont(font);
        p.setPen(m_look.foreground);
        p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_look.text);
    }
}

void EditorControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Set before the signal, so that a slot reading inputTime() gets this event's time.
        m_inputTime = event->timestamp();
        Q_EMIT pressed();
    }
}

void EditorControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_inputTime = event->timestamp();
        // Qt sends the release to the control that took the press even if the pointer has left it,
        // so sliding off still ends a hold.
        Q_EMIT released();
    }
    TappableWidget::mouseReleaseEvent(event);
}

HoldRepeater::HoldRepeater(QObject* parent) : QObject(parent) {
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    m_tick.setInterval(kTick);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        // Ticks count from the run at the threshold. If the first tick to fire is 6, the second
        // run follows 240 ms later.
        m_ticks = 0;
        if (m_action) {
            m_action();
        }
        m_tick.start();
    });
    connect(&m_tick, &QTimer::timeout, this, [this] {
        ++m_ticks;
        if (waveform_editor::holdRepeatFires(m_ticks) && m_action) {
            m_action();
        }
    });
}

// Call it once per control: a second call adds connections and does not replace the first ones.
void HoldRepeater::attach(EditorControl* control, std::function<void()> action,
                          std::function<void()> onLongPressEnd) {
    connect(control, &EditorControl::pressed, this, [this, action, onLongPressEnd] {
        // Ends a hold of another control without running its end callback.
        cancel();
        m_action = action;
        m_onEnd = onLongPressEnd;
        m_longPressed = false;
        m_armed = true;
        m_longPress.start();
    });
    connect(control, &EditorControl::released, this, [this, action] {
        if (!m_armed) {
            return; // the hold was cancelled while pressed (track change, controls hidden)
        }
        const bool wasLong = m_longPressed;
        // Copied because cancel() clears the members, and it has to run before the callback so
        // that the timers are stopped by then.
        const std::function<void()> onEnd = m_onEnd;
        cancel();
        if (wasLong) {
            if (onEnd) {
                onEnd();
            }
        } else {
            action();
        }
    });
}

// Disarming makes the release that still follows do nothing, neither the action nor the end
// callback. Calling it with no hold running changes nothing.
void HoldRepeater::cancel() {
    m_longPress.stop();
    m_tick.stop();
    m_longPressed = false;
    m_armed = false;
    m_ticks = 0;
    m_action = nullptr;
    m_onEnd = nullptr;
}
