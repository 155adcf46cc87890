/*
 * Builds the side panel that lists the set: a header, a list painted by hand, an empty view and a
 * score footer. FlowSessionPanel watches the designer and the player; a change there runs
 * rebuild(), which hands the list new inputs and the footer the set. The list turns its inputs
 * into row geometry in relayout(), and painting, hit testing and dropping all read that geometry,
 * so relayout() must run when inputs, width or the hovered row change. Clicks and keys leave the
 * list as signals; the panel calls the designer or player, and their change comes back through
 * rebuild(). A dropped row is the exception: the list moves it in the designer directly.
 */
#include "ui/desktop/flow/flow_session_panel.h"

#include "domain/flow_session_rules.h"
#include "domain/play_queue.h"
#include "domain/session_utils.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/flow_picker_index_cache.h"
#include "providers/shell_providers.h"
#include "ui/desktop/flow/canvas_transition_popover.h"
#include "ui/desktop/flow/flow_node_widget.h"
#include "ui/desktop/flow/flow_track_drop.h"
#include "ui/desktop/flow/flow_track_picker.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/mixing/mixing_track_dialogs.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QColor kPanelBackground{0xFF0D0D18u};
const QColor kPanelBorder{0xFF1A1A2Eu};
const QColor kPanelGrey{0xFF777777u};
const QColor kPanelDim{0xFF555555u};
const QColor kPanelDetailFill{0xFF12121Eu};
const QColor kFooterBackground{0xFF08080Fu};
constexpr int kSessionListMargin = 4;      // above the first row and below the last
constexpr int kSessionIndicatorHeight = 20; // 2 + the 16 px label + 2
constexpr int kSessionTagHeight = 17;
constexpr int kSessionTagSpacing = 5;

// The row box's parts, relative to its top-left corner.
constexpr int kSessionHandleLeft = 8;
// 28 px: the handle's offset and width, then a gap.
constexpr int kSessionCircleLeft = 8 + 16 + 4;
// 28 + 22 for the circle + 8 = 58 px.
constexpr int kSessionTextLeft = kSessionCircleLeft + 22 + 8;

// Padding 6, icon 9, gap 3, the text, padding 6: the text's width plus 24. paintRow() starts the
// text 18 px in, which is the first three of these, and uses the same font.
double panelTagWidth(const NodeTooltipOverlay::Tag& tag) {
    return 6 + 9 + 3 + QFontMetricsF(pixelFont(9, QFont::DemiBold)).horizontalAdvance(tag.text) + 6;
}

// Both detailHeight() and paintRow() pass these widths to flowBoxes(), so the tags wrap on screen
// as they did when the height was measured.
QList<double> panelTagWidths(const QList<NodeTooltipOverlay::Tag>& tags) {
    QList<double> widths;
    for (const NodeTooltipOverlay::Tag& t : tags) {
        widths.append(panelTagWidth(t));
    }
    return widths;
}

// The set's track ids in order: a menu or a drag acts only on the set it was begun on.
QStringList panelTrackIds(const QList<FlowNode>& nodes) {
    QStringList ids;
    ids.reserve(nodes.size());
    for (const FlowNode& n : nodes) {
        ids.append(n.trackId);
    }
    return ids;
}

// What the panel shows of the designer's state: positions on the canvas are not part of it, so a
// node dragged there does not lay the list out again at every step.
struct PanelFacts {
    QStringList ids;
    QList<FlowConnection> connections;
    std::optional<int> selected;
    std::optional<QString> sessionId;
    quint64 revision = 0;

    // Handed to the designer's select() as the selector. Whatever the rows come to show besides
    // must be added here, or the panel is not told when it changes.
    static PanelFacts of(const FlowDesignerState& s) {
        return {panelTrackIds(s.nodes()), s.connections(), s.selectedNodeIndex, s.activeSessionId, s.revision};
    }
    bool operator==(const PanelFacts&) const = default;
};

} // namespace

// ---- FlowSessionList ----

FlowSessionList::FlowSessionList(AppRoot& root, QWidget* parent)
    : QAbstractScrollArea(parent), m_root(root), m_highlight(new FlowDropHighlight(root, viewport())) {
    setObjectName(QStringLiteral("flowSessionList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hovering needs move events while no button is held. Tracking is set on the viewport because
    // that is the widget under the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setStyleSheet(mixingScrollBarStyle());
}

void FlowSessionList::setInputs(Inputs inputs) {
    m_in = std::move(inputs);
    // The ids are derived here, so they match the nodes whatever the caller filled in. Drags carry
    // them and drops compare against them.
    m_in.trackIds = panelTrackIds(m_in.nodes);
    // A shorter set can leave the hover pointing past the end. Both hover indexes are checked
    // before relayout(), which uses them to choose the heights.
    if (m_hoveredRow && *m_hoveredRow >= rowCount()) {
        m_hoveredRow.reset();
    }
    if (m_hoveredIndicator && !showsIndicator(*m_hoveredIndicator)) {
        m_hoveredIndicator.reset();
    }
    relayout();
}

// The index is part of the key because a track can stand in the set twice: "a1" in rows 0 and 3
// gives "a1_0" and "a1_3". The index must be a valid row.
QString FlowSessionList::rowKey(int index) const {
    return m_in.nodes.at(index).trackId + QLatin1Char('_') + QString::number(index);
}

// Hover and selection both open the detail, so a change of either changes row heights and calls
// for relayout().
bool FlowSessionList::isExpanded(int index) const {
    return m_hoveredRow == index || m_in.selected == index;
}

// Connection i joins nodes i and i + 1, so a set of three has indicators below rows 0 and 1 and
// none below the last. Checking both lists is what allows rowHeight() and paintRow() to read the
// node at index + 1.
bool FlowSessionList::showsIndicator(int index) const {
    return index >= 0 && index < m_in.connections.size() && index + 1 < m_in.nodes.size();
}

int FlowSessionList::detailHeight(int index) const {
    const FlowNode& node = m_in.nodes.at(index);
    const QList<NodeTooltipOverlay::Tag> tags = NodeTooltipOverlay::detailTags(node.track, node.energyLevel());
    // The viewport less both list margins, 1 px for the border and 8 px of padding on either side.
    // It has to equal the detail width less 16 in paintRow(), or the tags would wrap into more
    // rows than were measured.
    const double width = viewport()->width() - 2 * kSessionListMargin - 1 - 16;
    const QList<QRectF> boxes = flowBoxes(panelTagWidths(tags), std::max(1.0, width), kSessionTagHeight, kSessionTagSpacing);
    const double tagsHeight = boxes.isEmpty() ? 0 : boxes.last().bottom();
    // 6 px above and below the tags: when the last box ends at 17 the detail is 29 px high.
    return int(std::ceil(6 + tagsHeight + 6));
}

// Fills in the parts of g and returns their sum. rowBox(), indicatorRect() and paintRow() add up
// the same parts in the same order, so the four have to change together.
int FlowSessionList::rowHeight(int index, RowGeometry& g) const {
    g.detail = isExpanded(index) ? detailHeight(index) : 0;
    g.indicator = showsIndicator(index)
                      ? TransitionIndicatorHover::height(m_root, m_in.connections.at(index), m_in.nodes.at(index),
                                                         m_in.nodes.at(index + 1), viewport()->width(),
                                                         m_hoveredIndicator == index)
                      : 0;
    // 1 px above the box, the box, the detail if open, 1 px below, then the indicator if there is
    // one.
    g.height = 1 + kRowBoxHeight + g.detail + 1 + g.indicator;
    return g.height;
}

// Gives every row a top by adding up the heights before it. The tops are content positions with no
// scroll offset; code that works in viewport positions takes the scroll value off or adds it
// first.
void FlowSessionList::relayout() {
    const int n = rowCount();
    m_rows.assign(std::size_t(n), RowGeometry{});
    int y = kSessionListMargin;
    for (int i = 0; i < n; ++i) {
        RowGeometry& g = m_rows[std::size_t(i)];
        g.top = y;
        y += rowHeight(i, g);
    }
    // An empty list has a height of 0, without even its margins.
    m_contentHeight = n == 0 ? 0 : y + kSessionListMargin;
    verticalScrollBar()->setPageStep(viewport()->height());
    // A content of 500 px in a viewport of 300 scrolls from 0 to 200. Content that fits gives a
    // range of 0, and the scroll bar itself pulls a value outside the new range back in.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    viewport()->update();
}

// Scrolls as little as needed, and not at all for a row already in full view or an index without a
// row.
void FlowSessionList::ensureRowVisible(int index) {
    if (index < 0 || index >= int(m_rows.size())) {
        return;
    }
    const RowGeometry& g = m_rows.at(std::size_t(index));
    QScrollBar* bar = verticalScrollBar();
    const int top = g.top;
    const int bottom = g.top + g.height;
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + viewport()->height()) {
        // Brings the row's end to the lower edge: a bottom of 440 in a viewport of 300 scrolls to
        // 140. A row taller than the viewport would lose its start that way, so its top is taken
        // instead.
        bar->setValue(std::min(top, bottom - viewport()->height()));
    }
}

// Names the row a key leads to, or nothing when the key isn't the list's. event() and
// keyPressEvent() both ask here, so a key claimed from the window's shortcuts is also one the list
// acts on.
std::optional<int> FlowSessionList::keyTarget(const QKeyEvent* event) const {
    const int n = rowCount();
    if (n == 0) {
        return std::nullopt;
    }
    // A selection outside the rows counts as none, so the results below stay within 0 and n - 1.
    const std::optional<int> current =
        m_in.selected && *m_in.selected >= 0 && *m_in.selected < n ? m_in.selected : std::nullopt;
    if (const int step = TrackMenuKeys::moveStep(event)) {
        // A move needs a row to move; at either end it stays (the key is still the list's).
        return current ? std::optional<int>(std::clamp(*current + step, 0, n - 1)) : std::nullopt;
    }
    // Keys of the number pad carry the keypad modifier and must work like the others; a key held
    // with any other modifier is left alone.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return std::nullopt;
    }
    switch (event->key()) {
    case Qt::Key_Down:
        // Without a selection Down starts at the first row and Up at the last. With one, both stop
        // at the ends instead of wrapping round.
        return current ? std::min(*current + 1, n - 1) : 0;
    case Qt::Key_Up:
        return current ? std::max(*current - 1, 0) : n - 1;
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return n - 1;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With nothing selected there is no row to play, and the key goes on to whoever else wants
        // it.
        return current;
    default:
        return std::nullopt;
    }
}

bool FlowSessionList::event(QEvent* event) {
    // Qt sends this event before it looks for a matching shortcut. Accepting it makes the key
    // arrive as an ordinary key press.
    if (event->type() == QEvent::ShortcutOverride && keyTarget(static_cast<QKeyEvent*>(event))) {
        event->accept(); // the window's shortcuts leave the list's keys to it
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void FlowSessionList::keyPressEvent(QKeyEvent* event) {
    const std::optional<int> target = keyTarget(event);
    if (!target) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    const int key = event->key();
    if (TrackMenuKeys::moveStep(event) != 0) {
        // Can be dereferenced here: for a move keyTarget() returns a row only when a valid
        // selection exists.
        const int from = *m_in.selected;
        // At either end the target equals the row itself. The key is used up, but no move is asked
        // for.
        if (*target != from) {
            Q_EMIT moveRequested(from, *target);
        }
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // Holding the key down would otherwise switch between play and pause again and again.
        if (!event->isAutoRepeat()) {
            Q_EMIT rowDoubleTapped(*target); // what a double click does: play, or pause the playing one
        }
        return;
    } else if (m_in.selected != target) {
        Q_EMIT currentRequested(*target);
    }
    // Reached for moves as well, so the view follows the track to its new row.
    ensureRowVisible(*target);
}

int FlowSessionList::contentHeight() const {
    return m_contentHeight;
}

// A binary search over the tops, which rise from row to row. With tops at 4, 46 and 88, a position
// of 50 finds the third as the first one beyond it, so the answer is the row before, index 1. The
// position must include the scroll offset. The indicator belongs to the row above it, so callers
// that mean the row box have to test indicatorRect() as well.
std::optional<int> FlowSessionList::rowAt(int contentY) const {
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), contentY,
                                     [](int y, const RowGeometry& g) { return y < g.top; });
    // Above the first row, in the list's upper margin.
    if (it == m_rows.begin()) {
        return std::nullopt;
    }
    const auto& g = *(it - 1);
    // Rows follow each other without gaps, so this applies below the last one.
    if (contentY >= g.top + g.height) {
        return std::nullopt;
    }
    return int(it - 1 - m_rows.begin());
}

// The box in viewport positions, with the scroll taken off. Handle, circle and remove button are
// placed from it, so their hit areas scroll along with the picture. The index must have a row.
QRect FlowSessionList::rowBox(int index) const {
    const RowGeometry& g = m_rows.at(std::size_t(index));
    return QRect(kSessionListMargin, g.top + 1 - verticalScrollBar()->value(), viewport()->width() - 2 * kSessionListMargin,
                 kRowBoxHeight);
}

QRect FlowSessionList::handleRect(int index) const {
    const QRect box = rowBox(index);
    return QRect(box.left() + kSessionHandleLeft, box.top() + (box.height() - 16) / 2, 16, 16);
}

QRect FlowSessionList::circleRect(int index) const {
    const QRect box = rowBox(index);
    return QRect(box.left() + kSessionCircleLeft, box.top() + (box.height() - 22) / 2, 22, 22);
}

QRect FlowSessionList::removeRect(int index) const {
    const QRect box = rowBox(index);
    // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1. A box
    // from 4 with a width of 200 has right() at 203; the button starts at 182 and ends at 196, 8
    // px before the box does.
    return QRect(box.right() - 8 - 14 + 1, box.top() + (box.height() - 14) / 2, 14, 14);
}

QRect FlowSessionList::indicatorRect(int index) const {
    const RowGeometry& g = m_rows.at(std::size_t(index));
    if (g.indicator == 0) {
        // An empty rectangle contains no point, so callers can test a position against it without
        // asking first whether the row has an indicator.
        return {};
    }
    const int top = g.top + 1 + kRowBoxHeight + g.detail + 1 - verticalScrollBar()->value();
    return QRect(0, top, viewport()->width(), g.indicator);
}

QMimeData* FlowSessionList::rowMimeData(int index) const {
    auto* data = new QMimeData;
    // The row and the set it belongs to: a drop on a changed set is ignored.
    const QString payload = QString::number(index) + QLatin1Char('\n') + m_in.trackIds.join(QLatin1Char('\n'));
    data->setData(QString::fromLatin1(kRowMimeType), payload.toUtf8());
    return data;
}

// Returns a gap, not a row: 0 lies before the first row and rowCount() after the last. The middle
// of the row box decides, so a pointer over a row's open detail or its indicator already means the
// gap after it.
int FlowSessionList::insertionAt(int viewportY) const {
    const int y = viewportY + verticalScrollBar()->value();
    for (int i = 0; i < rowCount(); ++i) {
        const RowGeometry& g = m_rows.at(std::size_t(i));
        if (y < g.top + 1 + kRowBoxHeight / 2) {
            return i;
        }
    }
    return rowCount();
}

bool FlowSessionList::dropRow(const QMimeData* data, int insertion) {
    if (!data || !data->hasFormat(QString::fromLatin1(kRowMimeType))) {
        return false;
    }
    const QStringList parts = QString::fromUtf8(data->data(QString::fromLatin1(kRowMimeType))).split(QLatin1Char('\n'));
    bool ok = false;
    const int from = parts.value(0).toInt(&ok);
    // The ids must match the present set one by one. After a change to the set the row number
    // could mean another track, and a drag from a different set must not move anything here.
    if (!ok || parts.mid(1) != m_in.trackIds || from < 0 || from >= rowCount()) {
        return false;
    }
    // A gap and a final position differ when a track moves down, since taking it out shifts the
    // rows behind it. reorderTarget() translates the one into the other.
    const int to = FlowSessionRules::reorderTarget(from, std::clamp(insertion, 0, rowCount()));
    if (to != from) {
        m_root.get<FlowDesignerNotifier>().moveTrack(from, to);
    }
    // A row put back where it was is still a valid drop, just one without a move.
    return true;
}

void FlowSessionList::animateToEnd() {
    ++m_autoScrolls;
    // Stops a scroll still under way; two animations would pull the bar to different places.
    if (m_scroll) {
        m_scroll->stop();
        m_scroll->deleteLater();
    }
    auto* animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(verticalScrollBar()->value());
    // The end is read once, at the start. The rows have to be laid out already, which is why the
    // panel calls this on the next turn and not while it rebuilds.
    animation->setEndValue(verticalScrollBar()->maximum());
    m_scroll = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FlowSessionList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Tags wrap by width and an open transition card is measured by it, so a new width can change
    // any open row's height.
    relayout();
}

bool FlowSessionList::viewportEvent(QEvent* event) {
    // Leaving shows up as an event of the viewport, not as a mouse move, so updateHover() would
    // not hear of it. Without this reset the last row would stay open.
    if (event->type() == QEvent::Leave) {
        if (m_hoveredRow || m_hoveredIndicator || m_hoveredCircle) {
            m_hoveredRow.reset();
            m_hoveredIndicator.reset();
            m_hoveredCircle.reset();
            relayout();
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Sorts the position into at most one row or one indicator, never both, with the circle as a part
// of the row. pos is in viewport coordinates.
void FlowSessionList::updateHover(QPoint pos) {
    std::optional<int> row;
    std::optional<int> indicator;
    std::optional<int> circle;
    if (const std::optional<int> i = rowAt(pos.y() + verticalScrollBar()->value())) {
        const QRect ind = indicatorRect(*i);
        if (!ind.isEmpty() && ind.contains(pos)) {
            indicator = *i;
        } else {
            row = *i;
            if (circleRect(*i).contains(pos)) {
                circle = *i;
            }
        }
    }
    // A hovered row opens its detail and a hovered indicator its card, which changes heights. The
    // circle just swaps its number for an icon, so a repaint is enough.
    const bool relayoutNeeded = row != m_hoveredRow || indicator != m_hoveredIndicator;
    const bool repaint = circle != m_hoveredCircle;
    // Stored before relayout(), which reads the row and the indicator to decide what is open.
    m_hoveredRow = row;
    m_hoveredIndicator = indicator;
    m_hoveredCircle = circle;
    viewport()->setCursor((circle || indicator || (row && removeRect(*row).contains(pos))) ? Qt::PointingHandCursor
                                                                                            : Qt::ArrowCursor);
    if (relayoutNeeded) {
        relayout();
    } else if (repaint) {
        viewport()->update();
    }
}

void FlowSessionList::mouseMoveEvent(QMouseEvent* event) {
    updateHover(event->position().toPoint());
}

void FlowSessionList::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const std::optional<int> row = rowAt(pos.y() + verticalScrollBar()->value());
    // Forgets a press that never got its release, so it can't pair up with a later one.
    m_pressedRow.reset();
    if (!row || indicatorRect(*row).contains(pos)) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(*row, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The handle reacts 4 px beyond its picture, an area of 24 by 24. The drag begins at the
    // press, without a minimum distance, and m_pressedRow stays empty, so no tap follows it.
    if (handleRect(*row).adjusted(-4, -4, 4, 4).contains(pos)) {
        startDrag(*row);
        return;
    }
    m_pressedRow = row;
    // 3 px of extra reach on each side make a target of 20 by 20. The release test uses the same
    // margin.
    m_pressOnRemove = removeRect(*row).adjusted(-3, -3, 3, 3).contains(pos);
}

void FlowSessionList::mouseReleaseEvent(QMouseEvent* event) {
    const std::optional<int> pressed = m_pressedRow;
    m_pressedRow.reset();
    if (!pressed || event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // A press that slides to another row before the release is neither a tap nor a removal.
    if (rowAt(pos.y() + verticalScrollBar()->value()) != pressed) {
        return;
    }
    // A press on the button that ends elsewhere in the row does nothing; it must not turn into a
    // selection.
    if (m_pressOnRemove) {
        if (removeRect(*pressed).adjusted(-3, -3, 3, 3).contains(pos)) {
            Q_EMIT removeRequested(*pressed);
        }
        return;
    }
    Q_EMIT rowTapped(*pressed);
}

void FlowSessionList::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const std::optional<int> row = rowAt(pos.y() + verticalScrollBar()->value());
    // The remove button is left out, because two quick clicks there are two clicks on it and no
    // wish to play the row.
    if (event->button() != Qt::LeftButton || !row || indicatorRect(*row).contains(pos) ||
        removeRect(*row).adjusted(-3, -3, 3, 3).contains(pos)) {
        return;
    }
    // Qt delivers the first click's press and release before this, so the row's selection has
    // already flipped once; the double click itself plays.
    m_pressedRow.reset();
    Q_EMIT rowDoubleTapped(*row);
}

void FlowSessionList::startDrag(int index) {
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(rowMimeData(index));
    // The row on a raised violet surface follows the pointer.
    const QRect box = rowBox(index);
    QPixmap pixmap(box.size() * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the drag.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kPanelBackground);
        p.drawRoundedRect(QRectF(0, 0, box.width(), box.height()), 8, 8);
        p.setBrush(withOpacity(kViolet, 0.15));
        p.drawRoundedRect(QRectF(0, 0, box.width(), box.height()), 8, 8);
        // paintRow() draws in viewport positions, so the origin is moved until the row box's
        // corner falls on the pixmap's. It also adds the 1 px gap above the box itself, hence
        // box.top() - 1. The pixmap has the size of the box, so an open detail and the indicator
        // fall outside and are cut off.
        p.translate(-box.left(), -box.top());
        paintRow(p, index, box.top() - 1);
    }
    drag->setPixmap(pixmap);
    // Keeps the handle's centre under the pointer across, and the row's middle down.
    drag->setHotSpot(QPoint(handleRect(index).center().x() - box.left(), box.height() / 2));
    // Whatever the outcome, the set changes only through the list's own drop.
    drag->exec(Qt::MoveAction);
}

void FlowSessionList::dragEnterEvent(QDragEnterEvent* event) {
    // The list's own rows are told apart by their mime type. Other drags go to the highlight, here
    // and in the three handlers below.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kRowMimeType))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        m_dropInsertion = insertionAt(event->position().toPoint().y());
        viewport()->update();
        return;
    }
    m_highlight->dragEntered(event, viewport()->rect());
}

void FlowSessionList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kRowMimeType))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        const int insertion = insertionAt(event->position().toPoint().y());
        // Move events come in large numbers; the list is painted again when the line changes its
        // place.
        if (insertion != m_dropInsertion) {
            m_dropInsertion = insertion;
            viewport()->update();
        }
        return;
    }
    m_highlight->dragMoved(event);
}

void FlowSessionList::dragLeaveEvent(QDragLeaveEvent* event) {
    // A leave event carries no data, so there is no telling which kind of drag it was: both are
    // reset.
    m_dropInsertion.reset();
    viewport()->update();
    m_highlight->dragLeft(event);
}

void FlowSessionList::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kRowMimeType))) {
        // The line goes before the result is known, so it disappears after a refused drop too.
        m_dropInsertion.reset();
        if (dropRow(event->mimeData(), insertionAt(event->position().toPoint().y()))) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
        viewport()->update();
        return;
    }
    m_highlight->dropped(event);
}

void FlowSessionList::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int scroll = verticalScrollBar()->value();
    const QRect area = event->rect();
    std::optional<int> first = rowAt(area.top() + scroll);
    // No row at the area's top means the upper margin or the space below the rows. Starting from 0
    // serves both, since rows outside the area are skipped or end the loop.
    int i = first.value_or(0);
    for (; i < rowCount(); ++i) {
        const RowGeometry& g = m_rows.at(std::size_t(i));
        if (g.top - scroll > area.bottom()) {
            break;
        }
        if (g.top + g.height - scroll < area.top()) {
            continue;
        }
        paintRow(p, i, g.top - scroll);
    }
    if (m_dropInsertion) {
        const int at = *m_dropInsertion;
        // The line is centred on the top edge of the row behind the gap. For the gap at the end
        // there is no such row, and the content height less the lower margin gives the end of the
        // last one.
        const int y = at < rowCount() ? m_rows.at(std::size_t(at)).top - scroll : m_contentHeight - kSessionListMargin - scroll;
        p.fillRect(QRect(kSessionListMargin, y - 1, viewport()->width() - 2 * kSessionListMargin, 2), kViolet);
    }
}

// One SessionTrackItem: the row box, its inline detail while expanded, and the transition below.
void FlowSessionList::paintRow(QPainter& p, int index, int y) const {
    // y is the viewport position of the row's top and is passed in, not read from the geometry, so
    // that startDrag() can paint the same row into its pixmap.
    const FlowNode& node = m_in.nodes.at(index);
    const RowGeometry& g = m_rows.at(std::size_t(index));
    const bool selected = m_in.selected == index;
    // Compared by track, not by row: a track that stands in the set twice is marked in both
    // places.
    const bool playing = m_in.playingId && *m_in.playingId == node.trackId;
    const bool hovered = m_hoveredRow == index;
    const bool expanded = hovered || selected;
    const int width = viewport()->width();
    // Half a pixel inward, so that the 1 px border is sharp and stays inside the box.
    const QRectF box(kSessionListMargin + 0.5, y + 1 + 0.5, width - 2 * kSessionListMargin - 1, kRowBoxHeight - 1);

    // The box.
    QColor fill = Qt::transparent;
    // For the fill playing comes before selected and selected before hovered. The border below
    // puts selected first, so a selected row that plays keeps the playing fill and shows the
    // selection by its outline.
    if (playing) {
        fill = withOpacity(kViolet, 0.15);
    } else if (selected) {
        fill = withOpacity(kViolet, 0.10);
    } else if (hovered) {
        fill = white(0.03);
    }
    QPen border = Qt::NoPen;
    if (selected) {
        border = QPen(withOpacity(kViolet, 0.3), 1);
    } else if (playing) {
        border = QPen(withOpacity(kViolet, 0.2), 1);
    }
    QPainterPath boxPath;
    if (expanded) {
        // Rounded top corners only: the detail hangs beneath.
        boxPath.moveTo(box.bottomLeft());
        boxPath.lineTo(box.left(), box.top() + 6);
        boxPath.quadTo(box.topLeft(), QPointF(box.left() + 6, box.top()));
        boxPath.lineTo(box.right() - 6, box.top());
        boxPath.quadTo(box.topRight(), QPointF(box.right(), box.top() + 6));
        boxPath.lineTo(box.bottomRight());
        boxPath.closeSubpath();
    } else {
        boxPath.addRoundedRect(box, 6, 6);
    }
    p.setPen(border);
    p.setBrush(fill);
    p.drawPath(boxPath);

    const double left = kSessionListMargin;
    const double top = y + 1;
    MaterialIcons::paint(p, QRectF(left + kSessionHandleLeft, top + (kRowBoxHeight - 16) / 2.0, 16, 16),
                         QStringLiteral("drag_indicator"), white(0.15), 16);

    TrackNumberOrPlay::paint(p, QRectF(left + kSessionCircleLeft, top + (kRowBoxHeight - 22) / 2.0, 22, 22), index,
                             playing, flowEnergyColor(node.energyLevel()), m_hoveredCircle == index);

    // Title, artist and length.
    const double textLeft = left + kSessionTextLeft;
    // Leaves room for the remove button: 8 to the edge, 14 for the icon and 6 between it and the
    // text.
    const double textRight = box.right() - 8 - 14 - 6;
    // In a very narrow panel the difference could be negative; at least 1 px keeps the rectangle
    // and the eliding valid.
    const double textWidth = std::max(1.0, textRight - textLeft);
    const QFont titleFont = pixelFont(11, playing ? QFont::DemiBold : QFont::Medium);
    p.setFont(titleFont);
    p.setPen(playing ? kViolet : (selected ? QColor(Qt::white) : white(0.7)));
    p.drawText(QRectF(textLeft, top + 6, textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(node.track->title, Qt::ElideRight, textWidth));
    const QString duration = NodeTooltipOverlay::formatDur(node.track->duration);
    const QFont durationFont = pixelFont(9);
    const double durationWidth = QFontMetricsF(durationFont).horizontalAdvance(duration);
    const QString artist = node.track->artist.value_or(QString());
    if (!artist.isEmpty()) {
        const QFont artistFont = pixelFont(10);
        // The length stands at the right of the artist's line, so the artist is elided before it.
        // Without an artist the length moves to the left and takes that place.
        const double artistWidth = std::max(1.0, textWidth - durationWidth - 6);
        p.setFont(artistFont);
        p.setPen(kPanelGrey);
        p.drawText(QRectF(textLeft, top + 21, artistWidth, 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(artistFont).elidedText(artist, Qt::ElideRight, artistWidth));
        p.setFont(durationFont);
        p.setPen(white(0.2));
        p.drawText(QRectF(textRight - durationWidth, top + 21, durationWidth + 1, 13), Qt::AlignRight | Qt::AlignVCenter,
                   duration);
    } else {
        p.setFont(durationFont);
        p.setPen(white(0.2));
        p.drawText(QRectF(textLeft, top + 21, durationWidth + 1, 13), Qt::AlignLeft | Qt::AlignVCenter, duration);
    }
    MaterialIcons::paint(p, QRectF(box.right() - 8 - 14, top + (kRowBoxHeight - 14) / 2.0, 14, 14),
                         QStringLiteral("close"), white(0.15), 14);

    double below = top + kRowBoxHeight;
    // The inline detail with the four tags.
    if (g.detail > 0) {
        // The row box ends at top + kRowBoxHeight - 0.5. Starting at below - 0.5 puts the detail's
        // upper edge on that same line, so the two shapes meet without a gap.
        const QRectF detail(left + 0.5, below - 0.5, width - 2 * kSessionListMargin - 1, g.detail);
        QPainterPath path;
        path.moveTo(detail.topLeft());
        path.lineTo(detail.topRight());
        path.lineTo(detail.right(), detail.bottom() - 6);
        path.quadTo(detail.bottomRight(), QPointF(detail.right() - 6, detail.bottom()));
        path.lineTo(detail.left() + 6, detail.bottom());
        path.quadTo(detail.bottomLeft(), QPointF(detail.left(), detail.bottom() - 6));
        path.closeSubpath();
        p.setPen(QPen(white(0.05), 1));
        p.setBrush(kPanelDetailFill);
        p.drawPath(path);
        const QList<NodeTooltipOverlay::Tag> tags = NodeTooltipOverlay::detailTags(node.track, node.energyLevel());
        const QList<QRectF> boxes =
            flowBoxes(panelTagWidths(tags), std::max(1.0, detail.width() - 16), kSessionTagHeight, kSessionTagSpacing);
        // Tags and boxes are read by one index, so the loop stops at the shorter list.
        for (qsizetype t = 0; t < tags.size() && t < boxes.size(); ++t) {
            const NodeTooltipOverlay::Tag& tag = tags.at(t);
            // flowBoxes() works from the origin; the shift adds 8 px of padding at the side and
            // the upper 6 that detailHeight() counted.
            const QRectF tagBox = boxes.at(t).translated(detail.left() + 8, detail.top() + 6);
            p.setPen(QPen(withOpacity(tag.color, 0.25), 1));
            p.setBrush(withOpacity(tag.color, 0.12));
            p.drawRoundedRect(tagBox.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            MaterialIcons::paint(p, QRectF(tagBox.left() + 6, tagBox.top() + (kSessionTagHeight - 9) / 2.0, 9, 9), tag.icon,
                                 tag.color, 9);
            p.setFont(pixelFont(9, QFont::DemiBold));
            p.setPen(tag.color);
            p.drawText(QRectF(tagBox.left() + 18, tagBox.top(), tagBox.width() - 18, kSessionTagHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, tag.text);
        }
        below += g.detail;
    }
    // The 1 px below the row from rowHeight(). With it the indicator is drawn where
    // indicatorRect() looks for it.
    below += 1;

    // The transition indicator, and its detail while hovered.
    if (g.indicator > 0) {
        // A height above 0 means showsIndicator() was true for this row, so the connection and the
        // next node exist.
        TransitionIndicatorHover::paint(p, QRectF(0, below, width, g.indicator), m_root, m_in.connections.at(index), node,
                                        m_in.nodes.at(index + 1), m_hoveredIndicator == index);
    }
}

// ---- TrackNumberOrPlay, TransitionIndicatorHover ----

void TrackNumberOrPlay::paint(QPainter& p, const QRectF& box, int index, bool playing, const QColor& color,
                              bool hovered) {
    // Half of the 1.5 px pen on every side, so the ring stays inside the box.
    const QRectF circle = box.adjusted(0.75, 0.75, -0.75, -0.75);
    p.setPen(QPen(playing ? kViolet : withOpacity(color, 0.5), 1.5));
    p.setBrush(playing ? withOpacity(kViolet, 0.2) : QColor(Qt::transparent));
    p.drawEllipse(circle);
    // The playing row shows the pause icon with or without the pointer; another row shows the play
    // arrow while its circle is hovered, and otherwise its number, counted from 1.
    if (playing || hovered) {
        MaterialIcons::paint(p, circle, playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                             playing ? kViolet : white(0.7), 12);
        return;
    }
    p.setFont(pixelFont(10, QFont::Bold));
    p.setPen(color);
    p.drawText(circle, Qt::AlignCenter, QString::number(index + 1));
}

int TransitionIndicatorHover::height(AppRoot& root, const FlowConnection& connection, const FlowNode& from,
                                     const FlowNode& to, double width, bool hovered) {
    if (!hovered) {
        return kSessionIndicatorHeight;
    }
    // The label strip of 20, then the card with 2 px above and below it. A card of 79.3 px is
    // rounded up to 80 and gives 104. paint() takes 20 and 4 off again and is back at 80, so both
    // formulas have to change together. The card's width is the row's less 8 px on either side,
    // also as in paint().
    return kSessionIndicatorHeight + 2 +
           int(std::ceil(transitionCardHeight(AppLocalizations::of(root), connection,
                                              TransitionBreakdown::sidesOf(from, to), width - 16,
                                              TransitionCardLook::panel()))) +
           2;
}

void TransitionIndicatorHover::paint(QPainter& p, const QRectF& area, AppRoot& root, const FlowConnection& connection,
                                     const FlowNode& from, const FlowNode& to, bool hovered) {
    const QColor c = connection.color();
    const double width = area.width();
    const double below = area.top();
    const QString label = QString::number(connection.score);
    const QFont labelFont = pixelFont(hovered ? 10 : 9, QFont::Bold);
    const double labelWidth = QFontMetricsF(labelFont).horizontalAdvance(label);
    // Hovered, the score becomes a pill: padding 6, label, gap 3, icon 10, padding 6. Otherwise
    // the label stands alone and the width is just its own.
    const double pillWidth = hovered ? 6 + labelWidth + 3 + 10 + 6 : labelWidth;
    // The middle of the 16 px label, which begins 2 px down.
    const double lineY = below + 2 + 8;
    const double inner = width - 48;
    // Centres the label between margins of 24 px; the lines on both sides stop 6 px short of it.
    // For a width of 248 and a label of 20 it starts at 114, and the lines run from 24 to 108 and
    // from 140 to 224.
    const double pillLeft = 24 + (inner - pillWidth) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c, hovered ? 0.5 : 0.2));
    p.drawRect(QRectF(24, lineY, pillLeft - 6 - 24, 1));
    p.drawRect(QRectF(pillLeft + pillWidth + 6, lineY, 24 + inner - (pillLeft + pillWidth + 6), 1));
    if (!hovered) {
        p.setFont(labelFont);
        p.setPen(withOpacity(c, 0.6));
        p.drawText(QRectF(pillLeft, below + 2, pillWidth + 1, 16), Qt::AlignCenter, label);
        return;
    }
    const QRectF pill(pillLeft, below + 2, pillWidth, 16);
    p.setPen(QPen(withOpacity(c, 0.3), 1));
    p.setBrush(withOpacity(c, 0.1));
    p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(labelFont);
    p.setPen(c);
    p.drawText(QRectF(pill.left() + 6, pill.top(), labelWidth + 1, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
    MaterialIcons::paint(p, QRectF(pill.left() + 6 + labelWidth + 3, pill.top() + 3, 10, 10),
                         QStringLiteral("expand_more"), withOpacity(c, 0.6), 10);
    const QRectF card(8, below + kSessionIndicatorHeight + 2, width - 16, area.height() - kSessionIndicatorHeight - 4);
    paintTransitionCard(p, card, AppLocalizations::of(root), connection, from, to, TransitionCardLook::panel());
}

// ---- FlowSessionFooter ----

FlowSessionFooter::FlowSessionFooter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("flowSessionFooter"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the width, as the row of figures is left out when the footer is
    // narrow.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The figures are worked out and formatted once here; painting and texts() use the stored values.
// A later change to the set shows after the next call.
void FlowSessionFooter::setSet(const FlowSet& set) {
    m_score = set.setScore();
    m_bpm = set.bpmRange();
    m_avgEnergy = FlowSessionRules::oneDecimal(set.avgEnergy());
    m_avgTransition = QString::number(set.avgTransitionScore());
    update();
}

QStringList FlowSessionFooter::texts() const {
    QStringList out{QStringLiteral("SET SCORE"), QString::number(m_score), QStringLiteral("/100")};
    if (showsStatistics()) {
        out << m_bpm << QStringLiteral("BPM") << m_avgEnergy << QStringLiteral("Avg E") << m_avgTransition
            << QStringLiteral("Avg T");
    }
    return out;
}

int FlowSessionFooter::heightForWidth(int width) const {
    return 10 + 24 + 6 + 4 + (width >= 160 ? 10 + 32 : 0) + 10;
}

QSize FlowSessionFooter::sizeHint() const {
    return QSize(FlowSessionPanel::kWidth, heightForWidth(FlowSessionPanel::kWidth));
}

void FlowSessionFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Setting the height can bring on another resize. The result depends on the width alone, so
    // that second pass sets the same height and the chain ends.
    setFixedHeight(heightForWidth(width()));
}

void FlowSessionFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kFooterBackground);
    p.fillRect(QRect(0, 0, width(), 1), kPanelBorder);
    const QColor scoreColor = FlowConnection::colorOf(m_score);
    const double inner = width() - 20;
    const QFont scoreFont = pixelFont(18, QFont::Black);
    const QFont outOfFont = pixelFont(11);
    const QString score = QString::number(m_score);
    const double scoreWidth = QFontMetricsF(scoreFont).horizontalAdvance(score);
    const double outOfWidth = QFontMetricsF(outOfFont).horizontalAdvance(QStringLiteral("/100"));
    const QFont headFont = pixelFont(10, QFont::Bold, 1);
    // The heading is given what the score, "/100" and a 4 px gap leave, and is elided to fit. The
    // score is never shortened.
    const double headWidth = std::max(0.0, inner - 4 - scoreWidth - outOfWidth);
    p.setFont(headFont);
    p.setPen(kPanelGrey);
    p.drawText(QRectF(10, 10, headWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(headFont).elidedText(QStringLiteral("SET SCORE"), Qt::ElideRight, headWidth));
    p.setFont(scoreFont);
    p.setPen(scoreColor);
    // Right-aligned by hand: the score ends where the smaller "/100" begins, and that one ends at
    // the inner edge.
    p.drawText(QRectF(10 + inner - outOfWidth - scoreWidth, 10, scoreWidth + 1, 24), Qt::AlignLeft | Qt::AlignVCenter,
               score);
    p.setFont(outOfFont);
    p.setPen(kPanelDim);
    p.drawText(QRectF(10 + inner - outOfWidth, 10, outOfWidth + 1, 24), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("/100"));
    const QRectF bar(10, 10 + 24 + 6, inner, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanelBorder);
    p.drawRoundedRect(bar, 3, 3);
    p.setBrush(scoreColor);
    // Clamped, so the filled part can't run past the bar.
    p.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * std::clamp(m_score, 0, 100) / 100.0, 4)), 3, 3);
    if (!showsStatistics()) {
        return;
    }
    // The same 10 px and 32 px that heightForWidth() adds for this row.
    const double top = bar.bottom() + 10;
    const std::array<std::pair<QString, QString>, 3> stats{std::pair{m_bpm, QStringLiteral("BPM")},
                                                           std::pair{m_avgEnergy, QStringLiteral("Avg E")},
                                                           std::pair{m_avgTransition, QStringLiteral("Avg T")}};
    const double column = inner / 3;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        const QRectF cell(10 + column * double(i), top, column, 32);
        p.setFont(pixelFont(13, QFont::Bold));
        p.setPen(white(0.7));
        p.drawText(QRectF(cell.left(), cell.top(), cell.width(), 17), Qt::AlignCenter, stats[i].first);
        p.setFont(pixelFont(10, QFont::Medium));
        p.setPen(kPanelDim);
        p.drawText(QRectF(cell.left(), cell.top() + 18, cell.width(), 14), Qt::AlignCenter, stats[i].second);
    }
}

// ---- FlowSessionPanel ----

namespace {

// The header: "SET (n)", the set's length and the add button.
class PanelHeaderView : public QWidget {
public:
    // 40 px of content and the 1 px line at the bottom. The drawing centres on height() - 1 for
    // that reason.
    PanelHeaderView(QWidget* parent) : QWidget(parent) { setFixedHeight(41); }
    void setTexts(QString title, QString length) {
        m_title = std::move(title);
        m_length = std::move(length);
        update();
    }
    const QString& title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRect(0, height() - 1, width(), 1), kPanelBorder);
        MaterialIcons::paint(p, QRectF(12, (height() - 1 - 18) / 2.0, 18, 18), QStringLiteral("queue_music"), kViolet,
                             18);
        // Ends the texts 6 px before the add button, which is a child widget of 24 px placed 12 px
        // from the right edge.
        const double right = width() - 12 - 24 - 6;
        const QFont lengthFont = pixelFont(11);
        const double lengthWidth = m_length.isEmpty() ? 0 : QFontMetricsF(lengthFont).horizontalAdvance(m_length);
        const double titleLeft = 12 + 18 + 6;
        // The length keeps its full width and the title gives way. Without a length its gap goes
        // too.
        const double titleWidth = std::max(0.0, right - titleLeft - (lengthWidth > 0 ? lengthWidth + 6 : 0));
        const QFont titleFont = pixelFont(13, QFont::Bold, 1);
        const QString title = QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, titleWidth);
        p.setFont(titleFont);
        p.setPen(Qt::white);
        p.drawText(QRectF(titleLeft, 0, titleWidth + 1, height() - 1), Qt::AlignLeft | Qt::AlignVCenter, title);
        if (lengthWidth > 0) {
            // Follows the title as drawn, so after a shortened title the length still stands 6 px
            // behind it.
            const double x = titleLeft + QFontMetricsF(titleFont).horizontalAdvance(title) + 6;
            p.setFont(lengthFont);
            p.setPen(kPanelGrey);
            p.drawText(QRectF(x, 0, lengthWidth + 1, height() - 1), Qt::AlignLeft | Qt::AlignVCenter, m_length);
        }
    }

private:
    QString m_title;
    QString m_length;
};

// The violet plus that opens the track picker.
class PanelAddButton : public TappableWidget {
public:
    PanelAddButton(QWidget* parent) : TappableWidget(parent) {
        setObjectName(QStringLiteral("panelAddTracks"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(kViolet, 0.3), 1));
        p.setBrush(withOpacity(kViolet, isHovered() ? 0.25 : 0.15));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        MaterialIcons::paint(p, QRectF(rect()), QStringLiteral("add"), kViolet, 16);
    }
};

// What the panel shows while the set is empty.
class PanelEmptyView : public QWidget {
public:
    PanelEmptyView(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
        setObjectName(QStringLiteral("flowPanelEmpty"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppLocalizations& l10n = AppLocalizations::of(m_root);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont big = pixelFont(13);
        const QFont small = pixelFont(11);
        const double inner = width() - 32;
        // Both texts are measured first, because icon and texts are centred as one block. The 1000
        // px are an ample height to measure in, not one that is used.
        const QRectF first =
            QFontMetricsF(big).boundingRect(QRectF(0, 0, inner, 1000), Qt::AlignHCenter, l10n.flowPanelEmpty());
        const QRectF second =
            QFontMetricsF(small).boundingRect(QRectF(0, 0, inner, 1000), Qt::AlignHCenter, l10n.flowPanelEmptyHint());
        const double total = 48 + 16 + first.height() + 8 + second.height();
        // A block of 130 px in a view of 400 starts at 135. When the view is too low for it, it
        // begins 16 px down, so the icon and not the end of the hint stays in sight.
        double y = std::max(16.0, (height() - total) / 2);
        MaterialIcons::paint(p, QRectF((width() - 48) / 2.0, y, 48, 48), QStringLiteral("add_circle_outline"), kPanelDim,
                             48);
        y += 48 + 16;
        p.setFont(big);
        p.setPen(kPanelDim);
        p.drawText(QRectF(16, y, inner, first.height()), Qt::AlignHCenter, l10n.flowPanelEmpty());
        y += first.height() + 8;
        p.setFont(small);
        p.drawText(QRectF(16, y, inner, second.height()), Qt::AlignHCenter, l10n.flowPanelEmptyHint());
    }

private:
    AppRoot& m_root;
};

// Every entry of the flow menu but the two this page has no action for.
QSet<QString> panelHandledMenuIds() {
    // runMenuAction() has a branch for each of these ids; an entry added to the one needs adding
    // to the other.
    return {QStringLiteral("play"),   QStringLiteral("favorite"),    QStringLiteral("edit"),
            QStringLiteral("folder"), QStringLiteral("info"),        QStringLiteral("goToLibrary"),
            QStringLiteral("reveal"), QStringLiteral("copy"),        QStringLiteral("move_up"),
            QStringLiteral("move_down"), QStringLiteral("remove")};
}

} // namespace

// Creates the child views, connects their signals, then subscribes to the designer, the player and
// the language. The closing rebuild() fills the views with the present state, so it has to come
// after they all exist.
FlowSessionPanel::FlowSessionPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("flowSessionPanel"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    // The 1 px at the left is where paintEvent() draws the panel's border.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new PanelHeaderView(this);
    m_header = header;
    m_add = new PanelAddButton(header);
    // Placed by hand, as the header has no layout. The panel's width is fixed, so the place stays
    // right.
    m_add->move(kWidth - 1 - 12 - 24, (41 - 1 - 24) / 2);
    column->addWidget(header);
    m_empty = new PanelEmptyView(root, this);
    // This view and the list take the same stretch; rebuild() shows one of them at a time, which
    // then fills the space between header and footer.
    column->addWidget(m_empty, 1);
    m_list = new FlowSessionList(root, this);
    column->addWidget(m_list, 1);
    m_footer = new FlowSessionFooter(this);
    column->addWidget(m_footer);

    // Several of the handlers below hold this reference, so the notifier has to live longer than
    // the panel.
    auto& designer = root.get<FlowDesignerNotifier>();
    connect(m_add, &TappableWidget::tapped, this, [this] { FlowTrackPicker::open(m_root, this); });
    connect(m_list, &FlowSessionList::rowTapped, this, [&designer](int index) {
        // A tap on the selected row clears the selection; a tap on another row selects that one.
        designer.selectNode(designer.state().selectedNodeIndex == index ? std::nullopt : std::optional<int>(index));
    });
    connect(m_list, &FlowSessionList::rowDoubleTapped, this, [this, &designer](int index) {
        const QList<FlowNode>& nodes = designer.state().nodes();
        // The index comes from the list's copy of the set, so it is checked against the designer's
        // nodes before use.
        if (index < 0 || index >= nodes.size()) {
            return;
        }
        debugLog(QStringLiteral("DOUBLE TAP PLAY: ") + nodes.at(index).track->title);
        togglePlay(nodes.at(index));
    });
    connect(m_list, &FlowSessionList::removeRequested, this, [&designer](int index) { designer.removeTrack(index); });
    // Keys always select and don't toggle as a tap does; moving onto a row must not clear it.
    connect(m_list, &FlowSessionList::currentRequested, this,
            [&designer](int index) { designer.selectNode(index); });
    // The selection goes with the moved track, so the keys go on moving it.
    connect(m_list, &FlowSessionList::moveRequested, this,
            [&designer](int from, int to) { designer.moveTrack(from, to); });
    // The menu's keys act on the selected row.
    TrackMenuKeys::install(
        m_list,
        [this] {
            // The answer is a count of tracks for the menu keys: one when the selection names an
            // existing row, else none.
            const std::optional<int> selected = m_list->inputs().selected;
            return selected && *selected >= 0 && *selected < m_list->rowCount() ? 1 : 0;
        },
        [this](TrackMenuKey key) {
            const QList<FlowNode>& nodes = m_root.get<FlowDesignerNotifier>().state().nodes();
            const std::optional<int> index = m_list->inputs().selected;
            if (!index || *index < 0 || *index >= nodes.size()) {
                return;
            }
            // A copy: what the entry does may change the set the node lives in.
            const FlowNode node = nodes.at(*index);
            if (key == TrackMenuKey::open) {
                // A menu opened by key has no pointer position to go by, so it opens at the middle
                // of the selected row.
                const QPoint at = m_list->viewport()->mapToGlobal(m_list->rowBox(*index).center());
                fireAndForget(showTrackContextMenu(at, node, *index), "[Flow] panel menu");
            } else {
                runMenuAction(TrackMenuKeys::entryId(key), node, *index, int(nodes.size()));
            }
        });
    connect(m_list, &FlowSessionList::contextMenuRequested, this, [this, &designer](int index, QPoint pos) {
        const QList<FlowNode>& nodes = designer.state().nodes();
        if (index >= 0 && index < nodes.size()) {
            fireAndForget(showTrackContextMenu(pos, nodes.at(index), index), "[Flow] panel menu");
        }
    });
    designer.select(this, &PanelFacts::of, [this](const PanelFacts&) { rebuild(); });
    auto& player = root.get<DesktopPlayerNotifier>();
    // Only what the rows show of the player: position updates do not rebuild the list.
    player.select(
        this,
        [](const PlayerState& s) {
            // Gives an id while something plays and nothing while paused or stopped, so a pause
            // takes the mark off the row.
            return s.isPlaying && s.currentTrack ? std::optional<QString>(s.currentTrack->id) : std::nullopt;
        },
        [this](const std::optional<QString>&) { rebuild(); });
    root.get<LocaleNotifier>().watch(this, [this] {
        // The empty view reads its texts as it paints, so a repaint brings the new language.
        // rebuild() is needed too, since the height of an open transition card is measured with
        // localized texts.
        m_empty->update();
        rebuild();
    });
    rebuild();
}

QString FlowSessionPanel::headerText() const {
    // The constructor stores a PanelHeaderView in m_header, which makes the cast valid.
    return static_cast<PanelHeaderView*>(m_header)->title();
}

bool FlowSessionPanel::showsEmptyView() const {
    // isHidden() tells whether the view itself was switched off. isVisible() would also be false
    // while the whole panel is off screen.
    return !m_empty->isHidden();
}

// Passes the complete present state on, whatever has changed, so it can be called at any time and
// any number of times.
void FlowSessionPanel::rebuild() {
    const FlowDesignerState& s = m_root.get<FlowDesignerNotifier>().state();
    const int count = s.trackCount();
    // Compares the new count with the last one. The list hasn't received the new rows yet, so this
    // does no more than plan the scroll.
    autoScrollIfNeeded(count);
    static_cast<PanelHeaderView*>(m_header)
        ->setTexts(QStringLiteral("SET (") + QString::number(count) + QLatin1Char(')'),
                   count > 0 ? SessionUtils::formatDuration(s.totalDuration()) : QString());
    // The track ids are left out here; the list derives them from the nodes.
    FlowSessionList::Inputs in;
    in.nodes = s.nodes();
    in.connections = s.connections();
    in.selected = s.selectedNodeIndex;
    const PlayerState& player = m_root.get<DesktopPlayerNotifier>().state();
    if (player.isPlaying && player.currentTrack) {
        in.playingId = player.currentTrack->id;
    }
    m_list->setInputs(std::move(in));
    m_empty->setVisible(count == 0);
    m_list->setVisible(count > 0);
    // The footer appears from the second track on, the first point at which there is a transition
    // to rate.
    m_footer->setVisible(count >= 2);
    if (count >= 2) {
        m_footer->setSet(s.set);
    }
}

void FlowSessionPanel::autoScrollIfNeeded(int count) {
    // The list is there to scroll only when it was shown before: a session loaded into the empty
    // view does not scroll.
    if (count > m_lastNodeCount && m_lastNodeCount > 0) {
        QPointer<FlowSessionList> list(m_list);
        // Put off to the next turn: by then rebuild() has laid out the new rows, and the scroll
        // bar's maximum includes them. The list is checked again, since it may be gone by that
        // time.
        nextTurn(this, [list] {
            if (list) {
                list->animateToEnd();
            }
        });
    }
    // Stored for a smaller count as well, so a track added after a removal scrolls again.
    m_lastNodeCount = count;
}

void FlowSessionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The index cache is followed while the panel is shown and let go in hideEvent(), so the two
    // calls pair up.
    m_root.get<FlowPickerIndexCache>().follow(this, true);
}

void FlowSessionPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_root.get<FlowPickerIndexCache>().follow(this, false);
}

void FlowSessionPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kPanelBackground);
    p.fillRect(QRect(0, 0, 1, height()), kPanelBorder);
}

// Pauses or resumes when the track is already the player's current one, and otherwise starts it.
// Double taps, the Return and Space keys and the menu's play entry all end here.
void FlowSessionPanel::togglePlay(const FlowNode& node) {
    debugLog(QStringLiteral("SESSION PLAY: ") + node.track->title + QStringLiteral(" path=") +
             node.track->path.value_or(QString()));
    auto& player = m_root.get<DesktopPlayerNotifier>();
    const std::optional<TrackMeta>& current = player.state().currentTrack;
    if (current && current->id == node.trackId) {
        fireAndForget(player.togglePlayPause(), "[Flow] panel play/pause");
        return;
    }
    const QList<FlowNode>& nodes = m_root.get<FlowDesignerNotifier>().state().nodes();
    QList<TrackMeta> queue;
    queue.reserve(nodes.size());
    // The queue is the whole set in its order, not just the part from this track on, so what comes
    // before it is in the queue too.
    for (const FlowNode& n : nodes) {
        queue.append(n.track);
    }
    fireAndForget(player.playTrack(node.track, PlayQueue(std::move(queue)), QStringLiteral("flow")),
                  "[Flow] panel play");
}

// Node and position are taken by value: the coroutine is suspended while the menu is open, and a
// reference to the caller's data might not last that long.
QCoro::Task<> FlowSessionPanel::showTrackContextMenu(QPoint globalPos, FlowNode node, int index) {
    auto& designer = m_root.get<FlowDesignerNotifier>();
    // Session and ids are noted before the wait, to be compared with the state after it.
    const QStringList idsAtOpen = panelTrackIds(designer.state().nodes());
    const std::optional<QString> sessionAtOpen = designer.state().activeSessionId;
    const int count = int(idsAtOpen.size());
    TrackMenuOptions options;
    options.source = TrackMenuSource::flow;
    options.flowIndex = index;
    options.flowTotalNodes = count;
    options.handledIds = panelHandledMenuIds();
    QPointer<FlowSessionPanel> self(this);
    const std::optional<QString> chosen = co_await UnifiedTrackContextMenu::show(
        m_root, this, globalPos, TrackMenuSource::flow, node.track, options);
    // The panel may have been destroyed during the wait, so this comes before any use of a member.
    // An empty choice means the menu was closed without one.
    if (!self || !chosen) {
        co_return;
    }
    // The menu acts on the row it was opened for: when the set changed meanwhile the index may
    // name another track, so nothing happens.
    const FlowDesignerState& now = self->m_root.get<FlowDesignerNotifier>().state();
    // The session is compared as well as the ids, because two sessions can hold the same tracks in
    // the same order. Past this point index and count are still true of the set.
    if (now.activeSessionId != sessionAtOpen || panelTrackIds(now.nodes()) != idsAtOpen) {
        co_return;
    }
    self->runMenuAction(*chosen, node, index, count);
}

// Carries out an entry by its id, for the menu and for the keys alike. Both callers pass a copy of
// the node: moving or removing tracks changes the designer's list, and a reference into it could
// become invalid on the way.
void FlowSessionPanel::runMenuAction(const QString& id, const FlowNode& node, int index, int count) {
    auto& designer = m_root.get<FlowDesignerNotifier>();
    const TrackMeta& track = node.track;
    if (id == u"play") {
        togglePlay(node);
    } else if (id == u"edit") {
        mixing_dialogs::showEdit(m_root, this, track);
    } else if (id == u"favorite") {
        fireAndForget(mixing_dialogs::toggleFavorite(m_root, track.id), "[Flow] favourite");
    } else if (id == u"folder") {
        fireAndForget(mixing_dialogs::showAssignFolder(m_root, this, track), "[Flow] assign folder");
    } else if (id == u"goToLibrary") {
        // The track is stored before the page is switched, so it is already there when page 0
        // becomes active.
        m_root.get<GoToLibraryTrackHolder>().set(track.id);
        m_root.get<ActiveShellPageHolder>().set(0);
    } else if (id == u"reveal") {
        UnifiedTrackContextMenu::revealInExplorer(track);
    } else if (id == u"info") {
        mixing_dialogs::showInfo(m_root, this, track);
    } else if (id == u"copy") {
        UnifiedTrackContextMenu::copyTrackInfo(AppLocalizations::of(m_root), this, track);
    } else if (id == u"move_up") {
        // The first row has nothing above it and the last nothing below: with five tracks,
        // "move_up" does nothing at index 0 and "move_down" nothing at index 4.
        if (index >= 1) {
            designer.moveTrack(index, index - 1);
        }
    } else if (id == u"move_down") {
        if (index < count - 1) {
            designer.moveTrack(index, index + 1);
        }
    } else if (id == u"remove") {
        designer.removeTrack(index);
    }
    // "session", "edit_notes" and anything else: nothing here.
}
