#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>

class AppRoot;
class NoticeHost;
class OverlayLayer;
class QScrollArea;
struct Notice;

// Page 6 of the shell: one scrollable column of sections (sync, analysis, export, language,
// shortcuts, my data, about, and developer mode while it is on). Each panel showing settings
// has its own page, with its own version-tap counter and engine address text; the settings
// themselves live in the root and are shared.
//
// The page builds again, on the next turn of the event loop, whenever something it shows
// changes. Its dialogs are in-window layers; the work they start (deletions, a restore and the
// reloads after it) goes on when the page closes, and only the page's own messages are dropped.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(AppRoot& root, const QString& key, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    const QString& key() const { return m_key; }
    int versionTapCount() const { return m_versionTaps; }
    const QString& engineAddressText() const { return m_engineAddress; }

    // The hidden developer switch behind the version text.
    void handleVersionTap();
    // Builds at once what a pending rebuild would build.
    void rebuildNow();
    // Opens the sync history; returns when it is open (or when nothing is to be shown).
    QCoro::Task<> showSyncBackups();
    // Where the page's messages appear: the window's notice area, else one of its own.
    NoticeHost* noticeHost();

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* buildHeader();
    // A section's box in the column, with its title; returns the widget its content goes in.
    QWidget* openSection(const QString& title, const QString& icon);
    QWidget* sectionSync();
    QWidget* sectionAnalysis();
    QWidget* sectionExport();
    QWidget* sectionLanguage();
    QWidget* sectionShortcuts();
    QWidget* sectionData();
    QWidget* sectionAbout();
    QWidget* sectionDeveloper();

    QWidget* overlayHost();
    void notify(const Notice& notice);
    // Shows the confirmation; on "Confirm" runs the action and reports its real outcome.
    QCoro::Task<> confirmAction(QString title, QString message, std::function<QCoro::Task<bool>()> action);
    QCoro::Task<> restoreFromHistory(QPointer<OverlayLayer> history, int position, QString date);
    QCoro::Task<> testConnection();
    QCoro::Task<> saveDevUrl();
    QCoro::Task<> clearFftCache();

    AppRoot& m_root;
    QString m_key;
    int m_versionTaps = 0;
    QString m_engineAddress;
    QWidget* m_header = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_column = nullptr; // the column of sections of the page last built
    bool m_rebuildPending = false;
};
