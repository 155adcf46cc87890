#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/history_rules.h"
#include "models/play_history_entry.h"

#include <vector>

class AppRoot;
class QVBoxLayout;
class PlayHistoryList;

// One playback of the play-history tab: start time, title and artist, and the facts the entry
// or the library's analysis of the track knows. A secondary click offers to play it again, find
// it in the library, copy its facts or remove it from the history. The row is painted by the
// tab's list, which owns it; what it shows is worked out once, when the list is made.
class PlayHistoryRow : public QObject {
    Q_OBJECT
public:
    PlayHistoryRow(AppRoot& root, PlayHistoryEntry entry, const AudioAnalysis* analysis, PlayHistoryList* list);

    const PlayHistoryEntry& entry() const { return m_entry; }
    const PlayHistoryRowValues& values() const { return m_values; }
    // The start's local time of day, "HH:mm".
    const QString& timeText() const { return m_time; }
    const QString& bpmText() const { return m_bpm; }
    const QString& typeText() const { return m_type; }

    QCoro::Task<> showContextMenu(QPoint globalPos);
    void play();
    void findInLibrary();
    void copyInfo();
    void remove();

private:
    AppRoot& m_root;
    PlayHistoryEntry m_entry;
    PlayHistoryRowValues m_values;
    QString m_time;
    QString m_bpm;
    QString m_type;
    QPointer<PlayHistoryList> m_list; // where menus and notices appear
};

// The playbacks grouped by day, painted as a list: a history of 200 plays lays out in a pass over
// its fixed heights and paints only the rows in view, instead of building a dozen widgets a row.
class PlayHistoryList : public QWidget {
    Q_OBJECT
public:
    struct Group {
        QString label;
        QString countText; // "3 tracks"
        QList<PlayHistoryRow*> rows;
    };

    PlayHistoryList(AppRoot& root, QWidget* parent = nullptr);

    void setGroups(QList<Group> groups);
    const QList<Group>& groups() const { return m_groups; }
    QList<PlayHistoryRow*> rows() const;
    // The row under a point of the list, if any.
    PlayHistoryRow* rowAt(QPoint pos) const;
    // Where a row is painted, in the list's coordinates (empty for a row it does not show).
    QRect rowRect(const PlayHistoryRow* row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Item {
        int top = 0;
        int height = 0;
        int group = 0;
        PlayHistoryRow* row = nullptr; // none for a group's header
    };
    void layoutItems();
    void paintHeader(QPainter& p, const Group& group, const QRect& box) const;
    void paintRow(QPainter& p, const PlayHistoryRow& row, const QRect& box) const;

    AppRoot& m_root;
    QList<Group> m_groups;
    std::vector<Item> m_items; // in painting order, tops increasing
    int m_contentHeight = 0;
};

// The playbacks grouped by day, newest first.
class PlayHistoryTab : public QWidget {
    Q_OBJECT
public:
    PlayHistoryTab(AppRoot& root, QWidget* parent = nullptr);

    QList<PlayHistoryRow*> rows() const;
    QStringList groupHeaders() const; // "TODAY · 2 tracks"
    bool showsEmptyState() const;
    PlayHistoryList* list() const { return m_list; }

    void rebuild();

private:
    AppRoot& m_root;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr; // the empty state or m_scroll
    QWidget* m_scroll = nullptr;
    PlayHistoryList* m_list = nullptr;
};
