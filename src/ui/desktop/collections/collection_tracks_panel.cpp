/*
 * Shows one smart collection: a header with its name and counts, a strip of rule chips, and the
 * matching tracks or an empty view. showCollection stores the collection and match, lets
 * retranslate refill texts, colours and chips when they differ, and passes the rows to
 * CollectionTrackList. Clicks, keys and the menu share one selection of track ids in
 * CollectionTrackSelectionHolder; a watch on it repaints the rows, which the delegate draws from
 * the current state. Menu picks and most keys meet in handleContextAction, while a double click
 * goes straight to playback.
 */
#include "ui/desktop/collections/collection_tracks_panel.h"

#include "constants/collection_icons.h"
#include "domain/collection_dialog_states.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/shell_providers.h"
#include "providers/smart_collections_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringBuilder>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kTrackListPadding = 16;
// Widths of the columns after number and title, 470 px in all. layout() puts them out in this
// order, so a change here must be matched in trackColumnTitles and in the column constants the
// delegate uses.
constexpr int kTrackListFixed[] = {110, 60, 40, 50, 90, 70, 50}; // genre … duration

QStringList trackColumnTitles(const AppLocalizations& l) {
    return {QStringLiteral("#"),
            l.collectionsColumnTitle(),
            l.collectionsColumnGenre(),
            QStringLiteral("BPM"),
            QStringLiteral("KEY"),
            QStringLiteral("CAM"),
            l.collectionsColumnEnergy(),
            l.collectionsColumnType(),
            l.collectionsColumnDuration()};
}

// The list's column titles, laid out like the rows.
class CollectionColumnsHeader : public QWidget {
public:
    CollectionColumnsHeader(QWidget* parent) : QWidget(parent) { setFixedHeight(30); }
    void setTitles(QStringList titles) {
        m_titles = std::move(titles);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF0A0A0A));
        p.fillRect(QRect(0, height() - 1, width(), 1), white(0.05));
        p.setFont(pixelFont(10, QFont::Bold, 0.8));
        p.setPen(white(0.3));
        const QList<std::pair<int, int>> columns = CollectionTrackColumns::layout(width());
        for (int i = 0; i < columns.size() && i < m_titles.size(); ++i) {
            p.drawText(QRect(columns[i].first, 0, columns[i].second, height()), Qt::AlignLeft | Qt::AlignVCenter,
                       m_titles[i]);
        }
    }

private:
    QStringList m_titles;
};

QString collectionRowBpmText(const std::optional<double>& bpm) {
    return bpm ? QString::number(*bpm, 'f', 1) : QStringLiteral("--");
}

} // namespace

// A reset makes the view drop its state and lay out again, so it is skipped when the new index is
// the same as the one shown. The rows change between beginResetModel and endResetModel, as Qt
// requires.
void CollectionTrackModel::setRows(TrackIndex rows) {
    if (rows.isSameAs(m_rows)) {
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CollectionTrackModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CollectionTrackModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return m_rows.at(index.row()).title;
    }
    if (role == kTrackIdRole) {
        return m_rows.at(index.row()).id;
    }
    return {};
}

// Returns the left edge and width of each column, in pixels from the row's left edge. The title
// takes what the others leave: at width 1000 that is 1000 - 32 - 32 - 12 - 470 = 454, so the title
// starts at 60, genre at 514, and duration ends at 984, one padding before the edge. Header and
// delegate both call this, which keeps their columns in the same order and proportions.
QList<std::pair<int, int>> CollectionTrackColumns::layout(int width) {
    QList<std::pair<int, int>> out;
    int fixed = 0;
    for (int w : kTrackListFixed) {
        fixed += w;
    }
    const int numberWidth = 32;
    const int gap = 12;
    // Below a width of 626 the title stays at 80 px, and the columns on the right use up the
    // padding and then run past the edge.
    const int titleWidth = std::max(80, width - 2 * kTrackListPadding - numberWidth - gap - fixed);
    int x = kTrackListPadding;
    out.append({x, numberWidth});
    x += numberWidth + gap;
    out.append({x, titleWidth});
    x += titleWidth;
    for (int w : kTrackListFixed) {
        out.append({x, w});
        x += w;
    }
    return out;
}

CollectionTrackList::CollectionTrackList(AppRoot& root, QWidget* parent)
    : QListView(parent), m_root(root), m_model(new CollectionTrackModel(this)) {
    setObjectName(QStringLiteral("collectionTrackList"));
    setModel(m_model);
    setItemDelegate(new CollectionTrackDelegate(root, this));
    setUniformItemSizes(true);
    // Qt's own selection is off; the selected ids live in CollectionTrackSelectionHolder, so they
    // do not depend on row numbers.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QListView { background: #080808; border: none; }"));
    // Looks that change without the list only repaint.
    root.get<CollectionTrackSelectionHolder>().watch(this, [this] { viewport()->update(); });
    // The first function gives the number of selected tracks, or 0 when none of them is in this
    // list, so ids left over from other rows count as no selection. The second runs a key on the
    // first selected row.
    TrackMenuKeys::install(
        this,
        [this] { return firstSelectedRow() < 0 ? 0 : int(m_root.get<CollectionTrackSelectionHolder>().get().size()); },
        [this](TrackMenuKey key) {
            const int row = firstSelectedRow();
            if (row < 0) {
                return;
            }
            // The key for opening the menu has no mouse position, so the menu opens at the middle
            // of the row. Other keys are turned into menu entry ids and take the same path as a
            // menu pick.
            if (key == TrackMenuKey::open) {
                const QPoint at = viewport()->mapToGlobal(visualRect(m_model->index(row)).center());
                fireAndForget(showContextMenu(at, row), "collection track menu");
            } else {
                fireAndForget(handleContextAction(TrackMenuKeys::entryId(key), m_model->trackAt(row)),
                              "collection track key");
            }
        });
    root.get<DesktopPlayerNotifier>().watch(this, [this] { viewport()->update(); });
}

// The collection is stored even when the rows are the same and setRows does nothing: the delegate
// reads its colour from here, so the update is needed to show a new colour.
void CollectionTrackList::setTracks(TrackIndex rows, const SmartCollection& collection) {
    m_collection = collection;
    m_model->setRows(std::move(rows));
    viewport()->update();
}

// Searches in list order, not in the order of selecting, and compares ids. Returns -1 when nothing
// is selected or no selected track is among the rows.
int CollectionTrackList::firstSelectedRow() const {
    const QSet<QString>& selected = m_root.get<CollectionTrackSelectionHolder>().get();
    if (selected.isEmpty()) {
        return -1;
    }
    const TrackIndex& rows = m_model->rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (selected.contains(rows.at(i).id)) {
            return int(i);
        }
    }
    return -1;
}

// The ids the shared menu is told this list can carry out. They must match the branches of
// handleContextAction, which ignores an id it does not know.
QSet<QString> CollectionTrackList::handledMenuIds() {
    return {QStringLiteral("play"),    QStringLiteral("favorite"), QStringLiteral("edit"),
            QStringLiteral("edit_notes"), QStringLiteral("folder"), QStringLiteral("session"),
            QStringLiteral("info"),    QStringLiteral("goToLibrary"), QStringLiteral("reveal"),
            QStringLiteral("copy")};
}

// Hands the click to CollectionTrackClick::apply with the old selection, the anchor and the Shift
// and Ctrl state, and stores the returned set in the holder that the constructor watches for
// repainting. Rows outside the list are ignored.
void CollectionTrackList::handleClick(int row, Qt::KeyboardModifiers modifiers) {
    const TrackIndex& rows = m_model->rows();
    if (row < 0 || row >= rows.size()) {
        return;
    }
    auto& selection = m_root.get<CollectionTrackSelectionHolder>();
    selection.set(CollectionTrackClick::apply(
        selection.get(), m_anchor, row, [&rows](int i) { return rows.at(i).id; }, int(rows.size()),
        modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier)));
}

// Toggles play and pause if the track is already the player's current one, otherwise plays it with
// this list as the queue. The track is taken by value because a coroutine's parameters must last
// across its waits.
QCoro::Task<> CollectionTrackList::handleDoubleClick(TrackMeta track) {
    DesktopPlayerNotifier& player = m_root.get<DesktopPlayerNotifier>();
    const std::optional<TrackMeta>& current = player.state().currentTrack;
    if (current && current->id == track.id) {
        co_await player.togglePlayPause();
    } else {
        // The queue shares the list's rows: nothing is copied however long the list is.
        co_await player.playTrack(std::move(track), PlayQueue(m_model->rows()));
    }
}

// Selects the clicked row unless it is already part of the selection: with A and B selected, a
// right click on B keeps both, one on C leaves only C. Row -1, from a click below the rows, ends
// it at once.
QCoro::Task<> CollectionTrackList::showContextMenu(QPoint globalPos, int row) {
    if (row < 0 || row >= m_model->rows().size()) {
        co_return;
    }
    // A copy, since the rows may be replaced while the menu is open.
    const TrackMeta track = m_model->trackAt(row);
    auto& selection = m_root.get<CollectionTrackSelectionHolder>();
    if (!selection.get().contains(track.id)) {
        selection.set({track.id});
    }
    TrackMenuOptions options;
    options.handledIds = handledMenuIds();
    // The list may be destroyed while the menu waits for a choice; the pointer then reads null and
    // the pick is dropped.
    QPointer<CollectionTrackList> self(this);
    const std::optional<QString> chosen = co_await UnifiedTrackContextMenu::show(
        m_root, this, globalPos, TrackMenuSource::collections, track, options);
    if (self && chosen) {
        co_await self->handleContextAction(*chosen, track);
    }
}

QCoro::Task<> CollectionTrackList::handleContextAction(QString id, TrackMeta track) {
    AppRoot& root = m_root;
    if (id == u"play") {
        co_await handleDoubleClick(std::move(track));
    } else if (id == u"favorite") {
        co_await root.get<FavoritesService>().toggle(track.id);
    } else if (id == u"edit") {
        DesktopEditDialog::show(m_root, this, track);
    } else if (id == u"edit_notes") {
        // The helper has to live until the dialog is finished. As a child of the list it goes when
        // the list goes, so it is watched by a guard and deleted only if it is still there.
        auto* actions = new LibraryTrackActions(root, this);
        QPointer<LibraryTrackActions> guard(actions);
        co_await actions->showEditNotesDialog(std::move(track));
        if (guard) {
            guard->deleteLater();
        }
    } else if (id == u"folder") {
        co_await DesktopAssignFolderDialog::show(m_root, this, track.id, track.title);
    } else if (id == u"session") {
        const QSet<QString>& selected = root.get<CollectionTrackSelectionHolder>().get();
        QList<TrackMeta> tracks;
        // With fewer than two tracks selected just the given one is added. Otherwise the selected
        // tracks are gathered by walking the rows, so they go into the session in list order and
        // selected ids that are not in the list are left out.
        if (selected.size() < 2) {
            tracks = {track};
        } else {
            const TrackIndex& rows = m_model->rows();
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (selected.contains(rows.at(i).id)) {
                    tracks.append(rows.at(i));
                }
            }
        }
        root.get<FlowDesignerNotifier>().addTracks(tracks);
        const AppLocalizations& l = AppLocalizations::of(root);
        NoticeHost::notify(this, Notice(tracks.size() == 1 ? l.collectionsOneTrackToSession()
                                                           : QString::number(tracks.size()) + l.collectionsTracksToSession(),
                                        kViolet, 2000));
    } else if (id == u"goToLibrary") {
        // The target is set before the page switch, so it is already there when page 0 becomes
        // active.
        root.get<GoToLibraryTrackHolder>().set(track.id);
        root.get<ActiveShellPageHolder>().set(0);
    } else if (id == u"reveal") {
        UnifiedTrackContextMenu::revealInExplorer(track);
    } else if (id == u"info") {
        std::optional<AudioAnalysis> analysis;
        // Both the entry and the pointer inside it are tested before the analysis is copied; if
        // either is null, the dialog gets an empty optional.
        if (const AnalysisPtr* entry = root.get<AnalysisCacheNotifier>().state().find(track.id); entry && *entry) {
            analysis = **entry;
        }
        std::optional<TrackOverride> trackOverride;
        if (const TrackOverride* entry = root.get<TrackOverridesNotifier>().state().find(track.id)) {
            trackOverride = *entry;
        }
        TrackInfoDialog::show(m_root, this, track, std::move(analysis), std::move(trackOverride));
    } else if (id == u"copy") {
        UnifiedTrackContextMenu::copyTrackInfo(AppLocalizations::of(m_root), this, track);
    }
}

// The base class is not called, so Qt's own press handling does not run. The left button selects
// on press; the right one opens the menu, which decides itself what to select. A left press below
// the rows has row -1 and leaves the selection as it is.
void CollectionTrackList::mousePressEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (event->button() == Qt::RightButton) {
        fireAndForget(showContextMenu(event->globalPosition().toPoint(), row), "collection track menu");
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && row >= 0) {
        handleClick(row, event->modifiers());
    }
    event->accept();
}

// Selection already happened on the press. Accepting the event here keeps the base class from
// acting on the release, where it would emit clicked.
void CollectionTrackList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void CollectionTrackList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (event->button() == Qt::LeftButton && row >= 0) {
        fireAndForget(handleDoubleClick(m_model->trackAt(row)), "collection track play");
    }
    event->accept();
}

void CollectionTrackList::mouseMoveEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (row != m_hovered) {
        m_hovered = row;
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

// -1 matches no row, so the last hovered row loses its look when the mouse leaves.
void CollectionTrackList::leaveEvent(QEvent* event) {
    m_hovered = -1;
    viewport()->update();
    QListView::leaveEvent(event);
}

// Fonts are derived once from the list's font at construction, so paint, which runs for each
// visible row, does not have to build them.
CollectionTrackDelegate::CollectionTrackDelegate(AppRoot& root, CollectionTrackList* list)
    : QStyledItemDelegate(list), m_root(root), m_list(list) {
    const QFont base = list->font();
    m_badges = RowPainting::BadgeFonts{QStringLiteral("collections"), RowPainting::sized(base, 11),
                                       RowPainting::sized(base, 10, QFont::DemiBold),
                                       RowPainting::sized(base, 10, QFont::Bold),
                                       RowPainting::sized(base, 9, QFont::DemiBold)};
    m_mono = RowPainting::sized(base, 11, QFont::Normal, true);
    m_title = RowPainting::sized(base, 13, QFont::Medium);
    m_artist = RowPainting::sized(base, 11);
}

QSize CollectionTrackDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(100, CollectionTrackList::kRowHeight);
}

// Draws a row straight from the track, the player state and the selection rather than from model
// roles. It has to run again when the player or the selection changes, which the watches in the
// list's constructor see to.
void CollectionTrackDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QPainter& p = *painter;
    const int row = index.row();
    const TrackMeta& t = m_list->trackModel().trackAt(row);
    const QColor color = QColor::fromRgba(m_list->collection().color);
    const bool selected = m_root.get<CollectionTrackSelectionHolder>().get().contains(t.id);
    const PlayerState& player = m_root.get<DesktopPlayerNotifier>().state();
    const bool current = player.currentTrack && player.currentTrack->id == t.id;
    const bool hovered = m_list->hoveredRow() == row;
    const QRect r = option.rect;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // One background wins, in the order selected, current, hovered. A current track that is also
    // selected thus gets the collection's colour, but still shows its violet title and icon.
    if (selected) {
        p.fillRect(r, withOpacity(color, 0.1));
        p.fillRect(QRect(r.left(), r.top(), 2, r.height()), color);
    } else if (current) {
        p.fillRect(r, withOpacity(kViolet, 0.06));
        p.fillRect(QRect(r.left(), r.top(), 2, r.height()), kViolet);
    } else if (hovered) {
        p.fillRect(r, white(0.03));
    }
    const QList<std::pair<int, int>> columns = CollectionTrackColumns::layout(r.width());
    const auto cell = [&](int column) {
        return QRect(r.left() + columns[column].first, r.top(), columns[column].second, r.height());
    };
    const QRect number = cell(CollectionTrackColumns::number);
    const QRectF iconBox(number.left(), number.center().y() - 8, 16, 16);
    if (current && player.isPlaying) {
        RowPainting::icon(p, iconBox, QStringLiteral("volume_up"), kViolet, 16);
    } else if (current) {
        RowPainting::icon(p, iconBox, QStringLiteral("pause"), kViolet, 16);
    } else if (hovered) {
        RowPainting::icon(p, iconBox, QStringLiteral("play_arrow"), white(0.4), 16);
    } else {
        RowPainting::drawText(p, number, QString::number(row + 1), white(0.25), m_mono);
    }
    // layout() leaves no gap between title and genre, so 8 px are kept free here.
    const QRect title = cell(CollectionTrackColumns::title).adjusted(0, 0, -8, 0);
    const bool hasArtist = t.artist && !t.artist->isEmpty();
    // With an artist the cell has two lines: title from 6 to 26 px, artist from 25 to 41 px below
    // the row's top. A missing or empty artist gives the title the full height.
    if (hasArtist) {
        RowPainting::drawText(p, QRectF(title.left(), title.top() + 6, title.width(), 20), t.title,
                              current ? kViolet : QColor(Qt::white), m_title);
        RowPainting::drawText(p, QRectF(title.left(), title.top() + 25, title.width(), 16), *t.artist, white(0.4),
                              m_artist);
    } else {
        RowPainting::drawText(p, title, t.title, current ? kViolet : QColor(Qt::white), m_title);
    }
    RowPainting::genreBadge(p, cell(CollectionTrackColumns::genre), t.displayStyle, m_badges);
    RowPainting::drawText(p, cell(CollectionTrackColumns::bpm), collectionRowBpmText(t.bpm), white(0.7), m_mono);
    RowPainting::cachedText(p, cell(CollectionTrackColumns::key), t.key.value_or(QStringLiteral("--")), white(0.38),
                            m_badges.small, m_badges.tag % u's');
    RowPainting::camelotBadge(p, cell(CollectionTrackColumns::camelot), t.camelot, m_badges);
    RowPainting::energyIndicator(p, cell(CollectionTrackColumns::energy), t.displayEnergy, m_badges);
    RowPainting::typeBadge(p, cell(CollectionTrackColumns::type), t.trackType, m_badges);
    RowPainting::drawText(p, cell(CollectionTrackColumns::duration), TrackColors::formatDuration(t.duration),
                          white(0.45), m_mono);
    p.restore();
}

// Builds the fixed parts without content. Texts, colours and chips come from retranslate, which
// does nothing until showCollection has stored a collection.
CollectionTracksPanel::CollectionTracksPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("collectionTracksPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#collectionTracksPanel { background: #080808; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("collectionHeader"));
    header->setStyleSheet(QStringLiteral("#collectionHeader { background: transparent; border: none;"
                                         " border-bottom: 1px solid #0E0E0E; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 20, 24, 20);
    headerRow->setSpacing(16);
    m_icon = new CollectionIconBox(48, 24, header);
    m_icon->setObjectName(QStringLiteral("collectionHeaderIcon"));
    auto* glow = new QGraphicsDropShadowEffect(m_icon);
    glow->setBlurRadius(20);
    glow->setOffset(0, 4);
    m_icon->setGraphicsEffect(glow);
    headerRow->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = new ElidedTextLabel(QString(), pixelFont(20, QFont::Bold), Qt::white, 1, header);
    m_name->setObjectName(QStringLiteral("collectionName"));
    texts->addWidget(m_name);
    m_counts = DialogCard::label(QString(), DialogCard::textCss(white(0.5), 12), header, "collectionCounts");
    texts->addWidget(m_counts);
    headerRow->addLayout(texts, 1);
    m_export = new QPushButton(header);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setCursor(Qt::PointingHandCursor);
    m_export->setIcon(MaterialIcons::icon(QStringLiteral("download"), Qt::white, 16));
    connect(m_export, &QPushButton::clicked, this, [this] { fireAndForget(exportTracks(), "collection export"); });
    headerRow->addWidget(m_export);
    m_badgeHost = new QWidget(header);
    auto* badgeRow = new QHBoxLayout(m_badgeHost);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(m_badgeHost);
    column->addWidget(header);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("ruleChips"));
    m_chips->setAttribute(Qt::WA_StyledBackground);
    m_chips->setStyleSheet(QStringLiteral("#ruleChips { background: #0A0A0A; border-bottom: 1px solid #0E0E0E; }"));
    auto* chipsFlow = new FlowLayout(m_chips, 8);
    chipsFlow->setContentsMargins(24, 10, 24, 10);
    column->addWidget(m_chips);

    m_body = new QStackedWidget(this);
    auto* listPage = new QWidget(m_body);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_columnsHeader = new CollectionColumnsHeader(listPage);
    listColumn->addWidget(m_columnsHeader);
    m_list = new CollectionTrackList(root, listPage);
    listColumn->addWidget(m_list, 1);
    // The page order is what retranslate relies on: index 0 is the list, index 1 the empty view.
    m_body->addWidget(listPage);

    m_noTracks = new QWidget(m_body);
    m_noTracks->setObjectName(QStringLiteral("noTracksView"));
    auto* empty = new QVBoxLayout(m_noTracks);
    empty->addStretch(1);
    m_noTracksIcon = new CollectionIconBox(56, 48, m_noTracks);
    empty->addWidget(m_noTracksIcon, 0, Qt::AlignHCenter);
    m_noTracksTitle = DialogCard::label(QString(), DialogCard::textCss(white(0.6), 15, 600), m_noTracks, "noTracksTitle");
    empty->addWidget(m_noTracksTitle, 0, Qt::AlignHCenter);
    m_noTracksHint = DialogCard::label(QString(), DialogCard::textCss(white(0.35), 12), m_noTracks, "noTracksHint");
    empty->addWidget(m_noTracksHint, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_body->addWidget(m_noTracks);
    column->addWidget(m_body, 1);
}

// Rebuilding the header and chips is left out when neither the collection's look nor its rows
// differ. The rows still go to the list each time, where setRows makes its own check.
void CollectionTracksPanel::showCollection(const SmartCollection& collection, const CollectionMatch& match) {
    // Compared before the stored values are overwritten below, otherwise both checks would compare
    // the new values with themselves. While m_shown is false there is nothing to compare with, so
    // the panel is refreshed.
    const bool sameLook = m_shown && collection.id == m_collection.id && collection.updatedAt == m_collection.updatedAt &&
                          collection.rules == m_collection.rules && collection.name == m_collection.name &&
                          collection.color == m_collection.color && collection.icon == m_collection.icon;
    const bool sameRows = m_shown && match.rows.isSameAs(m_match.rows);
    m_collection = collection;
    m_match = match;
    m_shown = true;
    if (!sameLook || !sameRows) {
        retranslate();
    }
    m_list->setTracks(match.rows, collection);
}

// Fills in what depends on the language or the collection. It can be run repeatedly for the same
// collection: the badge and the chips are deleted and built anew, the other widgets just get new
// values.
void CollectionTracksPanel::retranslate() {
    if (!m_shown) {
        return;
    }
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QColor color = QColor::fromRgba(m_collection.color);
    const QString icon = collectionIconName(m_collection.icon);
    m_icon->setLook(color, icon, 1.0, true);
    if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(m_icon->graphicsEffect())) {
        glow->setColor(withOpacity(color, 0.3));
    }
    m_name->setText(m_collection.name);
    const int count = m_match.count();
    m_counts->setText(l.tracksCount(count) + QStringLiteral(" · ") +
                      AppLocalizations::counted(int(m_collection.rules.size()), l.collectionsRulesAutoUpdatedOne(),
                                                l.collectionsRulesAutoUpdatedOther()));
    m_export->setText(l.collectionsExport());
    m_export->setToolTip(l.collectionsExport() + QStringLiteral(" (") + l.tracksCount(count) + QStringLiteral(")"));
    m_export->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2;"
                                           " border-radius: 8px; padding: 7px 14px; font-size: 12px; font-weight: 600; }"
                                           "QPushButton:hover { background: %3; }")
                                .arg(cssColor(withOpacity(color, 0.15)), cssColor(withOpacity(color, 0.3)),
                                     cssColor(withOpacity(color, 0.25))));
    // Offered only with tracks to export and with an export dialog hooked into the shell; the hook
    // is looked up on each run.
    m_export->setVisible(count > 0 && m_root.get<ShellHooks>().showExportDialog != nullptr);
    // The badge's look goes in through its constructor, so it is replaced to take on the
    // collection's colour. Deleting the widget also removes it from the layout.
    delete m_badge;
    TintedPill::Look badge;
    badge.color = color;
    badge.fill = 0.12;
    badge.border = 0.25;
    badge.textPx = 11;
    badge.weight = QFont::Bold;
    badge.iconPx = 14;
    badge.padding = QMargins(10, 6, 10, 6);
    m_badge = new TintedPill(QStringLiteral("auto_awesome"), QStringLiteral("SMART"), badge, m_badgeHost);
    m_badge->setObjectName(QStringLiteral("smartBadge"));
    m_badgeHost->layout()->addWidget(m_badge);

    QLayout* chips = m_chips->layout();
    // takeAt gives back the item only; deleting it does not delete the widget it holds, so both
    // are deleted. The filter icon is the first item and goes too.
    while (QLayoutItem* item = chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // One time for all chips, so rules described relative to now agree with each other.
    const Timestamp now = m_root.get<CollectionsClock>().now();
    auto* filter = new CollectionIconBox(22, 16, m_chips);
    filter->setLook(white(0.4), QStringLiteral("filter_list"), 0);
    chips->addWidget(filter);
    for (const CollectionRule& rule : m_collection.rules) {
        TintedPill* chip = ruleChip(rule, rule.displayDescription(l, now), m_chips);
        chip->setObjectName(QStringLiteral("ruleChip"));
        chips->addWidget(chip);
    }
    m_chips->setVisible(!m_collection.rules.isEmpty());

    static_cast<CollectionColumnsHeader*>(m_columnsHeader)->setTitles(trackColumnTitles(l));
    m_noTracksIcon->setLook(withOpacity(color, 0.15), QStringLiteral("music_off"), 0);
    m_noTracksTitle->setText(l.collectionsNoTracks());
    m_noTracksHint->setText(l.collectionsNoTracksHint());
    m_body->setCurrentIndex(count > 0 ? 0 : 1);
}

QCoro::Task<> CollectionTracksPanel::exportTracks() {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<> exporting = exportWithNotice(m_root, this, m_collection.name, m_match.rows.tracks());
    co_await std::move(exporting);
}
