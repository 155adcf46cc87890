#pragma once

#include <QtGlobal>

class TrackIndex;

// What the library's status bar sums up over the shown tracks. Computed once when the shown list
// changes (a pass over at most the whole library), never while painting.
struct TrackListTotals {
    qint64 durationSeconds = 0; // the shown tracks' whole seconds added up
    double bpmSum = 0;          // over the tracks that have a tempo
    qint64 bpmCount = 0;

    static TrackListTotals of(const TrackIndex& tracks);

    qint64 hours() const { return durationSeconds / 3600; }
    qint64 minutes() const { return durationSeconds % 3600 / 60; }
    // The mean tempo of the tracks that have one; the divisor is at least 1 and at most 999999,
    // so a list without tempos averages 0.
    double averageBpm() const;
};
