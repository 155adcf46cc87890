#include "ui/desktop/widgets/tappable_widget.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

TappableWidget::TappableWidget(QWidget* parent) : QWidget(parent) {}

void TappableWidget::setHoverFade(int ms) { m_fadeMs = ms; }

void TappableWidget::setHovered(bool hovered) {
    m_hovered = hovered;
    const qreal target = hovered ? 1.0 : 0.0;
    if (m_fadeMs <= 0) {
        m_level = target;
    } else {
        if (!m_fade) {
            m_fade = new QVariantAnimation(this);
            connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_level = value.toReal();
                update();
            });
        }
        const qreal from = m_level;
        {
            // Set up quietly from its start: a stopped animation whose values change is evaluated
            // again at the time it stopped, which reported a jump to the old end value when a
            // fade was reversed half-way.
            const QSignalBlocker quiet(m_fade);
            m_fade->stop();
            m_fade->setCurrentTime(0);
            // A fade reversed half-way takes half the time back.
            m_fade->setDuration(std::max(1, int(std::lround(m_fadeMs * std::abs(target - from)))));
            m_fade->setStartValue(from);
            m_fade->setEndValue(target);
        }
        m_fade->start();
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
