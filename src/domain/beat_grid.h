#pragma once

#include "models/grid_marker.h"
#include "models/track_cue.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

struct AudioAnalysis;

// The beats of a track as the editor draws them: beat k lies at origin + k × beat length
// (seconds), for every k, before the origin too: a grid marker late in the track (a DJ program's
// anchor on the first downbeat it trusted) still has the intro's beats in front of it, counted
// back from it. Snapping uses this very grid, so a cue placed "on the beat" sits on
// the drawn line whatever the first beat, the offset or the tempo correction; positions are
// computed in real milliseconds and rounded once, so nothing drifts along a long track.
struct BeatGrid {
    double originSeconds = 0;
    double beatSeconds = 0;

    // First beat + offset at (BPM + adjustment), falling back to the analysed beat interval when
    // that tempo is not above 0; none when no usable beat length remains.
    static std::optional<BeatGrid> fromAnalysis(const AudioAnalysis& analysis, double beatOffset,
                                                double bpmAdjust);
    // The grid cues snap to: the drawn one, but only for a track with a tempo. A track analysed
    // at 0 BPM still carries a beat interval (the engine's default half second), which would
    // place cues on beats nobody hears.
    static std::optional<BeatGrid> forSnapping(const AudioAnalysis& analysis, double beatOffset,
                                               double bpmAdjust);
    // A grid from 0 ms at the given tempo; none when the tempo is not above 0.
    static std::optional<BeatGrid> fromBpm(double bpm);

    double beatTime(qint64 index) const { return originSeconds + double(index) * beatSeconds; }

    // The nearest beat (or bar: every fourth beat counted both ways from beat 0) to the position,
    // never before 0 and, with a duration, never past it (the first or last beat or bar inside).
    // A free mode, or a grid with no beat or bar inside those limits, keeps the position as given.
    qint64 snapMs(qint64 positionMs, CueSnapMode mode, std::optional<qint64> durationMs = std::nullopt) const;
};

// Where a seek by `beats` beats (negative: back) from the position lands: with a grid, on its
// beats (a position between two beats counts from the one it passed, so one step reaches the next
// or the previous beat line); without a grid, `beats` seconds on. Never before 0, nor past the
// duration when there is one.
qint64 seekByBeats(qint64 positionMs, int beats, const std::optional<BeatGrid>& grid,
                   std::optional<qint64> durationMs = std::nullopt);

// Snaps with a grid when there is one; without a grid the position stays as placed.
qint64 snapToGrid(qint64 positionMs, CueSnapMode mode, const std::optional<BeatGrid>& grid,
                  std::optional<qint64> durationMs = std::nullopt);

// A stretch of a track's beats: those of `grid` from `fromSeconds` on, up to (not including)
// `toSeconds`.
struct BeatGridStretch {
    BeatGrid grid;
    double fromSeconds = -std::numeric_limits<double>::infinity();
    double toSeconds = std::numeric_limits<double>::infinity();
};

// The beats of a track as its markers lay them: our grid (its anchor, and its tempo or, in a tempo
// map, the first entry's own) up to the next marker, then from each later marker, in order of
// position, at that marker's tempo, else at ours. Without markers, our grid alone.
std::vector<BeatGridStretch> beatGridStretches(const BeatGrid& grid, const QList<GridMarker>& markers);

// Calls `visit` with each beat of the stretches from `fromSeconds` to `toSeconds` (both
// included), in order, with its index counted from its stretch's origin (negative before it);
// at most `limit` beats.
void forEachBeat(const std::vector<BeatGridStretch>& stretches, double fromSeconds, double toSeconds,
                 const std::function<void(const BeatGridStretch&, qint64 index, double seconds)>& visit,
                 std::size_t limit = 200000);
// Snaps as BeatGrid::snapMs does, to the beats (or bars, every fourth beat counted from each
// stretch's origin) of the stretch each lies in: a cue placed "on the beat" sits on a drawn line
// on either side of a marker.
qint64 snapToBeats(const std::vector<BeatGridStretch>& stretches, qint64 positionMs, CueSnapMode mode,
                   std::optional<qint64> durationMs = std::nullopt);
// The same with the track's markers laid over its grid, when there is one.
qint64 snapToGrid(qint64 positionMs, CueSnapMode mode, const std::optional<BeatGrid>& grid,
                  const QList<GridMarker>& markers, std::optional<qint64> durationMs);

// The beats' times in seconds, as forEachBeat visits them.
std::vector<double> beatTimes(const std::vector<BeatGridStretch>& stretches, double fromSeconds,
                              double toSeconds, std::size_t limit = 200000);
