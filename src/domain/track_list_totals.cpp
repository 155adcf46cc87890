/*
 * Adds up play time and tempo in one pass over an index, keeping sum and count so the mean is
 * worked out on request.
 */
#include "domain/track_list_totals.h"

#include "domain/track_index.h"

#include <algorithm>
#include <chrono>

TrackListTotals TrackListTotals::of(const TrackIndex& tracks) {
    TrackListTotals totals;
    const qsizetype n = tracks.size();
    for (qsizetype i = 0; i < n; ++i) {
        const TrackMeta& track = tracks.at(i);
        // Each track is cut to whole seconds before adding.
        totals.durationSeconds += std::chrono::duration_cast<std::chrono::seconds>(track.duration).count();
        if (TrackMeta::hasTempo(track.bpm)) {
            totals.bpmSum += *track.bpm;
            ++totals.bpmCount;
        }
    }
    return totals;
}

double TrackListTotals::averageBpm() const {
    return bpmSum / double(std::clamp<qint64>(bpmCount, 1, 999999));
}
