#pragma once

#include "domain/track_index.h"
#include "models/track_meta.h"

#include <QList>
#include <QString>

// The list the player walks with next and previous: a list of records, or rows of the library
// table's prepared index. Both are shared, never copied: the table hands its visible rows over on
// every list change while a track plays, and copying 50,000 records each time stalls typing.
class PlayQueue {
public:
    PlayQueue() = default;
    PlayQueue(QList<TrackMeta> tracks) : m_list(std::move(tracks)) {} // NOLINT(google-explicit-constructor)
    PlayQueue(TrackIndex rows) : m_rows(std::move(rows)), m_isIndex(true) {} // NOLINT(google-explicit-constructor)

    qsizetype size() const { return m_isIndex ? m_rows.size() : m_list.size(); }
    bool isEmpty() const { return size() == 0; }
    const TrackMeta& at(qsizetype i) const { return m_isIndex ? m_rows.at(i) : m_list.at(i); }
    // The first position of the track with this id, -1 when it is not queued.
    qsizetype indexOf(const QString& id) const;
    // The records in order (a copy when the queue is rows of an index).
    QList<TrackMeta> tracks() const { return m_isIndex ? m_rows.tracks() : m_list; }

private:
    QList<TrackMeta> m_list;
    TrackIndex m_rows;
    bool m_isIndex = false;
};
