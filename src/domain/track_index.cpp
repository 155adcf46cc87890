#include "domain/track_index.h"

#include "domain/track_sorter.h"

#include <QHash>

TrackIndex::TrackIndex() : m_data(std::make_shared<const Data>()) {}

TrackIndex::Keys TrackIndex::keysOf(const TrackMeta& track) {
    const QString title = track.title.toLower();
    const QString artist = track.artist ? track.artist->toLower() : QString();
    return Keys{
        .lowered = title + kSeparator + artist + kSeparator + track.displayStyle.toLower(),
        .titleSize = title.size(),
        .artistSize = artist.size(),
        .energyRank = energySortRank(track.displayEnergy),
        .camelotValue = camelotSortValue(track.camelot),
    };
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

// The texts and values the keys are made of.
bool sameKeyedFields(const TrackMeta& a, const TrackMeta& b) {
    return a.title == b.title && a.artist == b.artist && a.displayStyle == b.displayStyle &&
           a.displayEnergy == b.displayEnergy && a.camelot == b.camelot;
}

} // namespace

TrackIndex::TrackIndex(const QList<TrackMeta>& tracks, const TrackIndex& previous) {
    const Data& old = *previous.m_data;
    auto data = std::make_shared<Data>();
    data->tracks = tracks;
    data->keys.reserve(std::size_t(tracks.size()));
    // Records usually keep their places (an edit, a re-analysis); only when one is not where it
    // was is the previous list looked up by id.
    QHash<QString, qsizetype> oldPositions;
    const auto previousPosition = [&](qsizetype i, const QString& id) -> qsizetype {
        if (i < old.tracks.size() && old.tracks.at(i).id == id) {
            return i;
        }
        if (oldPositions.isEmpty()) {
            oldPositions.reserve(old.tracks.size());
            for (qsizetype k = 0; k < old.tracks.size(); ++k) {
                oldPositions.insert(old.tracks.at(k).id, k);
            }
        }
        return oldPositions.value(id, -1);
    };
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const TrackMeta& track = tracks.at(i);
        const qsizetype p = old.tracks.isEmpty() ? -1 : previousPosition(i, track.id);
        if (p >= 0 && sameKeyedFields(old.tracks.at(p), track)) {
            data->keys.push_back(old.keys[std::size_t(p)]);
        } else {
            data->keys.push_back(keysOf(track));
        }
    }
    m_data = std::move(data);
}

QList<TrackMeta> TrackIndex::tracks() const {
    if (!m_rows) {
        return m_data->tracks;
    }
    QList<TrackMeta> out;
    out.reserve(qsizetype(m_rows->size()));
    for (const qsizetype r : *m_rows) {
        out.append(m_data->tracks.at(r));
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
