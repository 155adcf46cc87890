/*
 * Draws and runs the edit dialog's chips, tabs and identification button by hand, with geometry,
 * hit tests and keys computed in code. In both chip widgets one function gives the boxes (chipRect
 * for the grid, layoutAt for the wrapping flow), and painting, mouse and size hints go through it,
 * so what is drawn is what can be clicked. Space or a left click emits chosen and changes no
 * selection; the new look appears when the owner calls setSelected or setChips. The keyboard's
 * current chip (m_current) is kept apart from the selected one and gets a ring while the widget
 * has the focus. The tab and the button are likewise driven from outside, through setState and
 * setWorking.
 */
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/widgets/flow_layout.h"

#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QLinearGradient>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// sizeHint and chipRect both build on this height and gap, so the hinted height ends exactly at
// the bottom of the last row.
constexpr int kChoiceChipHeight = 30;
constexpr int kChoiceChipGap = 6;
constexpr int kGenreChipHeight = 26;
constexpr int kGenreChipGap = 6;
constexpr int kGenreChipPadding = 10;
constexpr int kGenreWandSize = 11;
const QColor kPickerLightViolet(0xFFA78BFAu);

} // namespace

// The column count is raised to at least 1 because sizeHint and chipRect divide by it.
EditChoiceChips::EditChoiceChips(QList<Choice> choices, int columns, QWidget* parent)
    : QWidget(parent), m_choices(std::move(choices)), m_columns(std::max(1, columns)),
      m_hover(new HoverFades(this, 150)) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Eight type chips share half the dialog: "COOLDOWN" must fit a quarter of it.
    setFont(pixelFont(9, QFont::Bold));
    // The height is fixed to sizeHint, which follows from the number of rows; extra width is
    // shared out among the columns by chipRect.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One Tab stop for the group; the arrows move between its chips and Space chooses one.
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kOwnFocusMark, true);
}

int EditChoiceChips::currentIndex() const {
    return m_current;
}

// Places the ring when the group has no valid current chip yet: on the selected chip, or on the
// first when the selected id matches none. A position from an earlier visit is kept, even if the
// selection has changed since. With no choices m_current becomes 0, which is out of range, so
// Space checks it against the count.
void EditChoiceChips::focusInEvent(QFocusEvent* event) {
    if (m_current < 0 || m_current >= m_choices.size()) {
        m_current = 0;
        for (int i = 0; i < m_choices.size(); ++i) {
            if (m_choices.at(i).id == m_selected) {
                m_current = i;
            }
        }
    }
    QWidget::focusInEvent(event);
    update();
}

void EditChoiceChips::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// Moves the current chip by an index step: 1 for Left and Right, a whole row of m_columns for Up
// and Down. With 8 chips in 4 columns, Up from 5 gives 1, and Right from 3 goes on to 4, the start
// of the next row.
void EditChoiceChips::keyPressEvent(QKeyEvent* event) {
    const int n = int(m_choices.size());
    // The keypad flag is masked out because arrow keys can carry it without a modifier being held.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event); // Ctrl+Enter and the like are the dialog's
        return;
    }
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -m_columns;
        break;
    case Qt::Key_Down:
        step = m_columns;
        break;
    case Qt::Key_Space: // Enter goes on to the dialog: its Save
        if (m_current >= 0 && m_current < n && !event->isAutoRepeat()) {
            Q_EMIT chosen(m_choices.at(m_current).id);
        }
        return;
    default:
        // The base class ignores the key, so it travels on to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    // A step outside the list is dropped rather than clamped: with 8 chips in 4 columns, Down from
    // 5 would be 9, so the ring stays on 5. The key still counts as handled and does not reach the
    // parent.
    const int next = m_current + step;
    if (next >= 0 && next < n) {
        m_current = next;
        update();
    }
}

// Emits nothing, so the owner can call it in answer to chosen without a loop. The keyboard's chip
// stays where it is.
void EditChoiceChips::setSelected(const QString& id) {
    if (id != m_selected) {
        m_selected = id;
        update();
    }
}

QSize EditChoiceChips::sizeHint() const {
    // Rounds up to whole rows: 8 choices in 4 columns give 11 / 4 = 2 rows and a height of 2 * 30
    // + 6 = 66. Without choices there are 0 rows, and the max below keeps the gap from turning
    // negative.
    const int rows = int((m_choices.size() + m_columns - 1) / m_columns);
    return {m_columns * 60, rows * kChoiceChipHeight + std::max(0, rows - 1) * kChoiceChipGap};
}

// Rounds both edges of a column instead of its width, so rounding errors do not add up and the
// last column ends at the widget's right edge. At width 200 with 3 columns a chip is 62.67 wide:
// the edges are 0 to 63, 69 to 131 and 137 to 200.
QRect EditChoiceChips::chipRect(int index) const {
    const int row = index / m_columns;
    const int column = index % m_columns;
    const double width = (this->width() - (m_columns - 1) * kChoiceChipGap) / double(m_columns);
    const int left = int(std::lround(column * (width + kChoiceChipGap)));
    const int right = int(std::lround(column * (width + kChoiceChipGap) + width));
    return QRect(left, row * (kChoiceChipHeight + kChoiceChipGap), right - left, kChoiceChipHeight);
}

// A point in a gap between chips, or past the last one, gives -1.
int EditChoiceChips::indexAt(QPoint point) const {
    for (int i = 0; i < m_choices.size(); ++i) {
        if (chipRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void EditChoiceChips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_choices.size(); ++i) {
        const Choice& choice = m_choices.at(i);
        const bool selected = choice.id == m_selected;
        // The inset is half of the 1.5 wide selected border, which is centred on the outline and
        // would otherwise be cut at the widget's edge.
        const QRectF box = QRectF(chipRect(i)).adjusted(0.75, 0.75, -0.75, -0.75);
        if (selected) {
            // The fill is a fifth of the colour's own alpha: an opaque choice colour gets 0.2, a
            // half transparent one 0.1.
            p.setBrush(withOpacity(choice.color, 0.2 * choice.color.alphaF()));
            p.setPen(QPen(choice.color, 1.5));
        } else {
            p.setBrush(white(0.03 + 0.03 * m_hover->level(i)));
            p.setPen(QPen(white(0.1), 0.5));
        }
        p.drawRoundedRect(box, 8, 8);
        if (i == m_current && hasFocus()) {
            FocusRing::paint(p, chipRect(i), 8);
        }
        p.setPen(selected ? choice.color : white(0.35));
        p.drawText(box, Qt::AlignCenter, choice.label);
    }
}

void EditChoiceChips::mouseMoveEvent(QMouseEvent* event) {
    const int hovered = indexAt(event->position().toPoint());
    m_hover->setHovered(hovered >= 0 ? std::optional<int>(hovered) : std::nullopt);
}

void EditChoiceChips::leaveEvent(QEvent*) {
    m_hover->setHovered(std::nullopt);
}

// The chip under the pointer at release counts, not the one pressed. Dragging off the chips before
// letting go therefore chooses nothing, and a chip that is already selected emits chosen again.
void EditChoiceChips::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0) {
        Q_EMIT chosen(m_choices.at(index).id);
    }
}

GenreChipFlow::GenreChipFlow(QWidget* parent) : QWidget(parent), m_hover(new HoverFades(this, 150)) {
    setObjectName(QStringLiteral("genreChipFlow"));
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kOwnFocusMark, true);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFont(pixelFont(11));
    // The flow's height depends on how its chips wrap, so the policy makes layouts ask
    // heightForWidth. The flag has to be set before the policy is handed over, because
    // setSizePolicy takes a copy.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Compares the texts in order before the old list is replaced. When they are equal, the measured
// widths, hover state and keyboard position stay, so a change of selection alone does not throw
// the user back to the first chip. The chips are stored either way, since their flags may differ.
void GenreChipFlow::setChips(QList<Chip> chips) {
    const bool sameTexts = std::equal(chips.cbegin(), chips.cend(), m_chips.cbegin(), m_chips.cend(),
                                      [](const Chip& a, const Chip& b) { return a.text == b.text; });
    m_chips = std::move(chips);
    if (!sameTexts) {
        // Semibold labels are the widest a chip draws; measuring with them keeps a chip's box
        // the same when it becomes selected.
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        const QFontMetrics metrics(bold);
        // m_textWidths runs parallel to m_chips; layoutAt pairs the two by index.
        m_textWidths.clear();
        for (const Chip& chip : m_chips) {
            m_textWidths.append(metrics.horizontalAdvance(chip.text));
        }
        // Hover levels are kept by chip index, and an index now means another genre.
        m_hover->reset();
        m_current = -1; // other results: the keys start again from the first
        updateGeometry();
    }
    update();
}

bool GenreChipFlow::enterAtFirst() {
    if (m_chips.isEmpty()) {
        return false;
    }
    // Set before the focus moves: focusInEvent then finds a valid current chip and keeps it, where
    // it would otherwise go to the selected one.
    setCurrent(0);
    setFocus(Qt::OtherFocusReason);
    return true;
}

// Announces the chip's box even when the index is unchanged; focusInEvent relies on this to have a
// chip scrolled back into view. An index of -1 clears the ring without a signal.
void GenreChipFlow::setCurrent(int index) {
    m_current = index;
    update();
    if (index >= 0 && index < m_chips.size()) {
        // toAlignedRect rounds outwards, so the announced box covers the whole fractional one.
        Q_EMIT currentMoved(chipRects().at(index).toAlignedRect());
    }
}

void GenreChipFlow::focusInEvent(QFocusEvent* event) {
    if (m_current < 0 || m_current >= m_chips.size()) {
        // Tab leads onto the chosen genre when it is among the chips, else the first.
        const auto chosen =
            std::find_if(m_chips.cbegin(), m_chips.cend(), [](const Chip& c) { return c.selected; });
        setCurrent(m_chips.isEmpty() ? -1 : int(chosen == m_chips.cend() ? 0 : chosen - m_chips.cbegin()));
    } else {
        setCurrent(m_current); // scrolled away meanwhile: back into view with its ring
    }
    QWidget::focusInEvent(event);
    update();
}

void GenreChipFlow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// Left and Right follow the list order and so cross line ends, stopping at the first and last
// chip; Up and Down go by the drawn positions. Without a valid current chip the key is passed on,
// which also keeps the lookups below in range.
void GenreChipFlow::keyPressEvent(QKeyEvent* event) {
    const int n = int(m_chips.size());
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || n == 0 || m_current < 0 || m_current >= n) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QList<QRectF> rects = chipRects();
    // The chip of the next line up or down nearest to the current one's middle; -1 past the
    // first or the last line.
    const auto onLine = [&](int direction) {
        const qreal top = rects.at(m_current).top();
        std::optional<qreal> line;
        for (const QRectF& r : rects) {
            if ((direction > 0 ? r.top() > top : r.top() < top) &&
                (!line || (direction > 0 ? r.top() < *line : r.top() > *line))) {
                line = r.top();
            }
        }
        int best = -1;
        const qreal x = rects.at(m_current).center().x();
        // Does not run when no line was found, leaving -1. On equal distances the strict
        // comparison keeps the earlier chip.
        for (int i = 0; line && i < n; ++i) {
            if (rects.at(i).top() == *line && (best < 0 || std::abs(rects.at(i).center().x() - x) <
                                                               std::abs(rects.at(best).center().x() - x))) {
                best = i;
            }
        }
        return best;
    };
    int next = m_current;
    switch (event->key()) {
    case Qt::Key_Left:
        next = std::max(0, m_current - 1);
        break;
    case Qt::Key_Right:
        next = std::min(n - 1, m_current + 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = n - 1;
        break;
    case Qt::Key_Up:
        next = onLine(-1);
        if (next < 0) {
            // m_current is left as it was, so focus coming back by Tab lands on the same chip.
            Q_EMIT leftAbove();
            return;
        }
        break;
    case Qt::Key_Down:
        next = onLine(1);
        next = next < 0 ? m_current : next;
        break;
    case Qt::Key_Space: // Enter goes on to the dialog: its Save
        if (!event->isAutoRepeat()) {
            Q_EMIT chosen(m_chips.at(m_current).text);
        }
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // At an end nothing moved, so no currentMoved is sent.
    if (next != m_current) {
        setCurrent(next);
    }
}

// Computes the box widths that paintEvent fills: the text, 10 of padding on both sides, and 14
// more for the wand and its gap on an original chip. A 40 wide text gives 60, or 74 with the wand.
// A change to the spacing in paintEvent has to be made here too.
QList<QRectF> GenreChipFlow::layoutAt(int width) const {
    QList<double> widths;
    widths.reserve(m_chips.size());
    for (int i = 0; i < m_chips.size(); ++i) {
        double w = m_textWidths.value(i) + 2 * kGenreChipPadding;
        if (m_chips.at(i).original) {
            w += kGenreWandSize + 3;
        }
        widths.append(w);
    }
    return flowBoxes(widths, width, kGenreChipHeight, kGenreChipGap);
}

int GenreChipFlow::heightForWidth(int width) const {
    const QList<QRectF> rects = layoutAt(width);
    // The last chip's bottom is the height of the flow, rounded up so that its edge is not cut;
    // without chips it is 0.
    return rects.isEmpty() ? 0 : int(std::ceil(rects.last().bottom()));
}

QSize GenreChipFlow::sizeHint() const {
    // The height is worked out for at least 300, so a flow that is still narrow does not ask for
    // the height of a heavily wrapped one.
    return {300, heightForWidth(std::max(width(), 300))};
}

int GenreChipFlow::indexAt(QPointF point) const {
    const QList<QRectF> rects = layoutAt(width());
    for (int i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void GenreChipFlow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<QRectF> rects = layoutAt(width());
    QFont regular = font();
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    for (int i = 0; i < m_chips.size(); ++i) {
        const QRectF box = rects.at(i);
        // Chips outside the area to be repainted are skipped, which saves work when much of a long
        // flow is scrolled out of sight.
        if (!box.intersects(event->rect())) {
            continue;
        }
        const Chip& chip = m_chips.at(i);
        const qreal hovered = m_hover->level(i);
        QColor ink;
        // Selected wins over original for the colours, but a chip that is both still gets its wand
        // below.
        if (chip.selected) {
            p.setBrush(withOpacity(kDeepViolet, 0.25));
            p.setPen(QPen(kDeepViolet, 1));
            ink = kPickerLightViolet;
        } else if (chip.original) {
            p.setBrush(white(0.06 + 0.03 * hovered));
            p.setPen(QPen(white(0.15), 0.5));
            ink = white(0.6);
        } else {
            p.setBrush(white(0.03 + 0.03 * hovered));
            p.setPen(QPen(white(0.06), 0.5));
            ink = white(0.45);
        }
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        double x = box.left() + kGenreChipPadding;
        if (chip.original) {
            MaterialIcons::paint(p, QRectF(x, box.center().y() - kGenreWandSize / 2.0, kGenreWandSize, kGenreWandSize),
                                 QStringLiteral("auto_fix_high"), ink, kGenreWandSize);
            x += kGenreWandSize + 3;
        }
        p.setFont(chip.selected ? semibold : regular);
        p.setPen(ink);
        // The text box runs to the chip's right edge, so the right padding serves as slack if the
        // text comes out slightly wider than measured.
        p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, chip.text);
        if (i == m_current && hasFocus()) {
            FocusRing::paint(p, box, 12);
        }
    }
}

void GenreChipFlow::mouseMoveEvent(QMouseEvent* event) {
    const int hovered = indexAt(event->position());
    m_hover->setHovered(hovered >= 0 ? std::optional<int>(hovered) : std::nullopt);
}

void GenreChipFlow::leaveEvent(QEvent*) {
    m_hover->setHovered(std::nullopt);
}

// As in the choice grid, the chip under the pointer at release is the one chosen; the keyboard's
// current chip does not follow the mouse.
void GenreChipFlow::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    if (event->button() == Qt::LeftButton && index >= 0) {
        Q_EMIT chosen(m_chips.at(index).text);
    }
}

FamilyTab::FamilyTab(QString label, QWidget* parent) : TappableWidget(parent), m_label(std::move(label)) {
    setHoverFade(150);
    setCursor(Qt::PointingHandCursor);
    setFont(pixelFont(11, QFont::DemiBold));
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // the row scrolls, a tab never shrinks
}

// The original mark widens the tab, so the layout is told as well as the painter. Repeating the
// same state costs nothing.
void FamilyTab::setState(bool selected, bool original) {
    if (selected != m_selected || original != m_original) {
        m_selected = selected;
        m_original = original;
        updateGeometry();
        update();
    }
}

// Counts 10 on both sides of the label and 14 for the 11 wide icon with its gap of 3, matching the
// offsets in paintEvent: a 50 wide label gives 70, or 84 with the icon.
QSize FamilyTab::sizeHint() const {
    int width = fontMetrics().horizontalAdvance(m_label) + 20;
    if (m_original) {
        width += 14;
    }
    return {width, 28};
}

void FamilyTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setBrush(m_selected ? withOpacity(kDeepViolet, 0.15) : white(0.02 + 0.02 * hoverLevel()));
    p.setPen(QPen(m_selected ? withOpacity(kDeepViolet, 0.5) : white(m_original ? 0.12 : 0.04), 0.5));
    p.drawRoundedRect(box, 6, 6);
    double x = 10;
    if (m_original) {
        MaterialIcons::paint(p, QRectF(x, (height() - 11) / 2.0, 11, 11), QStringLiteral("auto_fix_high"),
                             m_selected ? kPickerLightViolet : white(0.25), 11);
        x += 14;
    }
    // The weight changes on a copy. The widget's own font stays semibold, so sizeHint measures the
    // same width whether or not the tab is selected.
    QFont f = font();
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(m_selected ? kPickerLightViolet : white(0.4));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

IdentifyButton::IdentifyButton(QString idleText, QString workingText, QWidget* parent)
    : TappableWidget(parent), m_idleText(std::move(idleText)), m_workingText(std::move(workingText)),
      m_look(new AnimatedValue(this, 200, QEasingCurve::Linear, 0.0)), m_spin(new QTimer(this)) {
    setObjectName(QStringLiteral("identifyButton"));
    setEnterKey(EnterKey::taps); // Enter on it identifies, as Space does; it does not save the dialog
    setCursor(Qt::PointingHandCursor);
    setFont(pixelFont(13, QFont::DemiBold));
    setFixedHeight(38);
    m_spin->setInterval(16);
    // 8 degrees every 16 ms is 45 steps, about 720 ms for a full turn. The remainder keeps the
    // angle below 360.
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

// The label and icon switch at once through m_working, while the box and the label's colour follow
// m_look over its 200 ms.
void IdentifyButton::setWorking(bool working) {
    m_working = working;
    setEnabled(!working); // a second identification cannot start from this dialog meanwhile
    setCursor(working ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_look->animateTo(working ? 1.0 : 0.0);
    if (working) {
        m_spin->start();
    } else {
        // Stopped while idle, since every tick asks for a repaint. The angle is kept, so the next
        // run goes on from there.
        m_spin->stop();
    }
    update();
}

void IdentifyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The idle and the working boxes cross-fade while the state changes.
    const qreal working = m_look->real();
    if (working < 1) {
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, kDeepViolet);
        gradient.setColorAt(1, kIndigo);
        p.setBrush(gradient);
        p.setPen(QPen(withOpacity(kDeepViolet, 0.3), 1));
        // A quarter of the way into the change the gradient is drawn at 0.75 and the dim box at
        // 0.25. Hovering dims the gradient to 0.9 while no identification runs.
        p.setOpacity((1 - working) * (isHovered() && !m_working ? 0.9 : 1.0));
        p.drawRoundedRect(box, 8, 8);
    }
    if (working > 0) {
        p.setBrush(white(0.05));
        p.setPen(QPen(white(0.1), 1));
        p.setOpacity(working);
        p.drawRoundedRect(box, 8, 8);
    }
    // Back to full opacity, or the icon and label would fade with the box drawn last.
    p.setOpacity(1);
    const QString label = text();
    const int textWidth = fontMetrics().horizontalAdvance(label);
    const double iconSize = 16;
    // Centres icon, gap and label as one group: at width 200 a 76 wide label makes 16 + 8 + 76 =
    // 100, so the icon starts at 50.
    const double left = (width() - (iconSize + 8 + textWidth)) / 2.0;
    const QRectF iconBox(left, (height() - iconSize) / 2.0, iconSize, iconSize);
    if (m_working) {
        QPen pen(kViolet, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // drawArc counts in sixteenths of a degree and counter-clockwise, so the negated angle
        // makes the three-quarter arc turn clockwise.
        p.drawArc(iconBox.adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
    } else {
        MaterialIcons::paint(p, iconBox, QStringLiteral("hearing"), Qt::white, iconSize);
    }
    // The label's colour goes from full to half white along with the boxes, so it does not jump
    // when the state changes.
    p.setPen(blendColors(Qt::white, white(0.5), working));
    p.drawText(QRectF(iconBox.right() + 8, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}
