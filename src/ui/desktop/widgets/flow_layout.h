#pragma once

#include <QLayout>
#include <QList>
#include <QRectF>

// Lays its items out left to right and wraps them onto the next line, as rows of cards, chips
// and badges need at any width. Hidden items take no room.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing) : FlowLayout(parent, spacing, spacing) {}
    // `horizontal` between items on a line, `vertical` between lines.
    FlowLayout(QWidget* parent, int horizontal, int vertical);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_horizontal;
    int m_vertical;
};

// Boxes of these widths and one height placed the same way in a row `width` wide, for views
// that paint their chips instead of laying out widgets: a box that does not fit starts the next
// line (a box wider than the row gets a line of its own). Relative to the row's top-left corner.
// `runSpacing` is the gap between lines, `spacing` the gap between boxes of a line (and between
// lines when no run spacing is given).
QList<QRectF> flowBoxes(const QList<double>& widths, double width, double height, double spacing);
QList<QRectF> flowBoxes(const QList<double>& widths, double width, double height, double spacing, double runSpacing);
