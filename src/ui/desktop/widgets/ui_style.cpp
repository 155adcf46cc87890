#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QLabel>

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
