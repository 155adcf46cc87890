#include "ui/desktop/library/desktop_track_table.h"

#include "analysis/fixed_decimals.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/release_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_start_rows.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/library_health_service.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_header.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_status_bar.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/library_tree/library_folder_tree.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/ui_style.h"
#include "utils/track_id.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

QSet<QString> toSet(const QStringList& ids) {
    return QSet<QString>(ids.cbegin(), ids.cend());
}

QLabel* centredPlainLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Covers the table column while files from outside are dragged over the page.
class DropLayer : public QWidget {
public:
    // The layer lies above the track column, so mouse events are passed through to the widgets
    // beneath it.
    DropLayer(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(124, 58, 237, 20));
        // The card is 320 by 160 and centred: on a layer of 1000 by 600 it starts at x 340, y 220.
        // The contents are placed from its top edge: icon from 22 to 62, title from 72 to 96,
        // formats from 104 to 124, so a change to one offset has to leave room for the next.
        const QRectF card(width() / 2.0 - 160, height() / 2.0 - 80, 320, 160);
        p.setPen(QPen(QColor::fromRgba(0xFF7C3AED), 1.5));
        p.setBrush(QColor::fromRgba(0xF0141414));
        p.drawRoundedRect(card, 16, 16);
        MaterialIcons::paint(p, QRectF(card.center().x() - 20, card.top() + 22, 40, 40),
                             QStringLiteral("file_download"), QColor::fromRgba(0xFF8B5CF6), 40);
        QFont f = font();
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(card.left(), card.top() + 72, card.width(), 24), Qt::AlignCenter, m_text);
        f.setPixelSize(11);
        f.setBold(false);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255, 100));
        p.drawText(QRectF(card.left(), card.top() + 104, card.width(), 20), Qt::AlignCenter,
                   QStringLiteral("MP3, WAV, FLAC, AAC, OGG, M4A"));
    }

private:
    QString m_text;
};

} // namespace

// Creates the widgets first, then connects them, then registers the watchers and fills the page
// with a first refresh(). The watchers use m_toolbar, m_view and m_statusBar, so those have to
// exist before a watcher can run.
DesktopTrackTable::DesktopTrackTable(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("desktopTrackTable"));
    setAcceptDrops(true);
    // A plain QWidget paints no background of its own; with auto-fill on it uses the Window colour
    // set in the palette below.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor::fromRgba(0xFF0A0A0A));
    setPalette(dark);
    const AppLocalizations& l = AppLocalizations::of(root);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_tree = new LibraryFolderTree(root, this);
    row->addWidget(m_tree);
    m_column = new QWidget(this);
    row->addWidget(m_column, 1);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new TrackTableToolbar(root, m_column);
    column->addWidget(m_toolbar);
    m_header = new TrackTableHeader(root, m_column);
    column->addWidget(m_header);
    m_body = new QStackedWidget(m_column);
    column->addWidget(m_body, 1);
    m_statusBar = new TrackTableStatusBar(root, m_column);
    column->addWidget(m_statusBar);
    m_toolbar->multiSelect()->deleteSelected = [this] { deleteSelection(); };

    m_view = new TrackTableView(root, m_body);
    m_body->addWidget(m_view);
    setFocusProxy(m_view); // the page given the keys (Ctrl+1) gives them to its rows
    // The header asks the view for its columns when it needs them instead of keeping a copy, so it
    // has to be repainted when the view has laid them out again; the connection below does that.
    m_header->shownColumns = [this] { return m_view->shownColumns(); };
    connect(m_view, &TrackTableView::columnsLaidOut, m_header, qOverload<>(&QWidget::update));

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("libraryEmptyState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    m_emptyIcon = new QLabel(m_empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyIcon);
    m_emptyTitle = centredPlainLabel(QString(), m_empty);
    m_emptyTitle->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyText = centredPlainLabel(QString(), m_empty);
    m_emptyText->setStyleSheet(QStringLiteral("color: rgba(255,255,255,110); font-size: 13px;"));
    emptyColumn->addWidget(m_emptyText);
    m_emptyImport = new ToolbarButton(QStringLiteral("file_open"), l.libraryImportFiles(), m_empty);
    m_emptyImport->setObjectName(QStringLiteral("libraryEmptyImport"));
    m_emptyImport->setFixedWidth(m_emptyImport->sizeHint().width());
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(m_emptyImport, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_body->addWidget(m_empty);

    // A child of the page rather than of the column, and in no layout: setDraggingFiles() and
    // resizeEvent() place it over the column by hand.
    m_dropLayer = new DropLayer(l.libraryDropFiles(), this);
    m_dropLayer->hide();

    connect(m_emptyImport, &TappableWidget::tapped, this, [this] {
        fireAndForget(m_toolbar->importFiles(), "library import");
    });
    connect(m_view, &TrackTableView::rowPressed, this, &DesktopTrackTable::handleRowClick);
    connect(m_view, &TrackTableView::rowDoubleClicked, this, [this](int index) {
        // The view may be showing start rows while m_visible is empty; the index then fails this
        // check and the double click does nothing.
        if (index >= 0 && index < m_visible.size()) {
            handleDoubleClick(m_visible.at(index));
        }
    });
    connect(m_view, &TrackTableView::rowContextMenu, this, [this](int index, QPoint pos) {
        fireAndForget(showContextMenu(index, pos), "track menu");
    });
    connect(m_view, &TrackTableView::emptyAreaClicked, this, [this] {
        // A click beside the rows drops the selection but leaves the stored anchor, so the keys
        // can go on from the row they were on.
        setSelection({});
        m_view->setFocus(Qt::MouseFocusReason);
    });
    connect(m_view, &TrackTableView::favoriteToggled, this, [this](const QString& id) {
        fireAndForget(m_root.get<FavoritesService>().toggle(id), "favourite toggle");
    });
    // The header does not scroll with the rows by itself; it is shifted by the value of the view's
    // horizontal scroll bar to keep titles above their columns.
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, m_header,
            &TrackTableHeader::setHorizontalOffset);
    // The view owns the key focus, and these three callbacks tie it to the page: one acts on a
    // key, one names the row for the keys (row 0 when there is none), and one says beforehand
    // whether a key would be used.
    m_view->keyHandler = [this](QKeyEvent* event) { return handleKeyboard(event); };
    m_view->keyboardRow = [this] { return keyboardRow().value_or(0); };
    m_view->handlesKey = [this](const QKeyEvent* event) { return handlesKey(event); };
    m_toolbar->searchField()->installEventFilter(this);

    root.get<FilteredSortedIndexProvider>().watch(this, [this] {
        if (m_root.get<FilteredSortedIndexProvider>().get().isSameAs(m_visible)) {
            return; // recomputed to the same rows: no reset, no queue update
        }
        refresh();
        // The queue shares the shown rows; it follows them only while a track is loaded (the one
        // time the player walks it). Playback started from this table hands over the rows of that
        // moment.
        auto& player = m_root.get<DesktopPlayerNotifier>();
        // An empty list is not handed over, so a search without results leaves the player's queue
        // as it was.
        if (!m_visible.isEmpty() && player.state().currentTrack) {
            player.updateQueue(m_visible);
        }
    });
    root.get<LibraryStartRowsHolder>().watch(this, [this] {
        // Start rows matter only while the library has no rows to show; once m_visible has some, a
        // change of the holder is ignored.
        if (m_showingStartRows || m_visible.isEmpty()) {
            refresh();
        }
    });
    root.get<TrackTableSelectionHolder>().watch(this, [this] { refreshToolbar(); });
    root.get<TrackTableSearchHolder>().watch(this, [this] { refreshToolbar(); });
    root.get<AnalysisCacheNotifier>().listen(this, [this](const AnalysisMap& previous, const AnalysisMap& next) {
        if (m_visible.isEmpty()) {
            refresh(); // "Empty library" and "No results" depend on the library's size
        } else {
            refreshToolbar();
        }
        // Only a change in the number of entries starts a new scan for missing files; an edit that
        // keeps the count does not.
        if (previous.size() != next.size()) {
            fireAndForget(m_root.get<LibraryHealthService>().rescan(), "missing-file scan");
        }
    });
    root.get<GoToLibraryTrackHolder>().watch(this, [this] {
        // revealRequested() clears this same holder, which is a change too; the test keeps that
        // second change from queuing another reveal. The zero timer runs the reveal from the event
        // loop, outside the holder's own notification.
        if (m_root.get<GoToLibraryTrackHolder>().get()) {
            QTimer::singleShot(0, this, &DesktopTrackTable::revealRequested);
        }
    });
    root.get<DesktopPlayerNotifier>().select(
        this,
        [](const PlayerState& s) { return s.currentTrack ? std::optional<QString>(s.currentTrack->id) : std::nullopt; },
        [this](const std::optional<QString>& id) { followPlayer(id); });

    ensureFavoritesLoaded();
    refresh();
    // A request made before the page existed was set before the watcher above was registered, so
    // it is looked for once here.
    if (root.get<GoToLibraryTrackHolder>().get()) {
        QTimer::singleShot(0, this, &DesktopTrackTable::revealRequested);
    }
}

DesktopTrackTable::~DesktopTrackTable() = default;

// Loads the favourites once per page and then mirrors them into FavoritesSetHolder. The flag is
// set before the load begins, so a second call during the load returns at once.
void DesktopTrackTable::ensureFavoritesLoaded() {
    if (m_favoritesLoaded) {
        return;
    }
    m_favoritesLoaded = true;
    QPointer<DesktopTrackTable> self(this);
    AppRoot* root = &m_root;
    // The lambda captures nothing and takes its values as parameters: a coroutine copies
    // parameters into its own frame, whereas captures live in the lambda object, which is gone
    // when this method returns while the load may still be waiting.
    auto load = [](QPointer<DesktopTrackTable> page, AppRoot* r) -> QCoro::Task<> {
        auto& favorites = r->get<FavoritesService>();
        co_await favorites.load();
        // The page may have been destroyed during the load; without this test the listener would
        // be registered for a page that no longer exists.
        if (!page) {
            co_return;
        }
        r->get<FavoritesSetHolder>().set(toSet(favorites.ids()));
        favorites.addListener(page, [page, r] {
            if (page) {
                r->get<FavoritesSetHolder>().set(toSet(r->get<FavoritesService>().ids()));
            }
        });
    };
    fireAndForget(load(self, root), "favourites load");
}

QList<TrackMeta> DesktopTrackTable::visibleTracks() const {
    return m_visible.tracks();
}

// Brings the view, the empty page, the totals and the toolbar in line with the current index. It
// ends in one of three states: start rows standing in, the library's own rows, or the empty page
// with a text for either an empty library or a search without results.
void DesktopTrackTable::refresh() {
    // The rows shown until now may hold the last references to the records of an earlier library
    // version (all of them after a batch edit or a deletion): freed off the UI thread.
    TrackIndex shown = std::exchange(m_visible, m_root.get<FilteredSortedIndexProvider>().get());
    // The remembered lookups hold row numbers of the previous list, so they have to go in the same
    // step as the list.
    m_rowLookups.clear();
    // Until the library has been read, the rows the last run left for this start stand in for
    // its first rows (the same rows, so the library's own replace them without a jump).
    const std::shared_ptr<const LibraryStartRows>& start = m_root.get<LibraryStartRowsHolder>().get();
    m_showingStartRows = m_visible.isEmpty() && start && !start->rows.isEmpty();
    if (m_showingStartRows) {
        // The view gets rows here while m_visible stays empty. Clicks, double clicks and menus on
        // these rows are turned away by the handlers' index checks until the library's own rows
        // arrive.
        m_view->setTracks(start->rows);
        releaseInWorker(std::move(shown));
        m_body->setCurrentWidget(m_view);
        // Totals come ready-made with the start rows; computing them from m_visible would describe
        // an empty list.
        m_totals = start->totals;
        refreshToolbar();
        return;
    }
    m_view->setTracks(m_visible);
    // Released only after the view has its new rows: holding the old index through setTracks()
    // means that the view letting go of it does not free the records on this thread.
    releaseInWorker(std::move(shown));
    // Tells an empty library from a filter that matches nothing. The two differ in icon, colour
    // and text, and the import button is offered only in the first case.
    const bool libraryEmpty = m_root.get<AnalysisCacheNotifier>().state().isEmpty();
    if (m_visible.isEmpty()) {
        const AppLocalizations& l = AppLocalizations::of(m_root);
        QPixmap icon(96, 96);
        icon.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the pixmap before
            // the label takes it.
            QPainter p(&icon);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(124, 58, 237, 20));
            p.drawEllipse(QRectF(0, 0, 96, 96));
            MaterialIcons::paint(p, QRectF(20, 20, 56, 56),
                                 libraryEmpty ? QStringLiteral("library_music")
                                              : QStringLiteral("search_off"),
                                 libraryEmpty ? QColor(196, 181, 253) : QColor(255, 255, 255, 150), 56);
        }
        m_emptyIcon->setPixmap(icon);
        m_emptyTitle->setText(libraryEmpty ? l.libraryEmptyTitle() : l.libraryNoResultsTitle());
        m_emptyText->setText(libraryEmpty ? l.libraryEmptyText() : l.libraryNoResultsText());
        m_emptyImport->setVisible(libraryEmpty);
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_view);
    }
    // The totals follow the shown list, computed once per list, not per paint.
    m_totals = TrackListTotals::of(m_visible);
    refreshToolbar();
}

// While start rows are shown the library has not been read, so the count stored with them is used
// in place of the number of entries in the cache.
int DesktopTrackTable::libraryCount() const {
    if (const std::shared_ptr<const LibraryStartRows>& start = m_root.get<LibraryStartRowsHolder>().get();
        m_showingStartRows && start) {
        return int(start->libraryCount);
    }
    return int(m_root.get<AnalysisCacheNotifier>().state().size());
}

// Pushes library size, selection size and search text to the toolbar, and then updates the status
// bar, which shares the first two. Callers of this method need not refresh the status bar
// themselves.
void DesktopTrackTable::refreshToolbar() {
    m_toolbar->setValues(libraryCount(),
                         int(m_root.get<TrackTableSelectionHolder>().get().size()),
                         m_root.get<TrackTableSearchHolder>().get());
    refreshStatusBar();
}

void DesktopTrackTable::refreshStatusBar() {
    // The second number is the count of shown tracks. With start rows m_visible.size() would be 0,
    // so the library count takes its place: a stored count of 5000 gives 5000 for both numbers,
    // however few start rows there are.
    m_statusBar->setValues(libraryCount(), m_showingStartRows ? libraryCount() : int(m_visible.size()),
                           int(m_root.get<TrackTableSelectionHolder>().get().size()), m_totals);
}

// Replaces the whole selection. The stored keyboard range need not be reset here, because
// keyboardRow() compares it with the selection and ignores it once they differ.
void DesktopTrackTable::setSelection(QSet<QString> ids) {
    m_root.get<TrackTableSelectionHolder>().set(std::move(ids));
}

// A plain click selects one row, Ctrl toggles the clicked row, and Shift adds the rows between the
// anchor and the click. In each case the clicked row becomes the new anchor: with the anchor on
// row 2, Shift and a click on row 5 add rows 2 to 5 and move the anchor to 5.
void DesktopTrackTable::handleRowClick(int index, Qt::KeyboardModifiers modifiers) {
    if (index < 0 || index >= m_visible.size()) {
        return;
    }
    const QSet<QString>& current = m_root.get<TrackTableSelectionHolder>().get();
    const QString& id = m_visible.at(index).id;
    QSet<QString> next;
    const std::optional<int> anchor = anchorIndex();
    // Shift without an anchor to start from falls through: to the toggle if Ctrl is held too, else
    // to a plain selection.
    if ((modifiers & Qt::ShiftModifier) && anchor) {
        const int a = std::clamp(*anchor, 0, int(m_visible.size()) - 1);
        next = current;
        for (int i = std::min(a, index); i <= std::max(a, index); ++i) {
            next.insert(m_visible.at(i).id);
        }
    } else if (modifiers & Qt::ControlModifier) {
        next = current;
        // QSet::remove() returns false when the id was not in the set, so one call both takes a
        // selected row out and tells when an unselected one has to be added.
        if (!next.remove(id)) {
            next.insert(id);
        }
    } else {
        next = {id};
    }
    setSelection(std::move(next));
    // Set after the selection is computed, because the range above starts from the previous
    // anchor.
    setAnchor(index);
    m_view->setFocus(Qt::MouseFocusReason);
}

// On the track that is already loaded this toggles between play and pause, so a repeated double
// click does not start it over. Another track is started with the current index as its queue.
// Return and the menu's play entry come through here too.
void DesktopTrackTable::handleDoubleClick(const TrackMeta& track) {
    auto& player = m_root.get<DesktopPlayerNotifier>();
    if (player.state().currentTrack && player.state().currentTrack->id == track.id) {
        fireAndForget(player.togglePlayPause(), "play/pause");
        return;
    }
    fireAndForget(player.playTrack(track, m_root.get<FilteredSortedIndexProvider>().get()), "play track");
}

// Position of the topmost selected row, or -1 when nothing is selected or the selected tracks are
// hidden by a filter. The selection is an unordered set, so the shown order decides which row
// counts as first.
int DesktopTrackTable::firstVisibleSelected() const {
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    for (int i = 0; i < m_visible.size(); ++i) {
        if (selection.contains(m_visible.at(i).id)) {
            return i;
        }
    }
    return -1;
}

// Acts on a key press and returns true when the key was taken. handlesKey() lists the same keys
// without acting, so a key added here has to be added there as well.
bool DesktopTrackTable::handleKeyboard(QKeyEvent* event) {
    // Repeats sent by a held key are reported as not taken, so holding Delete or Right acts once
    // here.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) {
        return false;
    }
    auto& player = m_root.get<DesktopPlayerNotifier>();
    const bool loaded = player.state().currentTrack.has_value();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    // Row of the single selected track, or -1 if the selection is not exactly one track or that
    // track is not shown. Callers have to check for -1 before using it as an index.
    const auto onlySelectedRow = [&]() -> int {
        if (selection.size() != 1) {
            return -1;
        }
        const QString& id = *selection.cbegin();
        for (int i = 0; i < m_visible.size(); ++i) {
            if (m_visible.at(i).id == id) {
                return i;
            }
        }
        return -1;
    };
    switch (event->key()) {
    case Qt::Key_A:
        if (!ctrl) {
            return false;
        }
        {
            // Takes the shown rows only. The set replaces the selection, so ids selected earlier
            // but now hidden by a filter are dropped.
            QSet<QString> all;
            all.reserve(m_visible.size());
            for (qsizetype i = 0; i < m_visible.size(); ++i) {
                all.insert(m_visible.at(i).id);
            }
            setSelection(std::move(all));
        }
        return true;
    case Qt::Key_Delete: {
        if (selection.isEmpty() || !deleteTracks) {
            return false;
        }
        const int first = firstVisibleSelected();
        if (first >= 0) {
            // The first selected row stands for the clicked track, while the whole selection is
            // passed on, including ids that the filter hides.
            deleteTracks(m_visible.at(first), selection);
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return favours the selection: one selected track is played or paused, and the loaded
        // track is toggled only when the selection is empty or holds several.
        if (selection.size() == 1) {
            const int row = onlySelectedRow();
            if (row >= 0) {
                handleDoubleClick(m_visible.at(row));
            }
        } else if (loaded) {
            fireAndForget(player.togglePlayPause(), "play/pause");
        }
        return true;
    case Qt::Key_Space:
        // Space has the opposite order to Return: a loaded track is toggled whatever is selected,
        // and the selected row is started only when nothing is loaded.
        if (loaded) {
            fireAndForget(player.togglePlayPause(), "play/pause");
        } else if (selection.size() == 1) {
            const int row = onlySelectedRow();
            if (row >= 0) {
                fireAndForget(player.playTrack(m_visible.at(row), m_visible), "play track");
            }
        }
        return true;
    case Qt::Key_Escape:
        // The keys go on from the row they were on, which the table rings once nothing is selected.
        setAnchor(keyboardRow());
        // Cleared after the anchor is set: keyboardRow() reads the selection to find its row, and
        // with the selection gone first the end of a Shift range would be lost.
        setSelection({});
        return true;
    case Qt::Key_Left:
        if (loaded) {
            fireAndForget(player.previous(), "previous track");
        }
        return true;
    case Qt::Key_Right:
        if (loaded) {
            fireAndForget(player.next(), "next track");
        }
        return true;
    case Qt::Key_S:
        // With Ctrl held the key is left alone, so Ctrl+S does not change shuffle; R below follows
        // the same rule.
        if (ctrl) {
            return false;
        }
        if (loaded) {
            player.toggleShuffle();
        }
        return true;
    case Qt::Key_R:
        if (ctrl) {
            return false;
        }
        if (loaded) {
            player.toggleRepeat();
        }
        return true;
    case Qt::Key_F:
    case Qt::Key_E:
    case Qt::Key_I:
    case Qt::Key_C:
    case Qt::Key_Menu:
    case Qt::Key_F10: {
        // The keys the track menu shows beside its entries, and the keys that open it. With nothing
        // selected they act on the row the ring is on, which they select first.
        if (selection.isEmpty() && !m_visible.isEmpty() && TrackMenuKeys::of(event, 1)) {
            // The ring may have no row yet, in which case the first one is taken. The clamp is
            // valid because m_visible was found not to be empty.
            const int ring = std::clamp(keyboardRow().value_or(0), 0, int(m_visible.size()) - 1);
            setSelection({m_visible.at(ring).id});
            setAnchor(ring);
        }
        // Looked up after the step above, because the result depends on the size of the selection,
        // which may just have gone from 0 to 1.
        const std::optional<TrackMenuKey> menuKey = menuKeyOf(event);
        const int first = firstVisibleSelected();
        if (!menuKey || first < 0) {
            return false;
        }
        if (*menuKey == TrackMenuKey::open) {
            // There is no mouse position for a menu opened by key, so it appears at the centre of
            // the title cell of the first selected row, converted from viewport to screen
            // coordinates.
            const QRect row = m_view->visualRect(m_view->trackModel().index(first, int(TrackColumn::title)));
            fireAndForget(showContextMenu(first, m_view->viewport()->mapToGlobal(row.center())), "track menu");
        } else {
            handleContextAction(TrackMenuKeys::entryId(*menuKey), m_visible.at(first));
        }
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        moveByKey(event->key(), event->modifiers() & Qt::ShiftModifier);
        return true;
    default:
        return false;
    }
}

// Row of a track in m_visible, or nullopt when it is not shown. Misses are remembered as well as
// hits, so an id hidden by a filter does not cost a full search each time; refresh() empties the
// memory when the list changes.
std::optional<int> DesktopTrackTable::rowOf(const QString& id) const {
    // Asked on every paint of the focused table (where its ring goes): remembered per list.
    if (const auto known = m_rowLookups.constFind(id); known != m_rowLookups.cend()) {
        return *known;
    }
    std::optional<int> found;
    for (int i = 0; i < m_visible.size() && !found; ++i) {
        if (m_visible.at(i).id == id) {
            found = i;
        }
    }
    // Keeps the memory small by starting over: it holds at most 65 entries, since the check comes
    // before the insertion and lets 64 pass.
    if (m_rowLookups.size() > 64) {
        m_rowLookups.clear();
    }
    m_rowLookups.insert(id, found);
    return found;
}

// The anchor is stored as an id, so it follows its track through a new sort order. If that track
// is not shown, the first selected row stands in, and without one there is no anchor.
std::optional<int> DesktopTrackTable::anchorIndex() const {
    const TrackTableKeyRows& rows = m_root.get<TrackTableKeyRowsHolder>().get();
    if (rows.anchor) {
        if (const std::optional<int> row = rowOf(*rows.anchor)) {
            return row;
        }
    }
    const int first = firstVisibleSelected();
    return first >= 0 ? std::optional<int>(first) : std::nullopt;
}

// Writes a new TrackTableKeyRows, which also drops the stored range end and range selection. A
// missing or out-of-range index therefore leaves neither anchor nor range.
void DesktopTrackTable::setAnchor(std::optional<int> index) {
    TrackTableKeyRows rows;
    if (index && *index >= 0 && *index < m_visible.size()) {
        rows.anchor = m_visible.at(*index).id;
    }
    m_root.get<TrackTableKeyRowsHolder>().set(std::move(rows));
}

// Row that the next arrow key starts from. After Shift+Down twice from row 3 the anchor is still 3
// but the range ends at 5, so this gives 5 while anchorIndex() gives 3.
std::optional<int> DesktopTrackTable::keyboardRow() const {
    // The end of the range Shift and the keys made, while that range is still the selection;
    // else the anchor.
    const TrackTableKeyRows& rows = m_root.get<TrackTableKeyRowsHolder>().get();
    if (rows.rangeEnd && m_root.get<TrackTableSelectionHolder>().get() == rows.rangeSelection) {
        if (const std::optional<int> row = rowOf(*rows.rangeEnd)) {
            return row;
        }
    }
    return anchorIndex();
}

void DesktopTrackTable::moveByKey(int key, bool extend) {
    const int count = int(m_visible.size());
    if (count == 0) {
        return;
    }
    // Without a row the start is -1, just before the first: Down leads to row 0, and Up leads to
    // -2, which the clamp below also turns into row 0.
    const int from = keyboardRow().value_or(-1);
    // At least one row, so that the page keys still move when the viewport is lower than a row.
    const int page = std::max(1, m_view->viewport()->height() / kRowHeight);
    int to = from;
    switch (key) {
    case Qt::Key_Up:
        to = from - 1;
        break;
    case Qt::Key_Down:
        to = from + 1;
        break;
    case Qt::Key_PageUp:
        to = from - page;
        break;
    case Qt::Key_PageDown:
        to = from + page;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    // Stands for End, the one key passed to this method that has no case of its own.
    default:
        to = count - 1;
        break;
    }
    to = std::clamp(to, 0, count - 1);
    if (!extend) {
        setSelection({m_visible.at(to).id});
        setAnchor(to);
    } else {
        // As in the platform's own lists: the rows from the anchor to the new row, the anchor
        // staying where it was.
        const int anchor = std::clamp(anchorIndex().value_or(to), 0, count - 1);
        // Built anew from the anchor rather than added to the selection, so a range can shrink:
        // with the anchor on 5 and the range end on 7, Shift+Up gives rows 5 and 6, and row 7 is
        // no longer selected.
        QSet<QString> range;
        range.reserve(std::abs(to - anchor) + 1);
        for (int i = std::min(anchor, to); i <= std::max(anchor, to); ++i) {
            range.insert(m_visible.at(i).id);
        }
        // The selection gets a copy, and the same set is then moved into the stored range.
        // keyboardRow() trusts the range end only while the two are equal, so both have to be
        // written together.
        setSelection(range);
        m_root.get<TrackTableKeyRowsHolder>().set(
            TrackTableKeyRows{m_visible.at(anchor).id, m_visible.at(to).id, std::move(range)});
    }
    scrollRowIntoView(to);
    // The ring's row is asked for while painting, so the rows are repainted once the new anchor or
    // range end is in place.
    m_view->viewport()->update();
}

std::optional<TrackMenuKey> DesktopTrackTable::menuKeyOf(const QKeyEvent* event) const {
    return TrackMenuKeys::of(event, int(m_root.get<TrackTableSelectionHolder>().get().size()));
}

// Says whether the page has a use for a key, without side effects. Keep it in step with the cases
// of handleKeyboard().
bool DesktopTrackTable::handlesKey(const QKeyEvent* event) const {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // With nothing selected the menu keys act on the ring's row, which they would select first;
    // they are therefore tested below as if one track were selected.
    const bool ringRow = m_root.get<TrackTableSelectionHolder>().get().isEmpty() && !m_visible.isEmpty();
    if (menuKeyOf(event) || (ringRow && TrackMenuKeys::of(event, 1))) {
        return true;
    }
    switch (event->key()) {
    case Qt::Key_A:
        return ctrl;
    case Qt::Key_S:
    case Qt::Key_R:
        return !ctrl;
    case Qt::Key_Delete:
        return deleteTracks && !m_root.get<TrackTableSelectionHolder>().get().isEmpty();
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// Watches the search field for two keys: Escape returns the focus to the rows, and Down moves from
// the field into the results. Other events go on to the field unchanged.
bool DesktopTrackTable::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_toolbar->searchField() && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape in the search field is the page's own key: claimed before the window's Escape
        // shortcut can take it, then handled when it arrives as a key press.
        event->accept();
        if (type == QEvent::KeyPress) {
            m_view->setFocus(Qt::ShortcutFocusReason);
        }
        return true;
    }
    if (watched == m_toolbar->searchField() && type == QEvent::KeyPress && !m_visible.isEmpty() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        (static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Down goes on from what was typed into its results: the rows, the first one taken when
        // none of them is selected yet (the selection may lie among rows the search hides).
        m_view->setFocus(Qt::ShortcutFocusReason);
        if (firstVisibleSelected() < 0) {
            // sendEvent() delivers at once and does not take ownership, so the event can live on
            // the stack. Sending it to the view uses the ordinary key path instead of repeating
            // the selection logic here.
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(m_view, &down);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Scrolls by the least amount that shows the whole row, and not at all if it is already in view.
// If rows were 40 pixels high in a viewport of 400 at offset 0, row 10 would have its top at 400
// and the bar would move to 400 + 40 - 400 = 40.
void DesktopTrackTable::scrollRowIntoView(int index) {
    QScrollBar* bar = m_view->verticalScrollBar();
    const int top = index * kRowHeight;
    const int offset = bar->value();
    const int viewport = m_view->viewport()->height();
    if (top < offset) {
        bar->setValue(top);
    } else if (top + kRowHeight > offset + viewport) {
        bar->setValue(top + kRowHeight - viewport);
    }
}

void DesktopTrackTable::animateScrollTo(int value, int durationMs, bool cubic) {
    QScrollBar* bar = m_view->verticalScrollBar();
    // Callers centre a row without regard to the ends of the list, so the target may be negative
    // or past the end; it is brought into the bar's range here.
    value = std::clamp(value, 0, bar->maximum());
    // A duration of zero or less jumps straight to the target, with no animation object and no
    // wait for the event loop.
    if (durationMs <= 0) {
        bar->setValue(value);
        return;
    }
    // The scroll bar is the parent, so an animation still running goes away with the view;
    // otherwise it deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(durationMs);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->setEasingCurve(cubic ? QEasingCurve::OutCubic : QEasingCurve::OutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QCoro::Task<> DesktopTrackTable::showContextMenu(int index, QPoint globalPos) {
    if (index < 0 || index >= m_visible.size()) {
        co_return;
    }
    // A copy, not a reference: the list may be replaced by refresh() while the menu is open, and
    // the record is needed again after the wait.
    const TrackMeta track = m_visible.at(index);
    // Opening the menu on an unselected row makes that row the selection; on a row that is already
    // selected the whole selection is kept, so the entries can act on several tracks.
    if (!m_root.get<TrackTableSelectionHolder>().get().contains(track.id)) {
        setSelection({track.id});
    }
    TrackMenuOptions options;
    options.isMissing = m_root.get<MissingFilesHolder>().get().contains(track.id);
    options.selectedCount = std::max(1, int(m_root.get<TrackTableSelectionHolder>().get().size()));
    // The entries whose actions this table performs; the others join with their actions.
    QSet<QString> handled{QStringLiteral("play"), QStringLiteral("favorite"), QStringLiteral("edit"),
                          QStringLiteral("info"), QStringLiteral("reveal"), QStringLiteral("copy")};
    if (m_root.get<ShellHooks>().showExportDialog) {
        handled.insert(QStringLiteral("export"));
    }
    if (deleteTracks) {
        handled.insert(QStringLiteral("delete"));
    }
    // Both callbacks are needed: one names the extra entries and the other performs them.
    // handleContextAction() makes the same test before it calls them.
    if (trackAction && trackActionIds) {
        handled.unite(trackActionIds());
    }
    options.handledIds = handled;
    QPointer<DesktopTrackTable> self(this);
    const std::optional<QString> chosen = co_await UnifiedTrackContextMenu::show(
        m_root, this, globalPos, TrackMenuSource::library, track, options);
    // The page may have been closed while the menu was open, and the menu may be dismissed without
    // a choice; in both cases nothing more is done.
    if (self && chosen) {
        handleContextAction(*chosen, track);
    }
}

// Performs a menu entry by its id, whether chosen in the menu or reached by its key in
// handleKeyboard(). Most entries act on the given track, while delete and export work from the
// selection. Ids offered as handled in showContextMenu() need a branch here, or must be among
// trackActionIds().
void DesktopTrackTable::handleContextAction(const QString& id, const TrackMeta& track) {
    if (id == u"play") {
        handleDoubleClick(track);
    } else if (id == u"favorite") {
        fireAndForget(m_root.get<FavoritesService>().toggle(track.id), "favourite toggle");
    } else if (id == u"edit") {
        DesktopEditDialog::show(m_root, this, track);
    } else if (id == u"info") {
        showTrackInfo(track);
    } else if (id == u"reveal") {
        UnifiedTrackContextMenu::revealInExplorer(track);
    } else if (id == u"copy") {
        copyTrackInfo(track);
    } else if (id == u"delete" && deleteTracks) {
        deleteTracks(track, m_root.get<TrackTableSelectionHolder>().get());
    } else if (id == u"export" && m_root.get<ShellHooks>().showExportDialog) {
        fireAndForget(exportWithNotice(m_root, this, QStringLiteral("Mirevo Export"), tracksForExport(track)),
                      "export selection");
    } else if (trackAction && trackActionIds && trackActionIds().contains(id)) {
        trackAction(id, track);
    } else {
        debugLog(QStringLiteral("Context menu: ") + id + QStringLiteral(" (no implementado)"));
    }
}

QList<TrackMeta> DesktopTrackTable::tracksForExport(const TrackMeta& clicked) const {
    // The selection is a set: the table's own order gives the file its order.
    const QSet<QString>& selected = m_root.get<TrackTableSelectionHolder>().get();
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    const OverridesMap& overrides = m_root.get<TrackOverridesNotifier>().state();
    QList<TrackMeta> tracks;
    for (qsizetype i = 0; i < m_visible.size(); ++i) {
        const TrackMeta& shown = m_visible.at(i);
        if (!selected.contains(shown.id)) {
            continue;
        }
        // The records are built again from the analysis and the user's overrides instead of being
        // taken from the shown rows. A selected track that has left the library since the list was
        // made is skipped.
        const AnalysisPtr* analysis = library.find(shown.id);
        if (!analysis || !*analysis) {
            continue;
        }
        TrackMeta built = TrackMeta::fromAnalysis(shown.id, **analysis, overrides.find(shown.id));
        built.year.reset();
        tracks.append(std::move(built));
    }
    // Reached when none of the selected tracks is both shown and still in the library; the export
    // then holds the clicked track alone instead of being empty.
    if (tracks.isEmpty()) {
        tracks.append(clicked);
    }
    return tracks;
}

void DesktopTrackTable::showTrackInfo(const TrackMeta& track) {
    TrackInfoDialog::showWithLibraryEntries(m_root, this, track);
}

// Builds one line per fact for the clipboard. BPM, key and genre lines are left out when unknown,
// a missing artist becomes "Unknown", and the energy and duration lines are always there.
QString DesktopTrackTable::trackInfoText(const TrackMeta& track) {
    QString text = track.artist.value_or(QStringLiteral("Unknown")) + QStringLiteral(" - ") + track.title +
                   QLatin1Char('\n');
    if (track.bpm) {
        text += QStringLiteral("BPM: ") + formatFixed(*track.bpm, 1) + QLatin1Char('\n');
    }
    if (track.camelot) {
        text += QStringLiteral("Key: ") + *track.camelot + QLatin1Char('\n');
    }
    text += QStringLiteral("Energy: ") + track.displayEnergy + QLatin1Char('\n');
    if (!track.displayStyle.isEmpty()) {
        text += QStringLiteral("Genre: ") + track.displayStyle + QLatin1Char('\n');
    }
    // Fractions of a second are cut off, not rounded. Seconds are padded to two digits and minutes
    // are not split into hours: 245 s gives 4:05 and 3725 s gives 62:05.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(track.duration).count();
    text += QStringLiteral("Duration: ") + QString::number(seconds / 60) + QLatin1Char(':') +
            QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')) + QLatin1Char('\n');
    return text;
}

void DesktopTrackTable::copyTrackInfo(const TrackMeta& track) {
    QApplication::clipboard()->setText(trackInfoText(track));
    NoticeHost::notify(this, Notice(AppLocalizations::of(m_root).actionInfoCopied() + track.title,
                                    kViolet, 2000));
}

// The toolbar's delete action. It passes the whole selection on, with the first shown selected
// track as its representative, and also works when the filter hides the entire selection.
void DesktopTrackTable::deleteSelection() {
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    if (selection.isEmpty() || !deleteTracks) {
        return;
    }
    const int first = firstVisibleSelected();
    if (first >= 0) {
        deleteTracks(m_visible.at(first), selection);
        return;
    }
    // None of the selection is shown: any of its ids stands for it.
    TrackMeta stand;
    // Only the id is filled in and the other fields keep their defaults, so deleteTracks cannot
    // count on a title or artist in the record it is given.
    stand.id = selectedIdsInOrder(m_root).first();
    deleteTracks(stand, selection);
}

// Brings the requested track into view: clears what could hide it, selects it, and after a short
// delay scrolls to it. If the track is still not in the list, it stays selected and nothing
// scrolls.
void DesktopTrackTable::revealRequested() {
    auto& request = m_root.get<GoToLibraryTrackHolder>();
    if (!request.get()) {
        return;
    }
    // Copied before the request is cleared below; a reference would lose its value at that point,
    // and the delayed step needs the id too.
    const QString id = *request.get();
    // Folder, search text, favourites filter and origin filter can each keep the track out of the
    // list, so the four are reset together.
    m_root.get<SelectedFolderHolder>().set(std::nullopt);
    m_root.get<TrackTableSearchHolder>().set(QString());
    m_root.get<ShowOnlyFavoritesHolder>().set(false);
    m_root.get<OriginFilterHolder>().set(std::nullopt);
    setSelection({id});
    request.set(std::nullopt);
    QTimer::singleShot(m_timing.revealDelayMs, this, [this, id] {
        // The list may not have followed the cleared filters yet. Taking the current index here
        // makes the row number found below match the rows on screen.
        if (!m_root.get<FilteredSortedIndexProvider>().get().isSameAs(m_visible)) {
            refresh();
        }
        for (int i = 0; i < m_visible.size(); ++i) {
            if (m_visible.at(i).id == id) {
                setAnchor(i);
                // Puts the middle of the row at the middle of the viewport. If rows were 40 high
                // and the viewport 600, row 100 would give 4000 - 300 + 20 = 3720, and its middle
                // at 4020 lies 300 below that offset.
                animateScrollTo(i * kRowHeight - m_view->viewport()->height() / 2 + kRowHeight / 2,
                                m_timing.revealAnimationMs, true);
                return;
            }
        }
    });
}

// Moves selection and anchor to the track the player has loaded. When playback ends with no track
// loaded, the selection stays as it is.
void DesktopTrackTable::followPlayer(const std::optional<QString>& currentId) {
    if (!currentId) {
        return;
    }
    // Selected even when a filter hides the track; the anchor and the scroll position change only
    // if it has a row.
    setSelection({*currentId});
    int index = -1;
    for (int i = 0; i < m_visible.size(); ++i) {
        if (m_visible.at(i).id == *currentId) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return;
    }
    setAnchor(index);
    const int top = index * kRowHeight;
    const int offset = m_view->verticalScrollBar()->value();
    const int viewport = m_view->viewport()->height();
    // A row that is fully in view is left where it is, so the list does not jump on each track
    // change. A hidden or partly cut row is scrolled to the centre.
    if (top < offset || top + kRowHeight > offset + viewport) {
        animateScrollTo(top - viewport / 2 + kRowHeight / 2, m_timing.followAnimationMs, false);
    }
}

// Passes on the paths that isAudioFile() accepts and returns them, so the caller can see which of
// the dropped files were taken.
QStringList DesktopTrackTable::dropFiles(const QStringList& paths) {
    QStringList accepted;
    for (const QString& path : paths) {
        if (isAudioFile(path)) {
            accepted.append(path);
        }
    }
    importAndAnalyzeLibraryFiles(m_root, accepted);
    return accepted;
}

void DesktopTrackTable::setDraggingFiles(bool dragging) {
    m_draggingFiles = dragging;
    // The layer is in no layout, so it is fitted to the column each time, before it is shown. It
    // covers the column but not the folder tree.
    m_dropLayer->setGeometry(m_column->geometry());
    m_dropLayer->setVisible(dragging);
    if (dragging) {
        m_dropLayer->raise();
    }
}

void DesktopTrackTable::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        // Qt sends the later leave and drop events only to a widget that accepted the enter event.
        // Whether the URLs are local files is checked at the drop.
        event->acceptProposedAction();
        setDraggingFiles(true);
    }
}

void DesktopTrackTable::dragLeaveEvent(QDragLeaveEvent*) {
    setDraggingFiles(false);
}

void DesktopTrackTable::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the layer has to be hidden here as well as in
    // dragLeaveEvent().
    setDraggingFiles(false);
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    // Taken here, so the shell's window-wide drop handling does not import the same files again.
    event->acceptProposedAction();
    dropFiles(paths);
}

void DesktopTrackTable::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scan for missing files runs on the first showing only, and from the event loop, so that
    // it does not hold up the show event. Later scans come from changes in the library's size.
    if (!m_firstShown) {
        m_firstShown = true;
        QTimer::singleShot(0, this, [this] {
            fireAndForget(m_root.get<LibraryHealthService>().rescan(), "missing-file scan");
        });
    }
}

void DesktopTrackTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // While hidden the layer may keep an old size, since setDraggingFiles() fits it again before
    // showing it.
    if (m_draggingFiles) {
        m_dropLayer->setGeometry(m_column->geometry());
    }
}
