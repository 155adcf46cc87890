#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

#include "domain/sort_config.h"
#include "providers/library_table_column_widths.h"

class AppRoot;
class HoverFades;

// The sort that a click on a column label gives: the same field reverses the direction, another
// field sorts ascending by it.
SortConfig sortAfterClick(const SortConfig& current, SortField field);

// The library table's column header: thirteen labels over the rows' cells, a click on a sortable
// label sorts, and the handle at the right edge of most columns resizes them (through
// the ColumnWidthsHolder, so every row follows at once). Painted as one widget.
class TrackTableHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kHandleWidth = 16;

    struct Cell {
        TrackColumn column;
        QRectF box;
        QString label;
        std::optional<SortField> sortField;
        bool hasHandle = true;
        QRectF handle() const { return QRectF(box.right() - kHandleWidth, 0, kHandleWidth, kHeight); }
    };

    explicit TrackTableHeader(AppRoot& root, QWidget* parent = nullptr);

    // The columns as the rows show them (the header follows the row list's geometry).
    std::function<ShownColumns()> shownColumns;
    // The row list's horizontal scroll position, so header and rows move sideways together.
    void setHorizontalOffset(int offset);

    QList<Cell> cells() const;
    bool isDragging() const { return m_dragColumn.has_value(); }
    bool isHandleHovered(TrackColumn column) const { return m_hoveredHandle == column; }
    // The handles' bars grow and light up (hovered or dragged) and turn violet (dragged) over
    // 100 ms, by column number.
    const HoverFades& handleLitLooks() const { return *m_handleLit; }
    const HoverFades& handleDragLooks() const { return *m_handleDrag; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ShownColumns currentColumns() const;
    std::optional<TrackColumn> handleAt(const QPointF& pos) const;
    int labelAt(const QPointF& pos) const;
    void updateHover(const QPointF& pos);
    void updateHandleLooks();

    AppRoot& m_root;
    HoverFades* m_handleLit;
    HoverFades* m_handleDrag;
    int m_offset = 0;
    std::optional<TrackColumn> m_dragColumn;
    double m_lastDragX = 0;
    std::optional<TrackColumn> m_hoveredHandle;
    int m_hoveredLabel = -1;
    int m_pressedLabel = -1;
};
