#pragma once

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>

#include "domain/folder_assignment.h"
#include "models/library_folder.h"
#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class LocaleNotifier;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// One checkbox row of the assign dialog: chevron (when the folder has subfolders), the box
// (ticked, unticked, or a dash when only some of the tracks are in the folder), the folder's
// icon, name and own-track count, and a button for a new subfolder.
class FolderAssignNode : public TappableWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 34;

    FolderAssignNode(const LocaleNotifier& locale, LibraryFolder folder, int depth,
                     FolderAssignment::Tick tick, bool hasSubfolders, bool expanded, int ownCount,
                     QWidget* parent = nullptr);

    const LibraryFolder& folder() const { return m_folder; }
    int depth() const { return m_depth; }
    FolderAssignment::Tick tick() const { return m_tick; }
    QRect chevronRect() const;
    QRect subfolderRect() const;

Q_SIGNALS:
    void toggled(const QString& folderId);
    void expandToggled(const QString& folderId);
    void createSubfolder(const QString& folderId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    const LocaleNotifier& m_locale;
    LibraryFolder m_folder;
    int m_depth;
    FolderAssignment::Tick m_tick;
    bool m_hasSubfolders;
    bool m_expanded;
    int m_ownCount;
};

// Assigns one track, or several at once, to any set of folders by ticking them in a tree of
// checkboxes. Folders created from inside it show up at once, unticked. For several tracks a
// folder that holds only some of them shows a dash and keeps each track's place in it as it was
// unless the user ticks or unticks it.
class DesktopAssignFolderDialog : public QFrame {
    Q_OBJECT
public:
    DesktopAssignFolderDialog(AppRoot& root, QStringList trackIds, QString title, QWidget* parent = nullptr);

    // Show the dialog over the window of `context`; complete when it closes.
    static QCoro::Task<> show(AppRoot& root, QWidget* context, QString trackId, QString title);
    static QCoro::Task<> showMultiple(AppRoot& root, QWidget* context, QStringList trackIds);

    const FolderAssignment& assignment() const { return *m_assignment; }
    QList<FolderAssignNode*> nodes() const;
    FolderAssignNode* node(const QString& folderId) const;
    QLabel* emptyText() const { return m_empty; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* failureLabel() const { return m_failure; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* rootFolderButton() const { return m_rootFolder; }

    void toggle(const QString& folderId);
    // Writes every track's folders at once, counts the change, closes and says so.
    QCoro::Task<> save();
    // Opens the folder dialog for a new root folder (or subfolder) and rebuilds when it closes.
    QCoro::Task<> createNewFolder(std::optional<QString> parentId = std::nullopt);

private:
    void refresh();
    void addRows(const QList<LibraryFolder>& folders, int depth);
    void close();

    AppRoot& m_root;
    std::unique_ptr<FolderAssignment> m_assignment;
    QSet<QString> m_collapsed;
    QList<FolderAssignNode*> m_nodes;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QScrollArea* m_scroll;
    QWidget* m_emptyState;
    QLabel* m_empty;
    QLabel* m_failure;
    QPushButton* m_close;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QPushButton* m_rootFolder;
    bool m_saving = false;
};
