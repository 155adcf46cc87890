/*
 * Supplies the painted controls and style helpers the mixing views share: an icon button, an
 * eliding label, a text style set through the palette and a scroll bar style sheet. Both paint
 * methods work from the current members, text and palette, so a changed value needs no more than a
 * repaint.
 */
#include "ui/desktop/mixing/mixing_widgets.h"

#include "ui/desktop/shell/material_icons.h"

#include <QPainter>

MixingIconButton::MixingIconButton(QString icon, QColor color, int iconSize, int boxSize, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_color(color), m_iconSize(iconSize) {
    setFixedSize(boxSize, boxSize);
    setCursor(Qt::PointingHandCursor);
}

void MixingIconButton::setPlate(QColor color, double cornerRadius) {
    m_plate = color;
    m_radius = cornerRadius;
    update();
}

void MixingIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The plate is painted first so the icon lies on top; until setPlate is called the optional is
    // empty and only the icon shows.
    if (m_plate) {
        p.setPen(Qt::NoPen);
        p.setBrush(*m_plate);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    MaterialIcons::paint(p, QRectF(rect()), m_icon, m_color, m_iconSize);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout make the label narrower than its text; together with the zero
    // minimum width below, a long title cannot widen its column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    // The cut is made afresh at each paint, so text() keeps the whole string and a wider label
    // shows more of it again.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
    p.drawText(box, int(alignment()) | Qt::TextSingleLine, shown);
}

void styleMixingText(QLabel* label, const QColor& color, const QFont& font) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFont(font);
}

QString mixingScrollBarStyle() {
    return QStringLiteral(
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,38); border-radius: 3px; "
        "min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}
