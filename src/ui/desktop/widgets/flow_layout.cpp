/*
 * Places child items in left-to-right lines that wrap at the available width. One routine,
 * arrange(), both measures and places: heightForWidth() runs it as a dry run, and setGeometry()
 * runs it again to move the items, so the height promised to the parent matches what is drawn. The
 * flowBoxes() functions follow the same wrapping rule on plain numbers, for painted boxes.
 */
#include "ui/desktop/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int horizontal, int vertical)
    : QLayout(parent), m_horizontal(horizontal), m_vertical(vertical) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items; takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width, 0).marginsRemoved(m), false) + m.top() + m.bottom();
}

// Room for the widest and the tallest visible item, not for a whole row: the layout can always
// wrap down to one item per line, and heightForWidth() then gives the real height.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // The first item of a line never wraps, so one wider than the row cannot leave an empty
        // line above it. QRect::right() is x + width - 1, hence the + 1: in a row of 100, items of
        // 45 and 45 with a gap of 10 end exactly at 100 and share the line.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_vertical;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + m_horizontal;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // Relative to the top of `rect`, so the margins are not counted here; without visible items it
    // is 0.
    return y + lineHeight - rect.y();
}

QList<QRectF> flowBoxes(const QList<double>& widths, double width, double height, double spacing) {
    return flowBoxes(widths, width, height, spacing, spacing);
}

QList<QRectF> flowBoxes(const QList<double>& widths, double width, double height, double spacing, double runSpacing) {
    QList<QRectF> boxes;
    boxes.reserve(widths.size());
    double x = 0;
    double y = 0;
    for (const double w : widths) {
        // Widths 40, 40, 40 in a row of 100 with height 20, spacing 10 and run spacing 5: the
        // second box starts at 50 and ends at 90, the third would end at 140 and goes to (0, 25).
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + runSpacing;
        }
        boxes.append(QRectF(x, y, w, height));
        x += w + spacing;
    }
    return boxes;
}
