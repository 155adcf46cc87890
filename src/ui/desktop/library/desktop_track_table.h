#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "domain/track_index.h"
#include "domain/track_list_totals.h"
#include "models/track_meta.h"
#include "ui/desktop/library/unified_track_context_menu.h"

class AppRoot;
class LibraryFolderTree;
class TrackTableStatusBar;
class QKeyEvent;
class QLabel;
class QStackedWidget;
class TrackTableHeader;
class TrackTableToolbar;
class TrackTableView;
class ToolbarButton;

// The library page: the folder tree, then the toolbar, column header, the track rows of the
// filtered, sorted library and the status bar. It owns the selection behaviour (click, Shift,
// Ctrl, keyboard), starts playback, opens the track menu, keeps the player's queue equal to the
// visible list, follows the playing track, reveals a track on request, runs the missing-file
// scan and imports audio files dropped on it. What the menu's other entries and the Delete key
// do is installed where the program builds the page (buildLibraryPage).
class DesktopTrackTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 34;

    explicit DesktopTrackTable(AppRoot& root, QWidget* parent = nullptr);
    ~DesktopTrackTable() override;

    // The visible rows as of the last refresh; row indexes refer to them.
    const TrackIndex& visibleRows() const { return m_visible; }
    // The same rows as records (a copy unless they are the whole list: not for a lookup).
    QList<TrackMeta> visibleTracks() const;
    // The anchor's row; where it is not shown (a search hides it), the first selected row shown.
    std::optional<int> anchorIndex() const;
    // The row the keys move from: the far end of a range Shift made, else the anchor.
    std::optional<int> keyboardRow() const;

    void handleRowClick(int index, Qt::KeyboardModifiers modifiers);
    void handleDoubleClick(const TrackMeta& track);
    bool handleKeyboard(QKeyEvent* event);
    // The keys handleKeyboard takes (it may still do nothing with them, as Space without a track).
    bool handlesKey(const QKeyEvent* event) const;
    // The track menu's keys: its entries' (on the first selected row) and the keys that open it.
    std::optional<TrackMenuKey> menuKeyOf(const QKeyEvent* event) const;
    QCoro::Task<> showContextMenu(int index, QPoint globalPos);
    void handleContextAction(const QString& id, const TrackMeta& track);
    // The selected tracks built from the library in the table's order; the clicked one alone when
    // none of them has an analysis.
    QList<TrackMeta> tracksForExport(const TrackMeta& clicked) const;
    // The information sheet of the track with its library entries, over this page's window.
    void showTrackInfo(const TrackMeta& track);
    // Accepted audio files of a drop (by extension), imported when there is any; returns them.
    QStringList dropFiles(const QStringList& paths);

    // The table's own text of a track for the clipboard: six lines at most, each ended by a line
    // break (the shared track menu's text is a shorter one).
    static QString trackInfoText(const TrackMeta& track);
    void copyTrackInfo(const TrackMeta& track);
    // The Delete key's path for the whole selection, also when none of it is shown.
    void deleteSelection();

    TrackTableView* view() const { return m_view; }
    LibraryFolderTree* folderTree() const { return m_tree; }
    TrackTableStatusBar* statusBar() const { return m_statusBar; }
    TrackTableHeader* header() const { return m_header; }
    TrackTableToolbar* toolbar() const { return m_toolbar; }
    QWidget* emptyState() const { return m_empty; }
    ToolbarButton* emptyImportButton() const { return m_emptyImport; }
    bool isDraggingFiles() const { return m_draggingFiles; }

    // Delays of the reveal and of scrolling (tests shorten them).
    struct Timing {
        int revealDelayMs = 350;
        int revealAnimationMs = 300;
        int followAnimationMs = 200;
    };
    void setTiming(Timing timing) { m_timing = timing; }

    // The table's delete action; until it is installed Delete is not handled and the menu has
    // no delete entry. Gets the first visible selected track and the selection.
    std::function<void(const TrackMeta& track, const QSet<QString>& selection)> deleteTracks;
    // The other menu entries the program performs for the page, and which ones they are (asked
    // each time the menu opens); entries nobody performs are not offered.
    std::function<void(const QString& entryId, const TrackMeta& track)> trackAction;
    std::function<QSet<QString>()> trackActionIds;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshToolbar();
    void refreshStatusBar();
    // The library's size as the toolbar and status bar say it.
    int libraryCount() const;
    void ensureFavoritesLoaded();
    void setSelection(QSet<QString> ids);
    void scrollRowIntoView(int index);
    // Up, Down, Page Up, Page Down, Home or End: moves the selection to the row reached, or with
    // Shift selects the rows from the anchor to it.
    void moveByKey(int key, bool extend);
    void animateScrollTo(int value, int durationMs, bool cubic);
    void revealRequested();
    void followPlayer(const std::optional<QString>& currentId);
    int firstVisibleSelected() const;
    std::optional<int> rowOf(const QString& id) const;
    // The anchor becomes the row at `index` (none when out of range), without a Shift range.
    void setAnchor(std::optional<int> index);
    void setDraggingFiles(bool dragging);

    AppRoot& m_root;
    TrackIndex m_visible;
    TrackListTotals m_totals;
    // Whether the rows shown are those the last run left for this start (the library not read yet).
    bool m_showingStartRows = false;
    // Rows of track ids in m_visible, as rowOf found them.
    mutable QHash<QString, std::optional<int>> m_rowLookups;
    bool m_favoritesLoaded = false;
    bool m_draggingFiles = false;
    bool m_firstShown = false;
    Timing m_timing;
    LibraryFolderTree* m_tree;
    TrackTableStatusBar* m_statusBar;
    TrackTableToolbar* m_toolbar;
    TrackTableHeader* m_header;
    TrackTableView* m_view;
    QStackedWidget* m_body;
    QWidget* m_empty;
    QLabel* m_emptyIcon;
    QLabel* m_emptyTitle;
    QLabel* m_emptyText;
    ToolbarButton* m_emptyImport;
    QWidget* m_dropLayer;
    QWidget* m_column;
};
