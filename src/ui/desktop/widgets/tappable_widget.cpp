#include "ui/desktop/widgets/tappable_widget.h"

#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/hover_watch.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>

TappableWidget::TappableWidget(QWidget* parent) : QWidget(parent) {}

void TappableWidget::setHoverFade(int ms, QEasingCurve curve) {
    m_fadeMs = ms;
    m_fadeCurve = curve;
}

qreal TappableWidget::hoverLevel() const {
    return m_fade ? m_fade->real() : (m_hovered ? 1.0 : 0.0);
}

void TappableWidget::setHovered(bool hovered) {
    if (m_fadeMs > 0 && !m_fade) {
        m_fade = new AnimatedValue(this, m_fadeMs, m_fadeCurve, hoverLevel());
    }
    m_hovered = hovered;
    HoverWatch::follow(this, hovered, [this] { setHovered(false); });
    if (m_fade) {
        m_fade->animateLevelTo(hovered ? 1.0 : 0.0);
    }
    hoverChanged();
}

void TappableWidget::enterEvent(QEnterEvent*) { setHovered(true); }

void TappableWidget::leaveEvent(QEvent*) { setHovered(false); }

void TappableWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}

void TappableWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && (focusPolicy() & Qt::TabFocus)) {
        if (!event->isAutoRepeat()) {
            Q_EMIT tapped();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void TappableWidget::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TappableWidget::tapped) && focusPolicy() == Qt::NoFocus) {
        setFocusPolicy(Qt::TabFocus);
    }
    QWidget::connectNotify(signal);
}
