/*
 * Measures and paints a rounded pill with a text and an optional icon. The widget and views that
 * paint their own rows share the static pillSize() and paintPill(), so both get the same geometry.
 * The widget passes its own font to both, which keeps the measured size and the drawn text in
 * step. A change of text or look must refresh the layout as well as the painting, because
 * sizeHint() depends on both.
 */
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

void TintedPill::setLook(Look look) {
    m_look = std::move(look);
    setFont(pixelFont(m_look.textPx, m_look.weight));
    updateGeometry();
    update();
}

QSize TintedPill::sizeHint() const {
    const QFont& own = font();
    return pillSize(m_icon, m_text, m_look, &own);
}

// With the default look, an icon and a text 30 px wide, the width is 30 + 8 + 8 + 12 + 4 = 62. The
// gap counts only when there is a text to separate from the icon. The height takes the taller of
// text line and icon, plus the padding.
QSize TintedPill::pillSize(const QString& icon, const QString& text, const Look& look, const QFont* font) {
    const QFontMetrics metrics(font ? *font : pixelFont(look.textPx, look.weight));
    int width = metrics.horizontalAdvance(text) + look.padding.left() + look.padding.right();
    if (!icon.isEmpty()) {
        width += look.iconPx + (text.isEmpty() ? 0 : look.iconGap);
    }
    const int height =
        std::max(metrics.height(), icon.isEmpty() ? 0 : look.iconPx) + look.padding.top() + look.padding.bottom();
    return {width, height};
}

void TintedPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont& own = font();
    // The hover tint appears only when something listens to `tapped`, so a pill that is only shown
    // does not look clickable.
    paintPill(p, QRectF(rect()), m_icon, m_text, paintedLook(),
              isHovered() && isSignalConnected(QMetaMethod::fromSignal(&TappableWidget::tapped)), &own);
}

void TintedPill::paintPill(QPainter& p, const QRectF& area, const QString& icon, const QString& text, const Look& look,
                           bool hovered, const QFont* font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font ? *font : pixelFont(look.textPx, look.weight));
    // Half a pixel in on each side, the 1-px border falls on whole pixels and stays inside the
    // area.
    const QRectF box = area.adjusted(0.5, 0.5, -0.5, -0.5);
    // withOpacity() replaces the colour's alpha, so fill and border ignore the alpha of
    // look.color, while the ink below multiplies by it. Hovering lifts the default fill from 0.12
    // to 0.192.
    p.setBrush(withOpacity(look.color, look.fill * (hovered ? 1.6 : 1.0)));
    p.setPen(look.border > 0 ? QPen(withOpacity(look.color, look.border), 1) : Qt::NoPen);
    p.drawRoundedRect(box, look.radius, look.radius);
    const QColor ink = withOpacity(look.color, look.textOpacity * look.color.alphaF());
    double x = area.left() + look.padding.left();
    if (!icon.isEmpty()) {
        const double top = area.top() + (area.height() - look.iconPx) / 2.0;
        MaterialIcons::paint(p, QRectF(x, top, look.iconPx, look.iconPx), icon, ink, look.iconPx);
        x += look.iconPx + look.iconGap;
    }
    p.setPen(ink);
    p.drawText(QRectF(x, area.top(), area.right() - x - look.padding.right() + 1, area.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
}
