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

namespace {

// Whether the widget lies on an open modal dialog (the layer marks itself while open).
bool onOpenDialog(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property("modalOverlay").toBool()) {
            return true;
        }
    }
    return false;
}

} // namespace

void TappableWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((key == Qt::Key_Space || enter) && plain && (focusPolicy() & Qt::TabFocus)) {
        if (enter && m_enter == EnterKey::tapsOutsideDialogs && onOpenDialog(this)) {
            event->ignore(); // the dialog's own Enter: its default button
            return;
        }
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
