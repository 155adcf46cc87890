#include "domain/track_index.h"

#include "domain/track_sorter.h"
#include "platform/all_cores.h"

#include <QHash>

#include <algorithm>
#include <iterator>

TrackIndex::TrackIndex() : m_data(std::make_shared<const Data>()) {}

namespace {

// Writes `text` lowered to `out` while every unit is ASCII (which lowers to one unit); false at
// the first unit outside it.
bool trackIndexLowerAscii(QStringView text, QChar*& out) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            return false;
        }
        *out++ = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u);
    }
    return true;
}

} // namespace

TrackIndex::Keys TrackIndex::keysOf(const TrackMeta& track) {
    const QStringView title = track.title;
    const QStringView artist = track.artist ? QStringView(*track.artist) : QStringView();
    const QStringView style = track.displayStyle;
    Keys keys{
        .lowered = {},
        .titleSize = 0,
        .artistSize = 0,
        .energyRank = energySortRank(track.displayEnergy),
        .camelotValue = camelotSortValue(track.camelot),
    };
    // ASCII texts keep one unit for one unit when lowered, so the joined text is written in
    // place: one allocation per record instead of one per text and per join.
    keys.lowered = QString(title.size() + artist.size() + style.size() + 2, Qt::Uninitialized);
    QChar* out = keys.lowered.data();
    bool ascii = trackIndexLowerAscii(title, out);
    for (const QStringView next : {artist, style}) {
        if (ascii) {
            *out++ = kSeparator;
            ascii = trackIndexLowerAscii(next, out);
        }
    }
    if (ascii) {
        keys.titleSize = title.size();
        keys.artistSize = artist.size();
        return keys;
    }
    const QString loweredTitle = track.title.toLower();
    const QString loweredArtist = track.artist ? track.artist->toLower() : QString();
    keys.lowered = loweredTitle + kSeparator + loweredArtist + kSeparator + track.displayStyle.toLower();
    keys.titleSize = loweredTitle.size();
    keys.artistSize = loweredArtist.size();
    return keys;
}

TrackIndex::TrackIndex(const QList<TrackMeta>& tracks) {
    auto data = std::make_shared<Data>();
    data->tracks = tracks;
    data->keys.reserve(std::size_t(tracks.size()));
    for (const TrackMeta& track : tracks) {
        data->keys.push_back(keysOf(track));
    }
    m_data = std::move(data);
}

namespace {

// Below this many whole chunks to make anew, a round trip through the pool costs more than it saves.
constexpr std::size_t kTrackIndexParallelChunksFrom = 8;

// The texts and values the keys are made of.
bool sameKeyedFields(const TrackMeta& a, const TrackMeta& b) {
    return a.title == b.title && a.artist == b.artist && a.displayStyle == b.displayStyle &&
           a.displayEnergy == b.displayEnergy && a.camelot == b.camelot;
}

} // namespace

TrackIndex::TrackIndex(const QList<TrackMeta>& tracks, const TrackIndex& previous) {
    auto data = std::make_shared<Data>();
    data->tracks = tracks;
    data->keys = keysReusing(tracks, previous);
    m_data = std::move(data);
}

std::vector<TrackIndex::Keys> TrackIndex::keysReusing(const QList<TrackMeta>& tracks, const TrackIndex& previous) {
    // Only a whole index is an earlier version of a list; rows of one are not.
    const Data& old = *previous.m_data;
    const qsizetype oldCount = previous.m_rows ? 0 : old.count();
    std::vector<Keys> keys;
    keys.reserve(std::size_t(tracks.size()));
    // Records usually keep their places (an edit, a re-analysis); only when one is not where it
    // was is the previous list looked up by id.
    QHash<QString, qsizetype> oldPositions;
    const auto previousPosition = [&](qsizetype i, const QString& id) -> qsizetype {
        if (i < oldCount && old.record(i).id == id) {
            return i;
        }
        if (oldPositions.isEmpty()) {
            oldPositions.reserve(oldCount);
            for (qsizetype k = 0; k < oldCount; ++k) {
                oldPositions.insert(old.record(k).id, k);
            }
        }
        return oldPositions.value(id, -1);
    };
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const TrackMeta& track = tracks.at(i);
        const qsizetype p = oldCount == 0 ? -1 : previousPosition(i, track.id);
        if (p >= 0 && sameKeyedFields(old.record(p), track)) {
            keys.push_back(old.keysOfRecord(p));
        } else {
            keys.push_back(keysOf(track));
        }
    }
    return keys;
}

QList<std::shared_ptr<const TrackIndex::Chunk>> TrackIndex::freshChunks(const QList<TrackMeta>& tracks,
                                                                         const QList<qsizetype>& firsts) {
    const auto makeChunk = [&tracks](qsizetype first) -> std::shared_ptr<const Chunk> {
        const qsizetype last = std::min(tracks.size(), first + kChunkSize);
        auto chunk = std::make_shared<Chunk>();
        chunk->keys.reserve(std::size_t(last - first));
        for (qsizetype i = first; i < last; ++i) {
            chunk->keys.push_back(keysOf(tracks.at(i)));
        }
        return chunk;
    };
    if (firsts.size() > 1) {
        return listMadeOnAllCores<std::shared_ptr<const Chunk>>(
            firsts.size(), 1, [&](qsizetype k) { return makeChunk(firsts.at(k)); });
    }
    QList<std::shared_ptr<const Chunk>> made;
    for (const qsizetype first : firsts) {
        made.append(makeChunk(first));
    }
    return made;
}

TrackIndex TrackIndex::sharing(const QList<TrackMeta>& tracks, const TrackIndex& previous) {
    auto data = std::make_shared<Data>();
    data->shared = true;
    data->tracks = tracks;
    QList<qsizetype> firsts;
    for (qsizetype first = 0; first < tracks.size(); first += kChunkSize) {
        firsts.append(first);
    }
    if (previous.m_rows || previous.m_data->count() == 0) {
        // Nothing to take over: each chunk's keys are made on their own, on all cores.
        const QList<std::shared_ptr<const Chunk>> made = freshChunks(tracks, firsts);
        data->chunks.assign(made.cbegin(), made.cend());
        return TrackIndex(std::move(data), nullptr);
    }
    std::vector<Keys> listed = keysReusing(tracks, previous);
    data->chunks.reserve(std::size_t(firsts.size()));
    for (const qsizetype first : firsts) {
        const qsizetype last = std::min(tracks.size(), first + kChunkSize);
        auto chunk = std::make_shared<Chunk>();
        chunk->keys.assign(std::make_move_iterator(listed.begin() + first), std::make_move_iterator(listed.begin() + last));
        data->chunks.push_back(std::move(chunk));
    }
    return TrackIndex(std::move(data), nullptr);
}

TrackIndex TrackIndex::patched(const QList<TrackMeta>& tracks, const std::vector<qsizetype>& changed,
                               const std::vector<qsizetype>& removed) const {
    const Data& old = *m_data;
    const qsizetype kept = old.count() - qsizetype(removed.size());
    if (m_rows || !old.shared || tracks.size() < kept) {
        return sharing(tracks, m_rows ? TrackIndex() : *this);
    }
    // Chunks before the first removal keep their places and are shared unless changed; from
    // that chunk on every record moves, so those chunks are written anew.
    const qsizetype movedFrom =
        removed.empty() ? old.count() : std::min(old.count(), removed.front() / kChunkSize * kChunkSize);
    auto data = std::make_shared<Data>();
    data->shared = true;
    data->tracks = tracks;
    data->chunks.assign(old.chunks.cbegin(), old.chunks.cbegin() + std::ptrdiff_t((movedFrom + kChunkSize - 1) / kChunkSize));
    // Places come in ascending order, so one chunk is being written at a time.
    std::shared_ptr<Chunk> open;
    qsizetype openAt = -1;
    const auto writable = [&](qsizetype chunkAt) -> Chunk& {
        if (chunkAt != openAt) {
            if (chunkAt < qsizetype(data->chunks.size())) {
                open = std::make_shared<Chunk>(*data->chunks[std::size_t(chunkAt)]);
                data->chunks[std::size_t(chunkAt)] = open;
            } else {
                open = std::make_shared<Chunk>();
                open->keys.reserve(std::size_t(kChunkSize));
                data->chunks.push_back(open);
            }
            openAt = chunkAt;
        }
        return *open;
    };
    auto next = changed.cbegin();
    while (next != changed.cend() && *next < 0) {
        ++next;
    }
    // Chunks whose every record changed (a batch edit) are made anew, not copied to be written
    // over; many of them (50,000 records) on all cores, the UI thread taking its share.
    std::vector<qsizetype> remade;
    while (next != changed.cend() && *next < movedFrom) {
        const qsizetype chunkAt = *next / kChunkSize;
        const qsizetype chunkEnd = std::min(movedFrom, (chunkAt + 1) * kChunkSize);
        auto last = next;
        while (last != changed.cend() && *last < chunkEnd) {
            ++last;
        }
        if (last - next == qsizetype(data->chunks[std::size_t(chunkAt)]->keys.size())) {
            remade.push_back(chunkAt);
        } else {
            Chunk& chunk = writable(chunkAt);
            for (auto place = next; place != last; ++place) {
                const std::size_t at = std::size_t(*place % kChunkSize);
                const TrackMeta& track = tracks.at(*place);
                // Before movedFrom a record keeps its place: the old one there is the one replaced.
                if (!sameKeyedFields(old.record(*place), track)) {
                    chunk.keys[at] = keysOf(track);
                }
            }
        }
        next = last;
    }
    const auto remake = [&tracks, &data, &old](qsizetype chunkAt) {
        const Chunk& before = *data->chunks[std::size_t(chunkAt)];
        auto fresh = std::make_shared<Chunk>();
        fresh->keys.reserve(before.keys.size());
        for (std::size_t at = 0; at < before.keys.size(); ++at) {
            const qsizetype place = chunkAt * kChunkSize + qsizetype(at);
            const TrackMeta& track = tracks.at(place);
            fresh->keys.push_back(sameKeyedFields(old.record(place), track) ? before.keys[at] : keysOf(track));
        }
        return std::shared_ptr<const Chunk>(std::move(fresh));
    };
    if (remade.size() >= kTrackIndexParallelChunksFrom) {
        // Each task reads only its own chunk and the list, and writes nothing shared.
        const QList<qsizetype> chunkAts(remade.cbegin(), remade.cend());
        const QList<std::shared_ptr<const Chunk>> made = listMadeOnAllCores<std::shared_ptr<const Chunk>>(
            chunkAts.size(), 1, [&](qsizetype k) { return remake(chunkAts.at(k)); });
        for (qsizetype k = 0; k < made.size(); ++k) {
            data->chunks[std::size_t(chunkAts.at(k))] = made.at(k);
        }
    } else {
        for (const qsizetype chunkAt : remade) {
            data->chunks[std::size_t(chunkAt)] = remake(chunkAt);
        }
    }
    // From movedFrom on, new place i holds the old record at `from` (the removed ones skipped),
    // or, past the kept records, an addition.
    auto gone = removed.cbegin();
    qsizetype from = movedFrom;
    qsizetype i = movedFrom;
    for (; i < tracks.size(); ++i) {
        while (gone != removed.cend() && *gone == from) {
            ++gone;
            ++from;
        }
        // Past the kept records only additions follow: many of them (a whole library arriving)
        // are made whole chunks at a time, on all cores, from the first chunk they fill.
        if (from >= old.count() && i % kChunkSize == 0 &&
            tracks.size() - i >= qsizetype(kTrackIndexParallelChunksFrom) * kChunkSize) {
            break;
        }
        while (next != changed.cend() && *next < i) {
            ++next;
        }
        Chunk& chunk = writable(i / kChunkSize);
        if (from < old.count() && (next == changed.cend() || *next != i)) {
            chunk.keys.push_back(old.keysOfRecord(from));
        } else {
            const TrackMeta& track = tracks.at(i);
            chunk.keys.push_back(from < old.count() && sameKeyedFields(old.record(from), track) ? old.keysOfRecord(from)
                                                                                               : keysOf(track));
        }
        ++from;
    }
    if (i < tracks.size()) {
        QList<qsizetype> firsts;
        for (qsizetype first = i; first < tracks.size(); first += kChunkSize) {
            firsts.append(first);
        }
        const QList<std::shared_ptr<const Chunk>> made = freshChunks(tracks, firsts);
        data->chunks.insert(data->chunks.end(), made.cbegin(), made.cend());
    }
    return TrackIndex(std::move(data), nullptr);
}

QList<TrackMeta> TrackIndex::tracks() const {
    if (!m_rows) {
        return m_data->tracks;
    }
    QList<TrackMeta> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        out.append(at(i));
    }
    return out;
}

TrackIndex TrackIndex::select(const std::vector<qsizetype>& positions) const {
    auto rows = std::make_shared<std::vector<qsizetype>>();
    rows->reserve(positions.size());
    for (const qsizetype p : positions) {
        rows->push_back(row(p));
    }
    return TrackIndex(m_data, std::move(rows));
}

TrackIndex TrackIndex::select(std::shared_ptr<const std::vector<qsizetype>> positions) const {
    if (m_rows) {
        return select(*positions);
    }
    return TrackIndex(m_data, std::move(positions));
}
