#include "ui/desktop/widgets/tappable_widget.h"

#include <QMouseEvent>

TappableWidget::TappableWidget(QWidget* parent) : QWidget(parent) {}

void TappableWidget::enterEvent(QEnterEvent*) {
    m_hovered = true;
    hoverChanged();
}

void TappableWidget::leaveEvent(QEvent*) {
    m_hovered = false;
    hoverChanged();
}

void TappableWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}
