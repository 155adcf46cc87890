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
    // The keys of one record.
    static Keys keysOf(const TrackMeta& track);

    // A noncharacter: no typed query holds it, so a query without it can only match inside one
    // of the joined texts.
    static constexpr QChar kSeparator{0xFFFF};

    TrackIndex();
    explicit TrackIndex(const QList<TrackMeta>& tracks);
    // An index of a new version of a list, taking the prepared keys of every record whose keyed
    // texts did not change from the previous index (found by id): after one edit only that
    // record is prepared again.
    TrackIndex(const QList<TrackMeta>& tracks, const TrackIndex& previous);

    // Records per shared chunk of keys.
    static constexpr qsizetype kChunkSize = 256;
    // An index holding the list it was made from (shared, not copied), its keys in shared chunks:
    // an index that outlives a version of a large list costs no second set of records. A list's
    // owner that changes the list in place then writes a new list instead (implicit sharing), so
    // the index keeps its records; a later version made with `patched` prepares the keys of the
    // changed records only and copies only the chunks of keys it changes. Keys are taken from
    // `previous` as the constructor above does.
    static TrackIndex sharing(const QList<TrackMeta>& tracks, const TrackIndex& previous = TrackIndex());
    // A new version of this whole index: the records at `removed` (ascending places below
    // size()) leave, the others keep their order; of what is left, those at `changed` (ascending
    // places of `tracks`) are replaced by the records of `tracks` there, and the records of
    // `tracks` after the kept ones are added. Without removals the records keep their places.
    // `tracks` must equal the kept records everywhere else. The result holds `tracks`, sharing
    // every chunk of keys before the first removal that has no change with this index (one not
    // made by `sharing` is made anew).
    TrackIndex patched(const QList<TrackMeta>& tracks, const std::vector<qsizetype>& changed,
                       const std::vector<qsizetype>& removed = {}) const;
    // The rows of `rows` (selected from an earlier version whose places this index kept) over
    // the records of this whole index, without copying the positions.
    TrackIndex withRowsOf(const TrackIndex& rows) const { return TrackIndex(m_data, rows.m_rows); }

    qsizetype size() const { return m_rows ? qsizetype(m_rows->size()) : m_data->count(); }
    bool isEmpty() const { return size() == 0; }
    const TrackMeta& at(qsizetype i) const { return m_data->record(row(i)); }
    const Keys& keysAt(qsizetype i) const { return m_data->keysOfRecord(row(i)); }

    // Whether both are the very same index (the same prepared list and the same positions), not
    // merely equal ones: what a view checks to skip a rebuild.
    bool isSameAs(const TrackIndex& other) const { return m_data == other.m_data && m_rows == other.m_rows; }

    // The records in order. An index of a whole list gives back that very list, not a copy.
    QList<TrackMeta> tracks() const;

    // An index of some of these records (positions in this index, in the order given), sharing
    // the prepared keys.
    TrackIndex select(const std::vector<qsizetype>& positions) const;
    // The same, sharing `positions` (ascending or not) when this is a whole index.
    TrackIndex select(std::shared_ptr<const std::vector<qsizetype>> positions) const;

private:
    struct Chunk {
        std::vector<Keys> keys;
    };
    struct Data {
        // The list the index was made from, with its keys in one vector, or (`shared`) in chunks.
        QList<TrackMeta> tracks;
        std::vector<Keys> keys;
        std::vector<std::shared_ptr<const Chunk>> chunks;
        bool shared = false;

        qsizetype count() const { return tracks.size(); }
        const TrackMeta& record(qsizetype r) const { return tracks.at(r); }
        const Keys& keysOfRecord(qsizetype r) const {
            return shared ? chunks[std::size_t(r / kChunkSize)]->keys[std::size_t(r % kChunkSize)] : keys[std::size_t(r)];
        }
    };

    TrackIndex(std::shared_ptr<const Data> data, std::shared_ptr<const std::vector<qsizetype>> rows)
        : m_data(std::move(data)), m_rows(std::move(rows)) {}

    qsizetype row(qsizetype i) const { return m_rows ? (*m_rows)[std::size_t(i)] : i; }
    // The keys of `tracks`, those of records whose keyed texts did not change taken from
    // `previous` (found by place, else by id).
    static std::vector<Keys> keysReusing(const QList<TrackMeta>& tracks, const TrackIndex& previous);
    // Chunks of the keys of `tracks`, one from each of `firsts`; many on all cores.
    static QList<std::shared_ptr<const Chunk>> freshChunks(const QList<TrackMeta>& tracks, const QList<qsizetype>& firsts);

    std::shared_ptr<const Data> m_data;
    std::shared_ptr<const std::vector<qsizetype>> m_rows; // none: every record in list order
};
