/*
 * Builds the settings page as a fixed header above a scrolling column of section boxes, and
 * rebuilds both from scratch whenever a watched store or the sync service announces a change.
 * Controls write to a store or start a coroutine, and the new state comes back to the page through
 * those announcements, so most handlers touch no widget. What must outlive a rebuild, such as the
 * typed engine address and the count of version taps, is kept in members. The coroutines show
 * dialogs in the window, await an answer or an action, and look at a QPointer to the page before
 * they use it again.
 */
#include "ui/desktop/settings/settings_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/saved_sessions_provider.h"
#include "providers/settings_providers.h"
#include "services/cloud_sync_service.h"
#include "ui/desktop/settings/settings_actions.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/settings/settings_texts.h"
#include "ui/desktop/settings/settings_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "utils/api_config.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <optional>
#include <utility>

namespace {

const QColor kOrange = QColor::fromRgba(0xFFFFA726);

// The id is the value handed to setDefaultExportFormat and compared with the stored choice; it
// also ends the card's object name. Changing one therefore leaves a stored choice without a marked
// card. The other three are for display.
struct FormatOption {
    const char* id;
    const char* label;
    const char* icon;
    const char* description;
};

// The order here is the order of the cards on the page. The array size is written out, so a format
// added to the list needs the 6 raised as well.
constexpr std::array<FormatOption, 6> kFormatOptions{{
    {"rekordbox", "Rekordbox", "album_rounded", "Pioneer CDJs & Rekordbox"},
    {"traktor", "Traktor", "library_music_rounded", "Native Instruments Traktor"},
    {"serato", "Serato", "disc_full_rounded", "Serato DJ Pro / Lite"},
    {"virtualdj", "VirtualDJ", "surround_sound_rounded", "VirtualDJ 8+"},
    {"m3u", "Playlist M3U", "queue_music_rounded", "Universal (VLC, iTunes...)"},
    {"csv", "CSV", "table_chart_rounded", "Excel / Google Sheets"},
}};

// The code goes to LocaleNotifier::setLocale and is compared with the language it reports, so both
// must use the same spelling. The flag text serves as a tooltip; the picture on the card is a
// FlagBadge made from the code.
struct LanguageOption {
    const char* code;
    const char* name;
    const char* flag;
};

// Names and flags are read with QString::fromUtf8, so this source has to stay UTF-8 for the
// accented name to come out right.
constexpr std::array<LanguageOption, 2> kLanguageOptions{{
    {"es", "Español", "\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8"},
    {"en", "English", "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"},
}};

// The label lets mouse events through to the widget beneath it, which makes the text of a pill or
// card part of that control's click area. The object name is set only when one is given.
QLabel* makeLabel(const QString& text, const QString& css, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(css);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (name) {
        label->setObjectName(QString::fromLatin1(name));
    }
    return label;
}

// Returns bare declarations without a selector, meant for a single label. The extra text comes
// last and so wins over what stands before it: a "background" passed there replaces the
// transparent one, as the key chips and the about tags do. Being inserted last, it is also not
// searched for place markers by a later arg().
QString textCss(const QColor& color, int px, int weight = 400, const QString& extra = {}) {
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent; %4")
        .arg(cssColor(color))
        .arg(px)
        .arg(weight)
        .arg(extra);
}

// The family name of the system's fixed-width font, to be put between quotes in a style sheet.
QString monoFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// The look of a named box: fill, a 1-px border, rounded corners.
QString boxCss(const QString& name, const QColor& fill, const QColor& border, int radius) {
    // The selector is the object name, so the border and fill stay on the box and do not spread to
    // its children. The widget must carry exactly this name or it gets no look at all. The first
    // arg() fills three markers in one pass, the second puts the radius in the fourth.
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(name, cssColor(fill), cssColor(border))
        .arg(radius);
}

// The column of a section's content: no margins, `spacing` between its rows.
QVBoxLayout* sectionColumn(QWidget* content, int spacing = 12) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A small clickable pill or chip: tinted fill, optional icon, text.
SettingsTapBox* makePill(const QString& text, const QString& icon, const QColor& color, double fill,
                         QWidget* parent, const char* name, bool filled = false) {
    // With filled set, the fill opacity given is not used: the pill takes the full colour, an
    // opaque border and white text and icon. Otherwise the colour is thinned to that opacity, with
    // the border at 0.3 and the text in the colour itself.
    auto* box = new SettingsTapBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setStyleSheet(boxCss(box->objectName(), filled ? color : withOpacity(color, fill),
                              withOpacity(color, filled ? 1.0 : 0.3), 8));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    // An empty icon name adds no widget, so the text starts right at the margin without the 6
    // pixels of spacing.
    if (!icon.isEmpty()) {
        row->addWidget(new IconWidget(icon, filled ? Qt::white : color, 14, box));
    }
    row->addWidget(makeLabel(text, textCss(filled ? QColor(Qt::white) : color, 12, 600), box, "pillText"));
    return box;
}

// The one name serves as object name and as selector of the style, which keeps the two in step.
// Several boxes may share a name, as the sections and the backup rows do; code that looks them up
// then gets a list.
QFrame* makeBox(QWidget* parent, const QString& name, const QColor& fill, const QColor& border, int radius = 10) {
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    box->setStyleSheet(boxCss(name, fill, border, radius));
    return box;
}

// One card of a choice among a few (export format, language): the leading picture, a title and a
// line under it, marked with the accent and a check when it is the one chosen.
SettingsTapBox* makeChoiceCard(QWidget* parent, const QString& name, bool selected, int width, const QMargins& margins,
                               int spacing, QWidget* leading, const QString& title, double unselectedTitleOpacity,
                               const char* titleName, const QString& subtitle) {
    // The card shows a fixed state: it is marked or not when made, and a new choice appears by
    // making the cards again in the next rebuild. The leading widget may come without a parent,
    // since putting it in the card's layout gives it to the card.
    auto* card = new SettingsTapBox(parent);
    card->setObjectName(name);
    // Makes the state readable from outside the card. The look below is computed from the
    // argument, so setting this property later would not restyle it.
    card->setProperty("selected", selected);
    card->setFixedWidth(width);
    card->setStyleSheet(boxCss(name, selected ? withOpacity(kViolet, 0.15) : withOpacity(Qt::white, 0.02),
                               selected ? kViolet : withOpacity(Qt::white, 0.08), 10));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(margins);
    row->setSpacing(spacing);
    row->addWidget(leading);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(makeLabel(title,
                               textCss(selected ? QColor(Qt::white) : withOpacity(Qt::white, unselectedTitleOpacity), 13,
                                       selected ? 700 : 500),
                               card, titleName));
    texts->addWidget(makeLabel(subtitle, textCss(withOpacity(Qt::white, 0.35), 10), card));
    row->addLayout(texts, 1);
    if (selected) {
        row->addWidget(new IconWidget(QStringLiteral("check_circle_rounded"), kViolet, 16, card));
    }
    return card;
}

// The card of an in-window dialog on the dark surface of the settings dialogs.
QFrame* makeDialogCard(const QString& name) {
    // Made without a parent: the coroutines that ask for a card fill it first and then hand it to
    // an OverlayLayer.
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("#%1 { background: #0E0E0E; border: 1px solid %2; border-radius: 12px; }")
                            .arg(name, cssColor(withOpacity(Qt::white, 0.08))));
    return card;
}

QPushButton* makeDialogButton(const QString& text, const char* name, const QColor& fill, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    // A fill with alpha 0, such as Qt::transparent, selects the quiet look with dimmed text at
    // weight 500; a fill with some alpha gets white text at weight 700. The callers use the first
    // for cancel and close and the second for confirming.
    const bool filled = fill.alpha() > 0;
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 8px 16px;"
                       " font-size: 13px; font-weight: %3; }")
            .arg(cssColor(fill), filled ? QStringLiteral("white") : cssColor(withOpacity(Qt::white, 0.7)),
                 filled ? QStringLiteral("700") : QStringLiteral("500")));
    return button;
}

QString shownAddress(const QString& address) {
    // A password in an address is a secret: the rows never print it.
    const QUrl url(address);
    // RemoveUserInfo drops the name together with the password, so "user:pw@" before the host
    // disappears as a whole. An address without that part is returned as it was given, not as QUrl
    // would write it.
    return url.isValid() && !url.userInfo().isEmpty() ? url.toString(QUrl::RemoveUserInfo) : address;
}

} // namespace

// The address field's text starts from the engine base in use and from then on lives in
// m_engineAddress. It is read from ApiConfig only here, so a rebuild does not overwrite what the
// user is typing.
SettingsScreen::SettingsScreen(AppRoot& root, const QString& key, QWidget* parent)
    : QWidget(parent), m_root(root), m_key(key), m_engineAddress(root.get<ApiConfig>().backend()) {
    setObjectName(QStringLiteral("settingsScreen"));
    setProperty("pageKey", key);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#settingsScreen { background: #080808; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: #080808; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.15); border-radius: 2px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // By name: a style sheet without a selector would paint every widget of the page.
    // The sections' controls are the keyboard's stops; the area holds the focus across a rebuild
    // only.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Marks the area for FocusRing as a mere holder of the focus. NoFocus keeps Tab and clicks
    // from landing here, while rebuild() can still put the focus on it with setFocus().
    m_scroll->setProperty(FocusRing::kFocusHolder, true);
    m_scroll->viewport()->setObjectName(QStringLiteral("settingsViewport"));
    m_scroll->viewport()->setStyleSheet(QStringLiteral("#settingsViewport { background: #080808; }"));
    layout->addWidget(m_scroll, 1);

    // Comes before the first rebuild(), so that values it has set by the time it returns are
    // already on the first page. A value that changes later reaches the page through the watches
    // below.
    loadSettingsPrefs(root);

    // All sources lead to the same scheduleRebuild(), with no record of which one changed. A
    // section that starts to show data of another store needs that store watched here too, or it
    // keeps its old figures until something else causes a rebuild.
    const auto watchIt = [this](const Observable& source) { source.watch(this, [this] { scheduleRebuild(); }); };
    watchIt(root.get<DevModeHolder>());
    watchIt(root.get<AutoAnalyzeHolder>());
    watchIt(root.get<DefaultExportFormatHolder>());
    watchIt(root.get<LocaleNotifier>());
    watchIt(root.get<AnalysisCacheNotifier>());
    watchIt(root.get<SavedSessionsNotifier>());
    watchIt(root.get<BackgroundSpectralNotifier>());
    // The history is optional, and its pointer is read once, at construction. The count and the
    // clearing function from the same hooks are read again each time the data section is built.
    if (const Observable* detections = root.get<SettingsHooks>().detectionHistory) {
        watchIt(*detections);
    }
    // The sync service reports through a Qt signal instead of an Observable, hence the separate
    // connection. Qt drops it when the page is destroyed.
    connect(&root.get<CloudSyncService>(), &CloudSyncService::changed, this, &SettingsScreen::scheduleRebuild);
    // Built at once rather than on the next turn, so the page has its header and sections when the
    // constructor returns.
    rebuild();
}

SettingsScreen::~SettingsScreen() = default;

// Gathers the changes of one turn into a single rebuild: the first call sets the flag and queues
// the work, further calls return at once. Deleting the analyses, for example, may announce several
// changes and still cost one rebuild. The delay also lets a control finish its click handler
// before it is replaced.
void SettingsScreen::scheduleRebuild() {
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    nextTurn(this, [this] {
        // rebuildNow() may have done the work meanwhile and cleared the flag. If another change
        // then set it again, two callbacks are queued: the first one rebuilds and the second finds
        // the flag down and does nothing.
        if (m_rebuildPending) {
            rebuild();
        }
    });
}

// Brings the page up to date without waiting for the next turn. With nothing pending it leaves the
// widgets alone, so a caller's pointers to them stay good in that case but not otherwise.
void SettingsScreen::rebuildNow() {
    if (m_rebuildPending) {
        rebuild();
    }
}

// Replaces the whole content in a fixed order: note scroll position and focus, detach the old
// views, build the new ones, then put scroll and focus back. Pointers to widgets of the old page
// must not be kept across this call.
void SettingsScreen::rebuild() {
    // Cleared before the building starts, so a change announced while the sections are being made
    // schedules a further rebuild instead of being swallowed.
    m_rebuildPending = false;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The control the keyboard is on (the switch or card just changed) is found again on the new
    // page by its name and place among the controls of that name. Meanwhile the page area holds
    // the focus: the old control going away must not hand it to the window's next control.
    std::optional<std::pair<QString, qsizetype>> focused;
    QString focusedSection; // where the keys go when their control is gone (a button no longer offered)
    // Only a focus inside the scrolled page is noted and restored. When the keyboard is elsewhere,
    // for instance in another part of the window, the rebuild leaves it there. On the first call
    // there is no page yet and the test fails at the null widget.
    if (QWidget* was = QApplication::focusWidget();
        was && m_scroll->widget() && m_scroll->widget()->isAncestorOf(was)) {
        // The pair is the name and the index among the widgets of that name. The focus on the
        // second of three controls with one name gives index 1, and the second control of that
        // name on the new page gets it back.
        focused = {was->objectName(),
                   m_scroll->widget()->findChildren<QWidget*>(was->objectName()).indexOf(was)};
        // Climbs from the control to the nearest box that carries a section title, which
        // openSection() sets. The search stops at the scroll area, leaving the title empty if no
        // such box is met.
        for (QWidget* w = was; w && w != m_scroll; w = w->parentWidget()) {
            if (w->property("sectionTitle").isValid()) {
                focusedSection = w->property("sectionTitle").toString();
                break;
            }
        }
        m_scroll->setFocus(Qt::OtherFocusReason);
    }
    if (m_header) {
        // The old views may be in the middle of their own click handler: delete them later, and
        // unparent them now so that nobody finds them meanwhile.
        m_header->hide();
        m_header->setParent(nullptr);
        m_header->deleteLater();
    }
    // takeWidget() gives up the scroll area's ownership, so the old page has to be deleted here.
    // It returns null on the first build.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_header = buildHeader();
    // The scroll area already sits in the layout, so the header is inserted at index 0 to come
    // above it. The cast relies on the QVBoxLayout set in the constructor.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_header);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    page->setStyleSheet(QStringLiteral("#settingsPage { background: #080808; }"));
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    // Must be set before the section functions run, because openSection() makes each box as a
    // child of m_column.
    m_column = new QWidget(page);
    m_column->setObjectName(QStringLiteral("settingsColumn"));
    // Above this width the column stops growing and the two stretches beside it share what is
    // left, which centres it. In an area 1000 pixels wide the margins leave 952, the column takes
    // 680 and the other 272 go half to each side. In a narrower area the column takes all the
    // width.
    m_column->setMaximumWidth(680);
    auto* sections = new QVBoxLayout(m_column);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(16);
    // This order is both the order on screen and the one in which the focus search below walks the
    // sections, since findChildren() returns children in the order they were made.
    sections->addWidget(sectionSync());
    sections->addWidget(sectionAnalysis());
    sections->addWidget(sectionExport());
    sections->addWidget(sectionLanguage());
    sections->addWidget(sectionShortcuts());
    sections->addWidget(sectionData());
    sections->addWidget(sectionAbout());
    // Read at each build. Switching the mode announces a change on the watched holder, and the
    // rebuild that follows adds or drops this section.
    if (m_root.get<DevModeHolder>().get()) {
        sections->addWidget(sectionDeveloper());
    }
    sections->addStretch(1);
    outer->addStretch(0);
    outer->addWidget(m_column, 1);
    outer->addStretch(0);
    m_scroll->setWidget(page);
    // The bar limits the value to its range, so a page that has become shorter ends up at its
    // bottom rather than out of bounds.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    if (focused) {
        const QList<QWidget*> named = page->findChildren<QWidget*>(focused->first);
        // value() yields null for an index past the end: if the control was the second of its name
        // and one is left, index 1 finds nothing and the search below takes over. A widget that is
        // found but takes no focus is treated the same way.
        if (QWidget* again = named.value(focused->second); again && again->focusPolicy() != Qt::NoFocus) {
            again->setFocus(Qt::OtherFocusReason);
        } else {
            // Gone: the keys go on where Tab would have taken them, to the first control of its
            // section or of a section after it; at the end of the page, to the last control before.
            const auto stopsIn = [page](const QWidget* within) {
                QList<QWidget*> stops;
                for (QWidget* w : within->findChildren<QWidget*>()) {
                    // Visibility is asked relative to the page, because isVisible() would be false
                    // for every control while the page or its window is not shown. Disabled
                    // controls and those that take focus by click alone are no stops for Tab.
                    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
                        stops.append(w);
                    }
                }
                return stops;
            };
            QWidget* next = nullptr;
            QWidget* before = nullptr;
            bool reached = false;
            // Example: the focus was in section B, which now has no stop, between A with a1 and a2
            // and C with c1. The walk leaves a2 in "before" and c1 in "next", and c1 is chosen.
            // Were B the last section, "next" would stay null and a2 would get the focus.
            for (QWidget* box : page->findChildren<QWidget*>(QStringLiteral("settingsSection"))) {
                // Once the section is met, "reached" stays true for all that follow, so they count
                // as candidates for "next". If no section bears the noted title, it stays false
                // and the focus goes to the last stop of the page.
                reached = reached || box->property("sectionTitle").toString() == focusedSection;
                const QList<QWidget*> stops = stopsIn(box);
                if (!reached && !stops.isEmpty()) {
                    before = stops.last();
                } else if (reached && !next && !stops.isEmpty()) {
                    next = stops.first();
                }
            }
            // With no stop on the whole page both are null, and the scroll area keeps the focus it
            // was given before the old page was detached.
            if (QWidget* target = next ? next : before) {
                target->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

// The header stands outside the scroll area and so stays in place while the sections scroll. It is
// made anew with each rebuild because its title depends on the language.
QWidget* SettingsScreen::buildHeader() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("settingsHeader"));
    header->setFixedHeight(52);
    header->setStyleSheet(QStringLiteral("#settingsHeader { background: #0A0A0A; border: none;"
                                         " border-bottom: 1px solid %1; }")
                              .arg(cssColor(withOpacity(Qt::white, 0.06))));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(10);
    row->addWidget(new IconWidget(QStringLiteral("settings_rounded"), kViolet, 20, header));
    row->addWidget(makeLabel(l.settingsTitle(), textCss(Qt::white, 16, 900, QStringLiteral("letter-spacing: 1.5px;")),
                             header, "settingsTitle"));
    row->addStretch(1);
    return header;
}

// Makes the framed box with its heading and returns the inner content widget for the caller to
// fill. The box itself is content->parentWidget(), which each section function returns so that
// rebuild() can add it to the column. Putting another widget between the two would break that
// step.
QWidget* SettingsScreen::openSection(const QString& title, const QString& icon) {
    // Made where it stays: a styled control moved into another styled one is styled again.
    auto* frame = makeBox(m_column, QStringLiteral("settingsSection"), withOpacity(Qt::white, 0.03),
                          withOpacity(Qt::white, 0.06), 12);
    // Keeps the title as given, while the label below shows it in capitals. rebuild() compares
    // this property to find the section the focus was in.
    frame->setProperty("sectionTitle", title);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new IconWidget(icon, withOpacity(kViolet, 0.5), 16, frame));
    head->addWidget(makeLabel(title.toUpper(),
                              textCss(withOpacity(Qt::white, 0.5), 11, 700, QStringLiteral("letter-spacing: 1.2px;")),
                              frame, "sectionTitleLabel"));
    head->addStretch(1);
    column->addLayout(head);
    column->addSpacing(16);
    auto* content = new QWidget(frame);
    column->addWidget(content);
    return content;
}

// ---- synchronization ----

QWidget* SettingsScreen::sectionSync() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const CloudSyncService& sync = m_root.get<CloudSyncService>();
    SettingsHooks& hooks = m_root.get<SettingsHooks>();
    QWidget* content = openSection(l.settingsSectionSync(), QStringLiteral("cloud_sync_rounded"));
    auto* column = sectionColumn(content);

    // Text, icon and colour are worked out together from the service's present state; the one
    // colour then tints the fill, the border, the icon and the text. The line is a snapshot,
    // renewed when the service emits changed.
    const SettingsTexts::SyncStatusLine line = SettingsTexts::syncStatusLine(
        sync.status(), sync.lastSyncTime(), sync.pendingRemoteTotal(), sync.backendNow(), l, sync.hasBackend());
    auto* status = makeBox(content, QStringLiteral("syncStatusLine"), withOpacity(line.color, 0.1),
                           withOpacity(line.color, 0.25));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 10, 12, 10);
    statusRow->setSpacing(8);
    statusRow->addWidget(new IconWidget(line.icon, line.color, 18, status));
    statusRow->addWidget(makeLabel(line.text, textCss(line.color, 13, 600), status, "syncStatusText"), 1);
    // While a sync runs the spinner takes the pill's place, so a second one cannot be started from
    // this row.
    if (sync.status() == SyncStatus::syncing) {
        auto* spinner = new CircularProgressIndicator(kCyan, status);
        spinner->setObjectName(QStringLiteral("syncSpinner"));
        spinner->setFixedSize(16, 16);
        statusRow->addWidget(spinner);
    } else if (hooks.syncNow) {
        // Offered only once a sync client is there to run it.
        auto* pill = makePill(l.settingsSyncNow(), {}, kViolet, 0.15, status, "syncNowPill");
        connect(pill, &TappableWidget::tapped, this, [this] {
            // The hook is read again at the tap, not captured when the row was made, and an empty
            // one does nothing. The local copy keeps the function alive during the call even if
            // the hook is replaced meanwhile.
            if (auto run = m_root.get<SettingsHooks>().syncNow) {
                run(this);
            }
        });
        statusRow->addWidget(pill);
    }
    column->addWidget(status);

    if (hooks.syncBackups) {
        auto* history = new SettingsTapBox(content);
        history->setObjectName(QStringLiteral("syncHistoryRow"));
        history->setStyleSheet(QStringLiteral("#syncHistoryRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                   .arg(cssColor(withOpacity(kViolet, 0.08)), cssColor(withOpacity(kViolet, 0.2))));
        auto* row = new QHBoxLayout(history);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        row->addWidget(new IconWidget(QStringLiteral("history_rounded"), kViolet, 18, history));
        QLabel* historyText =
            makeLabel(l.settingsSyncHistoryRow(), textCss(withOpacity(Qt::white, 0.85), 13, 500), history);
        historyText->setWordWrap(true); // in a narrow panel the title wraps instead of widening the page
        row->addWidget(historyText, 1);
        row->addWidget(new IconWidget(QStringLiteral("chevron_right_rounded"), withOpacity(Qt::white, 0.4), 18, history));
        connect(history, &TappableWidget::tapped, this, [this] { fireAndForget(showSyncBackups(), "settings: sync history"); });
        column->addWidget(history);
    }
    return content->parentWidget();
}

// Fetches the backups first and opens the dialog afterwards, so nothing is shown while they are
// being read. The coroutine ends once the dialog is up; closing and restoring are handled by the
// connections made here.
QCoro::Task<> SettingsScreen::showSyncBackups() {
    const QPointer<SettingsScreen> self(this);
    // The shared pointer is held in the coroutine, so the client survives the wait even if the
    // hook is emptied meanwhile.
    const std::shared_ptr<SyncBackupClient> client = m_root.get<SettingsHooks>().syncBackups;
    if (!client) {
        co_return;
    }
    const QList<QByteArray> backups = co_await client->getSyncBackups();
    // After the wait the page may be gone, and then m_root and the other members must not be
    // touched. The texts are fetched after this check, which also gives them the language in
    // effect now.
    if (!self) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QFrame* card = makeDialogCard(QStringLiteral("syncHistoryDialog"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    title->addWidget(new IconWidget(QStringLiteral("history_rounded"), kViolet, 20, card));
    title->addWidget(makeLabel(l.settingsSyncHistoryTitle(), textCss(Qt::white, 16, 700), card, "dialogTitle"));
    title->addStretch(1);
    column->addLayout(title);

    auto* content = new QWidget(card);
    // A fixed size keeps the dialog the same for an empty list and a long one; further rows scroll
    // inside it.
    content->setFixedSize(450, 350);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    if (backups.isEmpty()) {
        contentLayout->addWidget(makeLabel(l.settingsNoBackups(), textCss(withOpacity(Qt::white, 0.4), 13), content,
                                           "noBackups"),
                                 1, Qt::AlignCenter);
    } else {
        auto* scroll = new QScrollArea(content);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        auto* list = new QWidget;
        list->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        // The index is the backup's position in the client's list and is later passed to
        // restoreBackup(). Rows must therefore not be sorted or skipped without keeping the
        // original index.
        for (int i = 0; i < backups.size(); ++i) {
            const SettingsTexts::BackupSummary summary = SettingsTexts::summarizeBackup(backups[i]);
            auto* row = makeBox(list, QStringLiteral("backupRow"), withOpacity(Qt::white, 0.03),
                                withOpacity(Qt::white, 0.06), 8);
            row->setProperty("position", i);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(12, 8, 12, 8);
            h->setSpacing(10);
            h->addWidget(new IconWidget(QStringLiteral("backup_rounded"), kViolet, 18, row));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(makeLabel(summary.date, textCss(withOpacity(Qt::white, 0.85), 13, 600), row, "backupDate"));
            texts->addWidget(makeLabel(l.tracksCount(summary.tracks) + QStringLiteral(" · ") +
                                           AppLocalizations::counted(summary.sessions, l.sessionsOne(), l.sessionsOther()),
                                       textCss(withOpacity(Qt::white, 0.4), 11), row, "backupCounts"));
            h->addLayout(texts, 1);
            // The date and the position are stored on the row because the restore pill is added in
            // a later loop, where the summary is no longer at hand.
            row->setProperty("backupDate", summary.date);
            rows->addWidget(row);
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        contentLayout->addWidget(scroll);
    }
    column->addWidget(content);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* close = makeDialogButton(l.settingsClose(), "historyClose", Qt::transparent, card);
    actions->addWidget(close);
    column->addLayout(actions);

    auto* layer = new OverlayLayer(overlayHost(), card, OverlayLayer::Options{});
    layer->setObjectName(QStringLiteral("syncHistoryLayer"));
    // Passing the layer as context ends the connection along with the layer, so the captured
    // pointer is not used after its deletion.
    connect(close, &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    // A guarded pointer, since this dialog can be closed while the restore it started is still
    // running; the pointer then reads as null.
    const QPointer<OverlayLayer> history(layer);
    // The pills are added after the layer exists because their handlers carry a pointer to it.
    // Position and date are captured by value, independent of the row's lifetime.
    for (QFrame* row : card->findChildren<QFrame*>(QStringLiteral("backupRow"))) {
        const int position = row->property("position").toInt();
        const QString date = row->property("backupDate").toString();
        SettingsTapBox* restore = makePill(l.settingsRestore(), {}, kViolet, 0.15, row, "restorePill");
        static_cast<QHBoxLayout*>(row->layout())->addWidget(restore);
        connect(restore, &TappableWidget::tapped, this, [this, history, position, date] {
            fireAndForget(restoreFromHistory(history, position, date), "settings: restore");
        });
    }
    layer->show();
    layer->raise();
}

// Asks for confirmation, restores, then reports. The parameters are taken by value because the
// coroutine outlives the click that started it; references to the caller's objects could dangle
// after the first wait.
QCoro::Task<> SettingsScreen::restoreFromHistory(QPointer<OverlayLayer> history, int position, QString date) {
    const QPointer<SettingsScreen> self(this);
    // A reference to the root itself, not to the page's member, so the code after a wait can go on
    // using it when the page is gone.
    AppRoot& root = m_root;
    const std::shared_ptr<SyncBackupClient> client = root.get<SettingsHooks>().syncBackups;
    if (!client) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(root);
    QFrame* card = makeDialogCard(QStringLiteral("restoreDialog"));
    card->setFixedWidth(380);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(makeLabel(l.settingsRestore(), textCss(Qt::white, 16, 700), card, "dialogTitle"));
    auto* message = makeLabel(l.settingsRestoreQuestionStart() + date + QStringLiteral("?"),
                              textCss(withOpacity(Qt::white, 0.7), 13), card, "dialogMessage");
    message->setWordWrap(true);
    column->addWidget(message);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = makeDialogButton(l.settingsCancel(), "restoreCancel", Qt::transparent, card);
    QPushButton* confirm = makeDialogButton(l.settingsRestore(), "restoreConfirm", kViolet, card);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    auto* layer = new OverlayLayer(overlayHost(), card, OverlayLayer::Options{});
    layer->setObjectName(QStringLiteral("restoreLayer"));
    connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    connect(confirm, &QPushButton::clicked, layer, [layer] { layer->finish(1); });
    layer->show();
    layer->raise();
    const int answer = co_await layer->result();
    // Only 1, set by the confirm button, goes on; cancelling gives 0. If the page was closed while
    // the question was open nothing is restored either, as this check comes before the restore
    // starts.
    if (answer != 1 || !self) {
        co_return;
    }
    // The restore and the reloads belong to the stores, not to this page: they finish even when
    // the page closes meanwhile.
    const SettingsActions::RestoreOutcome restored =
        co_await SettingsActions::restoreBackup(root, *client, position);
    if (!self) {
        co_return;
    }
    // The list is closed whether the restore succeeded or not, so the notice below is not shown
    // over an open list. The pointer is null if the user has closed it already.
    if (history) {
        history->finish(0);
    }
    // Fetched again rather than reusing the texts from before the waits, since the language may
    // have changed in between.
    const AppLocalizations& now = AppLocalizations::of(root);
    // Failure is tested first, because the reason in "unsaved" has a meaning only for a backup
    // that was restored. A restored value still waiting to be written gets its own message with
    // that reason, and plain success is what remains.
    if (!restored.restored) {
        notify(Notice(now.settingsRestoreFailed() + QStringLiteral(": ") + now.restoreUnreadable(), kRed));
    } else if (restored.unsaved) {
        notify(
            Notice(now.notSavedYet().arg(now.settingsBackupRestored(), now.writeFailure(*restored.unsaved)),
                   kDeepOrange, 6000));
    } else {
        notify(Notice(now.settingsBackupRestored(), kGreen));
    }
}

// ---- analysis, export, language, shortcuts ----

QWidget* SettingsScreen::sectionAnalysis() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* content = openSection(l.settingsSectionAnalysis(), QStringLiteral("auto_awesome_rounded"));
    auto* column = sectionColumn(content, 14);
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(l.settingsAutoAnalyze(), textCss(Qt::white, 14, 500), content));
    texts->addWidget(makeLabel(l.settingsAutoAnalyzeHint(), textCss(withOpacity(Qt::white, 0.4), 12), content));
    row->addLayout(texts, 1);
    const bool on = m_root.get<AutoAnalyzeHolder>().get();
    auto* toggle = new SettingsSwitch(on, content);
    toggle->setObjectName(QStringLiteral("autoAnalyzeSwitch"));
    // Sends the opposite of the value the switch was drawn with, not of the value at the time of
    // the tap. With the switch drawn off, two taps before the next rebuild both ask for on. The
    // switch changes its look when the watched holder announces the new value.
    connect(toggle, &TappableWidget::tapped, this, [this, on] { setAutoAnalyze(m_root, !on); });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(row);

    auto* info = makeBox(content, QStringLiteral("analysisInfo"), withOpacity(kViolet, 0.06), withOpacity(kViolet, 0.15));
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(12, 10, 12, 10);
    infoRow->setSpacing(10);
    infoRow->addWidget(new IconWidget(QStringLiteral("cloud_done_rounded"), kViolet, 18, info), 0, Qt::AlignTop);
    auto* text = makeLabel(l.settingsAnalysisInfo(), textCss(withOpacity(Qt::white, 0.6), 12), info);
    text->setWordWrap(true);
    infoRow->addWidget(text, 1);
    column->addWidget(info);
    return content->parentWidget();
}

QWidget* SettingsScreen::sectionExport() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* content = openSection(l.settingsSectionExport(), QStringLiteral("upload_file_rounded"));
    auto* column = sectionColumn(content);
    column->addWidget(makeLabel(l.settingsDefaultExportFormat(), textCss(withOpacity(Qt::white, 0.7), 13), content));
    auto* cards = new QWidget(content);
    auto* flow = new FlowLayout(cards, 8);
    const QString current = m_root.get<DefaultExportFormatHolder>().get();
    for (const FormatOption& option : kFormatOptions) {
        const QString id = QString::fromLatin1(option.id);
        // A stored format that is not in the table leaves all cards unmarked; a tap on one then
        // stores a known id.
        const bool selected = id == current;
        auto* card = makeChoiceCard(
            cards, QStringLiteral("formatCard_") + id, selected, 200, QMargins(10, 10, 10, 10), 8,
            new IconWidget(QString::fromLatin1(option.icon), selected ? kViolet : withOpacity(Qt::white, 0.4), 18),
            QString::fromUtf8(option.label), 0.7, "formatLabel", QString::fromUtf8(option.description));
        // Only the store is changed here. Its announcement leads to a rebuild, which draws the
        // mark on the new card and takes it off the old one.
        connect(card, &TappableWidget::tapped, this, [this, id] { setDefaultExportFormat(m_root, id); });
        flow->addWidget(card);
    }
    column->addWidget(cards);
    return content->parentWidget();
}

QWidget* SettingsScreen::sectionLanguage() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* content = openSection(l.settingsSectionLanguage(), QStringLiteral("language_rounded"));
    auto* column = sectionColumn(content);
    column->addWidget(makeLabel(l.settingsSelectLanguage(), textCss(withOpacity(Qt::white, 0.7), 13), content));
    auto* cards = new QWidget(content);
    auto* flow = new FlowLayout(cards, 10);
    // The language the interface shows, also while it follows the system's language: the card
    // marked is the one in effect.
    const QString current = m_root.get<LocaleNotifier>().language();
    for (const LanguageOption& option : kLanguageOptions) {
        const QString code = QString::fromLatin1(option.code);
        const bool selected = code == current;
        auto* flag = new FlagBadge(code);
        flag->setToolTip(QString::fromUtf8(option.flag));
        auto* card = makeChoiceCard(cards, QStringLiteral("languageCard_") + code, selected, 180,
                                    QMargins(12, 10, 12, 10), 10, flag, QString::fromUtf8(option.name), 0.6,
                                    "languageName", code.toUpper());
        connect(card, &TappableWidget::tapped, this, [this, code] {
            // The page does not wait for the change. When LocaleNotifier announces the language,
            // the rebuild fetches all texts again, the header's included.
            fireAndForget(m_root.get<LocaleNotifier>().setLocale(code), "settings: language");
        });
        flow->addWidget(card);
    }
    column->addWidget(cards);
    column->addWidget(makeLabel(l.settingsLanguageApplies(), textCss(withOpacity(Qt::white, 0.35), 11), content));
    return content->parentWidget();
}

QWidget* SettingsScreen::sectionShortcuts() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // The same list as the F1 sheet's, so the two never tell different keys.
    const QList<DesktopShortcutsHelp::Section> sections = DesktopShortcutsHelp::sections(l);
    QWidget* content = openSection(l.settingsSectionShortcuts(), QStringLiteral("keyboard_rounded"));
    auto* column = sectionColumn(content, 6);
    // Built once for all chips. The background passed as extra text follows the transparent one
    // from textCss() and so overrides it.
    const QString chipCss = textCss(withOpacity(Qt::white, 0.75), 11, 600,
                                    QStringLiteral("font-family: '%1'; background: %2; border-radius: 5px; padding: 3px;")
                                        .arg(monoFamily(), cssColor(withOpacity(Qt::white, 0.06))));
    QList<QLabel*> chips;
    for (const DesktopShortcutsHelp::Section& section : sections) {
        // The gap goes between groups: the column is still empty at the first title, so that one
        // gets 0 instead of 8.
        column->addSpacing(column->count() > 0 ? 8 : 0);
        column->addWidget(makeLabel(section.title, textCss(withOpacity(kViolet, 0.8), 11, 700), content,
                                    "shortcutSectionTitle"));
        for (const DesktopShortcutsHelp::Shortcut& shortcut : section.shortcuts) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            QLabel* chip = makeLabel(shortcut.keys, chipCss, content, "shortcutKey");
            chip->setAlignment(Qt::AlignCenter);
            chips.append(chip);
            row->addWidget(chip);
            row->addWidget(makeLabel(shortcut.description, textCss(withOpacity(Qt::white, 0.6), 12), content,
                                     "shortcutText"),
                           1);
            column->addLayout(row);
        }
    }
    // One width for every chip: 110 pixels, or the longest key text's (a Spanish key name).
    int width = 110;
    for (QLabel* chip : std::as_const(chips)) {
        // Applies the style sheet before measuring. An unpolished label could report a size
        // without the chip's font and padding, and the text would then be cut.
        chip->ensurePolished();
        width = std::max(width, chip->sizeHint().width());
    }
    // A second pass is needed because the width is known only after all chips are measured. Hints
    // of 90 and 140 give 140 to both; hints of 90 and 100 leave both at 110.
    for (QLabel* chip : std::as_const(chips)) {
        chip->setFixedWidth(width);
    }
    return content->parentWidget();
}

// ---- my data ----

QWidget* SettingsScreen::sectionData() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // The counts are taken once here and used for the figures, for the numbers on the delete chips
    // and for deciding which chips appear, so these agree within one build. Without a count
    // function the detections are 0, which hides their chip as well.
    const int analysed = int(m_root.get<AnalysisCacheNotifier>().state().size());
    const BackgroundSpectralState& job = m_root.get<BackgroundSpectralNotifier>().state();
    const int sessions = int(m_root.get<SavedSessionsNotifier>().state().size());
    const SettingsHooks& hooks = m_root.get<SettingsHooks>();
    const int detected = hooks.detectedTrackCount ? hooks.detectedTrackCount() : 0;

    QWidget* content = openSection(l.settingsSectionData(), QStringLiteral("folder_rounded"));
    auto* column = sectionColumn(content);
    auto* stats = makeBox(content, QStringLiteral("dataStats"), withOpacity(Qt::white, 0.02), withOpacity(Qt::white, 0.06));
    auto* statRows = new QVBoxLayout(stats);
    statRows->setContentsMargins(14, 10, 14, 10);
    statRows->setSpacing(8);
    // Captures by reference and is called only within this function. The name is given to the
    // value label, not to the row, so a figure can be looked up by it.
    const auto addStat = [&](const char* name, const QString& icon, const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new IconWidget(icon, withOpacity(Qt::white, 0.4), 16, stats));
        row->addWidget(makeLabel(label, textCss(withOpacity(Qt::white, 0.7), 13), stats), 1);
        row->addWidget(makeLabel(value,
                                 textCss(Qt::white, 13, 700, QStringLiteral("font-family: '%1';").arg(monoFamily())),
                                 stats, name));
        statRows->addLayout(row);
    };
    addStat("statAnalyzed", QStringLiteral("analytics_rounded"), l.settingsTracksAnalyzed(), QString::number(analysed));
    // While the job runs this shows its progress, such as "3/12..." for 3 processed of 12.
    // Otherwise it repeats the number of analysed tracks; there is no separate count behind it.
    addStat("statOptimized", QStringLiteral("waves_rounded"), l.settingsTracksOptimized(),
            job.isRunning ? QStringLiteral("%1/%2...").arg(job.processed).arg(job.total) : QString::number(analysed));
    addStat("statSessions", QStringLiteral("playlist_play_rounded"), l.settingsSavedSessions(), QString::number(sessions));
    addStat("statDetected", QStringLiteral("hearing_rounded"), l.settingsDetectedTracks(), QString::number(detected));
    column->addWidget(stats);
    column->addWidget(makeLabel(l.settingsDataPrivacy(),
                                textCss(withOpacity(Qt::white, 0.35), 11, 400, QStringLiteral("font-style: italic;")),
                                content));

    auto* zone = makeBox(content, QStringLiteral("deleteZone"), withOpacity(kRed, 0.04), withOpacity(kRed, 0.2));
    auto* zoneColumn = new QVBoxLayout(zone);
    zoneColumn->setContentsMargins(14, 12, 14, 12);
    zoneColumn->setSpacing(10);
    zoneColumn->addWidget(makeLabel(l.settingsDeleteZone(),
                                    textCss(withOpacity(kRed, 0.8), 10, 700, QStringLiteral("letter-spacing: 1.5px;")),
                                    zone, "deleteZoneTitle"));
    auto* buttons = new QWidget(zone);
    auto* flow = new FlowLayout(buttons, 8);
    // The delete actions capture this pointer instead of the page, because a confirmed deletion
    // may start or go on after the page has closed.
    AppRoot* root = &m_root;
    // The chip shows the label with the count, so 12 items give "label (12)", while the dialog
    // uses the bare label as its title. The action is only stored here; confirmAction() calls it
    // after the user agrees.
    const auto addDelete = [&](const char* name, const QString& label, int count, const QString& message,
                               std::function<QCoro::Task<bool>()> action) {
        SettingsTapBox* chip = makePill(label + QStringLiteral(" (%1)").arg(count), QStringLiteral("delete_outline_rounded"),
                                        kRed, 0.1, buttons, name);
        connect(chip, &TappableWidget::tapped, this, [this, label, message, action] {
            fireAndForget(confirmAction(label, message, action), "settings: delete");
        });
        flow->addWidget(chip);
    };
    // A chip appears only when there is something to delete. With all counts at 0 the zone keeps
    // its title and has no chips.
    if (analysed > 0) {
        addDelete("deleteAnalysis", l.settingsDeleteAnalysis(), analysed, l.settingsDeleteAnalysisMessage(),
                  [root] { return SettingsActions::deleteAllAnalyses(*root); });
    }
    // Needs the clearing function besides a count, since the two hooks are installed separately
    // and either may be empty.
    if (detected > 0 && hooks.clearDetectionHistory) {
        addDelete("deleteDetections", l.settingsDeleteDetections(), detected, l.settingsDeleteDetectionsMessage(),
                  [root] { return SettingsActions::deleteDetections(*root); });
    }
    if (sessions > 0) {
        addDelete("deleteSessions", l.settingsDeleteSessions(), sessions, l.settingsDeleteSessionsMessage(),
                  [root] { return SettingsActions::deleteAllSessions(*root); });
    }
    zoneColumn->addWidget(buttons);
    column->addWidget(zone);
    return content->parentWidget();
}

// Shared by the deletions: shows the question, runs the action after a yes and reports how it
// ended. Title, message and action are taken by value so that they live in the coroutine while the
// dialog is open, when the chip that started it may have been replaced by a rebuild.
QCoro::Task<> SettingsScreen::confirmAction(QString title, QString message, std::function<QCoro::Task<bool>()> action) {
    const QPointer<SettingsScreen> self(this);
    AppRoot& root = m_root;
    const AppLocalizations& l = AppLocalizations::of(root);
    QFrame* card = makeDialogCard(QStringLiteral("confirmDialog"));
    card->setFixedWidth(400);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new IconWidget(QStringLiteral("warning_amber_rounded"), kOrange, 22, card));
    head->addWidget(makeLabel(title, textCss(Qt::white, 16, 700), card, "dialogTitle"), 1);
    column->addLayout(head);
    auto* text = makeLabel(message, textCss(withOpacity(Qt::white, 0.7), 13), card, "dialogMessage");
    text->setWordWrap(true);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = makeDialogButton(l.settingsCancel(), "confirmCancel", Qt::transparent, card);
    QPushButton* confirm = makeDialogButton(l.settingsConfirm(), "confirmOk", QColor::fromRgba(0xFFD32F2F), card);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    auto* layer = new OverlayLayer(overlayHost(), card, OverlayLayer::Options{});
    layer->setObjectName(QStringLiteral("confirmLayer"));
    connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    connect(confirm, &QPushButton::clicked, layer, [layer] { layer->finish(1); });
    layer->show();
    layer->raise();
    // Only the answer decides here, not whether the page still exists: once confirmed, the action
    // is run even if the page has gone. The check of self comes later, before the notice, which
    // does need the page.
    if (co_await layer->result() != 1) {
        co_return;
    }
    // "Done" only once the deletion is stored; the deletion itself goes on if the page closes.
    const bool done = co_await action();
    if (!self) {
        co_return;
    }
    const AppLocalizations& now = AppLocalizations::of(root);
    notify(done ? Notice(now.settingsDone(), kGreen) : Notice(now.settingsDeleteFailed(), kRed));
}

// ---- about ----

void SettingsScreen::handleVersionTap() {
    // The count lives in a member, so a rebuild between two taps does not lose it. There is no
    // time limit: taps far apart add up as well.
    ++m_versionTaps;
    if (m_versionTaps < 10) {
        return;
    }
    // Reached at the tenth tap; the first nine return above. Starting again at 0 means another ten
    // taps switch the mode back.
    m_versionTaps = 0;
    DevModeHolder& devMode = m_root.get<DevModeHolder>();
    const bool on = !devMode.get();
    // The holder is watched, so this also schedules the rebuild that shows or removes the
    // developer section.
    devMode.set(on);
    notify(Notice(on ? QStringLiteral("Developer mode ON") : QStringLiteral("Developer mode OFF"), kViolet, 2000));
}

QWidget* SettingsScreen::sectionAbout() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* content = openSection(l.settingsSectionAbout(), QStringLiteral("info_outline_rounded"));
    auto* column = sectionColumn(content);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new AboutBadge(content));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(makeLabel(QStringLiteral("Mirevo Pro"), textCss(Qt::white, 16, 700), content));
    auto* version = new SettingsTapBox(content);
    version->setObjectName(QStringLiteral("versionTap"));
    // The plain arrow gives no sign that the version text reacts to clicks.
    version->setCursor(Qt::ArrowCursor);
    auto* versionLayout = new QHBoxLayout(version);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->addWidget(makeLabel(QStringLiteral("Desktop Edition v2.3.0"), textCss(withOpacity(Qt::white, 0.4), 12),
                                       version));
    connect(version, &TappableWidget::tapped, this, &SettingsScreen::handleVersionTap);
    // Left alignment keeps the box as wide as its text, so taps on the empty space to the right do
    // not count.
    names->addWidget(version, 0, Qt::AlignLeft);
    row->addLayout(names, 1);
    column->addLayout(row);
    auto* tagline = makeLabel(l.settingsAboutTagline(),
                              textCss(withOpacity(Qt::white, 0.35), 12, 400, QStringLiteral("font-style: italic;")), content);
    tagline->setWordWrap(true);
    column->addWidget(tagline);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(8);
    // Adds to the row directly, so the tags stand in the order of the calls, before the closing
    // stretch.
    const auto aboutTag = [&](const QString& text) {
        auto* tag = makeLabel(text,
                              textCss(withOpacity(Qt::white, 0.5), 10, 700,
                                      QStringLiteral("letter-spacing: 1px; background: %1; border-radius: 4px; padding: 3px 8px;")
                                          .arg(cssColor(withOpacity(Qt::white, 0.06)))),
                              content, "aboutTag");
        tags->addWidget(tag);
    };
    aboutTag(QSysInfo::kernelType().toUpper());
    // Qt counts logical processors here, so the figure can be higher than the number of physical
    // cores; it is 1 when Qt cannot find out.
    aboutTag(QString::number(QThread::idealThreadCount()) + QStringLiteral(" CORES"));
    tags->addStretch(1);
    column->addLayout(tags);
    return content->parentWidget();
}

// ---- developer mode ----

QWidget* SettingsScreen::sectionDeveloper() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const ApiConfig& api = m_root.get<ApiConfig>();
    QWidget* content = openSection(l.settingsSectionDeveloper(), QStringLiteral("code_rounded"));
    auto* column = sectionColumn(content);
    auto* warning = makeBox(content, QStringLiteral("devWarning"), withOpacity(kOrange, 0.08), withOpacity(kOrange, 0.25), 8);
    auto* warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(10, 8, 10, 8);
    warningRow->setSpacing(8);
    warningRow->addWidget(new IconWidget(QStringLiteral("warning_amber_rounded"), kOrange, 14, warning));
    warningRow->addWidget(makeLabel(l.settingsAdvancedWarning(), textCss(kOrange, 12), warning), 1);
    column->addWidget(warning);
    column->addWidget(makeLabel(QStringLiteral("Analysis server"), textCss(withOpacity(Qt::white, 0.7), 13), content));

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    // Filled from the member, not from ApiConfig, so an edit that is not saved yet reappears after
    // a rebuild.
    auto* field = new QLineEdit(m_engineAddress, content);
    field->setObjectName(QStringLiteral("engineAddressField"));
    field->setPlaceholderText(QStringLiteral("https://..."));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; border-radius: 8px;"
                                        " padding: 7px 10px; font-family: '%3'; font-size: 12px; }")
                             .arg(cssColor(withOpacity(Qt::white, 0.04)), cssColor(withOpacity(Qt::white, 0.1)), monoFamily()));
    // textEdited is emitted for the user's changes and not for setText(). The member thus follows
    // each keystroke, and the two buttons beside the field read it instead of the widget.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { m_engineAddress = text; });
    fieldRow->addWidget(field, 1);
    SettingsTapBox* test = makePill(QStringLiteral("Test"), {}, kViolet, 0.15, content, "testConnectionButton");
    connect(test, &TappableWidget::tapped, this, [this] { fireAndForget(testConnection(), "settings: test"); });
    fieldRow->addWidget(test);
    // The last argument asks for the filled look, which sets this button apart from the tinted one
    // for testing.
    SettingsTapBox* save = makePill(l.settingsSave(), {}, kViolet, 1.0, content, "saveEngineButton", true);
    connect(save, &TappableWidget::tapped, this, [this] { fireAndForget(saveDevUrl(), "settings: save address"); });
    fieldRow->addWidget(save);
    column->addLayout(fieldRow);

    auto* info = makeBox(content, QStringLiteral("devInfo"), withOpacity(Qt::white, 0.02), withOpacity(Qt::white, 0.06), 8);
    auto* infoRows = new QVBoxLayout(info);
    infoRows->setContentsMargins(12, 8, 12, 8);
    infoRows->setSpacing(4);
    // The label also forms the value's object name, as in "devRow_Server". The labels passed below
    // are fixed texts, so these names stay the same in each language.
    const auto infoRow = [&](const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(label, textCss(withOpacity(Qt::white, 0.4), 11), info));
        row->addStretch(1);
        auto* shown = makeLabel(value, textCss(withOpacity(Qt::white, 0.75), 11, 400,
                                               QStringLiteral("font-family: '%1';").arg(monoFamily())),
                                info);
        shown->setObjectName(QStringLiteral("devRow_") + label);
        row->addWidget(shown);
        infoRows->addLayout(row);
    };
    // Shows the engine base in use, not the text in the field; the two differ until an edited
    // address has been saved.
    infoRow(QStringLiteral("Server"), shownAddress(api.backend()));
    infoRow(QStringLiteral("Mode"), QStringLiteral("Release"));
    infoRow(QStringLiteral("Local"), api.isLocalBackend() ? QStringLiteral("Yes") : QStringLiteral("No"));
    infoRow(QStringLiteral("AuDD Token"), QStringLiteral("No"));
    infoRow(QStringLiteral("Qt"), QString::fromLatin1(qVersion()).section(QLatin1Char(' '), 0, 0));
    infoRow(QStringLiteral("OS"), QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    column->addWidget(info);

    column->addWidget(makeLabel(l.settingsSpectralTitle(), textCss(withOpacity(Qt::white, 0.7), 13), content));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    SettingsTapBox* process = makePill(l.settingsProcessPending(), QStringLiteral("waves_rounded"), kViolet, 0.15, content,
                                       "processPendingButton");
    connect(process, &TappableWidget::tapped, this, [this] {
        // Started without waiting, so the notice speaks of the start and not of the result.
        // Progress reaches the page through the watch on this notifier.
        fireAndForget(m_root.get<BackgroundSpectralNotifier>().processUnenhancedTracks(), "settings: process pending");
        notify(Notice(AppLocalizations::of(m_root).settingsFftStarted(), kViolet));
    });
    buttons->addWidget(process, 1);
    SettingsTapBox* clear = makePill(l.settingsClearFftCache(), QStringLiteral("delete_outline_rounded"), kOrange, 0.12,
                                     content, "clearFftButton");
    connect(clear, &TappableWidget::tapped, this, [this] { fireAndForget(clearFftCache(), "settings: clear FFT"); });
    buttons->addWidget(clear);
    column->addLayout(buttons);
    return content->parentWidget();
}

// Tests the text now in the field, saved or not. Surrounding blanks are cut off first, and an
// empty field ends the call without a notice. The message to show comes ready from
// SettingsActions::testConnection().
QCoro::Task<> SettingsScreen::testConnection() {
    const QString address = m_engineAddress.trimmed();
    if (address.isEmpty()) {
        co_return;
    }
    const QPointer<SettingsScreen> self(this);
    const SettingsActions::ConnectionTestResult result = co_await SettingsActions::testConnection(address);
    if (!self) {
        co_return;
    }
    notify(Notice(result.message, result.ok ? kGreen : kRed));
}

// Checks in the order empty, then valid, then stored. An invalid address is reported before the
// first wait, so the page is still there for the notice and nothing has been written.
QCoro::Task<> SettingsScreen::saveDevUrl() {
    const QString address = m_engineAddress.trimmed();
    if (address.isEmpty()) {
        co_return;
    }
    if (!SettingsActions::isValidEngineAddress(address)) {
        notify(Notice(AppLocalizations::of(m_root).settingsEngineAddressInvalid(), kRed));
        co_return;
    }
    const QPointer<SettingsScreen> self(this);
    // Taken before the wait because the save is handed the root itself and not the page, and so
    // can finish after the page has closed.
    AppRoot& root = m_root;
    const bool saved = co_await SettingsActions::saveEngineAddress(root, address);
    if (!self || !saved) {
        co_return;
    }
    notify(Notice(AppLocalizations::of(root).settingsEngineSaved(), kGreen));
    // The "Server" and "Local" rows read the engine base, which announces nothing.
    scheduleRebuild();
}

// The clearing belongs to the notifier and finishes without the page; only the notice at the end
// needs it, hence the check after the wait.
QCoro::Task<> SettingsScreen::clearFftCache() {
    const QPointer<SettingsScreen> self(this);
    AppRoot& root = m_root;
    co_await root.get<BackgroundSpectralNotifier>().clearCache();
    if (self) {
        notify(Notice(AppLocalizations::of(root).settingsFftCleared(), kAmber));
    }
}

// ---- messages and dialogs ----

QWidget* SettingsScreen::overlayHost() { return window(); }

// Uses the notice host found anywhere in the window, so notices from here and from elsewhere in
// the window share one. If there is none, a new one is given the window instead of this page, so
// that closing the page does not take a notice away with it.
NoticeHost* SettingsScreen::noticeHost() {
    if (auto* host = window()->findChild<NoticeHost*>()) {
        return host;
    }
    return new NoticeHost(window());
}

// Looks the host up for each notice rather than keeping a pointer, which stays right if the page
// is moved to another window. It reads the page's window, so coroutines must check that the page
// still exists before they call it.
void SettingsScreen::notify(const Notice& notice) { noticeHost()->show(notice); }
