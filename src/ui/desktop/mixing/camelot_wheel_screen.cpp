/*
 * Shows the library's tracks on a Camelot wheel, with counts above it, a folder tree at the left
 * and the selected key's tracks at the right. Two holders carry the shared state, the hovered and
 * the selected code: pointer and key handlers write to them, and watchers redraw the wheel, its
 * info row and the panel. The page's refresh() pulls segments, filtered tracks and counts from the
 * providers and pushes them down through setCounts(), setSegments() and setData(). The track list
 * reports play and menu requests by signals, which the panel turns into actions in runAction().
 */
#include "ui/desktop/mixing/camelot_wheel_screen.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/camelot_providers.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "services/favorites_service.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/library_tree/library_folder_tree.h"
#include "ui/desktop/mixing/mixing_track_dialogs.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/hover_watch.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

const QColor kCamelotPageBackground{0xFF0A0A12u};
const QColor kCamelotHeaderBackground{0xFF0E0E16u};
const QColor kCamelotPanelBackground{0xFF0E0E1Au};
const QColor kCamelotOrange{0xFFF97316u};
const QColor kCamelotBpmBlue{0xFF448AFFu};

QString camelotModeWord(const AppLocalizations& l, const QString& code) {
    return isMinorCamelotCode(code) ? l.camelotMinor() : l.camelotMajor();
}

QString camelotNameLine(const AppLocalizations& l, const QString& code) {
    return camelotKeyName(code) + QStringLiteral(" (") + camelotModeWord(l, code) + QLatin1Char(')');
}

// The style sheet takes the vertical padding first, so padY fills %4 and padX fills %5. The fill
// is the text colour itself at the given opacity.
QString camelotPillStyle(const QColor& color, double fill, int radius, int padX, int padY) {
    return QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: %4px %5px; }")
        .arg(cssColor(color), cssColor(withOpacity(color, fill)))
        .arg(radius)
        .arg(padY)
        .arg(padX);
}

// The key tile of the track panel: the code on its colour, fading to the right.
class CamelotKeyTile : public QWidget {
public:
    explicit CamelotKeyTile(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }
    void set(const QString& code, const QColor& color) {
        m_code = code;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0, m_color);
        gradient.setColorAt(1, withOpacity(m_color, 0.6));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, gradient);
        p.setPen(Qt::white);
        p.setFont(pixelFont(13, QFont::Black));
        p.drawText(rect(), Qt::AlignCenter, m_code);
    }

private:
    QString m_code;
    QColor m_color;
};

} // namespace

namespace camelot_wheel {

// ---------------------------------------------------------------------------------------------
CamelotStatChip::CamelotStatChip(const QString& text, QColor color, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFont(pixelFont(10, QFont::DemiBold));
    setStyleSheet(camelotPillStyle(color, 0.12, 10, 8, 3));
}

// ---------------------------------------------------------------------------------------------
ScreenHeader::Layout ScreenHeader::layoutFor(int width) {
    Layout l;
    if (width < 180) {
        l.compact = true;
        return l;
    }
    l.longTitle = width >= 300;
    l.tracksChip = width >= 300;
    l.keysChips = width >= 520;
    return l;
}

ScreenHeader::ScreenHeader(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(8);
    row->addWidget(new IconWidget(QStringLiteral("donut_large"), kViolet, 18, this));
    m_title = new ElidedLabel(QString(), this);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    styleMixingText(m_title, Qt::white, pixelFont(14, QFont::Black, 1.5));
    row->addWidget(m_title);
    m_tracks = new CamelotStatChip(QString(), kViolet, this);
    m_keys = new CamelotStatChip(QString(), kGreen, this);
    m_emptyChip = new CamelotStatChip(QString(), kCamelotOrange, this);
    for (QLabel* chip :
         {static_cast<QLabel*>(m_tracks), static_cast<QLabel*>(m_keys), static_cast<QLabel*>(m_emptyChip)}) {
        row->addWidget(chip, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    m_hint = new ElidedLabel(QString(), this);
    m_hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    styleMixingText(m_hint, white(0.3), pixelFont(11));
    row->addWidget(m_hint, 2);
    // Fills the hint and settles visibility; the chips stay without text until the first
    // setCounts().
    retranslate();
}

// Besides the texts it keeps the empty count, because applyLayout() needs it again on a resize to
// decide whether the third chip shows. The chips get their words here and not in retranslate(), so
// a language change needs a new call of this method too.
void ScreenHeader::setCounts(int total, int filled, int empty) {
    m_empty = empty;
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_tracks->setText(l.tracksCount(total));
    m_keys->setText(QString::number(filled) + QStringLiteral("/24 keys"));
    m_emptyChip->setText(AppLocalizations::counted(empty, l.camelotEmptyOne(), l.camelotEmptyOther()));
    applyLayout();
}

void ScreenHeader::retranslate() {
    m_hint->setText(AppLocalizations::of(m_root).camelotClickHint());
    applyLayout();
}

void ScreenHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void ScreenHeader::applyLayout() {
    // The 40 is the layout's left and right margin of 20 each.
    m_layout = layoutFor(width() - 40);
    m_title->setText(m_layout.longTitle ? QStringLiteral("CAMELOT WHEEL") : QStringLiteral("CAMELOT"));
    m_tracks->setVisible(m_layout.tracksChip);
    m_keys->setVisible(m_layout.keysChips);
    // This chip needs both the room and at least one empty key; a count of 0 hides it at any
    // width.
    m_emptyChip->setVisible(m_layout.keysChips && m_empty > 0);
    m_hint->setVisible(m_layout.keysChips);
}

QStringList ScreenHeader::visibleTexts() const {
    QStringList texts{m_title->text()};
    const std::initializer_list<const QLabel*> labels{m_tracks, m_keys, m_emptyChip, m_hint};
    for (const QLabel* label : labels) {
        // isHidden() asks about the label's own flag, so the answer is right even while the window
        // around it is not shown.
        if (!label->isHidden()) {
            texts.append(label->text());
        }
    }
    return texts;
}

void ScreenHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kCamelotHeaderBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), white(0.06));
}

// ---------------------------------------------------------------------------------------------
CamelotWheelView::CamelotWheelView(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_painter(CamelotSegments(), std::nullopt, std::nullopt, 0) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The pointed-out segment marks where the keys are; a ring round the whole wheel would be a
    // second mark.
    setProperty(FocusRing::kOwnFocusMark, true);
    const auto follow = [this] { rebuildPainter(); };
    root.get<CamelotHoveredHolder>().watch(this, follow);
    root.get<CamelotSelectedHolder>().watch(this, follow);
    rebuildPainter();
}

// The segments are kept here as well as in the painter, because a change of hover or selection
// builds a new painter from them.
void CamelotWheelView::setSegments(CamelotSegments segments, int maxCount) {
    m_segments = std::move(segments);
    m_maxCount = maxCount;
    rebuildPainter();
}

// Runs on a change of the segments, the hovered code or the selected code. The new painter
// replaces the old one even when no repaint follows.
void CamelotWheelView::rebuildPainter() {
    const std::optional<QString>& hovered = m_root.get<CamelotHoveredHolder>().get();
    CamelotWheelPainter next(m_segments, hovered, m_root.get<CamelotSelectedHolder>().get(), m_maxCount);
    // Must be asked before the move below, which overwrites the painter it compares with.
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = std::move(next);
    // The hand shows while a code is pointed out, whether the pointer or the keys did it.
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (repaint) {
        update();
    }
}

void CamelotWheelView::paintEvent(QPaintEvent*) {
    ++m_paintCount;
    QPainter p(this);
    m_painter.paint(p, QSizeF(size()));
}

void CamelotWheelView::mouseMoveEvent(QMouseEvent* event) {
    // A point that hits no code clears the hover. The write reaches the wheel's picture and the
    // info row through their watchers, so nothing is repainted from here.
    m_root.get<CamelotHoveredHolder>().hover(hitTestCamelot(event->position(), QSizeF(size())));
}

void CamelotWheelView::leaveEvent(QEvent*) {
    m_root.get<CamelotHoveredHolder>().hover(std::nullopt);
}

void CamelotWheelView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is let through so that the keypad's Enter works like the main one; with
    // other modifiers the key goes to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    CamelotHoveredHolder& hovered = m_root.get<CamelotHoveredHolder>();
    CamelotSelectedHolder& selected = m_root.get<CamelotSelectedHolder>();
    // The keys go on from the code pointed out, else from the selected one.
    const QString from = hovered.get().value_or(selected.get().value_or(QString()));
    // With nothing hovered or selected, the first arrow key only lands on the starting code, a
    // step of 0; the next one moves on from it.
    const bool fresh = !hovered.get() && !selected.get();
    switch (event->key()) {
    case Qt::Key_Right:
        hovered.hover(fresh ? camelotWheelStep(from, 0) : camelotWheelStep(from, 1));
        break;
    case Qt::Key_Left:
        hovered.hover(fresh ? camelotWheelStep(from, 0) : camelotWheelStep(from, -1));
        break;
    // Both keys make the same call, so pressing either twice is no different from pressing one and
    // then the other.
    case Qt::Key_Up:
    case Qt::Key_Down:
        hovered.hover(fresh ? camelotWheelStep(from, 0) : camelotWheelStep(from, 0, true));
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A held key would switch the selection on and off with each repeat. The repeat still
        // counts as handled, since the break leads to accept().
        if (event->isAutoRepeat()) {
            break;
        }
        const QString code = from.isEmpty() ? camelotWheelStep(from, 0) : from;
        // Choosing the code that is already selected clears the selection.
        selected.set(selected.get() == code ? std::nullopt : std::optional<QString>(code));
        // Hovering the code keeps the place: after a deselection the next arrow goes on from here
        // instead of starting afresh.
        hovered.hover(code);
        break;
    }
    // Unused keys leave before accept(), so the base class decides and the key can travel on to
    // the parent widget.
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CamelotWheelView::focusInEvent(QFocusEvent* event) {
    // Reached by the keys, the wheel points out where they are: the selected code, else the first.
    if (event->reason() != Qt::MouseFocusReason && !m_root.get<CamelotHoveredHolder>().get()) {
        const std::optional<QString>& selected = m_root.get<CamelotSelectedHolder>().get();
        // Only runs when nothing is hovered yet, so tabbing in does not move a mark that is
        // already there. A step of 0 from an empty code gives the starting one.
        m_root.get<CamelotHoveredHolder>().hover(selected.value_or(camelotWheelStep(QString(), 0)));
    }
    QWidget::focusInEvent(event);
}

void CamelotWheelView::focusOutEvent(QFocusEvent* event) {
    // What the keys pointed out goes with them, unless the pointer is over a segment itself.
    if (!underMouse()) {
        m_root.get<CamelotHoveredHolder>().hover(std::nullopt);
    }
    QWidget::focusOutEvent(event);
}

// Works as a toggle: a press on the selected code clears it, a press on another code moves the
// selection there, and a press that hits no code leaves it alone.
void CamelotWheelView::mousePressEvent(QMouseEvent* event) {
    const std::optional<QString> code = hitTestCamelot(event->position(), QSizeF(size()));
    if (!code) {
        return;
    }
    CamelotSelectedHolder& selected = m_root.get<CamelotSelectedHolder>();
    selected.set(selected.get() == code ? std::nullopt : code);
}

// ---------------------------------------------------------------------------------------------
SegmentInfo::SegmentInfo(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    m_code = plainLabel(QString(), this);
    styleMixingText(m_code, Qt::white, pixelFont(22, QFont::Black));
    m_name = plainLabel(QString(), this);
    styleMixingText(m_name, white(0.7), pixelFont(13, QFont::DemiBold));
    m_count = plainLabel(QString(), this);
    m_count->setFont(pixelFont(11, QFont::DemiBold));
    m_compatible = plainLabel(QString(), this);
    styleMixingText(m_compatible, white(0.4), pixelFont(12));
    for (QLabel* label : {m_code, m_name, m_count, m_compatible}) {
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    setCode(std::nullopt, std::nullopt);
}

// Needs both values: a code without data hides the whole row, just as no code does.
// WheelArea::refreshFocus() passes a code without data when the wheel does not know it.
void SegmentInfo::setCode(const std::optional<QString>& code, const std::optional<CamelotSegmentData>& data) {
    const bool shown = code && data;
    for (QLabel* label : {m_code, m_name, m_count, m_compatible}) {
        label->setVisible(shown);
    }
    if (!shown) {
        return;
    }
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_code->setText(*code);
    m_name->setText(camelotNameLine(l, *code));
    // A key without tracks gets the orange pill, matching the header's chip for empty keys.
    const QColor pill = data->trackCount == 0 ? kCamelotOrange : kViolet;
    m_count->setText(l.tracksCount(data->trackCount));
    m_count->setStyleSheet(camelotPillStyle(pill, 0.15, 9, 8, 2));
    m_compatible->setText(QStringLiteral("Compatible: ") +
                          otherCompatibleCodes(*code).join(QStringLiteral(", ")));
}

QStringList SegmentInfo::visibleTexts() const {
    QStringList texts;
    for (const QLabel* label : {m_code, m_name, m_count, m_compatible}) {
        if (!label->isHidden()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// ---------------------------------------------------------------------------------------------
Legend::Legend(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(24);
}

// The words are read from the localizations at paint time, so a repaint is enough.
void Legend::retranslate() {
    update();
}

QSize Legend::sizeHint() const {
    return QSize(520, 24);
}

// Measures the row first, then draws it centred and scaled. The steps of x in the drawing must add
// up to the same widths as the measurement, or the row goes off centre.
void Legend::paintEvent(QPaintEvent*) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QFont font = pixelFont(10);
    const QFontMetricsF metrics(font);
    struct Item {
        QColor color;
        QString label;
    };
    const QList<Item> items{{white(0.15), l.camelotLegendNone()},
                            {white(0.4), l.camelotLegendFew()},
                            {white(0.8), l.camelotLegendMany()}};
    const QString rings = l.camelotLegendRings();
    double total = 0;
    for (const Item& item : items) {
        // Swatch 10, gap 4, label, gap 12: a label 30 wide takes 56 in all. The drawing below
        // steps by 14 and then by the label's width plus 12.
        total += 10 + 4 + metrics.horizontalAdvance(item.label) + 12;
    }
    total += 1 + 12 + metrics.horizontalAdvance(rings);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaled down, never cut, when the area is narrower than the row.
    const double scale = std::min(1.0, width() / std::max(total, 1.0));
    // The origin moves to the left end of the centred row at half the height, which is why the
    // items use y from -5 or -10. A row of 600 in a width of 300 is drawn at scale 0.5 from x = 0.
    p.translate((width() - total * scale) / 2, height() / 2.0);
    p.scale(scale, scale);
    p.setFont(font);
    double x = 0;
    for (const Item& item : items) {
        p.setPen(Qt::NoPen);
        p.setBrush(item.color);
        p.drawRoundedRect(QRectF(x, -5, 10, 10), 2, 2);
        x += 14;
        p.setPen(white(0.5));
        const double w = metrics.horizontalAdvance(item.label);
        p.drawText(QRectF(x, -10, w + 1, 20), Qt::AlignVCenter | Qt::AlignLeft, item.label);
        x += w + 12;
    }
    p.fillRect(QRectF(x, -6, 1, 12), white(0.15));
    x += 13;
    p.setPen(white(0.4));
    p.drawText(QRectF(x, -10, metrics.horizontalAdvance(rings) + 1, 20), Qt::AlignVCenter | Qt::AlignLeft,
               rings);
}

// ---------------------------------------------------------------------------------------------
WheelArea::Layout WheelArea::layoutFor(int width, int height) {
    Layout l;
    if (height < 80 || width < 80) {
        l.placeholder = true;
        return l;
    }
    l.showInfo = height >= 250;
    l.showLegend = height >= 200;
    const int reserved = (l.showInfo ? 48 : 0) + (l.showLegend ? 28 : 0);
    // The side stays between 40 and 600, so on a large window the wheel stops growing and place()
    // centres it.
    l.side = std::clamp(std::min(width, std::max(height - reserved - 16, 40)), 40, 600);
    return l;
}

WheelArea::WheelArea(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    m_placeholder = new QWidget(this);
    auto* column = new QVBoxLayout(m_placeholder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new IconWidget(QStringLiteral("donut_large"), white(0.2), 24, m_placeholder), 0,
                      Qt::AlignHCenter);
    m_placeholderText = plainLabel(QString(), m_placeholder);
    styleMixingText(m_placeholderText, white(0.3), pixelFont(10));
    column->addWidget(m_placeholderText, 0, Qt::AlignHCenter);
    m_info = new SegmentInfo(root, this);
    m_wheel = new CamelotWheelView(root, this);
    m_legend = new Legend(root, this);
    // The wheel watches the same two holders itself; these watchers serve the info row.
    root.get<CamelotHoveredHolder>().watch(this, [this] { refreshFocus(); });
    root.get<CamelotSelectedHolder>().watch(this, [this] { refreshFocus(); });
    // Has to come after the children are made: it writes to the placeholder, the legend and,
    // through refreshFocus(), the info row.
    retranslate();
}

// The info row is refreshed as well, because the count of the code shown may have changed while
// the code stayed the same.
void WheelArea::setSegments(const CamelotSegments& segments, int maxCount) {
    m_segments = segments;
    m_wheel->setSegments(segments, maxCount);
    refreshFocus();
}

// The hovered code wins over the selected one, so pointing elsewhere previews another key and
// leaving brings the selection's figures back.
void WheelArea::refreshFocus() {
    const std::optional<QString>& hovered = m_root.get<CamelotHoveredHolder>().get();
    const std::optional<QString> code = hovered ? hovered : m_root.get<CamelotSelectedHolder>().get();
    std::optional<CamelotSegmentData> data;
    // A code the wheel does not know has a negative index; it gets no data, and the info row then
    // hides its labels.
    if (code && CamelotSegments::indexOf(*code) >= 0) {
        data = m_segments.value(*code);
    }
    m_info->setCode(code, data);
}

void WheelArea::retranslate() {
    m_placeholderText->setText(AppLocalizations::of(m_root).camelotExpandPanel());
    m_legend->retranslate();
    refreshFocus();
}

void WheelArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Positions the children by hand, since the wheel must be square and parts come and go with the
// size. The area keeps 12 pixels free at each side and 4 above and below.
void WheelArea::place() {
    const int a = width() - 24;
    const int h = height() - 8;
    m_layout = layoutFor(a, h);
    m_placeholder->setVisible(m_layout.placeholder);
    m_info->setVisible(!m_layout.placeholder && m_layout.showInfo);
    m_wheel->setVisible(!m_layout.placeholder);
    m_legend->setVisible(!m_layout.placeholder && m_layout.showLegend);
    if (m_layout.placeholder) {
        const QSize hint = m_placeholder->sizeHint();
        // Shrinks the placeholder in proportion: a hint of 100 by 40 in an area of 50 by 40 is
        // given 50 by 20. The inner max() keeps an empty hint from dividing by zero.
        const double scale = std::min({1.0, double(width()) / std::max(hint.width(), 1),
                                       double(height()) / std::max(hint.height(), 1)});
        const QSize shown(int(hint.width() * scale), int(hint.height() * scale));
        m_placeholder->setGeometry(
            QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown));
        return;
    }
    const int total = m_layout.side + (m_layout.showInfo ? 48 : 0) + (m_layout.showLegend ? 28 : 0);
    // Centres info row, wheel and legend as one block. With h = 400 and a side of 308 the block is
    // 384 high, so it starts at 4 + 8 = 12.
    int y = 4 + std::max(0, (h - total) / 2);
    if (m_layout.showInfo) {
        m_info->setGeometry(12, y, a, 40);
        // The row's 40 pixels and a gap of 8 make up the 48 that layoutFor() reserves; the
        // legend's 28 is a gap of 4 and its height of 24.
        y += 48;
    }
    m_wheel->setGeometry(12 + (a - m_layout.side) / 2, y, m_layout.side, m_layout.side);
    y += m_layout.side;
    if (m_layout.showLegend) {
        m_legend->setGeometry(12, y + 4, a, 24);
    }
}

// ---------------------------------------------------------------------------------------------
TrackItemList::TrackItemList(AppRoot& root, QWidget* parent) : QAbstractScrollArea(parent), m_root(root) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }") +
                  mixingScrollBarStyle());
    verticalScrollBar()->setSingleStep(kRowHeight / 2);
    setFocusPolicy(Qt::StrongFocus);
    m_hover = new HoverFades(viewport(), kHoverMs);
    // A fade changes row heights as well as colours, so the scroll range has to follow it along
    // with the repaint.
    m_hover->setRepaint([this] {
        updateScrollRange();
        viewport()->update();
    });
}

void TrackItemList::setTracks(QList<TrackMeta> tracks) {
    // The page refreshes on every library change; the same list keeps the row under the pointer.
    if (tracks.constData() == m_tracks.constData() && tracks.size() == m_tracks.size()) {
        return;
    }
    // The current track stays current where the new list still holds it.
    std::optional<int> current;
    // The old index is turned into a track id and looked up in the new list, so the mark follows
    // the track when rows move. If the track is gone, there is no current row.
    if (m_current && *m_current < m_tracks.size()) {
        const QString id = m_tracks.at(*m_current).id;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (tracks.at(i).id == id) {
                current = int(i);
                break;
            }
        }
    }
    m_tracks = std::move(tracks);
    m_current = current;
    // Hover levels and cached badge heights are keyed by row number and would otherwise apply to
    // different tracks. They go before updateScrollRange(), which reads both.
    m_hover->reset();
    m_badgeBlocks.clear();
    updateScrollRange();
    viewport()->update();
}

// The extra height a fully hovered row needs, worked out on first use and cached by row. The cache
// depends on the tracks and the width, so setTracks() and resizeEvent() clear it. A row outside
// the list needs 0.
int TrackItemList::badgeBlockOf(int row) const {
    if (row < 0 || row >= m_tracks.size()) {
        return 0;
    }
    auto it = m_badgeBlocks.constFind(row);
    if (it == m_badgeBlocks.constEnd()) {
        int block = kBadgeRowHeight;
        const QList<QRect> boxes = badgeBoxes(infoBadges(m_tracks.at(row)), badgeWidth());
        if (!boxes.isEmpty()) {
            // QRect::bottom() is the last pixel inside, hence the + 1; the rest is the spare space
            // of a single badge line. One line starting at y 0 thus gives kBadgeRowHeight, and
            // further lines add their own height.
            block = boxes.last().bottom() + 1 + kBadgeRowHeight - kBadgeHeight;
        }
        it = m_badgeBlocks.insert(row, block);
    }
    return *it;
}

// The part of the badge block revealed so far: a level of 0.5 and a block of 24 give 12. A level
// of 0 returns early, so badges of resting rows are not measured.
int TrackItemList::grownBy(int row) const {
    const qreal level = m_hover->level(row);
    return level > 0 ? int(std::lround(level * badgeBlockOf(row))) : 0;
}

// Falls back to the height of one badge line while no row is hovered.
int TrackItemList::badgeBlockHeight() const {
    const std::optional<int> hovered = m_hover->hovered();
    return hovered ? badgeBlockOf(*hovered) : kBadgeRowHeight;
}

QVariantAnimation* TrackItemList::hoverAnimation() const {
    const std::optional<int> hovered = m_hover->hovered();
    return hovered ? m_hover->fadeOf(*hovered) : nullptr;
}

// Gives the row's top in viewport coordinates. Rows above that are still fading push it down: with
// only row 2 grown by 12, row 5 starts at 5 * kRowHeight + 12 before scrolling is taken off.
// Stopping at the first grown row from this one on relies on shownItems() being in ascending
// order.
int TrackItemList::rowTop(int row) const {
    int top = row * kRowHeight;
    for (int grown : m_hover->shownItems()) {
        if (grown >= row) {
            break;
        }
        top += grownBy(grown);
    }
    return top - verticalScrollBar()->value();
}

// Leaves 6 pixels at the sides and 1 above and below, so a resting row's rectangle is kRowHeight -
// 2 high. paintEvent() uses that height to tell a grown row, and scrollToRow() makes up for the
// missing pixels.
QRect TrackItemList::rowRect(int row) const {
    const int height = kRowHeight + grownBy(row);
    return QRect(6, rowTop(row) + 1, viewport()->width() - 12, height - 2);
}

// The vertical centring uses the resting height, so the button stays put while the row grows. Its
// horizontal place must match the icon that paintEvent() draws.
QRect TrackItemList::playButtonRect(int row) const {
    const QRect r = rowRect(row);
    return QRect(r.right() - 12 - 24 + 1, r.top() + (kRowHeight - 2 - 24) / 2, 24, 24);
}

// The reverse of rowTop(), giving -1 outside the rows. With row 2 grown by 12, a y of 3 *
// kRowHeight + 5 is still in row 2, while 3 * kRowHeight + 20 has the 12 taken off and falls in
// row 3.
int TrackItemList::rowAt(QPoint pos) const {
    const int y = pos.y() + verticalScrollBar()->value();
    // Division truncates towards zero, so a point just above the list would otherwise count as row
    // 0.
    if (y < 0) {
        return -1;
    }
    // Rows between the grown ones are all kRowHeight high: step over the grown ones above y.
    int offset = 0;
    for (int grown : m_hover->shownItems()) {
        const int top = grown * kRowHeight + offset;
        if (y < top) {
            break;
        }
        const int extra = grownBy(grown);
        if (y < top + kRowHeight + extra) {
            return grown < m_tracks.size() ? grown : -1;
        }
        offset += extra;
    }
    const int row = (y - offset) / kRowHeight;
    return row < m_tracks.size() ? row : -1;
}

// Must follow any change of tracks, height or hover level. Content shorter than the viewport gives
// a range of 0, and a position beyond a new range is pulled back by the scroll bar.
void TrackItemList::updateScrollRange() {
    int content = int(m_tracks.size()) * kRowHeight;
    for (int grown : m_hover->shownItems()) {
        content += grownBy(grown);
    }
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void TrackItemList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Another width can wrap the badges onto more or fewer lines.
    m_badgeBlocks.clear();
    updateScrollRange();
}

// The badges sit under the title, indented by 24 inside the row's padding.
int TrackItemList::badgeWidth() const {
    // The 12 is the inset of rowRect() on both sides and the first 24 the padding within it. A
    // viewport 319 wide leaves 259 for badges.
    return std::max(0, viewport()->width() - 12 - 24 - 24);
}

// Wraps badges into lines, allowing 6 pixels of padding on each side of a text. The font must be
// the one paintEvent() draws badges with. Both that method and badgeBlockOf() call this with
// badgeWidth(), so the reserved height fits what is drawn.
QList<QRect> TrackItemList::badgeBoxes(const QList<std::pair<QString, QColor>>& badges, int width) {
    const QFontMetrics metrics(pixelFont(9, QFont::DemiBold));
    QList<double> widths;
    for (const auto& badge : badges) {
        widths.append(metrics.horizontalAdvance(badge.first) + 12);
    }
    QList<QRect> boxes;
    for (const QRectF& box : flowBoxes(widths, width, kBadgeHeight, kBadgeSpacing)) {
        boxes.append(box.toRect());
    }
    return boxes;
}

void TrackItemList::setHovered(std::optional<int> row) {
    if (row == m_hover->hovered()) {
        return;
    }
    m_hover->setHovered(row);
    if (row) {
        // While a row is hovered, the callback tests the point it is given again and moves the
        // hover to the row there; no point, or no row under it, ends the hover. That call comes
        // back through this method and releases the watch.
        HoverWatch::hold(viewport(), [this](std::optional<QPoint> at) {
            const int under = at ? rowAt(*at) : -1;
            setHovered(under >= 0 ? std::optional<int>(under) : std::nullopt);
        });
    } else {
        HoverWatch::release(viewport());
    }
    updateScrollRange();
    viewport()->update();
}

QString TrackItemList::durationText(const TrackMeta& track) {
    // The count is divided as milliseconds: 225000 gives 225 seconds, shown as 3:45. Minutes are
    // not split into hours, so 3725000 is shown as 62:05.
    const qint64 seconds = track.duration.count() / 1000;
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The order here is the order on screen. The energy badge is added without a condition, while
// tempo, key and style appear only when the track has them. A tempo of 127.6 reads 128 BPM.
QList<std::pair<QString, QColor>> TrackItemList::infoBadges(const TrackMeta& track) {
    QList<std::pair<QString, QColor>> badges;
    if (track.bpm) {
        badges.append({QString::number(std::lround(*track.bpm)) + QStringLiteral(" BPM"), kCamelotBpmBlue});
    }
    if (track.camelot && !track.camelot->isEmpty()) {
        badges.append({*track.camelot, LibraryColorsStatic::getCamelotColor(track.camelot)});
    }
    badges.append({QStringLiteral("E") + track.displayEnergy, EnergyColors::fromKey(track.displayEnergy)});
    if (!track.displayStyle.isEmpty()) {
        badges.append({track.displayStyle, LibraryColorsStatic::getGenreColor(track.displayStyle)});
    }
    return badges;
}

void TrackItemList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QFont indexFont = pixelFont(10);
    const QFont titleFont = pixelFont(12, QFont::DemiBold);
    const QFont artistFont = pixelFont(10);
    QFont monoFont = pixelFont(11, QFont::DemiBold);
    monoFont.setFamily(QStringLiteral("monospace"));
    monoFont.setStyleHint(QFont::Monospace);
    const QFont badgeFont = pixelFont(9, QFont::DemiBold);
    // rowAt() gives -1 for an empty list, which the max() turns into a start that the loop's
    // condition ends at once.
    const int first = std::max(0, rowAt(QPoint(0, 0)));
    for (int row = first; row < m_tracks.size(); ++row) {
        const QRect r = rowRect(row);
        // Rows are laid out downwards, so the first one below the viewport ends the painting.
        if (r.top() > viewport()->height()) {
            break;
        }
        const TrackMeta& t = m_tracks.at(row);
        // The play button follows the pointer at once; the look and the badges fade.
        const bool hovered = m_hover->hovered() == row;
        const double fade = m_hover->level(row);
        if (fade > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.04 * fade));
            p.drawRoundedRect(r, 6, 6);
        }
        if (m_current == row) {
            // Brighter while the keys work here.
            p.setPen(QPen(withOpacity(kViolet, hasFocus() ? 0.8 : 0.35), 1));
            p.setBrush(withOpacity(kViolet, 0.08));
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        const QRect content = r.adjusted(12, 6, -12, -6);
        const int lineTop = content.top();
        p.setFont(indexFont);
        p.setPen(white(0.3));
        p.drawText(QRect(content.left(), lineTop, 24, 30), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(row + 1));

        // Right side, from the edge inwards.
        int right = content.right() + 1;
        // The button takes 24 pixels and a gap of 8, so on the hovered row the energy bar, tempo
        // and duration move inwards by 32.
        if (hovered) {
            right -= 24;
            MaterialIcons::paint(p, QRectF(right, lineTop + 3, 24, 24), QStringLiteral("play_circle_filled"),
                                 withOpacity(kViolet, 0.7), 22);
            right -= 8;
        }
        right -= 4;
        p.setPen(Qt::NoPen);
        p.setBrush(EnergyColors::fromKey(t.displayEnergy));
        p.drawRoundedRect(QRectF(right, lineTop + 6, 4, 18), 2, 2);
        right -= 8;
        // A track without a tempo leaves no gap: the duration takes its place.
        if (t.bpm) {
            const QString bpm = QString::number(std::lround(*t.bpm));
            const int w = QFontMetrics(monoFont).horizontalAdvance(bpm);
            right -= w;
            p.setFont(monoFont);
            p.setPen(white(0.6));
            p.drawText(QRect(right, lineTop, w + 1, 30), Qt::AlignVCenter | Qt::AlignLeft, bpm);
            right -= 8;
        }
        const QString duration = durationText(t);
        const int dw = QFontMetrics(artistFont).horizontalAdvance(duration);
        right -= dw;
        p.setFont(artistFont);
        p.setPen(white(0.4));
        p.drawText(QRect(right, lineTop, dw + 1, 30), Qt::AlignVCenter | Qt::AlignLeft, duration);
        right -= 8;

        const int textLeft = content.left() + 24;
        // The title and artist get what the right side left over, and are elided to it; the max()
        // covers a row too narrow for both.
        const int textWidth = std::max(0, right - textLeft);
        p.setFont(titleFont);
        p.setPen(white(0.8 + 0.2 * fade));
        p.drawText(QRect(textLeft, lineTop, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(t.title, Qt::ElideRight, textWidth));
        p.setFont(artistFont);
        p.setPen(white(0.45));
        p.drawText(QRect(textLeft, lineTop + 16, textWidth, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(artistFont)
                       .elidedText(t.artist.value_or(QStringLiteral("--")), Qt::ElideRight, textWidth));

        // Higher than a resting row means the badges are at least partly revealed. The clip makes
        // them unroll with the row; without it they would cover the next row during the fade. The
        // save and restore keep clip and opacity from reaching later rows.
        if (r.height() > kRowHeight - 2) {
            p.save();
            p.setClipRect(r);
            p.setOpacity(fade);
            const QList<std::pair<QString, QColor>> badges = infoBadges(t);
            const QList<QRect> boxes = badgeBoxes(badges, badgeWidth());
            const QPoint origin(textLeft, lineTop + 32 + 4);
            p.setFont(badgeFont);
            for (qsizetype i = 0; i < badges.size(); ++i) {
                const QColor& color = badges.at(i).second;
                const QRectF box = QRectF(boxes.at(i)).translated(origin);
                p.setPen(QPen(withOpacity(color, 0.3), 1));
                // The half pixel puts the one-pixel border on whole pixels, which keeps it sharp.
                p.setBrush(withOpacity(color, 0.15));
                p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
                p.setPen(color);
                p.drawText(box, Qt::AlignCenter, badges.at(i).first);
            }
            p.restore();
        }
    }
}

void TrackItemList::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    // Comes first, because a change of hover can move the rows, and the button's rectangle below
    // is taken from the new state.
    setHovered(row >= 0 ? std::optional<int>(row) : std::nullopt);
    const std::optional<int> hovered = m_hover->hovered();
    viewport()->setCursor(hovered && playButtonRect(*hovered).contains(event->position().toPoint())
                              ? Qt::PointingHandCursor
                              : Qt::ArrowCursor);
}

void TrackItemList::leaveEvent(QEvent*) {
    setHovered(std::nullopt);
}

// The one way the mouse and keys set the current row. An index outside the list clears the mark
// instead; a valid one is also scrolled into view.
void TrackItemList::setCurrentRow(std::optional<int> row) {
    if (row && (*row < 0 || *row >= m_tracks.size())) {
        row = std::nullopt;
    }
    m_current = row;
    if (row) {
        scrollToRow(*row);
    }
    viewport()->update();
}

// The row that menu keys act on: the current row goes before the hovered one, and an index beyond
// the list counts as none.
std::optional<int> TrackItemList::chosenRow() const {
    const std::optional<int> row = m_current ? m_current : m_hover->hovered();
    return row && *row < m_tracks.size() ? row : std::nullopt;
}

// Scrolls just far enough, and not at all for a row in full view. rowRect() leaves out a pixel at
// each end, which the - 1 and + 2 give back: in a viewport 300 high, a bottom() of 322 scrolls by
// 24, so the row ends exactly at the lower edge.
void TrackItemList::scrollToRow(int row) {
    const QRect r = rowRect(row);
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < 0) {
        bar->setValue(bar->value() + r.top() - 1);
    } else if (r.bottom() >= viewport()->height()) {
        bar->setValue(bar->value() + r.bottom() + 2 - viewport()->height());
    }
}

// Moves the current row and stops at both ends without wrapping. With no current row, Down and Up
// both start at the first. An empty list and keys with modifiers are left to the scroll area.
void TrackItemList::keyPressEvent(QKeyEvent* event) {
    const int last = int(m_tracks.size()) - 1;
    if (last < 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down:
        setCurrentRow(m_current ? std::min(*m_current + 1, last) : 0);
        return;
    case Qt::Key_Up:
        setCurrentRow(m_current ? std::max(*m_current - 1, 0) : 0);
        return;
    case Qt::Key_Home:
        setCurrentRow(0);
        return;
    case Qt::Key_End:
        setCurrentRow(last);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As a double click on the row does.
        if (m_current) {
            Q_EMIT playRequested(*m_current);
        }
        return;
    default:
        // Leaves keys such as Page Up and Page Down to the scroll area's own handling.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TrackItemList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The current row's outline is stronger with focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void TrackItemList::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TrackItemList::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (row < 0) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        setCurrentRow(row);
    }
    // A right press opens the menu for the row under the pointer without making it current.
    if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(row, event->globalPosition().toPoint());
    } else if (event->button() == Qt::LeftButton && m_hover->hovered() == row && playButtonRect(row).contains(pos)) {
        Q_EMIT playRequested(row);
    }
}

void TrackItemList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && event->button() == Qt::LeftButton) {
        Q_EMIT playRequested(row);
    }
}

// ---------------------------------------------------------------------------------------------
TrackListPanel::TrackListPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(10);
    auto* tile = new CamelotKeyTile(header);
    // The header keeps the tile by a general type, since its class is local to this source;
    // setData() casts it back, which holds as long as m_tile is set from here alone.
    m_tile = tile;
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = plainLabel(QString(), header);
    styleMixingText(m_title, Qt::white, pixelFont(13, QFont::Bold));
    m_line = new ElidedLabel(QString(), header);
    styleMixingText(m_line, white(0.5), pixelFont(10));
    texts->addWidget(m_title);
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    m_close = new MixingIconButton(QStringLiteral("close"), white(0.54), 18, 24, header);
    // Only clears the selection; the page watches that holder and hides the panel in its
    // refresh().
    connect(m_close, &MixingIconButton::tapped, this,
            [this] { m_root.get<CamelotSelectedHolder>().set(std::nullopt); });
    row->addWidget(m_close);
    column->addWidget(header);

    // The order of pages matters: the empty state is index 0 and the list index 1, as setData()
    // and showsEmptyState() expect.
    m_body = new QStackedWidget(this);
    auto* empty = new QWidget(m_body);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(
        new IconWidget(QStringLiteral("music_off"), withOpacity(kCamelotOrange, 0.3), 40, empty), 0,
        Qt::AlignHCenter);
    m_emptyTitle = plainLabel(QString(), empty);
    styleMixingText(m_emptyTitle, white(0.6), pixelFont(13, QFont::DemiBold));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyHint = plainLabel(QString(), empty);
    styleMixingText(m_emptyHint, white(0.35), pixelFont(11));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    emptyColumn->addWidget(m_emptyTitle);
    emptyColumn->addWidget(m_emptyHint);
    emptyColumn->addStretch(1);
    m_body->addWidget(empty);
    m_list = new TrackItemList(root, m_body);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);

    connect(m_list, &TrackItemList::playRequested, this, [this](int i) {
        // A copy of the list, so the row and the queue belong together even if the panel gets new
        // tracks while the action starts. The index is checked against this same copy.
        const QList<TrackMeta> list = m_list->tracks();
        if (i >= 0 && i < list.size()) {
            runAction(QStringLiteral("play"), list.at(i), list);
        }
    });
    // The menu's keys act on the current row, else on the row under the pointer, the one its
    // menu opens for.
    TrackMenuKeys::install(
        m_list, [this] { return m_list->chosenRow() ? 1 : 0; },
        [this](TrackMenuKey key) {
            const QList<TrackMeta> list = m_list->tracks();
            const std::optional<int> row = m_list->chosenRow();
            if (!row || *row >= list.size()) {
                return;
            }
            // Opened by key there is no pointer position to use, so the menu appears at the middle
            // of the row. The other keys are turned into the id of their menu entry and run as if
            // it had been chosen.
            if (key == TrackMenuKey::open) {
                const QPoint at = m_list->viewport()->mapToGlobal(m_list->rowRect(*row).center());
                fireAndForget(showTrackContextMenu(at, list.at(*row), list), "camelot track menu");
            } else {
                runAction(TrackMenuKeys::entryId(key), list.at(*row), list);
            }
        });
    connect(m_list, &TrackItemList::contextMenuRequested, this, [this](int i, QPoint globalPos) {
        const QList<TrackMeta> list = m_list->tracks();
        if (i >= 0 && i < list.size()) {
            fireAndForget(showTrackContextMenu(globalPos, list.at(i), list), "camelot track menu");
        }
    });
}

// Takes the code apart: "8A" gives the number 8 and the minor ring, "8B" the same number and the
// major one. Without data a mean energy of 5.0 stands in.
QColor TrackListPanel::camelotColor(const QString& code, const std::optional<CamelotSegmentData>& data) {
    QString digits = code;
    digits.remove(QLatin1Char('A')).remove(QLatin1Char('B'));
    return segmentColor(digits.toLongLong(), code.endsWith(QLatin1Char('A')), data ? data->avgEnergy : 5.0);
}

void TrackListPanel::setData(const QString& code, const QList<TrackMeta>& tracks,
                             const std::optional<CamelotSegmentData>& data) {
    m_code = code;
    m_data = data;
    // Sound because m_tile is the CamelotKeyTile made in the constructor.
    static_cast<CamelotKeyTile*>(m_tile)->set(code, camelotColor(code, data));
    // Before retranslate(), which reads the number of tracks back from the list.
    m_list->setTracks(tracks);
    m_body->setCurrentIndex(tracks.isEmpty() ? 0 : 1);
    retranslate();
}

void TrackListPanel::retranslate() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_title->setText(camelotNameLine(l, m_code));
    m_line->setText(l.tracksCount(m_list->tracks().size()) + QStringLiteral(" | Compatible: ") +
                    otherCompatibleCodes(m_code).join(QStringLiteral(", ")));
    m_emptyTitle->setText(l.camelotNoTracksInKey());
    m_emptyHint->setText(l.camelotDeadZone() + m_code);
}

QString TrackListPanel::titleText() const {
    return m_title->text();
}
QString TrackListPanel::headerLine() const {
    return m_line->text();
}
bool TrackListPanel::showsEmptyState() const {
    return m_body->currentIndex() == 0;
}
QStringList TrackListPanel::emptyStateTexts() const {
    return {m_emptyTitle->text(), m_emptyHint->text()};
}

void TrackListPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kCamelotPanelBackground);
    p.fillRect(QRect(0, 0, 1, height()), white(0.06));
}

// Track and list are taken by value, since the coroutine outlives the call that started it and
// references could be gone by the time the menu closes.
QCoro::Task<> TrackListPanel::showTrackContextMenu(QPoint globalPos, TrackMeta track, QList<TrackMeta> list) {
    TrackMenuOptions options;
    // Every action of this source but the notes editor, which this page does not open.
    options.handledIds =
        QSet<QString>{QStringLiteral("play"),    QStringLiteral("favorite"), QStringLiteral("edit"),
                      QStringLiteral("folder"),  QStringLiteral("session"),  QStringLiteral("info"),
                      QStringLiteral("goToLibrary"), QStringLiteral("reveal"), QStringLiteral("copy")};
    // The panel may be destroyed while the menu is open; the pointer then turns null and the
    // choice is dropped. A menu closed without a choice does nothing either.
    QPointer<TrackListPanel> self(this);
    const std::optional<QString> chosen = co_await UnifiedTrackContextMenu::show(
        m_root, this, globalPos, TrackMenuSource::camelot, track, options);
    if (self && chosen) {
        self->runAction(*chosen, track, list);
    }
}


// The ids are those of the menu's entries and must agree with handledIds above. An id not listed
// here is ignored.
void TrackListPanel::runAction(const QString& id, const TrackMeta& track, const QList<TrackMeta>& list) {
    if (id == u"play") {
        // The whole list becomes the queue, so playback can go on from the chosen track through
        // the key's other tracks.
        fireAndForget(m_root.get<DesktopPlayerNotifier>().playTrack(track, PlayQueue(list)), "camelot play");
    } else if (id == u"favorite") {
        fireAndForget(mixing_dialogs::toggleFavorite(m_root, track.id), "camelot favourite");
    } else if (id == u"edit") {
        mixing_dialogs::showEdit(m_root, this, track);
    } else if (id == u"folder") {
        fireAndForget(mixing_dialogs::showAssignFolder(m_root, this, track), "camelot assign folder");
    } else if (id == u"session") {
        fireAndForget(mixing_dialogs::showAddToSession(m_root, this, track), "camelot add to session");
    } else if (id == u"info") {
        mixing_dialogs::showInfo(m_root, this, track);
    } else if (id == u"goToLibrary") {
        // The track is set before the page is switched, so the target is already in place when the
        // library page comes up.
        m_root.get<GoToLibraryTrackHolder>().set(track.id);
        m_root.get<ActiveShellPageHolder>().set(0);
    } else if (id == u"reveal") {
        UnifiedTrackContextMenu::revealInExplorer(track);
    } else if (id == u"copy") {
        UnifiedTrackContextMenu::copyTrackInfo(AppLocalizations::of(m_root), this, track);
    }
}

} // namespace camelot_wheel

// ---------------------------------------------------------------------------------------------
CamelotWheelScreen::CamelotWheelScreen(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    using namespace camelot_wheel;
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The library's own tree: choosing an entry sets the folder scope the wheel follows.
    m_tree = new LibraryFolderTree(root, this);
    outer->addWidget(m_tree);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    m_header = new ScreenHeader(root, this);
    column->addWidget(m_header);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    m_area = new WheelArea(root, this);
    row->addWidget(m_area, 1);
    m_panel = new TrackListPanel(root, this);
    row->addWidget(m_panel);
    column->addLayout(row, 1);
    outer->addLayout(column, 1);

    // One handler serves the four sources, since refresh() reads everything anew. The children
    // exist by now, which that method needs.
    const auto follow = [this] { refresh(); };
    root.get<CamelotSegmentsProvider>().watch(this, follow);
    root.get<CamelotFilteredTracksProvider>().watch(this, follow);
    root.get<CamelotSelectedHolder>().watch(this, follow);
    root.get<AnalysisCacheNotifier>().watch(this, follow);
    root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    refresh();
}

// Pushes the providers' current state into the header, the wheel and the panel. It may run often
// with little changed; shouldRepaint() and the check at the start of setTracks() keep unchanged
// segments and tracks from being redrawn or reset.
void CamelotWheelScreen::refresh() {
    const CamelotSegments& segments = m_root.get<CamelotSegmentsProvider>().get();
    const int empty = segments.emptyCount();
    // The total is the size of the analysis cache, not the sum of the wheel's segments. With 6
    // empty keys the filled count is 24 - 6 = 18.
    m_header->setCounts(int(m_root.get<AnalysisCacheNotifier>().state().size()),
                        CamelotSegments::kCount - empty, empty);
    m_area->setSegments(segments, segments.maxCount());
    const std::optional<QString>& selected = m_root.get<CamelotSelectedHolder>().get();
    // The panel is there only while a key is selected; hiding it gives its width to the wheel
    // area, which then lays itself out again.
    m_panel->setVisible(selected.has_value());
    if (selected) {
        std::optional<CamelotSegmentData> data;
        // A selected code the wheel does not know still opens the panel, but without data, so its
        // tile gets the default energy.
        if (CamelotSegments::indexOf(*selected) >= 0) {
            data = segments.value(*selected);
        }
        m_panel->setData(*selected, m_root.get<CamelotFilteredTracksProvider>().get(), data);
    }
}

void CamelotWheelScreen::retranslate() {
    m_header->retranslate();
    m_area->retranslate();
    m_panel->retranslate();
    // Needed last: the header's chips and their words are written by setCounts() alone, which
    // refresh() calls.
    refresh();
}

void CamelotWheelScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kCamelotPageBackground);
}
