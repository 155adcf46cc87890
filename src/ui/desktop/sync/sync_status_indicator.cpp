/*
 * Turns the sync state into an icon, a colour and a tooltip, paints them as a small clickable
 * square, and builds the dialog that asks whether to take remote changes. The free functions work
 * from their arguments alone; the widget calls them with the notifier's current state whenever it
 * refreshes or paints. The constructor hands three callbacks to CloudSyncService and the
 * destructor replaces them with empty ones. Through them a pull leads to reloads of the stores,
 * and a question about remote changes reaches askMobileConfirm, a coroutine that resumes once its
 * overlay is finished.
 */
#include "ui/desktop/sync/sync_status_indicator.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/smart_collections_service.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/sync/sync_now.h"
#include "ui/desktop/widgets/animated_value.h"

#include <algorithm>

namespace {

const QColor kSyncErrorRed(0xFFEF4444u);
const QColor kSyncCyan(0xFF06B6D4u);
const QColor kSyncAmber(0xFFF59E0Bu);
const QColor kSyncGreen(0xFF22C55Eu);
// Alpha 0x3D is 61 of 255, so this white is about 24% opaque before syncWithAlpha lowers it
// further.
const QColor kSyncIdleWhite(255, 255, 255, 0x3D);
const QColor kSyncDialogSurface(0xFF1A1A2Eu);

QColor syncWithAlpha(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QString syncCss(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// An "_initial" row names only what it counts; whose it is follows (" from mobile", ...).
struct SyncTileRow {
    // Looked up as is in the SyncSummary, so the spelling must match the summary's keys. The
    // ending "_initial" also has a meaning: syncCategoryItems adds the origin to such labels.
    const char* key;
    const char16_t* emoji;
    const char* english;
    const char16_t* spanish;
    // Alpha comes first and is needed: QColor::fromRgba keeps it, so a value without the leading
    // FF would be transparent.
    quint32 color;
};

// The dialog's tiles, in the order they show.
const SyncTileRow kSyncTileRows[] = {
    {"analysis_added", u"\U0001F3B5", "Tracks added", u"Tracks añadidos", 0xFF22C55E},
    {"analysis_removed", u"\U0001F5D1\uFE0F", "Tracks removed", u"Tracks eliminados", 0xFFEF4444},
    {"analysis_modified", u"\U0001F3B5", "Tracks edited", u"Tracks editados", 0xFF8B5CF6},
    {"analysis_initial", u"\U0001F3B5", "Tracks", u"Tracks", 0xFF06B6D4},
    {"session_added", u"\U0001F3A7", "New sessions", u"Sesiones nuevas", 0xFFF59E0B},
    {"session_removed", u"\U0001F5D1\uFE0F", "Sessions removed", u"Sesiones eliminadas", 0xFFEF4444},
    {"session_modified", u"\U0001F3A7", "Sessions edited", u"Sesiones editadas", 0xFFF59E0B},
    {"session_initial", u"\U0001F3A7", "Sessions", u"Sesiones", 0xFF06B6D4},
    {"favorite_added", u"\u2764\uFE0F", "Favorites added", u"Favoritos añadidos", 0xFFEC4899},
    {"favorite_removed", u"\U0001F494", "Favorites removed", u"Favoritos quitados", 0xFFEF4444},
    {"favorite_initial", u"\u2764\uFE0F", "Favorites", u"Favoritos", 0xFF06B6D4},
    {"override_added", u"\u270F\uFE0F", "New edits", u"Ediciones nuevas", 0xFFEC4899},
    {"override_removed", u"\u270F\uFE0F", "Edits removed", u"Ediciones quitadas", 0xFFEF4444},
    {"override_modified", u"\u270F\uFE0F", "Edits changed", u"Ediciones cambiadas", 0xFFF59E0B},
    {"override_initial", u"\u270F\uFE0F", "Edits", u"Ediciones", 0xFF06B6D4},
    {"folder_added", u"\U0001F4C1", "New folders", u"Carpetas nuevas", 0xFF22C55E},
    {"folder_removed", u"\U0001F4C1", "Folders removed", u"Carpetas eliminadas", 0xFFEF4444},
    {"folder_initial", u"\U0001F4C1", "Folders", u"Carpetas", 0xFF06B6D4},
    {"collection_added", u"\u2728", "New collections", u"Colecciones nuevas", 0xFF06B6D4},
    {"collection_removed", u"\u2728", "Collections removed", u"Colecciones eliminadas", 0xFFEF4444},
    {"collection_initial", u"\u2728", "Collections", u"Colecciones", 0xFF06B6D4},
};

// Plain text format keeps a text that looks like markup from being rendered as rich text. The
// parent owns the label, and the object name is how it can be found in the card.
QLabel* syncPlainLabel(const QString& text, const QString& css, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(css);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// The order of the checks decides. A missing backend hides whatever status is set, and an active
// status outranks the last sync time. Only idle and success get as far as lastSyncTime.
SyncIndicatorLook syncIndicatorLook(const CloudSyncState& state) {
    if (!state.backendSet) {
        return {QStringLiteral("cloud_off"), kSyncIdleWhite};
    }
    switch (state.status) {
    case SyncStatus::error:
        return {QStringLiteral("cloud_off"), kSyncErrorRed};
    case SyncStatus::syncing:
        return {QStringLiteral("sync"), kSyncCyan};
    case SyncStatus::pending:
        return {QStringLiteral("cloud_sync"), kSyncAmber};
    // Both look the same: what counts from here on is whether a sync has ever been recorded, so an
    // idle state with an earlier sync is still green.
    case SyncStatus::idle:
    case SyncStatus::success:
        break;
    }
    if (!state.lastSyncTime) {
        return {QStringLiteral("cloud_outlined"), kSyncIdleWhite};
    }
    return {QStringLiteral("cloud_done"), kSyncGreen};
}

// Counts whole minutes below an hour and whole hours from there on, rounding down both times: 59
// min 59 s is "59 min ago", 125 min is "2h ago". There is no larger unit, so three days read "72h
// ago".
QString syncAgeText(const Timestamp& lastSync, const Timestamp& now, const AppLocalizations& l10n) {
    if (lastSync > now) {
        return l10n.timeJustNow();
    }
    const bool spanish = l10n.isSpanish();
    // Timestamps are in microseconds, 60'000'000 to the minute. The division drops the rest, so 90
    // s make 1 and 45 s make 0.
    const qint64 minutes = (now.usecSinceEpoch - lastSync.usecSinceEpoch) / 60'000'000;
    if (minutes <= 0) {
        return spanish ? QStringLiteral("Hace 0 min") : QStringLiteral("0 min ago");
    }
    if (minutes < 60) {
        return spanish ? QStringLiteral("Hace %1 min").arg(minutes) : QStringLiteral("%1 min ago").arg(minutes);
    }
    return spanish ? QStringLiteral("Hace %1h").arg(minutes / 60) : QStringLiteral("%1h ago").arg(minutes / 60);
}

// Checks in the same order as syncIndicatorLook, so that icon and tooltip speak of the same
// condition. Keep the two in step when a status is added.
QString syncIndicatorTooltip(const CloudSyncState& state, const Timestamp& now,
                             const AppLocalizations& l10n) {
    const bool spanish = l10n.isSpanish();
    if (!state.backendSet) {
        return l10n.syncNoBackendTooltip();
    }
    switch (state.status) {
    case SyncStatus::error:
        // A rejected key has its own text, because the general one offers a retry.
        if (state.keyRejected) {
            return l10n.syncKeyRejectedTooltip();
        }
        return spanish ? QStringLiteral("Error de conexión — click para reintentar")
                       : QStringLiteral("Connection error — click to retry");
    case SyncStatus::syncing:
        return spanish ? QStringLiteral("Sincronizando...") : QStringLiteral("Syncing...");
    case SyncStatus::pending:
        // Pending covers both directions: without a remote total the waiting changes are this
        // computer's own, otherwise the text counts the remote ones.
        if (state.pendingRemoteTotal < 1) {
            return spanish ? QStringLiteral("Cambios locales pendientes — click para sincronizar")
                           : QStringLiteral("Local changes pending — click to sync");
        }
        return AppLocalizations::counted(state.pendingRemoteTotal, l10n.syncUpdateAvailableTooltip(),
                                         l10n.syncUpdatesAvailableTooltip());
    case SyncStatus::idle:
    case SyncStatus::success:
        break;
    }
    if (!state.lastSyncTime) {
        return spanish ? QStringLiteral("Click para sincronizar") : QStringLiteral("Click to sync");
    }
    // The last sync is measured on the backend's clock, so `now` is moved onto it first. With this
    // computer at 12:00, an offset of +2 min and a sync stamped 12:01, the age is 1 min; without
    // the offset the stamp would lie ahead and read "just now".
    return (spanish ? QStringLiteral("Sincronizado ") : QStringLiteral("Synced ")) +
           syncAgeText(*state.lastSyncTime, Timestamp{now.usecSinceEpoch + state.backendClockOffsetUsec},
                       l10n);
}

// Walks the fixed table rather than the summary, which gives the tiles their order and leaves out
// keys that have no row.
QList<SyncCategoryItem> syncCategoryItems(const SyncSummary& summary, bool spanish, SyncOrigin origin) {
    const AppLocalizations& l10n = lookupAppLocalizations(spanish ? QStringLiteral("es") : QStringLiteral("en"));
    const QString from = origin == SyncOrigin::computer ? l10n.syncFromComputer()
                         : origin == SyncOrigin::both   ? l10n.syncFromDevices()
                                                        : l10n.syncFromMobile();
    QList<SyncCategoryItem> items;
    for (const SyncTileRow& row : kSyncTileRows) {
        const QString key = QString::fromLatin1(row.key);
        // An absent key counts as 0, so it is skipped just like a category with no changes.
        const int count = summary.value(key, 0);
        if (count > 0) {
            QString label = spanish ? QString::fromUtf16(row.spanish) : QString::fromUtf8(row.english);
            if (key.endsWith(QLatin1String("_initial"))) {
                // Appended without a separator, so the localized text has to bring its own leading
                // space. With a mobile origin "Tracks" becomes "Tracks from mobile".
                label += from;
            }
            items.append({QString::fromUtf16(row.emoji), label, count, QColor::fromRgba(row.color)});
        }
    }
    return items;
}

QString syncNewsTitle(SyncOrigin origin, const AppLocalizations& l10n) {
    switch (origin) {
    case SyncOrigin::computer:
        return l10n.syncNewsFromComputer();
    case SyncOrigin::both:
        return l10n.syncNewsFromDevices();
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enum.
    case SyncOrigin::mobile:
        break;
    }
    return l10n.syncNewsFromMobile();
}

// The 380 is the card's 420 less its two 20 px margins. The count is held between 1 and 3: one
// tile gets 372, two get 182 each, three or more about 118.67. Zero counts as one, which avoids a
// division by zero.
double syncTileWidth(int tiles) {
    return 380.0 / std::min(std::max(tiles, 1), 3) - 8;
}

// The closing refresh() reads the notifier, m_box and m_now, so all of them are set before the
// body runs. m_box starts with an invalid QVariant, by which refresh() knows the first look.
SyncStatusIndicator::SyncStatusIndicator(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_notifier(root.get<CloudSyncNotifier>()), m_rotation(new QVariantAnimation(this)),
      m_box(new AnimatedValue(this, 300, QEasingCurve::Linear, QVariant())), m_now([] { return Timestamp::now(); }) {
    setObjectName(QStringLiteral("syncStatusIndicator"));
    setFixedSize(32, 32);
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(2000);
    // A loop count of -1 turns until stop() is called, one full turn every 2 s.
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
    CloudSyncService& service = root.get<CloudSyncService>();
    // Answers nullopt when the indicator is gone, which differs from false, the user's refusal.
    // `self` is read only before the co_await: a lambda's captures live in the closure, not in the
    // coroutine's frame, and the destructor replaces that closure while a dialog may still be
    // open.
    service.setOnMobileConfirm([self = QPointer<SyncStatusIndicator>(this)](int total, SyncSummary summary)
                                   -> QCoro::Task<std::optional<bool>> {
        if (!self) {
            co_return std::nullopt;
        }
        const SyncOrigin origin = self->m_root.get<CloudSyncService>().pendingRemoteOrigin();
        QCoro::Task<std::optional<bool>> asking = self->askMobileConfirm(total, std::move(summary), origin);
        co_return co_await asking;
    });
    // These two callbacks hold a bare `this`, so they may not outlive the widget; the destructor
    // takes them back.
    service.setOnAnalysisPulled([this] { reloadAfterAnalysisPulled(); });
    service.setOnFoldersPulled([this] { reloadAfterFoldersPulled(); });
    m_notifier.watch(this, [this] { refresh(); });
    // A language change alters no sync state, but the accessible name is stored as text and has to
    // be set again.
    root.get<LocaleNotifier>().watch(this, [this] { refresh(); });
    refresh();
}

// Reaches the service through m_root, so the root has to outlive this widget.
SyncStatusIndicator::~SyncStatusIndicator() {
    CloudSyncService& service = m_root.get<CloudSyncService>();
    service.setOnMobileConfirm({});
    service.setOnAnalysisPulled({});
    service.setOnFoldersPulled({});
}

bool SyncStatusIndicator::isSpinning() const {
    return m_rotation->state() == QAbstractAnimation::Running;
}

QString SyncStatusIndicator::tooltipText() const {
    return syncIndicatorTooltip(m_notifier.state(), m_now(), AppLocalizations::of(m_root));
}

// Brings the spin, the box colours, the cursor and the accessible name in line with the state,
// then asks for a repaint. Icon and dot are not stored: paintEvent derives them from the state
// again.
void SyncStatusIndicator::refresh() {
    const bool syncing = m_notifier.state().status == SyncStatus::syncing;
    // Started only when not yet running, so a refresh in the middle of a sync leaves the turn
    // where it is.
    if (syncing && !isSpinning()) {
        m_rotation->start();
    } else if (!syncing) {
        m_rotation->stop();
        // Stopping leaves the last angle behind; zeroing it lets the next spin begin upright.
        m_angle = 0;
    }
    const CloudSyncState& state = m_notifier.state();
    const QColor color = syncIndicatorLook(state).color;
    // Without a backend nothing waits for a click: no tint, no border.
    const bool busy = state.backendSet && (syncing || state.status == SyncStatus::pending);
    // An error gets the border without the tint, while syncing and pending get both.
    const bool bordered = busy || (state.backendSet && state.status == SyncStatus::error);
    // Two colours in a fixed order, fill then border, which paintEvent reads by index. "No border"
    // is the same hue at alpha 0 rather than a missing entry, so the list keeps its length and the
    // border can fade.
    const QVariant box = QVariant::fromValue(QList<QColor>{
        busy ? syncWithAlpha(color, 0.10) : QColor(255, 255, 255, int(255 * 0.03)),
        bordered ? syncWithAlpha(color, 0.35) : syncWithAlpha(color, 0)});
    if (m_box->value().isValid()) {
        m_box->animateTo(box);
    } else {
        m_box->jumpTo(box); // the first look shows at once
    }
    // The arrow matches mouseReleaseEvent, which ignores clicks during a sync.
    setCursor(syncing ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // A tooltip set here would keep the age of this moment; event() measures it when it shows.
    setAccessibleName(tooltipText());
    update();
}

bool SyncStatusIndicator::event(QEvent* event) {
    // Handled here and reported as done, so QWidget does not go on to show its own stored tooltip
    // text, which is not set.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltipText();
        // Above the button.
        const QPoint above = mapToGlobal(QPoint(width() / 2, 0)) - QPoint(0, 28);
        QToolTip::showText(above, text, this);
        Q_UNUSED(help);
        return true;
    }
    return QWidget::event(event);
}

void SyncStatusIndicator::paintEvent(QPaintEvent*) {
    const CloudSyncState& state = m_notifier.state();
    const SyncIndicatorLook look = syncIndicatorLook(state);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 0.25, half the 0.5 pen, so the outline's outer edge falls on the widget's edge
    // instead of being cut off.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // Holds its two colours from the constructor's refresh() on, before any paint can happen.
    const QList<QColor> boxColors = m_box->colors();
    p.setPen(QPen(boxColors.at(1), 0.5));
    p.setBrush(boxColors.at(0));
    p.drawRoundedRect(box, 8, 8);
    const bool spinning = state.status == SyncStatus::syncing;
    p.save();
    // The origin moves to the middle first, so the rotation turns the 15 px icon about its own
    // centre; the icon's rectangle runs from -7.5 to 7.5 for the same reason.
    p.translate(width() / 2.0, height() / 2.0);
    if (spinning) {
        p.rotate(m_angle);
    }
    MaterialIcons::paint(p, QRectF(-7.5, -7.5, 15, 15), look.icon, syncWithAlpha(look.color, spinning ? 0.9 : 0.8), 15);
    // The dot below is placed in widget coordinates and must not be shifted or turned with the
    // icon.
    p.restore();
    if (state.status == SyncStatus::pending && state.backendSet) {
        p.setPen(QPen(QColor(0, 0, 0), 1));
        p.setBrush(look.color);
        // A 7 px dot set 3 px in from the top and right edges: at width 32 it spans x 22 to 29.
        p.drawEllipse(QRectF(width() - 3 - 7, 3, 7, 7));
    }
}

void SyncStatusIndicator::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, and only inside the square, so a press dragged off it and let go elsewhere
    // starts nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    if (m_notifier.state().status == SyncStatus::syncing) {
        return;
    }
    // `this` becomes a QPointer in the coroutine's frame, so the sync can go on after the widget
    // is gone and merely shows no notice. A click without a backend is let through as well; a
    // noBackend failure has its own notice text.
    fireAndForget(syncNowWithNotice(m_root, this), "SyncStatusIndicator: sync");
}

// Starts the reloads without waiting for any of them, so they may finish in any order.
void SyncStatusIndicator::reloadAfterAnalysisPulled() {
    debugLog(QStringLiteral("[Sync] onAnalysisPulled — recargando cache + overrides"));
    // A full sync holds the cache's saves while it pulls and reloads the library itself once the
    // pull is done: a second read of the whole library here would only compete with it.
    AnalysisCacheNotifier& cache = m_root.get<AnalysisCacheNotifier>();
    if (!cache.savesHeld()) {
        fireAndForget(cache.loadFromDisk(), "Sync: reload analyses");
    }
    fireAndForget(m_root.get<TrackOverridesNotifier>().loadFromDisk(), "Sync: reload overrides");
    const QPointer<SyncStatusIndicator> self(this);
    AppRoot* root = &m_root;
    // Takes its values as parameters instead of capturing them: this closure dies when the method
    // returns, while parameters are copied into the coroutine's frame and last through the load.
    auto favorites = [](QPointer<SyncStatusIndicator> self, AppRoot* root) -> QCoro::Task<> {
        FavoritesService& service = root->get<FavoritesService>();
        co_await service.load();
        // Checked after the wait and before `root` is used again. If the indicator is gone, the
        // loaded ids are not passed on.
        if (self) {
            const QStringList ids = service.ids();
            // The service keeps a list; the holder gets the same ids as a set, which replaces its
            // former one.
            root->get<FavoritesSetHolder>().set(QSet<QString>(ids.cbegin(), ids.cend()));
        }
    };
    fireAndForget(favorites(self, root), "Sync: reload favourites");
}

// Like the analysis reload, this only starts the loads; sessions, folders and collections come in
// independently of each other.
void SyncStatusIndicator::reloadAfterFoldersPulled() {
    debugLog(QStringLiteral("[Sync] onFoldersPulled — recargando sesiones/carpetas"));
    fireAndForget(m_root.get<SavedSessionsNotifier>().loadFromDisk(), "Sync: reload sessions");
    fireAndForget(m_root.get<FoldersService>().load(), "Sync: reload folders");
    // The collections' key was rewritten too; their store takes it up and tells its views.
    fireAndForget(m_root.get<SmartCollectionsService>().reload(), "Sync: reload collections");
}

// Builds the card, lays it over the window and suspends until a button or another way of closing
// finishes the layer. The summary comes by value, so the coroutine has its own copy.
QCoro::Task<std::optional<bool>> SyncStatusIndicator::askMobileConfirm(int total, SyncSummary summary,
                                                                        SyncOrigin origin) {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const bool spanish = l10n.isSpanish();
    QWidget* host = window();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("remoteChangesDialog"));
    card->setFixedWidth(420);
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The rule names the card's object name, which keeps its background and radius from spreading
    // to the widgets inside.
    card->setStyleSheet(QStringLiteral("#remoteChangesDialog { background: %1; border-radius: 16px; }")
                            .arg(syncCss(kSyncDialogSurface)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // A phone for the companion app, a laptop for another computer, both arrows for both.
    const char16_t* badge = origin == SyncOrigin::computer ? u"\U0001F4BB"
                            : origin == SyncOrigin::both   ? u"\U0001F504"
                                                           : u"\U0001F4F1";
    auto* phone = syncPlainLabel(QString::fromUtf16(badge),
                                 QStringLiteral("background: %1; border-radius: 10px; font-size: 18px;")
                                     .arg(syncCss(syncWithAlpha(kSyncAmber, 0.12))),
                                 card, "remoteChangesIcon");
    phone->setFixedSize(40, 40);
    phone->setAlignment(Qt::AlignCenter);
    header->addWidget(phone);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(syncPlainLabel(syncNewsTitle(origin, l10n),
                                     QStringLiteral("color: white; font-size: 16px; font-weight: 700;"), card,
                                     "remoteChangesTitle"));
    // Shows the total it was given, not the sum of the tiles, so the two can differ when the
    // summary has a key without a row. Only 1 takes the singular; 0 uses the plural form.
    const QString subtitle = total == 1 ? (spanish ? QStringLiteral("1 cambio detectado") : QStringLiteral("1 change detected"))
                                        : (spanish ? QStringLiteral("%1 cambios detectados").arg(total)
                                                   : QStringLiteral("%1 changes detected").arg(total));
    titles->addWidget(syncPlainLabel(subtitle, QStringLiteral("color: rgba(255,255,255,0.5); font-size: 12px;"), card,
                                     "remoteChangesSubtitle"));
    header->addLayout(titles, 1);
    column->addLayout(header);

    const QList<SyncCategoryItem> items = syncCategoryItems(summary, spanish, origin);
    // With no tiles the grid is left out altogether, so the column has no empty widget with
    // spacing around it.
    if (!items.isEmpty()) {
        auto* tiles = new QWidget(card);
        tiles->setObjectName(QStringLiteral("remoteChangesTiles"));
        auto* grid = new QGridLayout(tiles);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(8);
        // Rounded down so that a full line fits: three tiles of 118 and two gaps of 8 make 370 of
        // the 380 available. The property set below keeps the unrounded 118.67.
        const int width = int(syncTileWidth(int(items.size())));
        for (int i = 0; i < items.size(); ++i) {
            const SyncCategoryItem& item = items[i];
            auto* tile = new QFrame(tiles);
            tile->setObjectName(QStringLiteral("syncCategoryTile"));
            tile->setProperty("tileWidth", syncTileWidth(int(items.size())));
            tile->setFixedWidth(width);
            tile->setAttribute(Qt::WA_StyledBackground, true);
            tile->setStyleSheet(QStringLiteral("#syncCategoryTile { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                    .arg(syncCss(syncWithAlpha(item.color, 0.06)), syncCss(syncWithAlpha(item.color, 0.15))));
            auto* inner = new QVBoxLayout(tile);
            inner->setContentsMargins(8, 10, 8, 10);
            inner->setSpacing(2);
            inner->addWidget(syncPlainLabel(item.emoji, QStringLiteral("font-size: 18px;"), tile, "tileEmoji"), 0, Qt::AlignHCenter);
            inner->addWidget(syncPlainLabel(QString::number(item.count),
                                            QStringLiteral("color: %1; font-size: 20px; font-weight: 800;").arg(syncCss(item.color)),
                                            tile, "tileCount"),
                             0, Qt::AlignHCenter);
            // A label longer than the tile ("Collections from another computer") wraps, never cut.
            QLabel* label = syncPlainLabel(item.label, QStringLiteral("color: rgba(255,255,255,0.4); font-size: 10px;"),
                                           tile, "tileLabel");
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            inner->addWidget(label);
            // Fills lines of three from the left: the fifth tile, i = 4, lands in row 1, column 1.
            grid->addWidget(tile, i / 3, i % 3);
        }
        column->addWidget(tiles);
    }

    auto* noteRow = new QHBoxLayout;
    noteRow->setSpacing(8);
    // Aligned to the top so the icon stays beside the first line when the note wraps.
    noteRow->addWidget(new IconWidget(QStringLiteral("info_outline"), QColor(255, 255, 255, 115), 14, card), 0, Qt::AlignTop);
    // The merge's rule: changes of both sides are kept; where both changed the same thing, this one's.
    QLabel* note = syncPlainLabel(
        spanish ? QStringLiteral(
                      "Se conservan los cambios de ambos lados. Si los dos cambiaron lo mismo, gana la "
                      "versión de este ordenador.")
                : QStringLiteral("Changes from both sides are kept. Where both changed the same thing, this "
                                 "computer's version wins."),
        QStringLiteral("color: rgba(255,255,255,0.45); font-size: 11px;"), card, "remoteChangesNote");
    note->setWordWrap(true);
    noteRow->addWidget(note, 1);
    column->addLayout(noteRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ignore = new QPushButton(spanish ? QStringLiteral("Ignorar") : QStringLiteral("Ignore"), card);
    ignore->setObjectName(QStringLiteral("remoteChangesIgnore"));
    ignore->setFlat(true);
    ignore->setCursor(Qt::PointingHandCursor);
    ignore->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.6); border: none; padding: 8px 14px; }"));
    auto* accept = new QPushButton(spanish ? QStringLiteral("Sincronizar") : QStringLiteral("Sync"), card);
    accept->setObjectName(QStringLiteral("remoteChangesSync"));
    accept->setCursor(Qt::PointingHandCursor);
    accept->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; font-weight: 700; border: none;"
                                         " border-radius: 8px; padding: 8px 16px; }")
                              .arg(syncCss(kSyncAmber)));
    buttons->addWidget(ignore);
    buttons->addWidget(accept);
    column->addLayout(buttons);

    auto* layer = new OverlayLayer(host ? host : this, card, OverlayLayer::Options{});
    layer->setObjectName(QStringLiteral("remoteChangesLayer"));
    // The layer is the context object, so both connections end with it. The numbers are this
    // dialog's own code: 1 takes the changes, 0 leaves them.
    connect(ignore, &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    connect(accept, &QPushButton::clicked, layer, [layer] { layer->finish(1); });
    // Sent after the buttons are connected and before the wait, so a receiver gets a finished card
    // it can act on.
    Q_EMIT confirmShown(card);
    const int result = co_await layer->result();
    // Any result but 1 counts as a refusal, so this method itself never answers nullopt. No member
    // is read after the wait, as the indicator may have been destroyed by then.
    co_return result == 1;
}
