/*
 * Draws the library table's column labels and turns mouse input into sort changes and new column
 * widths. Geometry is rebuilt on demand by cells(), and painting and hit testing both go through
 * it, so what is drawn and what reacts to the pointer stay in step. A left press starts either a
 * handle drag, which sends width steps to ColumnWidthsHolder until release, or a possible label
 * click, which changes the sort only when released over the same label. Both holders are watched,
 * so a change to either repaints the header whoever made it.
 */
#include "ui/desktop/library/track_table_header.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "providers/library_table_state.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QMouseEvent>
#include <QPainter>

namespace {


} // namespace

SortConfig sortAfterClick(const SortConfig& current, SortField field) {
    if (current.field == field) {
        return current.toggleDirection();
    }
    // The old direction is dropped with the old field: from bpm descending, a click on the title
    // label gives name ascending.
    return SortConfig{field, SortDirection::asc};
}

TrackTableHeader::TrackTableHeader(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_handleLit(new HoverFades(this, 100)), m_handleDrag(new HoverFades(this, 100)) {
    setObjectName(QStringLiteral("trackTableHeader"));
    setFixedHeight(kHeight);
    // Without tracking, Qt sends move events only while a button is held, and the hover looks and
    // cursor would not follow the pointer.
    setMouseTracking(true);
    // Qt then skips erasing the background, so paintEvent has to fill the whole rectangle before
    // drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    root.get<TrackTableSortHolder>().watch(this, [this] { update(); });
    root.get<ColumnWidthsHolder>().watch(this, [this] { update(); });
}

void TrackTableHeader::setHorizontalOffset(int offset) {
    if (offset != m_offset) {
        m_offset = offset;
        update();
    }
}

// Uses the row list's geometry once shownColumns is set; until then it fits the stored widths into
// the header's own width less the padding on both sides.
ShownColumns TrackTableHeader::currentColumns() const {
    return shownColumns ? shownColumns()
                        : fitColumns(m_root.get<ColumnWidthsHolder>().get(),
                                     width() - 2 * ColumnWidths::kHorizontalPadding);
}

QList<TrackTableHeader::Cell> TrackTableHeader::cells() const {
    const ShownColumns shown = currentColumns();
    const ColumnWidths& w = shown.widths;
    const double title = shown.title;
    const AppLocalizations& l = AppLocalizations::of(m_root);
    struct Spec {
        TrackColumn column;
        double width;
        QString label;
        std::optional<SortField> sort;
    };
    // The order here is the order on screen and gives the indexes that labelAt returns. KEY and
    // CAM share one sort field, so both light up together and a click on one after the other
    // reverses the direction.
    const Spec specs[kTrackColumnCount] = {
        {TrackColumn::number, w.number, QStringLiteral("#"), SortField::recent},
        {TrackColumn::preview, w.waveformPreview, QStringLiteral("PREVIEW"), std::nullopt},
        {TrackColumn::title, title, l.columnTitle(), SortField::name},
        {TrackColumn::artist, w.artist, l.columnArtist(), SortField::artist},
        {TrackColumn::genre, w.genre, l.columnGenre(), SortField::style},
        {TrackColumn::bpm, w.bpm, QStringLiteral("BPM"), SortField::bpm},
        {TrackColumn::key, w.key, QStringLiteral("KEY"), SortField::key},
        {TrackColumn::camelot, w.camelot, QStringLiteral("CAM"), SortField::key},
        {TrackColumn::energy, w.energy, l.columnEnergy(), SortField::energy},
        {TrackColumn::spectral, w.spectral, l.columnFreq(), std::nullopt},
        {TrackColumn::type, w.type, l.columnType(), SortField::type},
        {TrackColumn::year, w.year, l.columnYear(), SortField::year},
        {TrackColumn::duration, w.duration, l.columnDuration(), SortField::duration},
    };
    QList<Cell> out;
    // Scrolling right by 50 starts the first cell 50 pixels further left, for painting and hit
    // testing alike.
    double x = ColumnWidths::kHorizontalPadding - m_offset;
    for (const Spec& s : specs) {
        out.append(Cell{s.column, QRectF(x, 0, s.width, kHeight), s.label, s.sort,
                        s.column != TrackColumn::duration});
        x += s.width;
    }
    return out;
}

// The grab area is the last 16 pixels inside a cell, so it covers the end of that cell's label.
// Callers ask here before labelAt to let the handle win.
std::optional<TrackColumn> TrackTableHeader::handleAt(const QPointF& pos) const {
    for (const Cell& c : cells()) {
        if (c.hasHandle && c.handle().contains(pos)) {
            return c.column;
        }
    }
    return std::nullopt;
}

// Returns an index into cells(), or -1. Columns without a sort field are passed over, so they
// neither highlight nor take clicks.
int TrackTableHeader::labelAt(const QPointF& pos) const {
    const QList<Cell> all = cells();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].sortField && all[i].box.contains(pos)) {
            return i;
        }
    }
    return -1;
}

void TrackTableHeader::updateHover(const QPointF& pos) {
    const std::optional<TrackColumn> handle = handleAt(pos);
    const int label = handle ? -1 : labelAt(pos);
    if (!m_dragColumn) {
        m_hoveredHandle = handle;
    }
    m_hoveredLabel = label;
    setCursor(m_dragColumn || handle ? Qt::SplitHCursor : label >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateHandleLooks();
    update();
}

// Feeds both fades with the column's enum number, the same key paintEvent reads them by. A dragged
// column stays lit even when the pointer has left its handle.
void TrackTableHeader::updateHandleLooks() {
    const auto number = [](std::optional<TrackColumn> column) {
        return column ? std::optional<int>(int(*column)) : std::nullopt;
    };
    m_handleLit->setHovered(number(m_dragColumn ? m_dragColumn : m_hoveredHandle));
    m_handleDrag->setHovered(number(m_dragColumn));
}

void TrackTableHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF pos = event->position();
    if (const auto handle = handleAt(pos)) {
        m_dragColumn = handle;
        m_hoveredHandle = handle;
        // Start point for the first step; mouseMoveEvent works with differences only.
        m_lastDragX = pos.x();
        updateHandleLooks();
        update();
        return;
    }
    // Only remembered here, so that moving off the label before releasing cancels the click. A
    // press beside the sortable labels stores -1.
    m_pressedLabel = labelAt(pos);
}

void TrackTableHeader::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (m_dragColumn) {
        // Each step counts from the previous event, not from the press: moving from 200 to 206 to
        // 203 gives +6, then -3.
        const double d = pos.x() - m_lastDragX;
        m_lastDragX = pos.x();
        if (d != 0) {
            // The current widths at this step, not those the header was painted with.
            auto& holder = m_root.get<ColumnWidthsHolder>();
            holder.set(dragShownColumnHandle(holder.get(), currentColumns().widths, *m_dragColumn, d));
        }
        return;
    }
    updateHover(pos);
}

void TrackTableHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragColumn) {
        // The drag has to end before updateHover runs, which otherwise would leave the hovered
        // handle alone and keep the resize cursor. Returning afterwards keeps a resize from also
        // sorting.
        m_dragColumn.reset();
        m_hoveredHandle.reset();
        updateHover(event->position());
        return;
    }
    const int label = labelAt(event->position());
    if (event->button() == Qt::LeftButton && label >= 0 && label == m_pressedLabel) {
        auto& sort = m_root.get<TrackTableSortHolder>();
        // The field is present because labelAt returns only cells that have one. Setting the
        // holder triggers the repaint through the watch.
        sort.set(sortAfterClick(sort.get(), *cells()[label].sortField));
    }
    m_pressedLabel = -1;
}

// A drag in progress keeps its handle lit; otherwise no highlight is left behind once the pointer
// is gone.
void TrackTableHeader::leaveEvent(QEvent*) {
    if (!m_dragColumn) {
        m_hoveredHandle.reset();
    }
    m_hoveredLabel = -1;
    updateHandleLooks();
    update();
}

void TrackTableHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor::fromRgba(0xFF0C0C0C));
    p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), white(0.1));
    const SortConfig sort = m_root.get<TrackTableSortHolder>().get();
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    const QList<Cell> all = cells();
    for (int i = 0; i < all.size(); ++i) {
        const Cell& c = all[i];
        // The handle's bar is a pixel wide at the very edge: labels may run under its hit area.
        const QRectF labelBox = c.box.adjusted(4, 0, 0, 0);
        p.setFont(font);
        if (!c.sortField) {
            p.setPen(QColor::fromRgba(0xFF777777));
            p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(c.label, Qt::ElideRight, int(labelBox.width())));
        } else {
            const bool active = sort.field == *c.sortField;
            p.setPen(active ? kDeepViolet : white(m_hoveredLabel == i ? 0.54 : 0.24));
            // Room for the sort arrow: a 2 pixel gap plus the 10 pixel icon. In a label box 60
            // wide the active label is elided at 48, and in one narrower than 12 the limit stops
            // at 0.
            const double arrow = active ? 12 : 0;
            const QString text =
                p.fontMetrics().elidedText(c.label, Qt::ElideRight, int(std::max(0.0, labelBox.width() - arrow)));
            p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter, text);
            if (active) {
                const double x = labelBox.left() + p.fontMetrics().horizontalAdvance(text) + 2;
                MaterialIcons::paint(p, QRectF(x, height() / 2.0 - 5, 10, 10),
                                     sort.direction == SortDirection::asc ? QStringLiteral("arrow_upward")
                                                                          : QStringLiteral("arrow_downward"),
                                     white(0.6), 10);
            }
        }
        if (c.hasHandle) {
            const qreal lit = m_handleLit->level(int(c.column));
            const qreal dragging = m_handleDrag->level(int(c.column));
            const QRectF h = c.handle();
            // The bar grows around the handle's centre with the fade: 1 by 14 at rest, 2 by 17
            // halfway, 3 by 20 fully lit. The drag fade only blends its colour.
            const double bw = 1 + 2 * lit;
            const double bh = 14 + 6 * lit;
            p.setPen(Qt::NoPen);
            p.setBrush(blendColors(white(0.1 + 0.14 * lit), QColor::fromRgba(0xFF8B5CF6), dragging));
            p.drawRoundedRect(QRectF(h.center().x() - bw / 2, h.center().y() - bh / 2, bw, bh), 1, 1);
        }
    }
}
