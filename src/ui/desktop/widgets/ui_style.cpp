#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QLabel>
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

void paintChoiceCardFrame(QPainter& painter, const QRect& rect, qreal selected, const QColor& accent,
                          qreal radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(blendColors(white(0.1), accent, selected), 1 + selected));
    painter.setBrush(blendColors(white(0.04), withOpacity(accent, 0.12), selected));
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), radius, radius);
}

QColor blendColors(const QColor& a, const QColor& b, qreal t) {
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}
