#pragma once

#include <QList>
#include <QWidget>

class AppRoot;
class ListenHistoryTab;
class PlayHistoryTab;
class QStackedWidget;
class SessionsTab;
class TappableWidget;

// Page 4 of the shell: a header with the page title and three tabs (saved sessions, local play
// history, the companion app's detections) over the selected tab's view. It opens on the
// sessions tab each time it is built.
class HistoryScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { sessions = 0, playback = 1, detections = 2 };

    HistoryScreen(AppRoot& root, QWidget* parent = nullptr);

    int currentTab() const;
    void setCurrentTab(int tab);
    QStringList tabLabels() const;

    SessionsTab* sessionsTab() const { return m_sessions; }
    PlayHistoryTab* playHistoryTab() const { return m_playback; }
    ListenHistoryTab* listenHistoryTab() const { return m_detections; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();

    AppRoot& m_root;
    QStackedWidget* m_stack = nullptr;
    QList<TappableWidget*> m_tabs;
    QWidget* m_title = nullptr;
    SessionsTab* m_sessions = nullptr;
    PlayHistoryTab* m_playback = nullptr;
    ListenHistoryTab* m_detections = nullptr;
};
