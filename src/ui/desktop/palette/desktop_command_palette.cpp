/*
 * Shows a searchable list of commands as a card over a window and runs the one the user picks.
 * Typed text goes to m_state, which holds the filtered list and the highlighted index, and
 * rebuildList() then makes new rows from it. A row is known only by its position in that list, so
 * the two must always be rebuilt together. Arrow keys and pointer both move the index in m_state
 * first and repaint the rows after. Enter and a tap meet in run(), which asks for the palette to
 * be closed before it calls the command.
 */
#include "ui/desktop/palette/desktop_command_palette.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "ui/desktop/palette/palette_commands.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QColor kBackground(0xFF0E0E0Eu);
constexpr int kMaxWidth = 560;
constexpr int kMaxHeight = 480;
constexpr int kSideMargin = 200;     // from the window's left and right edges
constexpr int kVerticalMargin = 80;  // from its top and bottom
// Both the fixed height of a row and the list height summed in fitToHost() use this, so the card
// fits its rows without measuring them.
constexpr int kRowHeight = 52;
constexpr int kListPadding = 6;

// The keys that eventFilter() takes from the search field. Others, such as Left, Right and
// Backspace, still edit the text. Return and Enter are separate codes in Qt, the second being the
// one on the numeric keypad.
bool isPaletteKey(int key) {
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

// The height of one pixel is counted by hand in fitToHost(), once for each of the two dividers.
QWidget* paletteDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(Qt::white, 0.06))));
    return line;
}
} // namespace

// Copies just what is painted. The item's action stays in the state, and rebuildList() connects
// the tap to the row's index.
CommandPaletteRow::CommandPaletteRow(const CommandItem& item, QWidget* parent)
    : TappableWidget(parent), m_icon(item.icon), m_title(item.title), m_subtitle(item.subtitle),
      m_hint(item.shortcutHint) {
    setObjectName(QStringLiteral("paletteRow"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // move the highlight.
    setMouseTracking(true);
}

// refreshSelection() calls this on every row, so the comparison limits the repaint to the row that
// loses the highlight and the one that gains it.
void CommandPaletteRow::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

void CommandPaletteRow::mouseMoveEvent(QMouseEvent* event) {
    // Only a real movement counts: a row that appears under a resting pointer (the list was
    // just rebuilt by typing) must not take the highlight from the first row.
    Q_EMIT pointed();
    TappableWidget::mouseMoveEvent(event);
}

QSize CommandPaletteRow::sizeHint() const {
    return QSize(320, kRowHeight);
}

// Paints from the outside in: the icon on the left, the shortcut badge on the right, then the two
// lines of text in the width that remains.
void CommandPaletteRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Two pixels off the top and the bottom leave a 48 px box in the 52 px row, so the highlight
    // keeps clear of the neighbouring rows.
    const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kViolet, 0.08));
        p.drawRoundedRect(box, 8, 8);
    }
    const QColor grey = withOpacity(Qt::white, 0.45);
    MaterialIcons::paint(p, QRectF(12, box.center().y() - 10, 20, 20), m_icon, m_selected ? kViolet : grey, 20);

    qreal right = box.right() - 12;
    if (m_hint) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        const QFontMetricsF fm(mono);
        // Sized from the text: 6 px of room on the left and right, 2 px above and below.
        const QSizeF badgeSize(fm.horizontalAdvance(*m_hint) + 12, fm.height() + 4);
        const QRectF badge(right - badgeSize.width(), box.center().y() - badgeSize.height() / 2,
                           badgeSize.width(), badgeSize.height());
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(Qt::white, 0.06));
        p.drawRoundedRect(badge, 4, 4);
        p.setFont(mono);
        p.setPen(withOpacity(Qt::white, 0.4));
        p.drawText(badge, Qt::AlignCenter, *m_hint);
        right = badge.left() - 12;
    }

    // The text starts 12 px after the icon, which ends at 32. In a row 500 px wide the right limit
    // is 488, which leaves 444 px; a badge 50 px wide moves the limit to 426 and leaves 382. In a
    // very narrow row the width stops at zero instead of going negative.
    const qreal left = 44;
    const qreal textWidth = std::max<qreal>(0, right - left);
    // The metrics must come from the font that is drawn: the highlighted title is heavier, so it
    // can need cutting off at a different place.
    const QFont titleFont = pixelFont(13, m_selected ? QFont::DemiBold : QFont::Normal);
    const QFont subtitleFont = pixelFont(11);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const qreal blockHeight = titleMetrics.height() + 2 + subtitleMetrics.height();
    const qreal top = box.center().y() - blockHeight / 2;
    p.setFont(titleFont);
    p.setPen(m_selected ? QColor(Qt::white) : withOpacity(Qt::white, 0.7));
    p.drawText(QRectF(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth));
    p.setFont(subtitleFont);
    p.setPen(withOpacity(Qt::white, 0.35));
    p.drawText(QRectF(left, top + titleMetrics.height() + 2, textWidth, subtitleMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
}

// buildCommands() has to come last, since it fills the labels and, through rebuildList() and
// fitToHost(), uses the list, the search row and the footer.
DesktopCommandPalette::DesktopCommandPalette(AppRoot& root, QWidget* context, QWidget* parent)
    : QWidget(parent), m_root(root), m_context(context) {
    setObjectName(QStringLiteral("commandPalette"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_searchRow = new QWidget(this);
    m_searchRow->setFixedHeight(56);
    auto* searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(18, 0, 18, 0);
    searchLayout->setSpacing(12);
    searchLayout->addWidget(new IconWidget(QStringLiteral("search"), withOpacity(Qt::white, 0.4), 20, m_searchRow));
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("paletteSearch"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; font-size: 15px; "
                                           "selection-background-color: %1; }")
                                .arg(cssColor(withOpacity(kViolet, 0.4))));
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, withOpacity(Qt::white, 0.3));
    m_search->setPalette(searchPalette);
    // The field keeps the keyboard focus all the time, so the filter is how the palette gets the
    // arrow keys, Enter and Escape before the field does.
    m_search->installEventFilter(this);
    searchLayout->addWidget(m_search, 1);
    column->addWidget(m_searchRow);
    column->addWidget(paletteDivider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("paletteList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, so the rows shrink with it and shorten their own
    // text; that is why no horizontal scroll bar is needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #paletteListContent { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 6px; margin: 4px 1px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(cssColor(withOpacity(Qt::white, 0.15))));
    m_listContent = new QWidget;
    m_listContent->setObjectName(QStringLiteral("paletteListContent"));
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(8, kListPadding, 8, kListPadding);
    m_listLayout->setSpacing(0);
    // Takes ownership of the content widget, which was made without a parent. Qt wants the
    // widget's layout to be set before this call.
    m_scroll->setWidget(m_listContent);
    column->addWidget(m_scroll, 1);

    m_noResults = new QLabel(this);
    m_noResults->setObjectName(QStringLiteral("paletteNoResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    // fitToHost() uses this height in place of the list's when nothing matches: 56 + 1 + 96 + 1 +
    // 38 makes a card of 192 px.
    m_noResults->setFixedHeight(96);
    m_noResults->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(withOpacity(Qt::white, 0.3))));
    m_noResults->hide();
    column->addWidget(m_noResults);
    column->addWidget(paletteDivider(this));

    m_footer = new QWidget(this);
    m_footer->setFixedHeight(38);
    auto* footerLayout = new QHBoxLayout(m_footer);
    footerLayout->setContentsMargins(18, 0, 18, 0);
    footerLayout->setSpacing(16);
    m_footerNavigate = new QLabel(m_footer);
    m_footerSelect = new QLabel(m_footer);
    footerLayout->addWidget(footerHint(QStringLiteral("arrow_upward"), m_footerNavigate, m_footer));
    footerLayout->addWidget(footerHint(QStringLiteral("keyboard_return"), m_footerSelect, m_footer));
    // This label has a fixed text, so no member keeps it; the other two get theirs in
    // buildCommands().
    footerLayout->addWidget(footerHint(QStringLiteral("close"), new QLabel(QStringLiteral("Esc")), m_footer));
    footerLayout->addStretch(1);
    column->addWidget(m_footer);

    connect(m_search, &QLineEdit::textChanged, this, &DesktopCommandPalette::onSearch);
    // The command items hold finished text, so a new language needs new items and rows, not just
    // new labels.
    root.get<LocaleNotifier>().watch(this, [this] { buildCommands(); });
    buildCommands();
}

// Puts the label under the new widget, which then owns it. The caller may keep the pointer to set
// the text later, as the constructor does.
QWidget* DesktopCommandPalette::footerHint(const QString& icon, QLabel* label, QWidget* parent) {
    auto* hint = new QWidget(parent);
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor color = withOpacity(Qt::white, 0.3);
    row->addWidget(new IconWidget(icon, color, 12, hint));
    label->setParent(hint);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(color)));
    row->addWidget(label);
    return hint;
}

// The focus widget is read first, because the palette takes the focus at the end. It is held in a
// QPointer since it may be destroyed while the palette is open.
OverlayLayer* DesktopCommandPalette::open(AppRoot& root, QWidget* host) {
    QPointer<QWidget> previousFocus = QApplication::focusWidget();
    auto* palette = new DesktopCommandPalette(root, host);
    OverlayLayer::Options options;
    options.barrierOpacity = 0.54;
    auto* layer = new OverlayLayer(host, palette, options);
    layer->installEventFilter(palette);
    // The palette is created without a parent, so the fitToHost() call in its constructor returned
    // without setting a size. This one has to come after the layer is made.
    palette->fitToHost();
    connect(palette, &DesktopCommandPalette::closeRequested, layer, [layer] { layer->finish(0); });
    connect(layer, &OverlayLayer::finished, host, [previousFocus] {
        // The keys go back to where they were before the palette opened.
        if (previousFocus && previousFocus->isVisible()) {
            previousFocus->setFocus(Qt::OtherFocusReason);
        }
    });
    palette->m_search->setFocus(Qt::OtherFocusReason);
    return layer;
}

// The actions run after the palette has asked to be closed, so they capture the root and the
// context by value and never `this`. The context is a QPointer and turns null if its window goes
// first.
PaletteActions DesktopCommandPalette::actions() {
    AppRoot* root = &m_root;
    QPointer<QWidget> context = m_context;
    PaletteActions a;
    a.navigate = [root](int page) { PaletteCommands::navigate(*root, page); };
    a.importFiles = [root] { fireAndForget(PaletteCommands::importFiles(*root), "importFiles"); };
    a.importFolder = [root] { fireAndForget(PaletteCommands::importFolder(*root), "importFolder"); };
    a.exportLibrary = [root, context] { PaletteCommands::exportLibrary(*root, context); };
    a.importFromDJSoftware = [root, context] { PaletteCommands::importFromDJSoftware(*root, context); };
    a.focusSearch = [root] { PaletteCommands::focusSearch(*root); };
    a.analyzeAll = [root, context] { PaletteCommands::analyzeAll(*root, context); };
    a.toggleSmartSuggest = [root] { PaletteCommands::toggleSmartSuggest(*root); };
    return a;
}

void DesktopCommandPalette::buildCommands() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_state.setCommands(DesktopCommandPaletteState::buildCommandItems(l10n, actions()));
    m_search->setPlaceholderText(l10n.paletteSearchHint());
    m_noResults->setText(l10n.paletteNoResults());
    m_footerNavigate->setText(l10n.paletteFooterNavigate());
    m_footerSelect->setText(l10n.paletteFooterSelect());
    rebuildList();
}

// The state must be filtered first, as rebuildList() reads its result. The highlight is back on
// the first match by then.
void DesktopCommandPalette::onSearch(const QString& text) {
    m_state.onSearch(text);
    rebuildList();
}

// Replaces all rows and headers instead of updating them, so the indexes captured below always fit
// the list on display.
void DesktopCommandPalette::rebuildList() {
    for (QLabel* header : std::as_const(m_headers)) {
        header->deleteLater();
        // deleteLater() keeps the widget alive until control is back in the event loop; hidden at
        // once, it does not show among the new rows.
        header->hide();
    }
    for (CommandPaletteRow* row : std::as_const(m_rows)) {
        row->deleteLater();
        row->hide();
    }
    m_headers.clear();
    m_rows.clear();
    // takeAt() hands over the layout item, which must be deleted here. That does not delete the
    // widget in it, and it also clears away the old stretch.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item;
    }
    const QList<CommandItem>& commands = m_state.filteredCommands();
    QString group;
    for (int i = 0; i < commands.size(); ++i) {
        const CommandItem& item = commands[i];
        // A header is added wherever the category changes from one item to the next, so the items
        // of a group must be neighbours or its header would appear twice. The test for the first
        // item gives it a header even if its category is empty.
        if (i == 0 || item.category != group) {
            group = item.category;
            auto* header = new QLabel(group.toUpper(), m_listContent);
            header->setObjectName(QStringLiteral("paletteGroupHeader"));
            header->setContentsMargins(12, i == 0 ? 6 : 12, 12, 4);
            QFont font = pixelFont(10, QFont::DemiBold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
            header->setFont(font);
            header->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withOpacity(Qt::white, 0.3))));
            m_listLayout->addWidget(header);
            m_headers.append(header);
        }
        auto* row = new CommandPaletteRow(item, m_listContent);
        // Captures the position, not the item: the list inside the state is replaced at the next
        // search, and these rows go with it.
        connect(row, &CommandPaletteRow::tapped, this, [this, i] { run(i); });
        connect(row, &CommandPaletteRow::pointed, this, [this, i] {
            m_state.select(i);
            refreshSelection();
        });
        m_listLayout->addWidget(row);
        m_rows.append(row);
    }
    // Takes up spare height, so that a few rows stay at the top instead of spreading out.
    m_listLayout->addStretch(1);
    const bool empty = commands.isEmpty();
    m_scroll->setVisible(!empty);
    m_noResults->setVisible(empty);
    // New rows start without a highlight, so it has to be set again, and their number may call for
    // another card height.
    refreshSelection();
    fitToHost();
}

void DesktopCommandPalette::refreshSelection() {
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setSelected(i == m_state.selectedIndex());
    }
}

// select() ignores an index outside the list, and the comparison below detects that. With three
// rows and the highlight on 1, run(7) leaves it on 1 and returns without closing or running
// anything.
void DesktopCommandPalette::run(int index) {
    m_state.select(index);
    const CommandItem* item = m_state.selected();
    if (!item || index != m_state.selectedIndex()) {
        return;
    }
    // The command outlives the palette: keep a copy before the palette goes.
    const std::function<void()> action = item->action;
    // No member is used after this line, as the receiver may remove the palette.
    Q_EMIT closeRequested();
    // Calling an empty std::function would throw.
    if (action) {
        action();
    }
}

// The texts come back in capitals, as rebuildList() made them.
QStringList DesktopCommandPalette::headerTexts() const {
    QStringList texts;
    for (const QLabel* header : m_headers) {
        texts << header->text();
    }
    return texts;
}

bool DesktopCommandPalette::showsNoResults() const {
    // isVisible() would be false as long as a parent is not on screen; isHidden() reports what
    // rebuildList() set, even before the palette is shown.
    return !m_noResults->isHidden();
}

// Sets a fixed size from the parent's size and the content. It is called when the list changes and
// when the parent is resized.
void DesktopCommandPalette::fitToHost() {
    const QWidget* host = parentWidget();
    if (!host) {
        return;
    }
    // The lower bound wins over the margins: a host 1200 px wide gives 560, one of 900 gives 500,
    // and one of 600 gives 280 instead of 200.
    const int width = std::clamp(host->width() - 2 * kSideMargin, 280, kMaxWidth);
    const int maxHeight = std::clamp(host->height() - 2 * kVerticalMargin, 160, kMaxHeight);
    int listHeight = 0;
    if (m_state.filteredCommands().isEmpty()) {
        listHeight = m_noResults->height();
    } else {
        listHeight = 2 * kListPadding + int(m_rows.size()) * kRowHeight;
        // Uses the size hint because new headers have not been laid out yet, so their height() is
        // not meaningful here.
        for (const QLabel* header : std::as_const(m_headers)) {
            listHeight += header->sizeHint().height();
        }
    }
    // Two rows under a header of 26 px need 12 + 104 + 26 = 142, which makes a card of 238 px.
    // Fifteen rows alone take 780, so the card stops at the maximum and the list scrolls.
    const int height = std::min(maxHeight, m_searchRow->height() + 1 + listHeight + 1 + m_footer->height());
    // With an unchanged size nothing is posted, which spares the layer a needless layout. The
    // posted event belongs to Qt, which deletes it after delivery.
    if (size() != QSize(width, height)) {
        setFixedSize(width, height);
        // The layer centres its card again on a layout request.
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

bool DesktopCommandPalette::eventFilter(QObject* watched, QEvent* event) {
    // Only observed: returning false lets the parent handle its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitToHost();
        return false;
    }
    if (watched != m_search) {
        return QWidget::eventFilter(watched, event);
    }
    // Qt sends this to the focused widget before it tries the shortcuts. Once accepted, the key
    // arrives as an ordinary KeyPress and is handled below.
    if (event->type() == QEvent::ShortcutOverride) {
        // These keys belong to the palette, never to the window's shortcuts under it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (isPaletteKey(key->key())) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isPaletteKey(key->key())) {
        return false;
    }
    if (key->isAutoRepeat()) {
        return true; // a held key acts once
    }
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        key->key() == Qt::Key_Down ? m_state.selectNext() : m_state.selectPrevious();
        refreshSelection();
        // The highlight the keys move stays in view (the pointer's is under the pointer).
        if (const int i = m_state.selectedIndex(); i >= 0 && i < m_rows.size()) {
            // Not reached when nothing matches: the index is then 0 while m_rows is empty. The
            // margin keeps 6 px free above or below the row.
            m_scroll->ensureWidgetVisible(m_rows[i], 0, kListPadding);
        }
        break;
    case Qt::Key_Escape:
        Q_EMIT closeRequested();
        break;
    // Only Return and Enter are left here, as isPaletteKey() let five keys through and three have
    // their own case. Without a match the key does nothing, but it is still kept from the field.
    default:
        if (m_state.selected()) {
            run(m_state.selectedIndex());
        }
        break;
    }
    return true;
}

// Draws the rounded card itself; the search field and the list have transparent backgrounds so
// that it shows through.
void DesktopCommandPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBackground);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}
