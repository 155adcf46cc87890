/*
 * Draws the small controls of the collections pages: icon and action buttons, an icon box and
 * chips. The buttons and the box paint themselves from stored colours, the buttons adding their
 * hover state. The chips instead describe themselves as a TintedPill::Look. A choice chip takes
 * its plain and chosen looks from one function and blends them by an animated level, while a rule
 * chip keeps one look coloured by its rule type.
 */
#include "ui/desktop/collections/collection_widgets.h"

#include "models/smart_collection_rule.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QLinearGradient>
#include <QPainter>

CollectionIconButton::CollectionIconButton(QString icon, const QString& tooltip, int iconSize, QColor hoverColor,
                                           QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_size(iconSize), m_hover(hoverColor) {
    setEnterKey(EnterKey::taps); // a button: Enter on it is its own action, in a dialog too
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    // A virtual call made in a constructor resolves to this class at the deepest, so a subclass's
    // own sizeHint() would not be used here.
    setFixedSize(sizeHint());
}

void CollectionIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    MaterialIcons::paint(p, QRectF(rect()), m_icon, isHovered() ? m_hover : white(0.38), m_size);
}

CollectionActionButton::CollectionActionButton(QString icon, QString label, QColor color, bool compact,
                                               QWidget* parent)
    : LabelledButton(std::move(label), {compact ? 12 : 20, 16, 6, pixelFont(12, QFont::DemiBold)}, parent),
      m_icon(std::move(icon)), m_color(color) {
    setFont(metrics().font);
    // Gives 32 px when compact (8 * 2 + 16) and 40 px otherwise; the 16 matches the icon size
    // painted below.
    setFixedHeight((compact ? 8 : 12) * 2 + 16);
    setCursor(Qt::PointingHandCursor);
    setHoverFade(kCollectionHoverFadeMs);
}

void CollectionActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal hover = hoverLevel();
    // The hover level moves the fill from 0.1 to 0.2 and the border from 0.2 to 0.4, so both fade
    // together.
    p.setBrush(withOpacity(m_color, 0.1 + 0.1 * hover));
    p.setPen(QPen(withOpacity(m_color, 0.2 + 0.2 * hover), 1));
    // A 1 px pen is centred on its path; the half pixel inset keeps the stroke inside the widget
    // and on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    MaterialIcons::paint(p, iconBox(), m_icon, m_color, 16);
    if (showsLabel()) {
        p.setFont(metrics().font);
        p.setPen(m_color);
        p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter, label());
    }
}

CollectionIconBox::CollectionIconBox(int side, int iconSize, QWidget* parent)
    : QWidget(parent), m_iconSize(iconSize) {
    setFixedSize(side, side);
}

// With a gradient, fill has no effect: the gradient sets its own opacities.
void CollectionIconBox::setLook(QColor color, QString icon, double fill, bool gradient) {
    m_color = color;
    m_icon = std::move(icon);
    m_fill = fill;
    m_gradient = gradient;
    update();
}

void CollectionIconBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box(rect());
    if (m_gradient) {
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, m_color);
        g.setColorAt(1, withOpacity(m_color, 0.6));
        p.setBrush(g);
    } else {
        p.setBrush(withOpacity(m_color, m_fill));
    }
    p.drawRoundedRect(box, width() / 4.0, width() / 4.0);
    // On the gradient the icon is white, since one in m_color would vanish into the corner painted
    // in that same colour.
    MaterialIcons::paint(p, box, m_icon, m_gradient ? QColor(Qt::white) : m_color, m_iconSize);
}

namespace {

TintedPill::Look choiceLook(const QColor& color, bool chosen) {
    TintedPill::Look look;
    look.color = chosen ? color : QColor(Qt::white);
    look.fill = chosen ? 0.15 : 0.04;
    look.border = chosen ? 0.6 : 0.08;
    look.textOpacity = chosen ? 1.0 : 0.6;
    look.radius = 8;
    look.textPx = 12;
    look.weight = chosen ? QFont::Bold : QFont::Normal;
    look.padding = QMargins(10, 6, 10, 6);
    return look;
}

} // namespace

// The base is built before the members, so choiceLook() reads color before it is moved from. The
// level starts at its end value, so a new chip shows its state without animating.
ChoiceChip::ChoiceChip(const QString& icon, const QString& text, bool chosen, QColor color, QWidget* parent)
    : TintedPill(icon, text, choiceLook(color, chosen), parent), m_color(std::move(color)), m_chosen(chosen),
      m_level(new AnimatedValue(this, kCollectionHoverFadeMs, QEasingCurve::Linear, chosen ? 1.0 : 0.0)) {
    setCursor(Qt::PointingHandCursor);
    setProperty("chosen", chosen);
}

void ChoiceChip::setChosen(bool chosen) {
    if (chosen == m_chosen) {
        return;
    }
    m_chosen = chosen;
    setProperty("chosen", chosen);
    // Swaps the stored look at once; the weight therefore jumps, and only what paintedLook()
    // blends follows the animation.
    setLook(choiceLook(m_color, chosen));
    m_level->animateLevelTo(chosen ? 1.0 : 0.0);
}

// Starts from the stored look to keep its weight, radius and padding, then replaces the colour and
// three opacities. Halfway (t = 0.5) the fill is 0.095, the border 0.34 and the text 0.8.
TintedPill::Look ChoiceChip::paintedLook() const {
    const TintedPill::Look plain = choiceLook(m_color, false);
    const TintedPill::Look full = choiceLook(m_color, true);
    const double t = m_level->real();
    TintedPill::Look look = this->look();
    look.color = blendColors(plain.color, full.color, t);
    look.fill = plain.fill + (full.fill - plain.fill) * t;
    look.border = plain.border + (full.border - plain.border) * t;
    look.textOpacity = plain.textOpacity + (full.textOpacity - plain.textOpacity) * t;
    return look;
}

ChoiceChip* choiceChip(const QString& text, bool chosen, const QColor& color, QWidget* parent,
                       const QString& icon) {
    return new ChoiceChip(icon, text, chosen, color, parent);
}

TintedPill* ruleChip(const CollectionRule& rule, const QString& description, QWidget* parent) {
    TintedPill::Look look;
    // fromRgba() also takes the alpha from the value, which the QColor(QRgb) constructor would
    // ignore.
    look.color = QColor::fromRgba(collectionRuleTypeColor(rule.type));
    look.fill = 0.12;
    look.border = 0.2;
    look.radius = 8;
    look.textPx = 11;
    look.weight = QFont::Medium;
    look.iconPx = 13;
    look.padding = QMargins(10, 5, 10, 5);
    return new TintedPill(collectionRuleTypeIconName(rule.type), description, look, parent);
}
