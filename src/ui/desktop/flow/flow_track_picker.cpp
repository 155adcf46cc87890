/*
 * Shows the analysed library in a dialog where tracks are ticked and then appended to the flow
 * designer's set. The picker holds the query state (scope, search text, sort key and direction)
 * and the selection, and any query change goes through rebuildView, which derives a fresh view
 * from the prepared index and then refreshes the list, the column header and the counts. The list
 * and the header keep no rows of their own: they read the picker through a reference while
 * painting and report clicks and keys back to it. View rows are positions in the index, so a new
 * index must be followed at once by a new view. Ticks are kept by track id and so outlive
 * searches, sorts and scope changes.
 */
#include "ui/desktop/flow/flow_track_picker.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/track_overrides_provider.h"
#include "providers/flow_picker_index_cache.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/preview_player.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace {

// This QColor constructor ignores the alpha byte, so these colours are opaque; translucent uses go
// through withOpacity.
const QColor kPickerSurface{0xFF12121Fu};
const QColor kPickerFavRed{0xFFFF5252u};
const QColor kPickerInSetGreen{0xFF00E676u};
const QColor kPickerBpmCyan{0xFF22D3EEu};
const QColor kPickerAddDisabled{0xFF1A1A2Eu};

// The DJ level's colour: red above 7, orange at 6 and 7, amber at 4 and 5, else green.
QColor pickerLevelColor(int level) {
    if (level > 7) {
        return QColor::fromRgba(0xFFFF5252u);
    }
    if (level >= 6) {
        return QColor::fromRgba(0xFFFFAB40u);
    }
    if (level >= 4) {
        return QColor::fromRgba(0xFFFFD740u);
    }
    return QColor::fromRgba(0xFF00E676u);
}

// Where a row's parts and the column labels go, for a width.
struct PickerColumns {
    QRectF check, circle, title, bpm, key, genre, energy, preview;
};

// Fixed-width columns are laid out from the right edge inwards with gaps of 8, and the title takes
// what is left. For a width of 686 the preview starts at 646, energy at 588, genre at 500, key at
// 450 and bpm at 392, which leaves the title 76 to 384. Header, rows and hit tests share this
// function, so a change here moves them together.
PickerColumns pickerColumns(double width, double top, double height) {
    PickerColumns c;
    c.check = QRectF(12, top + (height - 18) / 2, 18, 18);
    c.circle = QRectF(40, top + (height - 26) / 2, 26, 26);
    double right = width - 12;
    c.preview = QRectF(right - 28, top + (height - 28) / 2, 28, 28);
    right -= 28 + 8;
    c.energy = QRectF(right - 50, top, 50, height);
    right -= 50 + 8;
    c.genre = QRectF(right - 80, top, 80, height);
    right -= 80 + 8;
    c.key = QRectF(right - 42, top, 42, height);
    right -= 42 + 8;
    c.bpm = QRectF(right - 50, top, 50, height);
    right -= 50 + 8;
    // In a very narrow widget the space left can be negative; the title rectangle still gets a
    // width of 1.
    c.title = QRectF(76, top, std::max(1.0, right - 76), height);
    return c;
}

// The column labels; a tap on one sorts by it.
class PickerColumnHeader : public QWidget {
public:
    PickerColumnHeader(FlowTrackPicker& picker, QWidget* parent) : QWidget(parent), m_picker(picker) {
        setObjectName(QStringLiteral("pickerColumns"));
        setFixedHeight(28);
        setCursor(Qt::PointingHandCursor);
    }

    // Painting and hit testing both walk this table, so a label that is drawn is also one that can
    // be tapped.
    static constexpr std::array<std::pair<PickerSortKey, const char*>, 5> kLabels{
        std::pair{PickerSortKey::title, "TITLE"}, std::pair{PickerSortKey::bpm, "BPM"},
        std::pair{PickerSortKey::key, "KEY"}, std::pair{PickerSortKey::genre, "GENRE"},
        std::pair{PickerSortKey::energy, "ENERGY"}};

    // The header's own height is passed in, so the rectangle covers the full strip and a tap
    // beside the text still hits the column.
    QRectF labelRect(PickerSortKey key) const {
        const PickerColumns c = pickerColumns(width(), 0, height());
        switch (key) {
        case PickerSortKey::bpm:
            return c.bpm;
        case PickerSortKey::key:
            return c.key;
        case PickerSortKey::genre:
            return c.genre;
        case PickerSortKey::energy:
            return c.energy;
        case PickerSortKey::title:
            break;
        }
        return c.title;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRect(0, height() - 1, width(), 1), white(0.05));
        const QFont font = pixelFont(10, QFont::Bold, 0.5);
        for (const auto& [key, text] : kLabels) {
            const bool active = m_picker.sortKey() == key;
            const QRectF r = labelRect(key);
            const QString label = QString::fromLatin1(text);
            p.setFont(font);
            p.setPen(active ? kViolet : white(0.35));
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, label);
            if (active) {
                // The arrow follows the measured text rather than the column's edge, so it sits 2
                // px behind the label whatever the label's length.
                const double x = r.left() + QFontMetricsF(font).horizontalAdvance(label) + 2;
                MaterialIcons::paint(p, QRectF(x, (height() - 12) / 2.0, 12, 12),
                                     m_picker.ascending() ? QStringLiteral("arrow_upward")
                                                          : QStringLiteral("arrow_downward"),
                                     kViolet, 12);
            }
        }
    }
    // A release in a gap between columns, or above the tick boxes and preview buttons, matches no
    // label and changes nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        for (const auto& [key, text] : kLabels) {
            if (labelRect(key).contains(event->position())) {
                m_picker.tapSortKey(key);
                return;
            }
        }
    }

private:
    FlowTrackPicker& m_picker;
};

// One entry of the folder sidebar.
class PickerScopeEntry : public TappableWidget {
public:
    // Whether the entry is the current scope is fixed at construction, so the sidebar builds new
    // entries when the scope changes instead of updating these.
    PickerScopeEntry(QString text, QColor color, int depth, bool current, QWidget* parent)
        : TappableWidget(parent), m_text(std::move(text)), m_color(color), m_depth(depth), m_current(current) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(30);
    }
    const QString& text() const { return m_text; }
    bool isCurrent() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_current || isHovered()) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_current ? withOpacity(m_color, 0.12) : white(0.04));
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
        }
        // Each level indents by 12 px: at depth 2 the icon starts at 34 and the text at 54.
        const double left = 10 + 12 * m_depth;
        MaterialIcons::paint(p, QRectF(left, (height() - 14) / 2.0, 14, 14), QStringLiteral("folder"), m_color, 14);
        const QFont font = pixelFont(12, m_current ? QFont::Bold : QFont::Normal);
        p.setFont(font);
        p.setPen(m_current ? QColor(Qt::white) : white(0.7));
        // The room shrinks with the depth, so long names in deep folders are elided before the
        // right edge instead of running under it.
        const double room = width() - left - 20 - 8;
        p.drawText(QRectF(left + 20, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, room));
    }

private:
    QString m_text;
    QColor m_color;
    int m_depth;
    bool m_current;
};

} // namespace

// ---- FlowPickerList ----

FlowPickerList::FlowPickerList(FlowTrackPicker& picker, QWidget* parent)
    : QAbstractScrollArea(parent), m_picker(picker) {
    setObjectName(QStringLiteral("pickerList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    verticalScrollBar()->setStyleSheet(mixingScrollBarStyle());
    // A click ticks a row without taking the focus from the search; Tab or Down reach the list.
    setFocusPolicy(Qt::TabFocus);
    // The focus mark is painted by the list itself, around the current row and not around the
    // whole widget.
    setProperty(FocusRing::kOwnFocusMark, true);
}

// Returns false and leaves the focus where it is when there is no row to stand on. The row is set
// before the focus moves, so the list begins at the top even if an earlier visit ended further
// down.
bool FlowPickerList::enterAtFirst() {
    if (m_picker.view().shown.isEmpty()) {
        return false;
    }
    setCurrent(0);
    setFocus(Qt::OtherFocusReason);
    return true;
}

// Takes -1 for no current row. The upper bound is not checked here, so callers pass a row of the
// present view.
void FlowPickerList::setCurrent(int row) {
    m_current = row;
    if (row >= 0) {
        // Scrolled just enough to show the row whole.
        QScrollBar* bar = verticalScrollBar();
        const int top = row * kRowHeight;
        if (top < bar->value()) {
            bar->setValue(top);
        } else if (top + kRowHeight > bar->value() + viewport()->height()) {
            bar->setValue(top + kRowHeight - viewport()->height());
        }
    }
    viewport()->update();
}

// Tab can bring the focus here before a row was ever current; the first one is taken so that the
// keys have a starting point.
void FlowPickerList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (m_current < 0 && !m_picker.view().shown.isEmpty()) {
        setCurrent(0);
    }
    viewport()->update();
}

// The ring is drawn only while the list has the focus, so losing it needs a repaint.
void FlowPickerList::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// Moves the current row by keyboard. An empty list and keys with modifiers fall through to the
// base class; the keypad flag is masked out because keypad arrows carry it without any modifier
// being held.
void FlowPickerList::keyPressEvent(QKeyEvent* event) {
    const int rows = int(m_picker.view().shown.size());
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (rows == 0 || !plain) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // At least one row, so the page keys still move in a viewport lower than a row.
    const int page = std::max(1, viewport()->height() / kRowHeight);
    // Gives the arithmetic below a valid row even when none is current; Up, Down and Space look at
    // m_current itself where that difference matters.
    const int at = std::clamp(m_current, 0, rows - 1);
    switch (event->key()) {
    case Qt::Key_Up:
        // From the first row, or with none current, Up leaves the list; the picker answers the
        // signal by focusing the search.
        if (m_current <= 0) {
            Q_EMIT leftAbove();
            return;
        }
        setCurrent(at - 1);
        return;
    case Qt::Key_Down:
        // Without a current row Down lands on the first one instead of skipping to the second. On
        // the last of 3 rows, min(2, 3) keeps it at 2.
        setCurrent(std::min(rows - 1, m_current < 0 ? 0 : at + 1));
        return;
    case Qt::Key_PageUp:
        setCurrent(std::max(0, at - page));
        return;
    case Qt::Key_PageDown:
        setCurrent(std::min(rows - 1, at + page));
        return;
    case Qt::Key_Home:
        setCurrent(0);
        return;
    case Qt::Key_End:
        setCurrent(rows - 1);
        return;
    // Auto-repeat is left out because holding the key would keep flipping the tick.
    case Qt::Key_Space:
        // A row's tick, as a click on it; tracks of the set are listed, not picked.
        if (!event->isAutoRepeat() && m_current >= 0) {
            m_picker.toggleRow(at);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Not a tick: the dialog's Enter, which adds what is ticked.
        event->ignore();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

// Fits the scroll range and the current row to the view. It has to run after the row count or the
// viewport height changes: the picker calls it once the new view is in place, and a resize calls
// it too. With no rows left the current row becomes -1, which stands for none.
void FlowPickerList::refresh() {
    const int rows = int(m_picker.view().shown.size());
    if (m_current >= rows) {
        m_current = rows - 1; // fewer rows: the keyboard stays on the last one
    }
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(kRowHeight);
    // The bar counts pixels, not rows, which is why positions elsewhere are row times kRowHeight
    // minus its value. Narrowing the range also pulls the bar's value back inside it.
    verticalScrollBar()->setRange(0, std::max(0, rows * kRowHeight - viewport()->height()));
    viewport()->update();
}

void FlowPickerList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

// In viewport coordinates, so a row scrolled off the top has a negative top. The row number is not
// checked.
QRect FlowPickerList::rowRect(int row) const {
    return QRect(0, row * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

// Built from the same columns that paintRow uses, so the clickable area stays on the button that
// is drawn.
QRect FlowPickerList::previewRect(int row) const {
    const QRect r = rowRect(row);
    return pickerColumns(r.width(), r.top(), r.height()).preview.toAlignedRect();
}

// The order of the tests matters: rows of the set are dropped first, as they show a label where
// the button would be, then the preview button is tried, and what remains of the row toggles the
// tick.
void FlowPickerList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Converted from the viewport to the scrolled content, so the division below gives a row of
    // the view.
    const int y = int(event->position().y()) + verticalScrollBar()->value();
    const int row = y / kRowHeight;
    // Integer division rounds towards zero, so a release just above the content would come out as
    // row 0; y is therefore tested as well.
    if (y < 0 || row >= m_picker.view().shown.size()) {
        return;
    }
    if (m_picker.view().shownInSet.at(row)) {
        return; // tracks of the set are listed, not picked
    }
    if (previewRect(row).contains(event->position().toPoint())) {
        // The preview is a coroutine, started here without waiting, so the click returns while the
        // player is still working.
        fireAndForget(m_picker.togglePreview(row), "[Flow] picker preview");
        return;
    }
    m_picker.toggleRow(row);
}

// Draws one of three states: outlines while the first index is prepared, a message when no row is
// shown, or the rows. The outlines must be tested first, because without an index the view is
// empty too and the list would claim that nothing was found.
void FlowPickerList::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const PickerView& view = m_picker.view();
    if (m_picker.isPreparing() && !m_picker.libraryIsEmpty()) {
        // The library's first index is on its way: the rows' outline, at once.
        p.setPen(Qt::NoPen);
        // The count of rows is not known yet, so outlines fill the viewport. They use the real
        // columns, so the content appears in the same places later.
        for (int row = 0; row * kRowHeight < viewport()->height(); ++row) {
            const PickerColumns c = pickerColumns(viewport()->width(), row * kRowHeight, kRowHeight);
            p.setBrush(white(0.04));
            p.drawEllipse(c.circle.adjusted(0.75, 0.75, -0.75, -0.75));
            p.drawRoundedRect(QRectF(c.title.left(), c.title.center().y() - 9, c.title.width() * 0.55, 8), 4, 4);
            p.setBrush(white(0.025));
            p.drawRoundedRect(QRectF(c.title.left(), c.title.center().y() + 3, c.title.width() * 0.35, 6), 3, 3);
            p.drawRoundedRect(QRectF(c.bpm.left(), c.bpm.center().y() - 4, c.bpm.width() * 0.6, 8), 4, 4);
        }
        return;
    }
    if (view.shown.isEmpty()) {
        const AppLocalizations& l10n = AppLocalizations::of(m_picker.root());
        // An empty library and a query without matches both give no rows, but need different words
        // and icons.
        const bool none = m_picker.libraryIsEmpty();
        const QString text = none ? l10n.flowPickerNoAnalyzed() : l10n.flowPickerNoResults();
        const double y = viewport()->height() / 2.0 - 50;
        MaterialIcons::paint(p, QRectF(viewport()->width() / 2.0 - 24, y, 48, 48),
                             none ? QStringLiteral("music_off") : QStringLiteral("search_off"), white(0.15), 48);
        p.setFont(pixelFont(13));
        p.setPen(white(0.35));
        p.drawText(QRectF(16, y + 60, viewport()->width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop, text);
        return;
    }
    const int scroll = verticalScrollBar()->value();
    // Only rows that touch the area to repaint are drawn, so the cost depends on the viewport and
    // not on the size of the library. Both ends are clamped because the area can reach beyond the
    // last row.
    const int first = std::max(0, (event->rect().top() + scroll) / kRowHeight);
    const int last = std::min(int(view.shown.size()) - 1, (event->rect().bottom() + scroll) / kRowHeight);
    for (int row = first; row <= last; ++row) {
        paintRow(p, row, rowRect(row));
        ++m_paintedRows;
    }
    // Drawn after the rows so that their painting cannot cover the ring, and left out when the
    // current row lies outside the repainted range.
    if (hasFocus() && m_current >= first && m_current <= last) {
        FocusRing::paint(p, QRectF(rowRect(m_current)).adjusted(2, 0, -2, 0), 8);
    }
}

// Resolves the row through the view to an index entry; shown and shownInSet are read at the same
// row number and must stay parallel. Ticks are looked up by id, and a track in the set is never
// drawn as selected, even if its id is still in the selection.
void FlowPickerList::paintRow(QPainter& p, int row, const QRect& r) const {
    const FlowPickerIndex::Entry& e = m_picker.index().at(m_picker.view().shown.at(row));
    const bool inSet = m_picker.view().shownInSet.at(row);
    const bool selected = !inSet && m_picker.selection().contains(e.track().id);
    const PickerColumns c = pickerColumns(r.width(), r.top(), r.height());
    if (selected) {
        p.setPen(QPen(withOpacity(kViolet, 0.3), 1));
        p.setBrush(withOpacity(kViolet, 0.08));
        p.drawRoundedRect(QRectF(r).adjusted(4.5, 1.5, -4.5, -1.5), 8, 8);
    }
    // Multiplied into the opacities below, so a track of the set fades as a whole while its green
    // mark and label keep their full strength.
    const double dim = inSet ? 0.45 : 1.0;
    // The check box, or the mark of a track already in the set.
    if (inSet) {
        MaterialIcons::paint(p, c.check, QStringLiteral("check_circle"), kPickerInSetGreen, 18);
    } else {
        p.setPen(QPen(selected ? kViolet : white(0.3), 1.5));
        p.setBrush(selected ? kViolet : QColor(Qt::transparent));
        p.drawRoundedRect(c.check.adjusted(1, 1, -1, -1), 4, 4);
        if (selected) {
            MaterialIcons::paint(p, c.check, QStringLiteral("check"), Qt::white, 14);
        }
    }
    // One colour ties together the circle, the number in it and the filled part of the energy bar.
    const QColor level = pickerLevelColor(e.energyLevel);
    p.setPen(QPen(withOpacity(level, 0.6 * dim), 1.5));
    p.setBrush(withOpacity(level, 0.1 * dim));
    p.drawEllipse(c.circle.adjusted(0.75, 0.75, -0.75, -0.75));
    p.setFont(pixelFont(11, QFont::Bold));
    p.setPen(withOpacity(level, dim));
    p.drawText(c.circle, Qt::AlignCenter, QString::number(e.energyLevel));
    // Title and artist.
    const QFont titleFont = pixelFont(12, QFont::Medium);
    const QFontMetricsF titleFm(titleFont);
    const QString artist = e.track().artist.value_or(QString());
    // Without an artist the single title line is centred in the row; with one it moves up to make
    // room for the second line, 22 px below the row's top.
    const double titleTop = artist.isEmpty() ? r.top() + (r.height() - 16) / 2.0 : r.top() + 5;
    p.setFont(titleFont);
    p.setPen(white(0.9 * dim));
    p.drawText(QRectF(c.title.left(), titleTop, c.title.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
               titleFm.elidedText(e.track().title, Qt::ElideRight, c.title.width()));
    if (!artist.isEmpty()) {
        const QFont artistFont = pixelFont(10);
        p.setFont(artistFont);
        p.setPen(white(0.45 * dim));
        p.drawText(QRectF(c.title.left(), r.top() + 22, c.title.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(artistFont).elidedText(artist, Qt::ElideRight, c.title.width()));
    }
    // The tempo is optional and is dereferenced only behind this test; otherwise the column stays
    // blank.
    if (TrackMeta::hasTempo(e.track().bpm)) {
        p.setFont(monoFont(11, QFont::DemiBold));
        p.setPen(withOpacity(kPickerBpmCyan, dim));
        p.drawText(c.bpm, Qt::AlignLeft | Qt::AlignVCenter, QString::number(*e.track().bpm, 'f', 1));
    }
    if (!e.code.isEmpty()) {
        const QColor keyColor = camelotBadgeColor(e.code);
        const QFont keyFont = pixelFont(10, QFont::Bold);
        const double w = QFontMetricsF(keyFont).horizontalAdvance(e.code) + 10;
        // The badge is as wide as its text plus 10, but never wider than the column, so it cannot
        // reach into the genre.
        const QRectF badge(c.key.left(), r.top() + (r.height() - 18) / 2.0, std::min(w, c.key.width()), 18);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(keyColor, 0.18 * dim));
        p.drawRoundedRect(badge, 4, 4);
        p.setFont(keyFont);
        p.setPen(withOpacity(keyColor, dim));
        p.drawText(badge, Qt::AlignCenter, e.code);
    }
    if (!e.track().displayStyle.isEmpty()) {
        const QColor genreColor = LibraryColorsStatic::getGenreColor(e.track().displayStyle);
        const QFont genreFont = pixelFont(10, QFont::DemiBold);
        // Elided to 10 less than the column, which is the padding added back below: in the 80 px
        // column the text gets at most 70 and the chip stays within 80.
        const QString genre =
            QFontMetricsF(genreFont).elidedText(e.track().displayStyle, Qt::ElideRight, c.genre.width() - 10);
        const double w = QFontMetricsF(genreFont).horizontalAdvance(genre) + 10;
        const QRectF chip(c.genre.left(), r.top() + (r.height() - 18) / 2.0, std::min(w, c.genre.width()), 18);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(genreColor, 0.15 * dim));
        p.drawRoundedRect(chip, 9, 9);
        p.setFont(genreFont);
        p.setPen(withOpacity(genreColor, dim));
        p.drawText(chip, Qt::AlignCenter, genre);
    }
    const QRectF bar(c.energy.left(), r.top() + (r.height() - 4) / 2.0, 50, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.08));
    p.drawRoundedRect(bar, 2, 2);
    p.setBrush(withOpacity(level, dim));
    // Each level is worth 5 px, so level 7 fills 35 of 50. The clamp keeps a level outside 0 to 10
    // from drawing past the track or backwards.
    p.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(50 * std::clamp(e.energyLevel, 0, 10) / 10.0, 4)), 2, 2);
    if (inSet) {
        p.setFont(pixelFont(10, QFont::DemiBold));
        p.setPen(kPickerInSetGreen);
        // The label takes the place of the preview button and is given 14 px more on the left,
        // since the text needs more room than the icon.
        p.drawText(c.preview.adjusted(-14, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
                   AppLocalizations::of(m_picker.root()).flowPickerInSet());
        return;
    }
    // Asked on every paint and not stored, so a plain repaint is enough to switch the icon when a
    // preview starts or ends.
    const bool previewing = m_picker.root().get<PreviewPlayer>().isPlaying(e.track().id);
    p.setPen(Qt::NoPen);
    p.setBrush(previewing ? withOpacity(kViolet, 0.2) : white(0.06));
    p.drawEllipse(c.preview.adjusted(2, 2, -2, -2));
    MaterialIcons::paint(p, c.preview, previewing ? QStringLiteral("stop") : QStringLiteral("play_arrow"),
                         previewing ? kViolet : white(0.7), 16);
}

// ---- FlowTrackPicker ----

FlowTrackPicker::FlowTrackPicker(AppRoot& root, QWidget* parent) : QFrame(parent), m_root(root) {
    // Builds the widgets first, then connects them, then subscribes to the providers and fills the
    // view. The order matters because rebuildView and rebuildSidebar use the list, the header, the
    // labels and the sidebar layout without testing for them.
    setObjectName(QStringLiteral("flowTrackPicker"));
    setFixedSize(900, 620);
    setStyleSheet(QStringLiteral("#flowTrackPicker { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(cssColor(kPickerSurface), cssColor(white(0.08))));
    const AppLocalizations& l10n = AppLocalizations::of(root);
    auto* outer = new QHBoxLayout(this);
    // Leaves the frame's 1 px border uncovered by the child widgets.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    // The folder sidebar.
    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("pickerSidebar"));
    side->setFixedWidth(180);
    side->setAttribute(Qt::WA_StyledBackground, true);
    side->setStyleSheet(QStringLiteral("#pickerSidebar { border-right: 1px solid rgba(255,255,255,13); }"));
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 16, 0, 8);
    sideColumn->setSpacing(6);
    auto* heading = DialogCard::label(l10n.flowPickerFolders(), DialogCard::textCss(white(0.35), 10, 700), side);
    heading->setContentsMargins(14, 0, 0, 0);
    sideColumn->addWidget(heading);
    auto* entries = new QWidget;
    entries->setStyleSheet(QStringLiteral("background: transparent;"));
    // Stays empty here; rebuildSidebar fills it and later replaces its content. Its parent widget
    // also serves as the parent of the entries.
    m_sidebar = new QVBoxLayout(entries);
    m_sidebar->setContentsMargins(0, 0, 0, 0);
    m_sidebar->setSpacing(0);
    QScrollArea* sideScroll = transparentScrollArea(entries, side);
    sideScroll->setWidgetResizable(true);
    sideScroll->verticalScrollBar()->setStyleSheet(mixingScrollBarStyle());
    sideColumn->addWidget(sideScroll, 1);
    outer->addWidget(side);

    // The right-hand column.
    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new IconWidget(QStringLiteral("library_add"), kViolet, 20, main));
    header->addWidget(DialogCard::label(l10n.flowPickerTitle(), DialogCard::textCss(Qt::white, 16, 700), main,
                                        "pickerTitle"));
    // Created without text; refreshChrome sets the count and hides the pill while nothing is
    // ticked.
    m_selectedPill = DialogCard::label(QString(), QStringLiteral("color: white; background: #8B5CF6; border-radius: 9px;"
                                                                 " padding: 2px 8px; font-size: 11px; font-weight: 700;"),
                                       main, "pickerSelectedPill");
    header->addWidget(m_selectedPill);
    header->addStretch(1);
    QPushButton* close = DialogCard::closeButton(main);
    header->addWidget(close);
    column->addLayout(header);
    m_search = new QLineEdit(main);
    m_search->setObjectName(QStringLiteral("pickerSearch"));
    m_search->setPlaceholderText(l10n.flowPickerSearchHint());
    m_search->setClearButtonEnabled(true);
    m_search->addAction(MaterialIcons::icon(QStringLiteral("search"), white(0.4), 16), QLineEdit::LeadingPosition);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: #0A0A14; color: white; border: 1px solid #2A2A40;"
                                           " border-radius: 8px; padding: 6px 8px; font-size: 13px; }"
                                           "QLineEdit:focus { border-color: #8B5CF6; }"));
    column->addWidget(m_search);
    // The header and the list keep a reference to this picker and read its state whenever they
    // paint, so neither may outlive it.
    m_columns = new PickerColumnHeader(*this, main);
    column->addWidget(m_columns);
    m_list = new FlowPickerList(*this, main);
    column->addWidget(m_list, 1);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    m_count = new QLabel(main);
    m_count->setObjectName(QStringLiteral("pickerCount"));
    m_count->setTextFormat(Qt::RichText); // built from numbers and fixed words only
    m_count->setStyleSheet(DialogCard::textCss(white(0.45), 12));
    footer->addWidget(m_count);
    m_selectAll = new QPushButton(l10n.flowPickerSelectAll(), main);
    m_selectAll->setObjectName(QStringLiteral("pickerSelectAll"));
    m_selectAll->setCursor(Qt::PointingHandCursor);
    m_selectAll->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: #8B5CF6;"
                                              " font-size: 12px; font-weight: 600; }"));
    footer->addWidget(m_selectAll);
    footer->addStretch(1);
    QPushButton* cancel = DialogCard::button(l10n.flowCancel(), "cancelButton", Qt::transparent, main);
    footer->addWidget(cancel);
    m_add = DialogCard::button(QString(), "pickerAdd", kViolet, main);
    m_add->setDefault(true); // Enter in the search or on a row adds the ticked tracks
    footer->addWidget(m_add);
    column->addLayout(footer);
    outer->addWidget(main, 1);

    connect(close, &QPushButton::clicked, this, &FlowTrackPicker::dismiss);
    connect(cancel, &QPushButton::clicked, this, &FlowTrackPicker::dismiss);
    connect(m_selectAll, &QPushButton::clicked, this, &FlowTrackPicker::selectAll);
    connect(m_add, &QPushButton::clicked, this, &FlowTrackPicker::addSelected);
    // Connected to textChanged, so the clear button and text set by code filter the rows just as
    // typing does.
    connect(m_search, &QLineEdit::textChanged, this, &FlowTrackPicker::setSearch);
    // Down from the search goes into its results, Up from their first row back.
    m_search->installEventFilter(this);
    connect(m_list, &FlowPickerList::leftAbove, this, [this] { m_search->setFocus(Qt::OtherFocusReason); });

    // The index of the current library when it is ready; else the newest one prepared, or
    // placeholder rows, until the worker hands the current one over.
    FlowPickerIndexCache& indexes = root.get<FlowPickerIndexCache>();
    indexes.follow(this, true);
    // May be null when nothing has been prepared; index() covers that case until the watcher below
    // takes an index over.
    m_index = indexes.state();
    indexes.watch(this, [this] { takePreparedIndex(); });
    // The cache follows the library for its followers: the new library's index is on its way
    // (or, for a small library, already taken).
    root.get<AnalysisCacheNotifier>().watch(this, [this] { rebuildSidebar(); });
    // A change of the set while the dialog is open moves rows between pickable and already in the
    // set, so the view is derived again and not just repainted.
    root.get<FlowDesignerNotifier>().watch(this, [this] { rebuildView(); });
    // A preview started or ended: the rows' buttons change, nothing else.
    root.get<AnalysisRefreshNotifier>().watch(this, [this] { m_list->viewport()->update(); });
    rebuildView();
    rebuildSidebar();
}

// Returns null without a context widget to open over. Otherwise the picker is created without a
// parent, handed to the overlay, and returned with the focus in the search.
FlowTrackPicker* FlowTrackPicker::open(AppRoot& root, QWidget* context) {
    if (!context) {
        return nullptr;
    }
    auto* picker = new FlowTrackPicker(root);
    OverlayLayer* layer = DialogCard::open(context, picker);
    // Closed, the picker no longer wants new libraries prepared (it is deleted a little later).
    QObject::connect(layer, &OverlayLayer::finished, picker,
                     [&root, picker] { root.get<FlowPickerIndexCache>().follow(picker, false); });
    // Focused once the picker is in its overlay, so typing filters right away.
    picker->m_search->setFocus();
    return picker;
}

// Asks the analysis cache and not the index, so the answer is right even while no index is ready.
// That is how the list tells a library still being prepared from one with no tracks.
bool FlowTrackPicker::libraryIsEmpty() const {
    return m_root.get<AnalysisCacheNotifier>().state().isEmpty();
}

// Ids in the order of the rows on screen, tracks already in the set included.
QStringList FlowTrackPicker::shownIds() const {
    QStringList ids;
    ids.reserve(m_view.shown.size());
    for (const qsizetype i : m_view.shown) {
        ids.append(index().at(i).track().id);
    }
    return ids;
}

// Stands in with a shared empty index while there is none, so callers need no null test. Positions
// from the view are valid only for the index the view was built from.
const FlowPickerIndex& FlowTrackPicker::index() const {
    static const FlowPickerIndex kNoPickerIndex;
    return m_index ? *m_index : kNoPickerIndex;
}

// Ignores a notification that brings nothing new: no index yet, or the same object that is already
// in use.
void FlowTrackPicker::takePreparedIndex() {
    const FlowPickerIndexPtr& prepared = m_root.get<FlowPickerIndexCache>().state();
    if (!prepared || prepared == m_index) {
        return;
    }
    // The swap and the rebuild belong together: between them the old view's positions would point
    // into the wrong index.
    m_index = prepared;
    rebuildView();
}

// Derives the rows from the current scope, search, sort and set. It leaves the selection alone, so
// tracks ticked under one search are still ticked after the next. The view has to be assigned
// before the widgets are refreshed, because they take their row and track counts from it.
void FlowTrackPicker::rebuildView() {
    PickerQuery query;
    if (m_scope) {
        QStringList ids;
        // The scope is either the favourites marker or a folder id; anything that is not the
        // marker is looked up as a folder.
        if (*m_scope == QLatin1String(kFavoritesScope)) {
            ids = m_root.get<FavoritesService>().ids();
        } else {
            ids = m_root.get<FoldersService>().getTracksInFolderDeep(*m_scope);
        }
        query.scope = QSet<QString>(ids.cbegin(), ids.cend());
    }
    // A track can sit in the set more than once; the query needs each id just once.
    for (const FlowNode& n : m_root.get<FlowDesignerNotifier>().state().nodes()) {
        query.inSet.insert(n.trackId);
    }
    query.search = m_searchText;
    query.key = m_key;
    query.ascending = m_ascending;
    m_view = buildPickerView(index(), query);
    m_list->refresh();
    m_columns->update();
    refreshChrome();
}

// Drops all entries and builds them anew, since names, counts, folders and the highlighted entry
// can each have changed.
void FlowTrackPicker::rebuildSidebar() {
    // Taking an item only detaches it from the layout, so its widget is deleted separately. The
    // stretch at the end has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_sidebar->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // Two empty optionals compare equal, so the whole-library entry is the highlighted one while
    // no scope is set.
    const auto add = [this](const QString& text, const QColor& color, int depth, std::optional<QString> scope) {
        auto* entry = new PickerScopeEntry(text, color, depth, scope == m_scope, m_sidebar->parentWidget());
        entry->setObjectName(scope ? QStringLiteral("pickerScope_") + *scope : QStringLiteral("pickerScope_all"));
        m_sidebar->addWidget(entry);
        connect(entry, &TappableWidget::tapped, this, [this, scope] {
            // Later on the loop's turn: the tap came from an entry that the new scope rebuilds.
            nextTurn(this, [this, scope] { setScope(scope); });
        });
    };
    add(l10n.flowPickerWholeLibrary(), kViolet, 0, std::nullopt);
    add(l10n.flowPickerFavorites(), kPickerFavRed, 0, QString::fromLatin1(kFavoritesScope));
    FoldersService& folders = m_root.get<FoldersService>();
    // The separator is added only when folders follow it.
    const QList<LibraryFolder> roots = folders.rootFolders();
    if (!roots.isEmpty()) {
        auto* line = new QWidget(m_sidebar->parentWidget());
        line->setFixedHeight(9);
        line->setStyleSheet(QStringLiteral("background: transparent; border-bottom: 1px solid rgba(255,255,255,13);"
                                           " margin: 0 12px 4px 12px;"));
        m_sidebar->addWidget(line);
    }
    // Held in a std::function because the lambda has to call itself. Each folder is added before
    // its subfolders and one level above them, so the flat column reads as a tree.
    std::function<void(const LibraryFolder&, int)> addTree = [&](const LibraryFolder& folder, int depth) {
        // A folder named House with 12 tracks reads "House (12)".
        add(folder.name + QStringLiteral(" (") + QString::number(folders.getTrackCountInFolderDeep(folder.id)) +
                QLatin1Char(')'),
            QColor::fromRgba(folder.color), depth, folder.id);
        for (const LibraryFolder& sub : folders.getSubfolders(folder.id)) {
            addTree(sub, depth + 1);
        }
    };
    for (const LibraryFolder& folder : roots) {
        addTree(folder, 0);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    m_sidebar->addStretch(1);
}

// Brings the pill, the footer count and the add button in line with the selection and the view. It
// must follow a change of either, which is why the tick handlers call it without rebuilding the
// view.
void FlowTrackPicker::refreshChrome() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_selectedPill->setVisible(!m_selection.isEmpty());
    m_selectedPill->setText(selectedPillText());
    // Numbers and fixed words only, so the text needs no escaping.
    QString counted = scopeCountText();
    if (const QString inSet = inSetCountText(); !inSet.isEmpty()) {
        counted += (counted.isEmpty() ? QString() : QStringLiteral("  \u00B7  ")) +
                   QStringLiteral("<span style=\"color:#00E676\">") + inSet + QStringLiteral("</span>");
    }
    m_count->setText(counted);
    // Counts the whole selection, including ticks that the present search or scope hides, because
    // adding takes those too.
    if (m_selection.isEmpty()) {
        m_add->setText(l10n.flowPickerSelectTracks());
        m_add->setEnabled(false);
    } else {
        m_add->setText(QStringLiteral("+ ") + l10n.tracksCount(m_selection.size()));
        m_add->setEnabled(true);
    }
    // Set again on each call because the background depends on whether anything is ticked; the
    // disabled rule changes only the text colour.
    m_add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                        " padding: 8px 16px; font-size: 13px; font-weight: 700; }"
                                        "QPushButton:disabled { color: rgba(255,255,255,90); }")
                             .arg(cssColor(m_selection.isEmpty() ? kPickerAddDisabled : kViolet)));
}

QString FlowTrackPicker::selectedPillText() const {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    return AppLocalizations::counted(int(m_selection.size()), l.flowPickerSelectedOne(),
                                     l.flowPickerSelectedOther());
}

// Empty while the first index is being prepared, so the footer does not claim zero tracks for a
// library that has some.
QString FlowTrackPicker::scopeCountText() const {
    if (isPreparing() && !libraryIsEmpty()) {
        return {};
    }
    return AppLocalizations::of(m_root).tracksCount(m_view.scope.size());
}

// Counts tracks, not nodes: a set of A, B, A gives 2. An empty set gives an empty text, which the
// callers take as a sign to leave out the separator.
QString FlowTrackPicker::inSetCountText() const {
    const QList<FlowNode>& nodes = m_root.get<FlowDesignerNotifier>().state().nodes();
    if (nodes.isEmpty()) {
        return {};
    }
    QSet<QString> distinct;
    for (const FlowNode& n : nodes) {
        distinct.insert(n.trackId);
    }
    return QString::number(distinct.size()) + QLatin1Char(' ') +
           AppLocalizations::of(m_root).flowPickerInSet();
}

// The footer's content as plain text, without the colour markup that refreshChrome adds. If either
// part is empty, joining them yields just the other one, with no stray dot.
QString FlowTrackPicker::footerText() const {
    const QString inSet = inSetCountText();
    const QString scope = scopeCountText();
    return inSet.isEmpty() || scope.isEmpty() ? scope + inSet : scope + QStringLiteral("  \u00B7  ") + inSet;
}

// No value means the whole library. The sidebar is rebuilt as well, because its entries learn
// which one is current only when they are made.
void FlowTrackPicker::setScope(std::optional<QString> scope) {
    m_scope = std::move(scope);
    rebuildView();
    rebuildSidebar();
}

// Lower-cased once here, so the query carries the folded text.
void FlowTrackPicker::setSearch(const QString& text) {
    m_searchText = text.toLower();
    rebuildView();
}

// From title ascending, a tap on BPM gives BPM ascending and a second tap gives BPM descending; a
// newly chosen column starts ascending whatever the last one did.
void FlowTrackPicker::tapSortKey(PickerSortKey key) {
    if (key == m_key) {
        m_ascending = !m_ascending;
    } else {
        m_key = key;
        m_ascending = true;
    }
    rebuildView();
}

// Shared by mouse and keyboard, so the refusal of tracks already in the set is made here for both.
// Rows outside the view are ignored.
void FlowTrackPicker::toggleRow(int row) {
    if (row < 0 || row >= m_view.shown.size() || m_view.shownInSet.at(row)) {
        return;
    }
    // The id is stored and not the row, since row numbers change with every sort or search.
    m_selection.toggle(index().at(m_view.shown.at(row)).track().id);
    // A tick changes neither the order nor the content of the view, so a repaint is enough.
    m_list->viewport()->update();
    refreshChrome();
}

void FlowTrackPicker::selectAll() {
    // Replaces the selection with the helper's answer, which is worked out from the number of
    // ticks so far and the tracks this view offers for adding.
    m_selection.setIds(pickerSelectAll(m_selection.size(), m_view.addable));
    m_list->viewport()->update();
    refreshChrome();
}

void FlowTrackPicker::addSelected() {
    if (m_selection.isEmpty()) {
        return;
    }
    // Records are made from the cache and the overrides as they are now, not from the index, which
    // may have been prepared from an earlier library.
    const QList<TrackMeta> tracks =
        pickerTracksToAdd(m_selection.ids(), m_root.get<AnalysisCacheNotifier>().state(),
                          m_root.get<TrackOverridesNotifier>().state());
    // Handed over as one list, so the set is told of the addition once and not track by track.
    m_root.get<FlowDesignerNotifier>().addTracks(tracks);
    dismiss();
}

// Stops the preview if this row's track is playing, otherwise starts it. The coroutine can outlast
// the picker, so what is needed after a suspension must not depend on this object still existing.
QCoro::Task<> FlowTrackPicker::togglePreview(int row) {
    if (row < 0 || row >= m_view.shown.size()) {
        co_return;
    }
    // Copied before the first suspension: the view may be rebuilt meanwhile, and the row would
    // then name another track.
    const QString id = index().at(m_view.shown.at(row)).track().id;
    PreviewPlayer& preview = m_root.get<PreviewPlayer>();
    // Becomes null when the picker is deleted, for example because the dialog was closed while the
    // player was still starting.
    QPointer<FlowTrackPicker> self(this);
    if (preview.isPlaying(id)) {
        co_await preview.stopPreview();
    } else {
        // The shared pointer is held in the coroutine, so the analysis stays alive during playback
        // setup even if the cache lets go of it.
        const AnalysisPtr analysis = m_root.get<AnalysisCacheNotifier>().state().value(id);
        if (!analysis) {
            co_return; // left the library after the rows were prepared
        }
        // The rows show the library's own record; the preview plays the picker's, as adding does.
        co_await preview.playPreview(
            FlowPickerIndex::record(id, *analysis, m_root.get<TrackOverridesNotifier>().state().find(id)), analysis);
    }
    // The preview player bumps the refresh counter when a preview starts and ends, which
    // repaints the rows; this covers a start that changed nothing it reports.
    if (self) {
        self->m_list->viewport()->update();
    }
}

// Only Down without modifiers is taken from the search field; other keys reach it as usual.
bool FlowTrackPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The key is consumed even when there is no row to enter; the focus then simply stays
            // in the search.
            m_list->enterAtFirst();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// The close button, Cancel and a finished add all end here, so the dialog has one way of closing.
void FlowTrackPicker::dismiss() {
    DialogCard::finish(this);
}
