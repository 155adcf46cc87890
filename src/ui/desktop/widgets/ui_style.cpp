#include "ui/desktop/widgets/ui_style.h"

#include "ui/desktop/shell/material_icons.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

QFont pixelFont(int px, QFont::Weight weight, qreal letterSpacing) {
    QFont font = QApplication::font();
    font.setPixelSize(px);
    font.setWeight(weight);
    if (letterSpacing > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    }
    return font;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void paintAccentBadge(QPainter& p, const QRectF& box, qreal radius, const QString& icon, int iconSize) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, kViolet);
    g.setColorAt(1, kIndigo);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, radius, radius);
    MaterialIcons::paint(p, box, icon, Qt::white, iconSize);
    p.restore();
}
