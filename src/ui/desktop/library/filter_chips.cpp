/*
 * Draws the library toolbar's filter chips and ties them to filter state shared through AppRoot. A
 * tap writes a holder and leaves the chip's look alone; the holder's watch callback then builds a
 * new Look from the current state, and setLook animates the colours towards it. A change made
 * elsewhere therefore shows up in the same way as a tap. The device menu and the removal of
 * missing tracks are coroutines that may resume after their widget is gone, so they take what they
 * need beforehand and test guarded pointers on resuming.
 */
#include "ui/desktop/library/filter_chips.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "services/library_health_service.h"
#include "services/library_track_removal.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

namespace {

// Works on a copy of the base font, so the family stays while size and weight are fixed. Measuring
// in setLook and drawing in paintEvent both go through here; different fonts would make the text
// miss the box computed for it.
QFont chipFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(10);
    f.setBold(true);
    return f;
}

} // namespace

// ---- ToolbarChip ----

namespace {

// The order is a contract with paintEvent, which reads fill, border, icon and text back as indexes
// 0 to 3.
QList<QColor> lookColors(const ToolbarChip::Look& look) {
    return {look.fill, look.border, look.iconColor, look.textColor};
}

} // namespace

// m_look is declared before m_colors, so its default values exist when the first colour list is
// built from it. The chip font starts from a default QFont because the widget's own font cannot be
// read before the base is constructed.
ToolbarChip::ToolbarChip(QWidget* parent)
    : LabelledButton(QString(), {8, 12, 4, chipFont(QFont())}, parent), m_colors(new AnimatedValue(this, 150, QEasingCurve::Linear,
                                                         QVariant::fromValue(lookColors(m_look)))) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
}

void ToolbarChip::setLook(Look look) {
    m_look = std::move(look);
    m_colors->animateTo(QVariant::fromValue(lookColors(m_look)));
    setMetrics({8, m_look.iconSize, 4, chipFont(font())});
    setLabel(m_look.text);
}

void ToolbarChip::paintEvent(QPaintEvent*) {
    // The colours move from the previous look; the icon and the text are the new ones at once.
    const QList<QColor> colors = m_colors->colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so insetting by half its 0.5 width keeps the whole border
    // inside the widget: at height 24 the path runs from 0.25 to 23.75 and the stroke from 0 to
    // 24.
    p.setPen(QPen(colors.at(1), 0.5));
    p.setBrush(colors.at(0));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), m_look.radius, m_look.radius);
    MaterialIcons::paint(p, iconBox(), m_look.icon, colors.at(2), m_look.iconSize);
    if (showsLabel()) {
        p.setFont(chipFont(font()));
        p.setPen(colors.at(3));
        p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter, m_look.text);
    }
}

// ---- FavoritesFilterChip ----

FavoritesFilterChip::FavoritesFilterChip(AppRoot& root, QWidget* parent) : ToolbarChip(parent), m_root(root) {
    setObjectName(QStringLiteral("favoritesFilterChip"));
    root.get<ShowOnlyFavoritesHolder>().watch(this, [this] { restyle(); });
    root.get<FavoritesSetHolder>().watch(this, [this] { restyle(); });
    connect(this, &TappableWidget::tapped, this, [this] {
        auto& only = m_root.get<ShowOnlyFavoritesHolder>();
        only.set(!only.get());
    });
    restyle();
}

void FavoritesFilterChip::restyle() {
    const bool on = m_root.get<ShowOnlyFavoritesHolder>().get();
    const qsizetype count = m_root.get<FavoritesSetHolder>().get().size();
    const AppLocalizations& l = AppLocalizations::of(m_root);
    Look look;
    look.icon = on ? QStringLiteral("favorite") : QStringLiteral("favorite_border");
    look.iconColor = on ? kRed : white(0.2);
    // Zero gives an empty label, leaving the icon alone; 12 favourites give "12" whether the
    // filter is on or off.
    look.text = count > 0 ? QString::number(count) : QString();
    look.textColor = on ? kRed : QColor::fromRgba(0xFF777777);
    look.fill = on ? withOpacity(kRed, 0.12) : white(0.03);
    look.border = on ? withOpacity(kRed, 0.3) : white(0.05);
    // The hint names what the next tap will do, not the present state.
    setHint(on ? l.chipShowAllTracks() : l.chipShowFavoritesOnly());
    setLook(std::move(look));
}

// ---- OriginFilterChip ----

namespace {

// The device glyphs stand for the design's device emoji, which many desktops have no font for.
QString originGlyph(const std::optional<QString>& origin) {
    // An empty optional compares unequal to any string, so no filter falls through to the general
    // glyph at the end, as does an unrecognised origin.
    if (origin == u"desktop") {
        return QStringLiteral("desktop_windows");
    }
    if (origin == u"mobile") {
        return QStringLiteral("smartphone");
    }
    return QStringLiteral("location_on");
}

} // namespace

OriginFilterChip::OriginFilterChip(AppRoot& root, QWidget* parent) : ToolbarChip(parent), m_root(root) {
    setObjectName(QStringLiteral("originFilterChip"));
    root.get<OriginFilterHolder>().watch(this, [this] { restyle(); });
    connect(this, &TappableWidget::tapped, this, [this] { fireAndForget(chooseOrigin(), "origin filter menu"); });
    restyle();
}

void OriginFilterChip::restyle() {
    const std::optional<QString>& origin = m_root.get<OriginFilterHolder>().get();
    const AppLocalizations& l = AppLocalizations::of(m_root);
    Look look;
    look.icon = originGlyph(origin);
    look.iconSize = 13;
    look.iconColor = origin ? kCyan : white(0.38);
    look.fill = origin ? withOpacity(kCyan, 0.12) : white(0.03);
    look.border = origin ? withOpacity(kCyan, 0.3) : white(0.05);
    setHint(origin == u"desktop"  ? l.chipShowingPcOnly()
            : origin == u"mobile" ? l.chipShowingMobileOnly()
                                  : l.chipFilterByDevice());
    setLook(std::move(look));
}

QCoro::Task<> OriginFilterChip::chooseOrigin() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QList<TrackMenuEntry> entries;
    const std::pair<const char*, QString> items[] = {
        {"all", l.chipAllDevices()}, {"desktop", l.chipPcOnly()}, {"mobile", l.chipMobileOnly()}};
    for (const auto& [value, label] : items) {
        TrackMenuEntry e;
        e.id = QString::fromLatin1(value);
        e.icon = originGlyph(e.id == u"all" ? std::nullopt : std::optional<QString>(e.id));
        e.label = label;
        entries.append(e);
    }
    // The chip can be destroyed while the menu is open. The root is bound to a local as well,
    // because m_root is reached through this.
    const QPointer<OriginFilterChip> self(this);
    AppRoot& root = m_root;
    const std::optional<QString> chosen =
        co_await root.get<TrackMenuPresenterSlot>().get().present(this, mapToGlobal(QPoint(0, 32)), entries);
    // An empty result means the menu closed without a choice, which must stay distinct from "all":
    // that one clears the filter.
    if (!self || !chosen) {
        co_return;
    }
    root.get<OriginFilterHolder>().set(*chosen == u"all" ? std::nullopt : std::optional<QString>(*chosen));
}

// ---- MissingFilesChip ----

MissingFilesChip::MissingFilesChip(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("missingFilesChip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_spinner = new CircularProgressIndicator(white(0.24), this);
    m_spinner->setFixedSize(16, 16);
    row->addWidget(m_spinner);
    m_chip = new ToolbarChip(this);
    m_chip->setObjectName(QStringLiteral("missingCountChip"));
    row->addWidget(m_chip);
    m_remove = new ToolbarChip(this);
    m_remove->setObjectName(QStringLiteral("removeMissingButton"));
    row->addWidget(m_remove);
    connect(m_chip, &TappableWidget::tapped, this, [this] {
        auto& only = m_root.get<ShowOnlyMissingHolder>();
        only.set(!only.get());
    });
    // The set is copied into the coroutine's by-value parameter at the tap, so the question and
    // the removal refer to the same tracks even if the holder's set is replaced meanwhile.
    connect(m_remove, &TappableWidget::tapped, this, [this] {
        fireAndForget(confirmRemoveAll(m_root.get<MissingFilesHolder>().get()), "remove missing tracks");
    });
    root.get<HealthScanningHolder>().watch(this, [this] { rebuild(); });
    root.get<MissingFilesHolder>().watch(this, [this] { rebuild(); });
    root.get<ShowOnlyMissingHolder>().watch(this, [this] { rebuild(); });
    rebuild();
}

// Picks one of three states: the spinner alone while scanning, even if missing tracks are already
// known; the count and the remove button when some are missing; otherwise nothing. Both chips are
// restyled in all three, so they are up to date when shown.
void MissingFilesChip::rebuild() {
    const bool scanning = m_root.get<HealthScanningHolder>().get();
    const qsizetype missing = m_root.get<MissingFilesHolder>().get().size();
    const bool on = m_root.get<ShowOnlyMissingHolder>().get();
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_spinner->setVisible(scanning);
    m_chip->setVisible(!scanning && missing > 0);
    m_remove->setVisible(!scanning && missing > 0);
    setVisible(scanning || missing > 0);
    ToolbarChip::Look count;
    count.icon = QStringLiteral("warning_amber");
    count.iconColor = kSoftRed;
    count.text = AppLocalizations::counted(missing, l.chipMissingOne(), l.chipMissingOther());
    count.textColor = count.iconColor;
    count.fill = withOpacity(kSoftRed, on ? 0.25 : 0.1);
    count.border = withOpacity(kSoftRed, on ? 0.6 : 0.25);
    m_chip->setLook(std::move(count));
    m_chip->setHint(on ? l.chipShowAllTracks() : l.chipShowOnlyMissing());
    ToolbarChip::Look remove;
    remove.icon = QStringLiteral("cleaning_services");
    remove.iconColor = kSoftRed;
    remove.fill = withOpacity(kSoftRed, 0.08);
    remove.border = Qt::transparent;
    remove.radius = 4;
    m_remove->setLook(std::move(remove));
    m_remove->setHint(l.chipRemoveMissing());
}

QCoro::Task<> MissingFilesChip::confirmRemoveAll(QSet<QString> missing) {
    const QPointer<MissingFilesChip> self(this);
    AppRoot& root = m_root;
    const QPointer<AppRoot> alive(&root);
    const AppLocalizations& l = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("removeMissingDialog");
    question.icon = QStringLiteral("delete_outline");
    question.iconColor = kSoftRed;
    question.iconSize = 20;
    question.title = l.chipRemoveMissing();
    question.text = AppLocalizations::counted(int(missing.size()), l.chipRemoveMissingTextOne(), l.chipRemoveMissingTextOther());
    question.cancelLabel = l.actionCancel();
    question.confirmLabel = l.chipRemove();
    question.confirmFill = kSoftRed;
    question.background = QColor::fromRgba(0xFF121212);
    question.radius = 12;
    const std::optional<bool> answer = co_await DialogCard::confirm(this, question);
    // Closing the dialog without an answer gives an empty optional, which also counts as no. The
    // chip itself is not required here: a confirmed removal goes on without it and just skips the
    // notice.
    if (answer != true || !alive) {
        co_return;
    }
    // Tested again now: a drive plugged in since the scan brings its tracks back.
    LibraryHealthService::TrackPaths paths;
    // File paths come from the analysis cache, so an id that has left it since the tap is dropped:
    // with a and b missing and b gone from the cache, a alone is tested.
    for (const AnalysisMap::Entry& entry : root.get<AnalysisCacheNotifier>().state()) {
        if (missing.contains(entry.key)) {
            paths.append({entry.key, entry.value->track.filePath});
        }
    }
    // Held by QPointer: a store write still pending when the root closes completes while the
    // root takes its services down.
    const QPointer<MissingFilesHolder> missingFiles(&root.get<MissingFilesHolder>());
    const QPointer<ShowOnlyMissingHolder> missingOnly(&root.get<ShowOnlyMissingHolder>());
    const QPointer<TrackTableSelectionHolder> selection(&root.get<TrackTableSelectionHolder>());
    const QStringList stillMissing = co_await LibraryHealthService::scanPaths(std::move(paths));
    if (!missingFiles) {
        co_return;
    }
    // What gets removed and counted may be less than was confirmed: of 5 tracks, 2 found again
    // leave 3.
    const QSet<QString> removed(stillMissing.cbegin(), stillMissing.cend());
    co_await removeTracksFromLibrary(root, removed);
    if (!missingFiles || !missingOnly || !selection) {
        co_return;
    }
    // The emptied set makes rebuild hide this chip, so the missing-only filter has to go off too;
    // otherwise the table would stay filtered with no chip left to switch it. The selection is
    // cleared because it may still name removed tracks.
    missingFiles->set({});
    missingOnly->set(false);
    selection->set({});
    if (self) {
        NoticeHost::notify(this, Notice(AppLocalizations::counted(int(removed.size()), AppLocalizations::of(root).chipMissingRemovedOne(),
                                                                  AppLocalizations::of(root).chipMissingRemovedOther()),
                                        kSoftRed, 3000));
    }
}
