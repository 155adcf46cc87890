/*
 * Builds the narrow navigation column and paints its buttons. A tap on a page button only emits
 * the page number; the highlight moves when setCurrentIndex is called from outside. The suggest
 * button and the layout button work on shared state instead: they watch the holder or notifier in
 * the app root and restyle from it, so a change made elsewhere shows here too. Colours go through
 * two stages, a restyle that sets targets on an animated value and a paint that reads its current
 * colours. Height is the other concern: when the viewport resizes or a sync indicator arrives,
 * fitHeight decides for all items at once whether labels are shown.
 */
#include "ui/desktop/shell/desktop_sidebar.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "providers/shell_providers.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/workspace/layout_picker.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// One row per page, indexed by page number, so the row order must agree with the cases in
// pageLabel. The name becomes the button's object name, not its visible text, and the shortcut is
// only text for the tooltip: changing it here binds no key.
struct PageButtonSpec {
    const char* icon;
    const char* name;
    const char* shortcut;
};
const PageButtonSpec kPageButtons[] = {
    {"library_music_rounded", "sidebarLibrary", "Ctrl+1"},
    {"auto_awesome_rounded", "sidebarCollections", "Ctrl+2"},
    {"donut_large_rounded", "sidebarCamelot", "Ctrl+3"},
    {"queue_music_rounded", "sidebarFlow", "Ctrl+4"},
    {"history_rounded", "sidebarHistory", "Ctrl+5"},
    {"insights_rounded", "sidebarAnalytics", "Ctrl+6"},
    {"settings_rounded", "sidebarConfig", "Ctrl+7"},
};

// The visible name of a page in the current language. Page 6 has no case of its own and falls to
// the default, as would a number out of range.
QString pageLabel(const AppLocalizations& l10n, int page) {
    switch (page) {
    case 0:
        return l10n.sidebarLibrary();
    case 1:
        return l10n.sidebarCollections();
    case 2:
        return l10n.sidebarCamelot();
    case 3:
        return l10n.sidebarFlow();
    case 4:
        return l10n.sidebarHistory();
    case 5:
        return l10n.sidebarAnalytics();
    default:
        return l10n.sidebarConfig();
    }
}

// The holder takes the width the layout gives it and keeps the 32-pixel line centred in it, so
// callers can add the divider without an alignment.
QWidget* sidebarDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setFixedHeight(1);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* line = new QWidget(holder);
    line->setFixedSize(32, 1);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("background: #1E1E30;"));
    row->addWidget(line, 0, Qt::AlignHCenter);
    return holder;
}

// The product mark at the top: a violet-to-indigo square with the equaliser.
class ProductMark : public QWidget {
public:
    // The glow has no offset, so it spreads evenly round the badge. The widget takes ownership of
    // the effect.
    explicit ProductMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(40, 40);
        auto* glow = new QGraphicsDropShadowEffect(this);
        glow->setBlurRadius(12);
        glow->setOffset(0, 0);
        glow->setColor(withOpacity(kViolet, 0.3));
        setGraphicsEffect(glow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAccentBadge(p, QRectF(rect()), 12, QStringLiteral("equalizer_rounded"), 22);
    }
};
} // namespace

// The idle opacity sets how faint icon and label are at rest: 0.3 for the page buttons, 0.2 for
// the suggest button. applyLook has to come last, since it uses both the icon and the label.
SidebarItem::SidebarItem(QString icon, QString objectName, double idleOpacity, QWidget* parent)
    : TappableWidget(parent), m_idleOpacity(idleOpacity),
      m_boxFill(new AnimatedValue(this, 150, QEasingCurve::Linear, withOpacity(Qt::white, 0))) {
    setObjectName(objectName);
    setFixedWidth(72);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    m_box = new QWidget(this);
    m_box->setFixedSize(36, 36);
    // Box and label let the mouse through, so that hovering and clicking anywhere on them counts
    // for the item itself.
    m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    m_icon = new IconWidget(std::move(icon), Qt::white, 20, m_box);
    boxLayout->addWidget(m_icon);
    column->addWidget(m_box, 0, Qt::AlignHCenter);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("sidebarLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_label);
    applyLook();
}

// Hiding the label also removes the layout spacing before it, and the outer margins shrink from 6
// to 2. labelHeight adds up exactly these savings, so the two must be changed together.
void SidebarItem::setCompact(bool compact) {
    if (compact != m_compact) {
        m_compact = compact;
        m_label->setVisible(!compact);
        layout()->setContentsMargins(0, compact ? 2 : 6, 0, compact ? 2 : 6);
    }
}

int SidebarItem::labelHeight() const {
    // The 8 is the margin difference, 6 down to 2 at both top and bottom. With a label 11 pixels
    // high and a spacing of 2, the item is 21 pixels taller with its label than without.
    return m_label->sizeHint().height() + layout()->spacing() + 8;
}

// Returns the text as shown, which is the shortened one if setTexts had to elide it.
QString SidebarItem::label() const {
    return m_label->text();
}

// The 68 pixels leave 2 free on either side of the 72-pixel item. The tooltip is kept whole, so a
// shortened name can still be read there.
void SidebarItem::setTexts(const QString& label, const QString& tooltip) {
    m_label->setText(fontMetrics().elidedText(label, Qt::ElideRight, 68));
    setToolTip(tooltip);
}

void SidebarItem::setActive(bool active) {
    if (active != m_active) {
        m_active = active;
        applyLook();
    }
}

// Being active wins over being hovered, so an active item looks the same under the pointer. Icon
// and label change colour at once, while the box fill moves to its target through the animation.
void SidebarItem::applyLook() {
    const QColor color = m_active    ? kViolet
                         : isHovered() ? withOpacity(Qt::white, 0.7)
                                     : withOpacity(Qt::white, m_idleOpacity);
    m_icon->setColor(color);
    m_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9px; letter-spacing: 0.3px; font-weight: %2;")
            .arg(cssColor(color))
            .arg(m_active ? 700 : 400));
    m_boxFill->animateTo(m_active      ? withOpacity(kViolet, 0.12)
                         : isHovered() ? withOpacity(Qt::white, 0.04)
                                       : withOpacity(Qt::white, 0));
    // The violet bar is drawn straight from m_active and is no part of the animated fill, so a
    // repaint is asked for here as well.
    update();
}

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box widget draws no background of its own; the item paints the fill beneath it, at the
    // place the layout gave it.
    const QRectF box = QRectF(m_box->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(m_boxFill->color());
    p.drawRoundedRect(box, 10, 10);
    if (m_active) {
        p.setBrush(kViolet);
        // The bar is centred on the 36-pixel box: its middle is at 18, so the bar runs from 8 to
        // 28 pixels below the top of the box.
        p.drawRoundedRect(QRectF(box.left(), box.center().y() - 10, 3, 20), 2, 2);
    }
}

namespace {

// The multi-screen box's fill and border.
QList<QColor> multiScreenBoxColors(bool multi, bool hovered) {
    // The order matters: paintEvent reads entry 0 as the fill and entry 1 as the border. The
    // border of the unsplit state is green at zero opacity, so only its opacity differs between
    // the two states.
    if (multi) {
        return {withOpacity(kGreen, 0.12), withOpacity(kGreen, 0.3)};
    }
    return {withOpacity(Qt::white, hovered ? 0.04 : 0), withOpacity(kGreen, 0)};
}

} // namespace

MultiScreenButton::MultiScreenButton(AppRoot& root, QWidget* parent)
    : TappableWidget(parent), m_root(root),
      m_boxLook(new AnimatedValue(this, 150, QEasingCurve::Linear,
                                  QVariant::fromValue(multiScreenBoxColors(false, false)))) {
    setObjectName(QStringLiteral("multiScreenButton"));
    // The sum follows paintEvent from top to bottom: a gap of 4, the box of 36, a gap of 1, the
    // caption of 10 and a gap of 4, together 55 pixels. Change both places together.
    setFixedSize(72, 4 + 36 + 1 + 10 + 4);
    setCursor(Qt::PointingHandCursor);
    root.get<WorkspaceNotifier>().watch(this, [this] { restyle(); });
    retranslate();
    restyle();
}

// The repaint is needed even if the colours stay the same: switching from one split template to
// another changes only the miniature.
void MultiScreenButton::restyle() {
    m_boxLook->animateTo(QVariant::fromValue(multiScreenBoxColors(isMulti(), isHovered())));
    update();
}

bool MultiScreenButton::isMulti() const {
    return m_root.get<WorkspaceNotifier>().state().isMulti();
}

// Sets the tooltip only. The caption is looked up on each paint, so the caller must also ask for
// an update after a language change.
void MultiScreenButton::retranslate() {
    setToolTip(AppLocalizations::of(m_root).multiScreenTooltip());
}

void MultiScreenButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool multi = isMulti();
    const QColor color = multi       ? kGreen
                         : isHovered() ? withOpacity(Qt::white, 0.54)
                                     : withOpacity(Qt::white, 0.2);
    const QRectF box((width() - 36) / 2.0, 4, 36, 36);
    const QList<QColor> boxColors = m_boxLook->colors();
    p.setPen(QPen(boxColors.at(1), 1));
    p.setBrush(boxColors.at(0));
    // The half-pixel inset puts the middle of the 1-pixel border on pixel centres. The box starts
    // at x = 18, so its left edge is drawn at 18.5 and covers one whole pixel column.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (multi) {
        const LayoutTemplate& t = LayoutTemplates::fromId(m_root.get<WorkspaceNotifier>().state().templateId);
        paintLayoutPreview(p, box.adjusted(6, 6, -6, -6), t.previewRects, kGreen, 0.35, 0.8, 2);
    } else {
        MaterialIcons::paint(p, box, QStringLiteral("dashboard_rounded"), color, 18);
    }
    QFont f = font();
    f.setPixelSize(7);
    f.setWeight(multi ? QFont::Bold : QFont::Normal);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRectF(0, box.bottom() + 1, width(), 10), Qt::AlignCenter,
               AppLocalizations::of(m_root).sidebarMulti());
}

DesktopSidebar::DesktopSidebar(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("desktopSidebar"));
    setFixedWidth(72);
    // A QWidget subclass without its own painting needs this attribute for the style sheet's
    // background and border to be drawn. The #desktopSidebar selector keeps the rule from reaching
    // the children.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("#desktopSidebar { background: #0A0A0A; border-right: 1px solid #0E0E0E; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ProductMark(this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(sidebarDivider(this));
    column->addSpacing(8);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sidebarScroll"));
    m_scroll->setFocusPolicy(Qt::NoFocus); // its buttons are the keyboard's stops, not the area
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, #sidebarContent { background: transparent; }"));
    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sidebarContent"));
    auto* groups = new QVBoxLayout(content);
    groups->setContentsMargins(0, 0, 0, 16);
    groups->setSpacing(0);
    // All seven buttons are made here so that the list index equals the page number. The last one,
    // Settings, is left out of the layout for now and added at the foot.
    for (int page = 0; page < 7; ++page) {
        auto* button = new SidebarItem(QString::fromLatin1(kPageButtons[page].icon),
                                       QString::fromLatin1(kPageButtons[page].name), 0.3, content);
        connect(button, &SidebarItem::tapped, this, [this, page] { Q_EMIT pageSelected(page); });
        m_pageButtons.append(button);
        if (page < 6) {
            groups->addWidget(button, 0, Qt::AlignHCenter);
        }
    }
    // The content is at least as tall as the viewport, because the scroll area resizes it, so this
    // stretch pushes what follows down to the foot. When space runs out it shrinks to nothing.
    groups->addStretch(1);
    m_syncSlot = new QWidget(content);
    m_syncSlot->setObjectName(QStringLiteral("syncIndicatorSlot"));
    auto* syncLayout = new QVBoxLayout(m_syncSlot);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    m_syncSlot->hide();
    groups->addWidget(m_syncSlot);
    groups->addSpacing(4);
    m_suggest =
        new SidebarItem(QStringLiteral("auto_awesome"), QStringLiteral("sidebarSuggest"), 0.2, content);
    // Only flips the shared value. The button's highlight follows from the watch set up below, as
    // it does when the value is changed from elsewhere.
    connect(m_suggest, &SidebarItem::tapped, this, [this] {
        SmartSuggestOpenHolder& open = m_root.get<SmartSuggestOpenHolder>();
        open.set(!open.get());
    });
    groups->addWidget(m_suggest, 0, Qt::AlignHCenter);
    groups->addSpacing(4);
    groups->addWidget(sidebarDivider(content));
    groups->addSpacing(4);
    m_multi = new MultiScreenButton(root, content);
    connect(m_multi, &MultiScreenButton::tapped, this, &DesktopSidebar::openPicker);
    groups->addWidget(m_multi, 0, Qt::AlignHCenter);
    groups->addSpacing(4);
    groups->addWidget(sidebarDivider(content));
    groups->addSpacing(4);
    groups->addWidget(m_pageButtons[6], 0, Qt::AlignHCenter);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);
    // Installed after the buttons and the content are in place, because the filter leads to
    // fitHeight, which uses them.
    m_scroll->viewport()->installEventFilter(this);

    m_root.get<SmartSuggestOpenHolder>().watch(
        this, [this] { m_suggest->setActive(m_root.get<SmartSuggestOpenHolder>().get()); });
    m_suggest->setActive(m_root.get<SmartSuggestOpenHolder>().get());
    m_root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    retranslate();
    setCurrentIndex(0);
}

bool DesktopSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        fitHeight();
    }
    // The event is only observed: it is passed on, so the scroll area still handles its resize.
    return QWidget::eventFilter(watched, event);
}

// Compares the height the content would have with labels, whichever mode is on now. Judging by the
// compact height would bring the labels back as soon as they were hidden, and the column would
// flip between the modes. For example, a compact height of 400 with eight items of 21 pixels each
// gives 568; in a viewport of 500 the column stays compact.
void DesktopSidebar::fitHeight() {
    QList<SidebarItem*> items = m_pageButtons;
    items.append(m_suggest);
    QWidget* content = m_scroll->widget();
    int full = content->layout()->sizeHint().height();
    if (isCompact()) {
        for (const SidebarItem* item : items) {
            full += item->labelHeight();
        }
    }
    const bool compact = full > m_scroll->viewport()->height();
    for (SidebarItem* item : items) {
        item->setCompact(compact);
    }
}

// The indicator must not be null; the slot becomes its parent and so its owner. The content grows
// here without the viewport being resized, so the event filter would not notice and the fit is
// worked out directly.
void DesktopSidebar::setSyncIndicator(QWidget* indicator) {
    indicator->setParent(m_syncSlot);
    m_syncSlot->layout()->addWidget(indicator);
    m_syncSlot->show();
    fitHeight();
}

// Moves the highlight without emitting pageSelected, so the receiver of that signal can call it
// without starting a loop. An index that matches no page leaves all page buttons inactive.
void DesktopSidebar::setCurrentIndex(int index) {
    m_currentIndex = index;
    for (int page = 0; page < m_pageButtons.size(); ++page) {
        m_pageButtons[page]->setActive(page == index);
    }
}

void DesktopSidebar::retranslate() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    for (int page = 0; page < m_pageButtons.size(); ++page) {
        const QString label = pageLabel(l10n, page);
        m_pageButtons[page]->setTexts(label, label + QStringLiteral("  (") +
                                                 QString::fromLatin1(kPageButtons[page].shortcut) +
                                                 QLatin1Char(')'));
    }
    m_suggest->setTexts(l10n.sidebarSuggest(), l10n.sidebarSuggestTooltip());
    m_multi->retranslate();
    // The layout button's caption is translated while painting, so it changes only with a repaint.
    m_multi->update();
}

void DesktopSidebar::openPicker() {
    QWidget* host = window();
    if (!m_multi->isVisible() || !host) {
        return;
    }
    // The top right corner of the button in window coordinates, as the button is 72 pixels wide.
    // With the button at (0, 500) the anchor is (72, 500).
    const QPoint anchor = m_multi->mapTo(host, QPoint(0, 0)) + QPoint(72, 0);
    WorkspaceLayoutPicker::show(m_root, host, anchor);
}
