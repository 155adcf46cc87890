#pragma once

#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/history_rules.h"
#include "models/play_history_entry.h"

class AppRoot;
class QVBoxLayout;

// One playback of the play-history tab: start time, title and artist, and the facts the entry
// or the library's analysis of the track knows. A secondary click offers to play it again, find
// it in the library, copy its facts or remove it from the history.
class PlayHistoryRow : public QWidget {
    Q_OBJECT
public:
    PlayHistoryRow(AppRoot& root, PlayHistoryEntry entry, QWidget* parent = nullptr);

    const PlayHistoryEntry& entry() const { return m_entry; }
    const PlayHistoryRowValues& values() const { return m_values; }

    QCoro::Task<> showContextMenu(QPoint globalPos);
    void play();
    void findInLibrary();
    void copyInfo();
    void remove();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppRoot& m_root;
    PlayHistoryEntry m_entry;
    PlayHistoryRowValues m_values;
};

// The playbacks grouped by day, newest first.
class PlayHistoryTab : public QWidget {
    Q_OBJECT
public:
    PlayHistoryTab(AppRoot& root, QWidget* parent = nullptr);

    QList<PlayHistoryRow*> rows() const;
    QStringList groupHeaders() const; // "TODAY · 2 tracks"
    bool showsEmptyState() const;

    void rebuild();

private:
    AppRoot& m_root;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
};
