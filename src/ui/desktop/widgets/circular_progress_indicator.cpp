/*
 * Turns a 270 degree arc by 6 degrees per timer tick, with the timer running only between the show
 * and hide events.
 */
#include "ui/desktop/widgets/circular_progress_indicator.h"

#include <QPainter>
#include <QTimer>

CircularProgressIndicator::CircularProgressIndicator(QColor color, QWidget* parent)
    : QWidget(parent), m_color(color), m_timer(new QTimer(this)) {
    setFixedSize(sizeHint());
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 4.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the negated start turns
    // the arc clockwise: m_angle 90 starts at -1440.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void CircularProgressIndicator::showEvent(QShowEvent*) { m_timer->start(); }
void CircularProgressIndicator::hideEvent(QHideEvent*) { m_timer->stop(); }
