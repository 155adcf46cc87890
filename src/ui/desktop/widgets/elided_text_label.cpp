/*
 * Paints text on a limited number of lines and ends it with an ellipsis where it does not fit.
 * linesAt() does the breaking for both heightForWidth() and paintEvent(), so the height asked of
 * the layout matches the lines drawn. Changes that affect the breaking also call updateGeometry(),
 * while a new colour just repaints.
 */
#include "ui/desktop/widgets/elided_text_label.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

ElidedTextLabel::ElidedTextLabel(QString text, const QFont& font, QColor color, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(std::move(color)), m_maxLines(std::max(1, maxLines)) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    // Clicks and hovering go to the widget underneath, so a label laid over a clickable row does
    // not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedTextLabel::setText(const QString& text) {
    if (text != m_text) {
        m_text = text;
        updateGeometry();
        update();
    }
}

void ElidedTextLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ElidedTextLabel::setWrapAnywhere(bool anywhere) {
    m_wrapAnywhere = anywhere;
    updateGeometry();
    update();
}

QSize ElidedTextLabel::sizeHint() const {
    // The hint is for the whole text on one unwrapped line; a label of several lines gets its
    // height from heightForWidth().
    return QSize(fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().height());
}

QSize ElidedTextLabel::minimumSizeHint() const {
    // One pixel of width lets a layout squeeze the label, which then elides its text.
    return QSize(1, fontMetrics().height());
}

int ElidedTextLabel::heightForWidth(int width) const {
    // Counts at least one line, so the height never falls to zero; two lines at a spacing of 18
    // give 36.
    return int(std::max<qsizetype>(1, linesAt(width).size())) * fontMetrics().lineSpacing();
}

QStringList ElidedTextLabel::linesAt(int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (m_maxLines == 1 || width <= 0) {
        return {metrics.elidedText(m_text, Qt::ElideRight, std::max(0, width))};
    }
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(m_wrapAnywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line takes the rest of the text, cut where it no longer fits.
            lines.append(metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Trimmed so that the space at a break does not shift the line.
        lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void ElidedTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    const int spacing = fontMetrics().lineSpacing();
    const QStringList lines = linesAt(width());
    // Only a label limited to one line is centred in its height. With a limit of 3, a text that
    // needs one line is still drawn from the top.
    if (lines.size() == 1 && m_maxLines == 1) {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, lines.first());
        return;
    }
    int y = 0;
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}
