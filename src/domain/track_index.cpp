#include "domain/track_index.h"

#include "domain/track_sorter.h"

TrackIndex::TrackIndex() : m_data(std::make_shared<const Data>()) {}

TrackIndex::TrackIndex(const QList<TrackMeta>& tracks) {
    auto data = std::make_shared<Data>();
    data->tracks = tracks;
    data->keys.reserve(std::size_t(tracks.size()));
    for (const TrackMeta& track : tracks) {
        const QString title = track.title.toLower();
        const QString artist = track.artist ? track.artist->toLower() : QString();
        data->keys.push_back(Keys{
            .lowered = title + kSeparator + artist + kSeparator + track.displayStyle.toLower(),
            .titleSize = title.size(),
            .artistSize = artist.size(),
            .energyRank = energySortRank(track.displayEnergy),
            .camelotValue = camelotSortValue(track.camelot),
        });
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
