/*
 * Builds the fonts, labels, colour blends and small painted parts that the desktop widgets share.
 * The fonts start from the application font, and the mono font is the pixel font with its family
 * replaced. Selection states are drawn by mixing two colours with blendColors(), so a change under
 * way needs no separate drawing code. The functions keep no state of their own.
 */
#include "ui/desktop/widgets/ui_style.h"

#include "ui/desktop/shell/material_icons.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

QFont pixelFont(int px, QFont::Weight weight, qreal letterSpacing) {
    QFont font = QApplication::font();
    font.setPixelSize(px);
    font.setWeight(weight);
    // Zero or a negative spacing leaves the application font's own spacing in place.
    if (letterSpacing > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    }
    return font;
}

QFont monoFont(int px, QFont::Weight weight) {
    QFont font = pixelFont(px, weight);
    font.setFamily(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family of that name exists.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// The font must have a pixel size: one set in points reports -1, skips the loop and comes back
// unchanged.
QFont fittedFont(QFont font, const QString& text, double width) {
    // The advance does not shrink exactly with the size (hinting, letter spacing): step down
    // until it fits.
    while (font.pixelSize() > 1 && QFontMetricsF(font).horizontalAdvance(text) > width) {
        const double natural = QFontMetricsF(font).horizontalAdvance(text);
        // Scales by the measured overshoot: 20 px with a text 150 wide in 100 gives floor(13.3) =
        // 13, which is then measured again. Taking at least one pixel off each round guarantees
        // progress, and the floor of 1 ends the loop even when the width is zero.
        font.setPixelSize(std::max(1, std::min(font.pixelSize() - 1, int(std::floor(font.pixelSize() * width / natural)))));
    }
    return font;
}

// A null widget gives false, since qobject_cast returns null for it. Only the widget itself is
// tested, not its parents.
bool isTextField(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void restyle(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) {
        widget->setStyleSheet(sheet);
    }
}

void paintChoiceCardFrame(QPainter& painter, const QRect& rect, qreal selected, const QColor& accent,
                          qreal radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The border grows from 1 to 2 px as `selected` goes from 0 to 1. The inset of 1 below is half
    // of the widest pen, so the frame stays inside `rect`. The painter's pen, brush and hint are
    // left changed for the caller.
    painter.setPen(QPen(blendColors(white(0.1), accent, selected), 1 + selected));
    painter.setBrush(blendColors(white(0.04), withOpacity(accent, 0.12), selected));
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), radius, radius);
}

QColor blendColors(const QColor& a, const QColor& b, qreal t) {
    // Each channel is mixed linearly and `t` is not clamped: alpha 0.04 towards 0.12 at t = 0.5
    // gives 0.08.
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent, Qt::ScrollBarPolicy horizontal) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(horizontal);
    area->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,38); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership of `content` here, so the caller must not delete it
    // separately while the area holds it.
    area->setWidget(content);
    // setWidget paints the content's background; here it must let the card show.
    content->setAutoFillBackground(false);
    return area;
}

void paintAccentBadge(QPainter& p, const QRectF& box, qreal radius, const QString& icon, int iconSize) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from corner to corner of the box itself, so it spans the whole badge at
    // any size.
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, kViolet);
    g.setColorAt(1, kIndigo);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, radius, radius);
    MaterialIcons::paint(p, box, icon, Qt::white, iconSize);
    p.restore();
}
