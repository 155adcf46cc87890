#pragma once

#include "models/track_cue.h"

#include <QtGlobal>

#include <optional>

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
