#include "ui/desktop/widgets/tinted_pill.h"

#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QMetaMethod>
#include <QPainter>

#include <algorithm>

TintedPill::TintedPill(QString icon, QString text, Look look, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_text(std::move(text)), m_look(std::move(look)) {
    setFont(pixelFont(m_look.textPx, m_look.weight));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TintedPill::setText(QString text) {
    m_text = std::move(text);
    updateGeometry();
    update();
}

QSize TintedPill::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    int width = metrics.horizontalAdvance(m_text) + m_look.padding.left() + m_look.padding.right();
    if (!m_icon.isEmpty()) {
        width += m_look.iconPx + (m_text.isEmpty() ? 0 : m_look.iconGap);
    }
    const int height = std::max(metrics.height(), m_icon.isEmpty() ? 0 : m_look.iconPx) + m_look.padding.top() +
                       m_look.padding.bottom();
    return {width, height};
}

void TintedPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(withOpacity(m_look.color, m_look.fill * (isHovered() && isSignalConnected(QMetaMethod::fromSignal(&TappableWidget::tapped)) ? 1.6 : 1.0)));
    p.setPen(m_look.border > 0 ? QPen(withOpacity(m_look.color, m_look.border), 1) : Qt::NoPen);
    p.drawRoundedRect(box, m_look.radius, m_look.radius);
    const QColor ink = withOpacity(m_look.color, m_look.textOpacity * m_look.color.alphaF());
    double x = m_look.padding.left();
    if (!m_icon.isEmpty()) {
        const double top = (height() - m_look.iconPx) / 2.0;
        MaterialIcons::paint(p, QRectF(x, top, m_look.iconPx, m_look.iconPx), m_icon, ink, m_look.iconPx);
        x += m_look.iconPx + m_look.iconGap;
    }
    p.setPen(ink);
    p.drawText(QRectF(x, 0, width() - x - m_look.padding.right() + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
               m_text);
}
