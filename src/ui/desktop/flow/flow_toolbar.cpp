/*
 * Draws the flow designer's top bar and turns clicks on it into calls on FlowDesignerNotifier.
 * Control runs in a loop: a click changes the designer's state, the subscription on ToolbarFacts
 * sees a changed fact, and rebuild() writes the state back into the hand-painted buttons, name and
 * chips. rebuild() ends in applyLayout(), which resizing and name editing also call, so what fits
 * the width is settled in one place. Menus, sorting and saving are coroutines, and code that
 * touches the toolbar after a menu or a sort must first check that it still exists.
 */
#include "ui/desktop/flow/flow_toolbar.h"

#include "domain/flow_templates.h"
#include "domain/session_sort_mode.h"
#include "domain/session_utils.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/flow_designer_provider.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/session_questions.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSpacerItem>

#include <cmath>
#include <exception>

namespace {

// QColor built from a QRgb ignores the alpha byte and is opaque. A translucent shade has to be
// made with withOpacity() or QColor::fromRgba().
const QColor kToolbarBackground{0xFF0A0A14u};
const QColor kToolbarBorder{0xFF1A1A2Eu};
const QColor kToolbarDisabled{0xFF1A1A2Eu};
const QColor kToolbarSecondary{0xFF1E1E30u};
const QColor kToolbarGrey{0xFF9E9E9Eu};
const QColor kSortSnackbar{0xFF1E1E30u};
constexpr int kToolbarButtonHeight = 30;

struct SortModeLook {
    SessionSortMode mode;
    const char* icon;
    QRgb color;
};
// The order here is the order of the rows in the sort menu. Manual has to stay last:
// openSortMenu() puts a divider in front of it, and a mode listed after it would end up below that
// divider.
constexpr SortModeLook kSortModeLooks[] = {
    {SessionSortMode::suggested, "auto_awesome", 0xFF18FFFF}, {SessionSortMode::energy, "bolt", 0xFFFFAB40},
    {SessionSortMode::harmonic, "music_note", 0xFFE040FB},    {SessionSortMode::bpm, "speed", 0xFF448AFF},
    {SessionSortMode::manual, "drag_handle", 0xFFFFFFFF}};

QString templateIconName(EnergyTemplateIcon icon) {
    switch (icon) {
    case EnergyTemplateIcon::festival:
        return QStringLiteral("celebration");
    case EnergyTemplateIcon::nightlife:
        return QStringLiteral("nightlife");
    case EnergyTemplateIcon::sun:
        return QStringLiteral("wb_sunny");
    case EnergyTemplateIcon::darkMode:
        return QStringLiteral("dark_mode");
    case EnergyTemplateIcon::trendingUp:
        return QStringLiteral("trending_up");
    case EnergyTemplateIcon::fire:
        // Shares the icon returned after the switch, which also serves a value that matches no
        // case. With no default label, a compiler that checks switches over enums can point out an
        // enumerator added later.
        break;
    }
    return QStringLiteral("local_fire_department");
}

TrackMenuEntry toolbarMenuEntry(QString id, QString icon, QString label, QString hint = {},
                                std::optional<QColor> color = std::nullopt) {
    TrackMenuEntry e;
    e.id = std::move(id);
    e.icon = std::move(icon);
    e.label = std::move(label);
    e.hint = std::move(hint);
    e.color = color;
    return e;
}

TrackMenuEntry toolbarMenuDivider() {
    TrackMenuEntry e;
    e.kind = TrackMenuEntry::Kind::divider;
    return e;
}

const QString kToolbarCheck = QStringLiteral("  \u2713");

// What the toolbar shows of the designer's state: a node dragged across the canvas changes
// none of it, so the bar is not rebuilt for every step of a drag.
struct ToolbarFacts {
    // of() fills these by position, so the order of the fields and of its initialisers must stay
    // the same. Swapping two bools, for instance, would still compile and mix up the toggles.
    QString sessionName;
    bool isModified = false;
    std::optional<SessionSortMode> sortMode;
    std::optional<EnergyTemplate> energyTemplate;
    double zoomLevel = 1;
    bool grid = true;
    bool curve = true;
    bool links = true;
    int tracks = 0;
    std::chrono::milliseconds duration{0};
    int score = 0;

    static ToolbarFacts of(const FlowDesignerState& s) {
        return {s.sessionName, s.isModified, s.activeSortMode, s.activeTemplate, s.zoomLevel, s.showGrid,
                s.showEnergyCurve, s.showConnections, s.trackCount(), s.totalDuration(), s.setScore()};
    }
    // Compares field by field, and that comparison is what tells a relevant change from an
    // irrelevant one. Anything new that rebuild() shows needs a field here, or the bar will not
    // follow it when nothing else changes.
    bool operator==(const ToolbarFacts&) const = default;
};

} // namespace

// ---- FlowToolbarButton ----

FlowToolbarButton::FlowToolbarButton(QString icon, Style style, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_style(style) {
    setCursor(Qt::PointingHandCursor);
    // There is no text yet, so the size is that of a bare icon: 7 + 16 + 7 gives 30, a square with
    // the button height. setText() and setShowsLabel() work it out again.
    setFixedSize(sizeHint());
}

// The size is fixed to the hint each time, so the row cannot squeeze a label. A longer translation
// or sort mode name widens the button and takes the room from its neighbours.
void FlowToolbarButton::setText(const QString& text) {
    m_text = text;
    setFixedSize(sizeHint());
    update();
}

void FlowToolbarButton::setShowsLabel(bool shows) {
    m_showsLabel = shows;
    setFixedSize(sizeHint());
    update();
}

// Repaints only, because the colour has no part in sizeHint().
void FlowToolbarButton::setHighlight(std::optional<QColor> color) {
    m_highlight = color;
    update();
}

// The width follows what is drawn: an icon with a label 40.2 wide needs 10 + 16 + 6 + 40.2 + 10 =
// 82.2, rounded up to 83 so the last letter is not cut. Without an icon both its 16 and the gap of
// 6 fall away, as on the zoom label. paintEvent() repeats these paddings, so change both together.
QSize FlowToolbarButton::sizeHint() const {
    const bool label = m_showsLabel && !m_text.isEmpty();
    const double textWidth = label ? QFontMetricsF(pixelFont(12, QFont::DemiBold)).horizontalAdvance(m_text) : 0;
    const double iconWidth = m_icon.isEmpty() ? 0 : 16;
    const double gap = label && !m_icon.isEmpty() ? 6 : 0;
    const double padding = label ? 10 : 7;
    return QSize(int(std::ceil(padding + iconWidth + gap + textWidth + padding)), kToolbarButtonHeight);
}

// rebuild() enables and disables buttons as the set grows or empties, and the hand cursor has to
// go with it. The base class still gets the event, whatever its type.
void FlowToolbarButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    TappableWidget::changeEvent(event);
}

void FlowToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so a border one pixel wide falls on whole pixels and is not clipped at
    // the edge of the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = m_highlight ? *m_highlight : white(0.7);
    // The first matching case wins. Disabled comes before the style and the highlight, so a
    // disabled button looks the same in each style, even with an active mode. A quiet button with
    // neither highlight nor hover gets no plate at all.
    if (!isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(kToolbarDisabled);
        p.drawRoundedRect(box, 8, 8);
        ink = white(0.25);
    } else if (m_style == Style::primary) {
        QLinearGradient g(box.topLeft(), box.topRight());
        g.setColorAt(0, kViolet);
        g.setColorAt(1, kIndigo);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        // Hovering fades only the plate. The opacity goes back to 1 before the icon and the label
        // are painted, otherwise they would fade too.
        p.setOpacity(isHovered() ? 0.9 : 1.0);
        p.drawRoundedRect(box, 8, 8);
        p.setOpacity(1.0);
        ink = Qt::white;
    } else if (m_style == Style::secondary) {
        p.setPen(QPen(withOpacity(kViolet, 0.4), 1));
        p.setBrush(kToolbarSecondary);
        p.drawRoundedRect(box, 8, 8);
        ink = Qt::white;
    } else if (m_highlight || isHovered()) {
        const QColor tint = m_highlight ? *m_highlight : QColor(Qt::white);
        p.setPen(m_highlight ? QPen(withOpacity(tint, 0.3), 1) : Qt::NoPen);
        p.setBrush(withOpacity(tint, m_highlight ? 0.12 : 0.05));
        p.drawRoundedRect(box, 8, 8);
    }
    const bool label = m_showsLabel && !m_text.isEmpty();
    // Same distances as in sizeHint(): with a label the icon starts at 10 and the text at 10 + 16
    // + 6 = 32; without one the icon starts at 7.
    double x = label ? 10 : 7;
    if (!m_icon.isEmpty()) {
        MaterialIcons::paint(p, QRectF(x, (height() - 16) / 2.0, 16, 16), m_icon, ink, 16);
        x += 16 + (label ? 6 : 0);
    }
    if (label) {
        p.setFont(pixelFont(12, QFont::DemiBold));
        p.setPen(ink);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }
}

// ---- FlowToolbarName ----

FlowToolbarName::FlowToolbarName(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toolbarName"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kToolbarButtonHeight);
}

// The width is only a hint here, unlike on the buttons, so updateGeometry() has to tell the row
// that the wish has changed. applyLayout() then bounds it from both sides.
void FlowToolbarName::setName(const QString& name) {
    m_name = name;
    updateGeometry();
    update();
}

QSize FlowToolbarName::sizeHint() const {
    const double text = QFontMetricsF(pixelFont(14, QFont::Bold)).horizontalAdvance(m_name);
    // Sparkle, gap, text, gap, pencil and 2 spare pixels: 42 besides the text, so a name 100 wide
    // asks for 142. paintEvent() takes the same 42 off again.
    return QSize(int(std::ceil(16 + 6 + text + 6 + 12 + 2)), kToolbarButtonHeight);
}

void FlowToolbarName::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    MaterialIcons::paint(p, QRectF(0, (height() - 16) / 2.0, 16, 16), QStringLiteral("auto_awesome"), kViolet, 16);
    const QFont font = pixelFont(14, QFont::Bold);
    // What is left for the text once the icons and gaps are taken off: 142 wide leaves 100 and the
    // name is shown whole, 90 leaves 48 and it is elided. Below 42 it stays at zero, not negative.
    const double room = std::max(0.0, width() - 22.0 - 6 - 12 - 2);
    const QString shown = QFontMetricsF(font).elidedText(m_name, Qt::ElideRight, room);
    const double textWidth = std::min(room, QFontMetricsF(font).horizontalAdvance(shown));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(22, 0, room + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    // Placed after the text as shown, not at the right edge, so the pencil stays next to a short
    // name when the widget is stretched.
    MaterialIcons::paint(p, QRectF(22 + textWidth + 6, (height() - 12) / 2.0, 12, 12), QStringLiteral("edit"),
                         white(0.3), 12);
}

void FlowToolbarName::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Q_EMIT editRequested();
    }
}

// ---- FlowToolbarStats ----

FlowToolbarStats::FlowToolbarStats(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toolbarStats"));
    setFixedHeight(24);
}

void FlowToolbarStats::setChips(QList<Chip> chips) {
    // rebuild() passes the chips on each run, even when only the zoom has changed. Equal chips
    // stop here, which spares a new layout and a repaint.
    if (chips == m_chips) {
        return;
    }
    m_chips = std::move(chips);
    // Caps the width at what the chips need, so spare room in the row does not go to this widget.
    // It may still be made narrower, and paintEvent() then leaves chips out.
    setMaximumWidth(sizeHint().width());
    updateGeometry();
    update();
}

QSize FlowToolbarStats::sizeHint() const {
    const QFontMetricsF metrics(pixelFont(11, QFont::DemiBold));
    double w = 0;
    for (const Chip& c : m_chips) {
        // A chip takes 32 besides its text, plus 6 to the next one. Texts of 50 and 30 give 88 +
        // 68 = 156, and dropping the gap after the last chip leaves 150. With no chips the sum
        // would be -6, hence the lower bound of zero.
        w += 8 + 12 + 4 + metrics.horizontalAdvance(c.text) + 8 + 6;
    }
    return QSize(int(std::ceil(std::max(0.0, w - 6))), 24);
}

void FlowToolbarStats::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = pixelFont(11, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    double x = 0;
    for (const Chip& c : m_chips) {
        const double textWidth = metrics.horizontalAdvance(c.text);
        const QRectF box(x + 0.5, 0.5, 8 + 12 + 4 + textWidth + 8 - 1, height() - 1);
        // Chips are dropped from the right, so the first in the list survive longest: the track
        // count, then the length, then the score. At exactly the hinted width the last box ends
        // half a pixel inside and is kept.
        if (box.right() > width()) {
            break; // only whole chips
        }
        p.setPen(QPen(withOpacity(c.color, 0.2), 1));
        p.setBrush(withOpacity(c.color, 0.08));
        p.drawRoundedRect(box, 6, 6);
        MaterialIcons::paint(p, QRectF(x + 8, (height() - 12) / 2.0, 12, 12), c.icon, c.color, 12);
        p.setFont(font);
        p.setPen(c.color);
        p.drawText(QRectF(x + 24, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, c.text);
        // The box is one pixel narrower than the chip because of its inset; the 1 makes up for
        // that and the 6 is the gap, the same step as in sizeHint().
        x += box.width() + 1 + 6;
    }
}

// ---- FlowToolbar ----

FlowToolbar::FlowToolbar(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_designer(root.get<FlowDesignerNotifier>()) {
    setObjectName(QStringLiteral("flowToolbar"));
    setFixedHeight(kHeight);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 0, 16, 0);
    m_row->setSpacing(6);
    m_name = new FlowToolbarName(this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("toolbarNameField"));
    m_field->setMaxLength(FlowSessionRules::kSessionNameMaxLength);
    m_field->setFixedHeight(28);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: #0A0A0A; color: white; border: 1px solid #2A2A40;"
                                          " border-radius: 6px; padding: 2px 8px; font-size: 13px; }"
                                          "QLineEdit:focus { border-color: #8B5CF6; }"));
    m_field->hide();
    m_dot = new QWidget(this);
    m_dot->setObjectName(QStringLiteral("toolbarModifiedDot"));
    m_dot->setStyleSheet(QStringLiteral("background: #F59E0B; border-radius: 4px;"));
    m_dot->setFixedSize(8, 8);
    m_sort = new FlowToolbarButton(QStringLiteral("sort"), FlowToolbarButton::Style::quiet, this);
    m_template = new FlowToolbarButton(QStringLiteral("show_chart"), FlowToolbarButton::Style::quiet, this);
    m_grid = new FlowToolbarButton(QStringLiteral("grid_on"), FlowToolbarButton::Style::quiet, this);
    m_curve = new FlowToolbarButton(QStringLiteral("timeline"), FlowToolbarButton::Style::quiet, this);
    m_links = new FlowToolbarButton(QStringLiteral("link"), FlowToolbarButton::Style::quiet, this);
    m_zoomOut = new FlowToolbarButton(QStringLiteral("remove"), FlowToolbarButton::Style::quiet, this);
    m_zoomLabel = new FlowToolbarButton(QString(), FlowToolbarButton::Style::quiet, this);
    m_zoomIn = new FlowToolbarButton(QStringLiteral("add"), FlowToolbarButton::Style::quiet, this);
    m_stats = new FlowToolbarStats(this);
    m_export = new FlowToolbarButton(QStringLiteral("file_download"), FlowToolbarButton::Style::secondary, this);
    m_save = new FlowToolbarButton(QStringLiteral("save"), FlowToolbarButton::Style::primary, this);
    m_sort->setObjectName(QStringLiteral("toolbarSort"));
    m_template->setObjectName(QStringLiteral("toolbarTemplate"));
    m_grid->setObjectName(QStringLiteral("toolbarGrid"));
    m_curve->setObjectName(QStringLiteral("toolbarCurve"));
    m_links->setObjectName(QStringLiteral("toolbarLinks"));
    m_zoomOut->setObjectName(QStringLiteral("toolbarZoomOut"));
    m_zoomLabel->setObjectName(QStringLiteral("toolbarZoom"));
    m_zoomIn->setObjectName(QStringLiteral("toolbarZoomIn"));
    m_export->setObjectName(QStringLiteral("toolbarExport"));
    m_save->setObjectName(QStringLiteral("toolbarSave"));
    // The texts that retranslate() gives these three are not drawn; they remain readable through
    // text(), and the user sees the same words in the tooltips.
    for (FlowToolbarButton* b : {m_grid, m_curve, m_links}) {
        b->setShowsLabel(false);
    }

    // Order matters beyond looks: divider() also appends to m_dividers, and applyLayout()
    // addresses them by index. The first three belong to the sort, toggle and zoom groups, the
    // fourth follows the statistics. A divider inserted among them shifts those indexes.
    m_row->addWidget(m_name, 1);
    m_row->addWidget(m_field);
    m_row->addWidget(m_dot);
    m_row->addWidget(divider());
    m_row->addWidget(m_sort);
    m_row->addWidget(m_template);
    m_row->addWidget(divider());
    m_row->addWidget(m_grid);
    m_row->addWidget(m_curve);
    m_row->addWidget(m_links);
    m_row->addWidget(divider());
    m_row->addWidget(m_zoomOut);
    m_row->addWidget(m_zoomLabel);
    m_row->addWidget(m_zoomIn);
    m_gap = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The layout takes ownership of the spacer. The pointer is kept because applyLayout() changes
    // its size policy.
    m_row->addItem(m_gap);
    m_row->addWidget(m_stats);
    m_row->addWidget(divider());
    m_row->addWidget(m_export);
    m_row->addWidget(m_save);

    connect(m_name, &FlowToolbarName::editRequested, this, &FlowToolbar::startEditing);
    connect(m_field, &QLineEdit::returnPressed, this, &FlowToolbar::submitName);
    connect(m_sort, &TappableWidget::tapped, this, [this] { fireAndForget(openSortMenu(), "[Flow] sort menu"); });
    connect(m_template, &TappableWidget::tapped, this,
            [this] { fireAndForget(openTemplateMenu(), "[Flow] template menu"); });
    connect(m_grid, &TappableWidget::tapped, this, [this] { m_designer.toggleGrid(); });
    connect(m_curve, &TappableWidget::tapped, this, [this] { m_designer.toggleEnergyCurve(); });
    connect(m_links, &TappableWidget::tapped, this, [this] { m_designer.toggleConnections(); });
    connect(m_zoomOut, &TappableWidget::tapped, this, [this] { m_designer.zoomOut(); });
    connect(m_zoomIn, &TappableWidget::tapped, this, [this] { m_designer.zoomIn(); });
    connect(m_zoomLabel, &TappableWidget::tapped, this, [this] { m_designer.resetZoom(); });
    connect(m_export, &TappableWidget::tapped, this, &FlowToolbar::exportSet);
    connect(m_save, &TappableWidget::tapped, this, [this] { fireAndForget(save(), "[Flow] save"); });

    // The facts serve only to detect a change; rebuild() reads the full state anew. Both
    // subscriptions come after the widgets are made, because their callbacks touch nearly all of
    // them. The direct call to retranslate() at the end gives the bar its first texts and its
    // first layout.
    m_designer.select(this, &ToolbarFacts::of, [this](const ToolbarFacts&) { rebuild(m_designer.state()); });
    root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    retranslate();
}

QWidget* FlowToolbar::divider() {
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("toolbarDivider"));
    line->setFixedSize(1, 20);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    m_dividers.append(line);
    return line;
}

void FlowToolbar::retranslate() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_grid->setText(l10n.flowGrid());
    m_grid->setToolTip(l10n.flowGrid());
    m_curve->setText(l10n.flowCurve());
    m_curve->setToolTip(l10n.flowCurve());
    m_links->setText(l10n.flowLinks());
    m_links->setToolTip(l10n.flowLinks());
    m_export->setText(l10n.flowExport());
    m_save->setText(l10n.flowSave());
    // The sort label and the chips hold translated text too, but depend on the state, so rebuild()
    // has to produce them again in the new language.
    rebuild(m_designer.state());
}

void FlowToolbar::rebuild(const FlowDesignerState& s) {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const int nodes = s.trackCount();
    m_name->setName(s.sessionName);
    m_dot->setVisible(s.isModified);
    m_sort->setText(s.activeSortMode ? SessionSortModeExt::labelL10n(*s.activeSortMode, l10n) : l10n.flowSort());
    // Manual order counts as an active mode for the label, but it is not highlighted: only a
    // computed order is.
    m_sort->setHighlight(s.activeSortMode && *s.activeSortMode != SessionSortMode::manual
                             ? std::optional<QColor>(kViolet)
                             : std::nullopt);
    // Ordering needs at least two tracks. openSortMenu() and openTemplateMenu() check the button's
    // enabled state, so this limit holds for them as well.
    m_sort->setEnabled(nodes >= 2);
    m_template->setText(s.activeTemplate ? s.activeTemplate->name : QStringLiteral("Templates"));
    m_template->setHighlight(s.activeTemplate ? std::optional<QColor>(kViolet) : std::nullopt);
    m_template->setEnabled(nodes >= 2);
    m_grid->setHighlight(s.showGrid ? std::optional<QColor>(kViolet) : std::nullopt);
    m_curve->setHighlight(s.showEnergyCurve ? std::optional<QColor>(kViolet) : std::nullopt);
    m_links->setHighlight(s.showConnections ? std::optional<QColor>(kViolet) : std::nullopt);
    m_zoomLabel->setText(FlowSessionRules::zoomText(s.zoomLevel));
    QList<FlowToolbarStats::Chip> chips;
    // An empty set shows no chips, one track shows count and length, and the score joins from two
    // tracks on. Export and Save need just one track.
    if (nodes > 0) {
        chips.append({QStringLiteral("music_note"), AppLocalizations::of(m_root).tracksCount(nodes), kToolbarGrey});
        chips.append({QStringLiteral("schedule"), SessionUtils::formatDuration(s.totalDuration()), kToolbarGrey});
        if (nodes >= 2) {
            chips.append({QStringLiteral("star"), QString::number(s.setScore()) + QStringLiteral("/100"),
                          FlowSessionRules::scoreChipColor(s.setScore())});
        }
    }
    m_stats->setChips(chips);
    m_export->setEnabled(nodes > 0);
    m_save->setEnabled(nodes > 0);
    // Needed after each change of state, not just on resize: the minimum width of the name depends
    // on its text, and the statistics depend on whether there are tracks.
    applyLayout();
}

void FlowToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void FlowToolbar::applyLayout() {
    // The 32 are the row's left and right margins of 16, so a bar 1000 wide is laid out for 968.
    m_layout = FlowSessionRules::toolbarLayout(width() - 32);
    const FlowSessionRules::ToolbarLayout& l = m_layout;
    const bool hasNodes = m_designer.state().trackCount() > 0;
    m_name->setMaximumWidth(l.compact ? QWIDGETSIZE_MAX : l.nameMaxWidth);
    // Within its box the name is read whole: the other controls and the statistics give way.
    m_name->setMinimumWidth(l.compact ? 0 : std::min(m_name->sizeHint().width(), l.nameMaxWidth));
    m_name->setSizePolicy(l.compact ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    // In the compact layout the field follows the bar within 60 to 200: a bar of 400 gives 200,
    // one of 200 gives 200 - 32 - 60 = 108, and one of 140 would give 48 and is held at 60.
    m_field->setFixedWidth(l.compact ? std::max(60, std::min(200, width() - 32 - 60)) : std::min(200, l.nameMaxWidth));
    // Name and field take turns in the same place. m_editing decides, so a resize or a rebuild
    // during editing leaves the field open.
    m_name->setVisible(!m_editing);
    m_field->setVisible(m_editing);
    // Setting a style sheet makes Qt work out the style again, so it is done only when the size
    // really differs and not at each step of a resize. The radius is half the size, which keeps
    // the dot round.
    if (m_dot->width() != l.dotSize) {
        m_dot->setFixedSize(l.dotSize, l.dotSize);
        m_dot->setStyleSheet(QStringLiteral("background: #F59E0B; border-radius: %1px;").arg(l.dotSize / 2));
    }
    for (QWidget* w : {static_cast<QWidget*>(m_sort), static_cast<QWidget*>(m_template),
                       static_cast<QWidget*>(m_grid), static_cast<QWidget*>(m_curve),
                       static_cast<QWidget*>(m_links), static_cast<QWidget*>(m_zoomOut),
                       static_cast<QWidget*>(m_zoomLabel), static_cast<QWidget*>(m_zoomIn)}) {
        w->setVisible(l.controls);
    }
    for (int i = 0; i < 3; ++i) {
        m_dividers.at(i)->setVisible(l.controls);
    }
    const bool stats = l.stats && hasNodes;
    m_stats->setVisible(stats);
    m_dividers.at(3)->setVisible(stats);
    // Export goes with the other controls on a narrow bar, and also stays hidden when canExport()
    // says no. Save is not hidden at any width; it only loses its label.
    const bool exportable = l.controls && FlowSessionDialogs::canExport(m_root);
    m_export->setVisible(exportable);
    m_export->setShowsLabel(l.labels);
    m_save->setShowsLabel(l.labels);
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // A tooltip only where the label is hidden.
    m_export->setToolTip(l.labels ? QString() : l10n.flowExport());
    m_save->setToolTip(l.labels ? QString() : l10n.flowSave());
    // In the compact layout the name expands and the gap must not compete with it; otherwise the
    // gap pushes the right-hand group to the edge. changeSize() does not tell the layout, so
    // without invalidate() the old policy could stay in effect.
    m_gap->changeSize(0, 0, l.compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_row->invalidate();
}

void FlowToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kToolbarBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), kToolbarBorder);
}

// The field is filled on each start, so text left from an earlier edit does not come back. It is
// shown before it takes the focus, and with all of it selected the first key typed replaces the
// name.
void FlowToolbar::startEditing() {
    m_field->setText(m_designer.state().sessionName);
    m_editing = true;
    applyLayout();
    m_field->setFocus();
    m_field->selectAll();
}

void FlowToolbar::submitName() {
    // The text as typed, blanks included; an empty field keeps the name.
    const QString text = m_field->text();
    if (!text.isEmpty()) {
        m_designer.renameSession(text);
    }
    // Editing ends for an empty field as well. A rebuild set off by the renaming may run while
    // m_editing is still true, so the swap back to the name is left to the applyLayout() here.
    m_editing = false;
    applyLayout();
}

QCoro::Task<> FlowToolbar::openSortMenu() {
    if (!m_sort->isEnabled()) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const std::optional<SessionSortMode> active = m_designer.state().activeSortMode;
    QList<TrackMenuEntry> entries;
    entries.append(toolbarMenuEntry(QStringLiteral("auto"), QStringLiteral("auto_fix_high"), l10n.flowAutoOptimize(),
                                    l10n.flowAutoOptimizeHint()));
    entries.append(toolbarMenuDivider());
    for (const SortModeLook& look : kSortModeLooks) {
        // The active mode gets both its own colour and a check mark. With no active mode the
        // comparison is false for every row.
        const bool on = active == look.mode;
        QString label = look.mode == SessionSortMode::manual ? QStringLiteral("Manual")
                                                              : SessionSortModeExt::labelL10n(look.mode, l10n);
        if (look.mode == SessionSortMode::manual) {
            entries.append(toolbarMenuDivider());
        }
        entries.append(toolbarMenuEntry(
            SessionSortModeExt::id(look.mode), QString::fromLatin1(look.icon), on ? label + kToolbarCheck : label,
            look.mode == SessionSortMode::manual ? QString() : SessionSortModeExt::descriptionL10n(look.mode, l10n),
            on ? std::optional<QColor>(QColor::fromRgba(look.color)) : std::nullopt));
    }
    // The toolbar may be destroyed while the menu is open. After the co_await no member may be
    // touched until this pointer has been checked; a menu closed without a choice gives no value
    // and ends here too.
    QPointer<FlowToolbar> self(this);
    // The point lies 40 below the top of the button. A button of 30 centred in the bar of 48
    // starts at 9, so the menu opens at 49, just under the bar.
    const std::optional<QString> chosen = co_await m_root.get<TrackMenuPresenterSlot>().get().present(
        this, m_sort->mapToGlobal(QPoint(0, 40)), entries);
    if (self && chosen) {
        co_await self->chooseSort(*chosen);
    }
}

// The value is taken by copy because the coroutine may be suspended after its caller's string is
// gone. The designer and the root are bound to locals for the same reason: past a co_await they
// can be used without going through this.
QCoro::Task<> FlowToolbar::chooseSort(QString value) {
    QPointer<FlowToolbar> self(this);
    FlowDesignerNotifier& designer = m_designer;
    AppRoot& root = m_root;
    if (value == u"auto") {
        const FlowDesignerNotifier::AutoSortOutcome outcome = co_await designer.autoSortOutcome();
        if (self) {
            const AppLocalizations& l10n = AppLocalizations::of(root);
            showWindowNotice(self, outcome.applied
                                       ? Notice(l10n.flowOptimalOrder() +
                                                    SessionSortModeExt::labelL10n(outcome.mode, l10n),
                                                kSortSnackbar, 2000)
                                       : Notice(l10n.flowSortDropped(), kSortSnackbar, 3000));
        }
    } else if (value == u"manual") {
        // Matched before the general lookup, so it is not sent to applySortMode(). Nothing is
        // computed, so there is neither a wait nor a notice. A value that fromId() does not know
        // is ignored.
        designer.setManualMode();
    } else if (const std::optional<SessionSortMode> mode = SessionSortModeExt::fromId(value)) {
        const bool applied = co_await designer.applySortMode(*mode);
        // A large set is sorted on a worker; when it changed meanwhile the result was dropped,
        // and the DJ would otherwise take the unchanged order for the sorted one.
        if (self && !applied) {
            showWindowNotice(self, Notice(AppLocalizations::of(root).flowSortDropped(), kSortSnackbar, 3000));
        }
    }
}

QCoro::Task<> FlowToolbar::openTemplateMenu() {
    if (!m_template->isEnabled()) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // A reference, unlike the copy in openSortMenu(), so it is read only while the entries are
    // built. The state may change while the menu is open.
    const std::optional<EnergyTemplate>& active = m_designer.state().activeTemplate;
    QList<TrackMenuEntry> entries;
    entries.append(toolbarMenuEntry(QStringLiteral("none"), QStringLiteral("close"),
                                    active ? l10n.flowNoTemplate() : l10n.flowNoTemplate() + kToolbarCheck));
    entries.append(toolbarMenuDivider());
    for (const EnergyTemplate& t : FlowTemplates::all()) {
        // Compared by id, because the name is only what the row displays. The same id goes into
        // the entry and comes back to chooseTemplate().
        const bool on = active && active->id == t.id;
        entries.append(toolbarMenuEntry(t.id, templateIconName(t.icon), on ? t.name + kToolbarCheck : t.name,
                                        t.description, on ? std::optional<QColor>(kViolet) : std::nullopt));
    }
    QPointer<FlowToolbar> self(this);
    const std::optional<QString> chosen = co_await m_root.get<TrackMenuPresenterSlot>().get().present(
        this, m_template->mapToGlobal(QPoint(0, 40)), entries);
    if (self && chosen) {
        self->chooseTemplate(*chosen);
    }
}

void FlowToolbar::chooseTemplate(const QString& value) {
    if (value == u"none") {
        // Called without an argument, this clears the template. An id that getById() does not find
        // changes nothing.
        m_designer.setTemplate();
        return;
    }
    if (const std::optional<EnergyTemplate> t = FlowTemplates::getById(value)) {
        m_designer.applyTemplate(*t);
    }
}

QCoro::Task<> FlowToolbar::save() {
    // The button is disabled for an empty set, but save() and exportSet() are public and can be
    // called without it, so both check for themselves.
    if (m_designer.state().trackCount() == 0) {
        co_return;
    }
    co_await SessionQuestions::saveSet(m_root, this);
}

void FlowToolbar::exportSet() {
    const FlowDesignerState& s = m_designer.state();
    if (s.trackCount() == 0) {
        return;
    }
    FlowSessionDialogs::exportTracks(m_root, this, s.sessionName, s.set.tracks());
}
