#pragma once

#include "providers/shell_providers.h"
#include "ui/desktop/shell/shell_commands.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>

class AppRoot;
class DesktopSidebar;
class DesktopTitleBar;
class NoticeHost;
class WorkspaceView;
class QLabel;
class QShortcut;

// The one view of the main window once the library is loaded: title bar, sidebar, the
// workspace of pages, the waveform panel and the player bar; the global keys, file drops onto
// the window, player-error notices and the intercepted close. Pages and panels of later
// subsystems come in through ShellHooks.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    explicit DesktopShell(AppRoot& root, QWidget* parent = nullptr);
    ~DesktopShell() override;

    // Page selection (sidebar, Ctrl+1…7): the single layout shows the page, a multi-panel layout
    // puts it into the focused panel (nothing but the highlight moves when none is focused).
    void selectPage(int page);
    void dispatch(const ShellCommand& command);
    // The dropped local paths, in the order delivered.
    void handleDrop(const QStringList& paths);
    // Asks the close questions (an answer of no keeps the window), writes pending saves, pushes
    // pending changes, then destroys the window. A close asked for while this runs is ignored.
    QCoro::Task<> onWindowClose();
    bool isClosing() const { return m_closing; }

    DesktopTitleBar* titleBar() const { return m_titleBar; }
    DesktopSidebar* sidebar() const { return m_sidebar; }
    WorkspaceView* workspace() const { return m_workspace; }
    NoticeHost* notices() const { return m_notices; }
    // Shown while changes could not be written to the disk.
    QLabel* storageNotice() const { return m_storageNotice; }
    // Shown while the analysis engine could not be started, with why.
    QLabel* engineNotice() const { return m_engineNotice; }
    QWidget* dropOverlay() const { return m_dropOverlay; }
    QWidget* layoutIndicator() const { return m_indicator; }
    bool isDropping() const { return m_dropping; }
    // An undo or redo is being applied; what it did is said once it is in place.
    bool isSteppingHistory() const { return m_historySteps > 0; }

    static const QStringList& audioExtensions();

Q_SIGNALS:
    // The window has been asked to go away for good (after the close steps).
    void windowDestroyed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildKeyMap();
    void setDropping(bool dropping);
    void refreshIndicator();
    void placeOverlays();
    void showPlayerError(const std::optional<PlayerError>& error);
    QCoro::Task<> importFiles();
    QCoro::Task<> exportSession();
    void focusSearch();
    // Gives the keyboard to the page shown for this number (its focus proxy, else its first
    // control), unless the keys were in it already (`before`, where they were when it was chosen).
    void focusPage(int page, const QWidget* before);
    // The page widget shown for this number in the panel the keys work in, if any.
    QWidget* shownPage(int page) const;
    // A view went away under the keyboard's focus (closed, hidden, rebuilt): once the turn
    // settles, the focus is given back to the page unless it already found a place of its own.
    void focusLost();
    void restoreLostFocus();
    bool focusMisplaced(const QWidget* focus) const;
    void handleUndo(bool redo);
    QCoro::Task<> stepHistory(bool redo);
    void retranslate();
    void refreshStorageNotice();
    void refreshEngineNotice();
    // A red strip across the window under the title bar, hidden until it has something to say.
    QLabel* makeBanner(const QString& name);

    AppRoot& m_root;
    DesktopTitleBar* m_titleBar;
    DesktopSidebar* m_sidebar;
    WorkspaceView* m_workspace;
    QWidget* m_suggestPanel = nullptr;
    QWidget* m_suggestSlot = nullptr;
    QWidget* m_importOverlay = nullptr;
    QWidget* m_indicator;
    QWidget* m_dropOverlay;
    NoticeHost* m_notices;
    QLabel* m_storageNotice;
    QLabel* m_engineNotice;
    QList<QShortcut*> m_shortcuts;
    bool m_dropping = false;
    bool m_closing = false;
    bool m_focusedOnce = false;
    bool m_focusRestoreArmed = false;
    QMetaObject::Connection m_focusWatch;
    QString m_focusName;     // the object name of the control that last took the focus
    QString m_lostFocusName; // and of the one the focus was lost with
    int m_historySteps = 0; // undos and redos under way
};
