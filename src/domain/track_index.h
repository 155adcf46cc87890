#pragma once

#include <QList>

#include "models/track_meta.h"

#include <memory>
#include <vector>

// A track list prepared for filtering and sorting. The library table filters on every keystroke
// and sorts on every click over the whole library; lower-casing titles, artists and styles inside
// those loops (or inside every comparison) costs far more than the matching itself. An index is
// built once per list and narrowed by filtering without copying the records or their keys.
class TrackIndex {
public:
    // Per record, computed once.
    struct Keys {
        // The lower-cased title, artist (empty when the track has none) and display style joined
        // by kSeparator: one allocation per record, and a search looks through one text.
        QString lowered;
        qsizetype titleSize = 0;
        qsizetype artistSize = 0;
        int energyRank = 2;
        quint64 camelotValue = 0;

        QStringView title() const { return QStringView(lowered).first(titleSize); }
        QStringView artist() const { return QStringView(lowered).sliced(titleSize + 1, artistSize); }
        QStringView style() const { return QStringView(lowered).sliced(titleSize + artistSize + 2); }
    };
    // A noncharacter: no typed query holds it, so a query without it can only match inside one
    // of the joined texts.
    static constexpr QChar kSeparator{0xFFFF};

    TrackIndex();
    explicit TrackIndex(const QList<TrackMeta>& tracks);
    // An index of a new version of a list, taking the prepared keys of every record whose keyed
    // texts did not change from the previous index (found by id): after one edit only that
    // record is prepared again.
    TrackIndex(const QList<TrackMeta>& tracks, const TrackIndex& previous);

    qsizetype size() const { return m_rows ? qsizetype(m_rows->size()) : m_data->tracks.size(); }
    bool isEmpty() const { return size() == 0; }
    const TrackMeta& at(qsizetype i) const { return m_data->tracks.at(row(i)); }
    const Keys& keysAt(qsizetype i) const { return m_data->keys[std::size_t(row(i))]; }

    // Whether both are the very same index (the same prepared list and the same positions), not
    // merely equal ones: what a view checks to skip a rebuild.
    bool isSameAs(const TrackIndex& other) const { return m_data == other.m_data && m_rows == other.m_rows; }

    // The records in order. An index of a whole list gives back that very list, not a copy.
    QList<TrackMeta> tracks() const;

    // An index of some of these records (positions in this index, in the order given), sharing
    // the prepared keys.
    TrackIndex select(const std::vector<qsizetype>& positions) const;

private:
    struct Data {
        QList<TrackMeta> tracks;
        std::vector<Keys> keys;
    };

    TrackIndex(std::shared_ptr<const Data> data, std::shared_ptr<const std::vector<qsizetype>> rows)
        : m_data(std::move(data)), m_rows(std::move(rows)) {}

    qsizetype row(qsizetype i) const { return m_rows ? (*m_rows)[std::size_t(i)] : i; }
    static Keys keysOf(const TrackMeta& track);

    std::shared_ptr<const Data> m_data;
    std::shared_ptr<const std::vector<qsizetype>> m_rows; // none: every record in list order
};
