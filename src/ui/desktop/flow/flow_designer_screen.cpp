/*
 * Builds the set planner's page from three slots filled by factories and a stack that swaps an
 * empty view for the canvas. Whether the designer state has nodes decides which one shows, read
 * once at construction and then through a selector on the notifier. The empty view paints its mark
 * and text itself but has child widgets for its two buttons, so one layout function serves both
 * resizing and painting. Button size follows the label, so labels must be set before that layout
 * runs. Drops on the empty view go to its highlight widget, and taps go to functions held in
 * FlowDesignerParts.
 */
#include "ui/desktop/flow/flow_designer_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/flow_designer_provider.h"
#include "ui/desktop/flow/flow_canvas_view.h"
#include "ui/desktop/flow/flow_track_drop.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A QColor built from a QRgb ignores the alpha byte and is opaque; a translucent colour here would
// need fromRgba.
const QColor kEmptySecondaryFill{0xFF15152Au};
const QColor kEmptySecondaryBorder{0xFF2A2A40u};
constexpr int kEmptyActionHeight = 42;

// A place on the page that the session tools fill; empty and sizeless until they do.
QWidget* flowPageSlot(const std::function<QWidget*(QWidget*)>& factory, const QString& name, QWidget* parent) {
    // The slot itself is returned whether or not it gets a part, so callers can add it to a layout
    // unchecked.
    auto* slot = new QWidget(parent);
    slot->setObjectName(name);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (factory) {
        if (QWidget* part = factory(slot)) {
            layout->addWidget(part);
            return slot;
        }
    }
    // Reached with no factory or one that returns null. A hidden widget takes no room in the
    // layout, and it stays hidden until something shows it explicitly.
    slot->hide();
    return slot;
}


} // namespace

// ---- FlowEmptyAction ----

FlowEmptyAction::FlowEmptyAction(QString icon, bool primary, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_primary(primary) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void FlowEmptyAction::setText(const QString& text) {
    // Must be stored first, since sizeHint measures m_text.
    m_text = text;
    setFixedSize(sizeHint());
    update();
}

QSize FlowEmptyAction::sizeHint() const {
    const double textWidth = QFontMetricsF(pixelFont(13, QFont::DemiBold)).horizontalAdvance(m_text);
    // Left padding, icon, gap, label, right padding. A label 60.3 wide gives 126.3, rounded up to
    // 127 so that the text is not cut.
    return QSize(int(std::ceil(20 + 18 + 8 + textWidth + 20)), kEmptyActionHeight);
}

void FlowEmptyAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the one-pixel border whole inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor content;
    if (m_primary) {
        QLinearGradient gradient(r.topLeft(), r.topRight());
        gradient.setColorAt(0, kViolet);
        gradient.setColorAt(1, kIndigo);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        content = Qt::white;
    } else {
        p.setPen(QPen(kEmptySecondaryBorder, 1));
        p.setBrush(kEmptySecondaryFill);
        content = white(0.54);
    }
    if (isHovered()) {
        // Stays set on the painter, so the icon and label fade together with the background.
        p.setOpacity(0.9);
    }
    p.drawRoundedRect(r, 10, 10);
    // The icon's top at 12 centres its 18 pixels in the height of 42; change these together.
    MaterialIcons::paint(p, QRectF(20, 12, 18, 18), m_icon, content, 18);
    p.setFont(pixelFont(13, QFont::DemiBold));
    p.setPen(content);
    // The label starts at 46, which is 20 + 18 + 8 from sizeHint, and must use the same font that
    // was measured there.
    p.drawText(QRectF(46, 0, width() - 46 - 20 + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- FlowEmptyView ----

FlowEmptyView::FlowEmptyView(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root),
      m_load(new FlowEmptyAction(QStringLiteral("folder_open"), false, this)),
      m_new(new FlowEmptyAction(QStringLiteral("add"), true, this)), m_highlight(new FlowDropHighlight(root, this)) {
    setObjectName(QStringLiteral("flowEmptyView"));
    setAcceptDrops(true);
    // paintEvent draws no background, so the fill comes from the palette's Window colour set
    // below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(FlowCanvasView::kBackground));
    setPalette(palette);
    m_load->setObjectName(QStringLiteral("flowLoadSession"));
    m_new->setObjectName(QStringLiteral("flowNewSession"));
    const auto open = [this](auto member) {
        return [this, member] {
            // Looked up at each tap, not when connected, so a dialog installed after this view was
            // built still opens.
            const auto& action = m_root.get<FlowDesignerParts>().*member;
            if (action) {
                action(this);
            }
        };
    };
    connect(m_load, &FlowEmptyAction::tapped, this, open(&FlowDesignerParts::openSessionSelector));
    connect(m_new, &FlowEmptyAction::tapped, this, open(&FlowDesignerParts::openNewSessionDialog));
    retranslate();
}

void FlowEmptyView::retranslate() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_load->setText(l10n.flowLoadSession());
    m_new->setText(l10n.flowNewSession());
    // The new labels may have changed the button sizes without the view being resized, so the
    // buttons are placed again here. The handler does not use its event, which makes null fine.
    resizeEvent(nullptr);
    update();
}

bool FlowEmptyView::isDropHighlighted() const {
    // isVisible is also false while the view itself is not on screen, for example behind the
    // canvas in the stack.
    return m_highlight->isVisible();
}

namespace {

// The empty view's column, top to bottom, for a width: the mark, the title, the line and the
// actions (side by side, or one under the other when they do not fit).
struct FlowEmptyLayout {
    QRectF circle;
    QRectF title;
    QRectF subtitle;
    QRect load;
    QRect create;
    QFont titleFont;
    QFont subtitleFont;
};

// Pure arithmetic on its arguments. The resize and paint handlers must pass the same values, or
// the painted text and the buttons drift apart.
FlowEmptyLayout flowEmptyLayout(QSize size, QSize loadSize, QSize newSize, const QString& subtitle) {
    FlowEmptyLayout l;
    // A margin of 16 on each side, kept at 1 or more for a very narrow view.
    const double inner = std::max(1, size.width() - 32);
    l.titleFont = fittedFont(pixelFont(24, QFont::Black, 6), QStringLiteral("FLOW DESIGNER"), inner);
    l.subtitleFont = fittedFont(pixelFont(14), subtitle, inner);
    const double titleHeight = QFontMetricsF(l.titleFont).height();
    const double subtitleHeight = QFontMetricsF(l.subtitleFont).height();
    // With buttons 150 and 140 wide the row needs 302: a view 800 wide has 768 and fits them, one
    // 300 wide has 268 and stacks them.
    const bool sideBySide = loadSize.width() + 12 + newSize.width() <= inner;
    const double actionsHeight = sideBySide ? kEmptyActionHeight : 2 * kEmptyActionHeight + 8;
    const double total = 80 + 20 + titleHeight + 8 + subtitleHeight + 32 + actionsHeight;
    // Centred, but never higher than 24. A column of 230 starts at 185 in a height of 600; in a
    // height of 200 it starts at 24 and runs past the bottom.
    double y = std::max(24.0, (size.height() - total) / 2);
    const double cx = size.width() / 2.0;
    l.circle = QRectF(cx - 40, y, 80, 80);
    y += 80 + 20;
    l.title = QRectF(16, y, inner, titleHeight);
    y += titleHeight + 8;
    l.subtitle = QRectF(16, y, inner, subtitleHeight);
    y += subtitleHeight + 32;
    if (sideBySide) {
        // For a width of 800 and the same buttons, left is 400 - 151 = 249 and the second button
        // starts at 411.
        const int left = int(std::lround(cx - (loadSize.width() + 12 + newSize.width()) / 2.0));
        l.load = QRect(QPoint(left, int(y)), loadSize);
        l.create = QRect(QPoint(left + loadSize.width() + 12, int(y)), newSize);
    } else {
        l.load = QRect(QPoint(int(std::lround(cx - loadSize.width() / 2.0)), int(y)), loadSize);
        l.create = QRect(QPoint(int(std::lround(cx - newSize.width() / 2.0)), int(y) + kEmptyActionHeight + 8), newSize);
    }
    return l;
}

} // namespace

void FlowEmptyView::resizeEvent(QResizeEvent*) {
    const FlowEmptyLayout l =
        flowEmptyLayout(size(), m_load->size(), m_new->size(), AppLocalizations::of(m_root).flowEmptySubtitle());
    m_load->move(l.load.topLeft());
    m_new->move(l.create.topLeft());
    m_highlight->setGeometry(rect());
}

void FlowEmptyView::paintEvent(QPaintEvent*) {
    const QString subtitle = AppLocalizations::of(m_root).flowEmptySubtitle();
    const FlowEmptyLayout l = flowEmptyLayout(size(), m_load->size(), m_new->size(), subtitle);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(withOpacity(kViolet, 0.15), 1));
    p.setBrush(withOpacity(kViolet, 0.08));
    p.drawEllipse(l.circle.adjusted(0.5, 0.5, -0.5, -0.5));
    MaterialIcons::paint(p, l.circle, QStringLiteral("auto_awesome"), withOpacity(kViolet, 0.4), 36);
    p.setFont(l.titleFont);
    p.setPen(white(0.15));
    // The same literal is measured in flowEmptyLayout to fit the font, so the two must change
    // together.
    p.drawText(l.title, Qt::AlignCenter, QStringLiteral("FLOW DESIGNER"));
    p.setFont(l.subtitleFont);
    p.setPen(white(0.1));
    p.drawText(l.subtitle, Qt::AlignCenter, subtitle);
}

void FlowEmptyView::dragEnterEvent(QDragEnterEvent* event) {
    // The whole view is passed as the drop area, buttons included.
    m_highlight->dragEntered(event, rect());
}

void FlowEmptyView::dragMoveEvent(QDragMoveEvent* event) {
    m_highlight->dragMoved(event);
}

void FlowEmptyView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_highlight->dragLeft(event);
}

void FlowEmptyView::dropEvent(QDropEvent* event) {
    m_highlight->dropped(event);
}

// ---- FlowDesignerScreen ----

FlowDesignerScreen::FlowDesignerScreen(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("flowDesignerScreen"));
    const FlowDesignerParts& parts = root.get<FlowDesignerParts>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The three slot factories run only here, so one installed later is not picked up by this
    // page.
    m_toolbarSlot = flowPageSlot(parts.toolbar, QStringLiteral("flowToolbarSlot"), this);
    column->addWidget(m_toolbarSlot);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_stack = new QStackedWidget(this);
    m_empty = new FlowEmptyView(root, m_stack);
    m_canvas = new FlowCanvasView(root, m_stack);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_canvas);
    row->addWidget(m_stack, 1);
    m_panelSlot = flowPageSlot(parts.sessionPanel, QStringLiteral("flowSessionPanelSlot"), this);
    row->addWidget(m_panelSlot);
    column->addLayout(row, 1);
    m_bottomSlot = flowPageSlot(parts.bottomBar, QStringLiteral("flowBottomBarSlot"), this);
    column->addWidget(m_bottomSlot);

    auto& designer = root.get<FlowDesignerNotifier>();
    // Sets the first page from the state as it stands; the selector below then only has to pass on
    // whether there are nodes.
    showCanvas(!designer.state().nodes().isEmpty());
    designer.select(
        this, [](const FlowDesignerState& s) { return !s.nodes().isEmpty(); }, [this](bool any) { showCanvas(any); });
    root.get<LocaleNotifier>().watch(this, [this] {
        m_empty->retranslate();
        // The canvas is a scroll area and paints on its viewport, so the viewport is what needs
        // the update.
        m_canvas->viewport()->update();
    });
    // After construction, not during it: the restore may change the state the page just read.
    nextTurn(this, [&designer] { fireAndForget(designer.restoreLastSession(), "[Flow] restore"); });
}

bool FlowDesignerScreen::showsCanvas() const {
    return m_stack->currentWidget() == m_canvas;
}

void FlowDesignerScreen::showCanvas(bool show) {
    // The cast gives both branches a common type, as the two view classes are unrelated pointers
    // to the conditional operator.
    m_stack->setCurrentWidget(show ? static_cast<QWidget*>(m_canvas) : m_empty);
}
