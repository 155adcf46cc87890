/*
 * Paints a single icon glyph through MaterialIcons in a fixed square that lets the mouse through;
 * a new name or colour triggers a repaint only when it differs from the current one.
 */
#include "ui/desktop/shell/icon_widget.h"

#include "ui/desktop/shell/material_icons.h"

#include <QPainter>

IconWidget::IconWidget(QString name, QColor color, int pixelSize, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_color(color), m_pixelSize(pixelSize) {
    setFixedSize(pixelSize, pixelSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconWidget::setIcon(const QString& name) {
    if (name != m_name) {
        m_name = name;
        update();
    }
}

void IconWidget::setColor(const QColor& color) {
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void IconWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    MaterialIcons::paint(p, QRectF(rect()), m_name, m_color, m_pixelSize);
}

// Alpha is written as a fraction with three decimals: QColor(255, 255, 255, 10) gives
// "rgba(255,255,255,0.039)".
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}
