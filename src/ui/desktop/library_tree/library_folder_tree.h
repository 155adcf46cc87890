#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <optional>

#include "models/library_folder.h"
#include "providers/analysis_cache_provider.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/tappable_widget.h"

class AnimatedValue;
class AppRoot;
class QMimeData;
class QScrollArea;
class LibraryFolderTree;

// The rows of the folder tree, drawn by one widget: the tree keeps no widget per folder, so a
// rebuild after a folder change is a walk over the folders, not hundreds of widgets made anew.
class FolderTreeList : public QWidget {
    Q_OBJECT
public:
    explicit FolderTreeList(LibraryFolderTree& tree, QWidget* parent = nullptr);

    // The row under a point, -1 for none.
    int rowAt(QPoint pos) const;
    std::optional<int> hoveredRow() const { return m_hover->hovered(); }
    // The rows' hover looks, each fading over 150 ms.
    const HoverFades& hoverFades() const { return *m_hover; }
    std::optional<int> dragOverRow() const { return m_dragOver; }
    void clearPointerState();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHovered(std::optional<int> row);
    void setDragOver(std::optional<int> row);
    bool acceptDrag(QDropEvent* event);
    // Whether the tree takes the drag over it, read when it entered.
    bool takesDrag(const QMimeData* data);

    LibraryFolderTree& m_tree;
    HoverFades* m_hover;
    PerDragCache<bool> m_drag;
    std::optional<int> m_dragOver;
    int m_pressRow = -1;
};

// The tree panel's right edge: dragging it sets the panel's width (140 to 400 px).
class TreeResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit TreeResizeHandle(AppRoot& root, QWidget* parent = nullptr);
    bool isResizing() const { return m_resizing; }
    // How far the strip shows its resizing look (0 to 1); it widens and colours over 150 ms.
    AnimatedValue* resizingLook() const { return m_look; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setResizing(bool resizing);

    AppRoot& m_root;
    bool m_resizing = false;
    AnimatedValue* m_look;
    double m_lastX = 0;
};

// The folder tree at the left of the library page (and of the Camelot page): the whole library,
// the favourites and the user's nested folders. A tap writes the scope into
// the SelectedFolderHolder; folders take track rows dropped on them and carry a menu to create
// subfolders, rename, restyle, duplicate, copy, paste and delete.
class LibraryFolderTree : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 34;
    static constexpr int kHeaderHeight = 36;

    // One row: a fixed node (the library, the favourites), the folders' section row, a folder
    // node, or the placeholder shown when there is no folder.
    struct Row {
        enum class Kind { library, favorites, section, folder, placeholder };
        Kind kind = Kind::library;
        QRect rect;
        QString label;
        QString icon;
        int count = 0;
        quint32 color = 0;
        bool selected = false;
        LibraryFolder folder;
        int depth = 0;
        bool hasSubfolders = false;
        bool expanded = true;
        int directCount = 0;
        int deepCount = 0;
    };

    explicit LibraryFolderTree(AppRoot& root, QWidget* parent = nullptr);

    AppRoot& root() const { return m_root; }
    const QList<Row>& rows() const { return m_rows; }
    const Row* folderRow(const QString& folderId) const;
    FolderTreeList* list() const { return m_list; }
    TappableWidget* newFolderButton() const { return m_newFolder; }
    TreeResizeHandle* resizeHandle() const { return m_handle; }
    QWidget* panel() const { return m_panel; }

    // What a folder row shows at its right: the deep count, or while hovered or selected the
    // folder's own count, with "+" and the rest when its subfolders add more (3+5).
    static QString countText(int direct, int deep, bool hoveredOrSelected);
    // The ids of a drag this tree takes: the program's own track drag, ids `library` holds.
    // Reads nothing else, so a worker can run it.
    static QStringList acceptedIds(const TrackDragIds& dragged, const AnalysisMap& library);
    // Whether acceptedIds would hold any: the first id the library holds answers.
    bool acceptsAny(const QMimeData* data) const;

    // A row was tapped (the chevron of a folder with subfolders folds it; anything else selects).
    void tapRow(int index, QPoint pos);
    QRect chevronRect(const Row& row) const;
    void refresh();
    // The rows follow the list's width without being rebuilt.
    void setRowWidth(int width);

    // Lists the dragged tracks the library holds in a worker, then adds them to the folder.
    QCoro::Task<> dropTracks(LibraryFolder folder, TrackDragIds dragged);
    QCoro::Task<> showContextMenu(LibraryFolder folder, QPoint globalPos);
    QCoro::Task<> handleMenuChoice(QString value, LibraryFolder folder);
    QCoro::Task<> duplicate(LibraryFolder folder);
    QCoro::Task<> paste(LibraryFolder target);
    QCoro::Task<> confirmDelete(LibraryFolder folder);
    QCoro::Task<> createFolder(std::optional<QString> parentId = std::nullopt);
    QCoro::Task<> editFolder(LibraryFolder folder);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void addFolderRows(const QList<LibraryFolder>& folders, int depth, int& y);
    QCoro::Task<> copyFolder(LibraryFolder source, QString name, std::optional<QString> parentId);

    AppRoot& m_root;
    QWidget* m_panel;
    TappableWidget* m_newFolder;
    QScrollArea* m_scroll;
    FolderTreeList* m_list;
    TreeResizeHandle* m_handle;
    QList<Row> m_rows;
    QSet<QString> m_collapsed;
    bool m_refreshScheduled = false;
    // A timer, not a posted call: the window's input and paints get their turn before the recount.
    QTimer m_recount;
};
