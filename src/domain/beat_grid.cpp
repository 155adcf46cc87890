#include "domain/beat_grid.h"

#include "models/audio_analysis.h"
#include "models/track_meta.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<BeatGrid> BeatGrid::fromAnalysis(const AudioAnalysis& analysis, double beatOffset,
                                               double bpmAdjust) {
    const double bpm = TrackMeta::tempoInUse(analysis.tempo.bpm, bpmAdjust);
    const double beat = bpm > 0 ? 60.0 / bpm : analysis.beatInterval;
    const double origin = analysis.firstBeat + beatOffset;
    if (!(beat > 0) || !std::isfinite(beat) || !std::isfinite(origin)) {
        return std::nullopt;
    }
    return BeatGrid{origin, beat};
}

std::optional<BeatGrid> BeatGrid::forSnapping(const AudioAnalysis& analysis, double beatOffset,
                                              double bpmAdjust) {
    if (!TrackMeta::hasTempo(TrackMeta::tempoInUse(analysis.tempo.bpm, bpmAdjust))) {
        return std::nullopt;
    }
    return fromAnalysis(analysis, beatOffset, bpmAdjust);
}

std::optional<BeatGrid> BeatGrid::fromBpm(double bpm) {
    if (!(bpm > 0) || !std::isfinite(bpm)) {
        return std::nullopt;
    }
    return BeatGrid{0.0, 60.0 / bpm};
}

qint64 BeatGrid::snapMs(qint64 positionMs, CueSnapMode mode, std::optional<qint64> durationMs) const {
    if (mode == CueSnapMode::free) {
        return positionMs;
    }
    const double unitMs = beatSeconds * 1000.0 * (mode == CueSnapMode::bar ? 4.0 : 1.0);
    const double originMs = originSeconds * 1000.0;
    // A grid finer than a millisecond cannot move a position by a whole one.
    if (!(unitMs >= 0.5) || !std::isfinite(unitMs)) {
        return positionMs;
    }
    // The steps that lie inside 0..duration, on either side of the origin.
    const double lowest = std::ceil(-originMs / unitMs);
    double highest = std::numeric_limits<double>::max();
    if (durationMs) {
        highest = std::floor((double(*durationMs) - originMs) / unitMs);
    }
    if (highest < lowest) {
        return positionMs;
    }
    double index = std::round((double(positionMs) - originMs) / unitMs); // halves away from zero
    index = std::clamp(index, lowest, highest);
    const double snapped = originMs + index * unitMs;
    if (!std::isfinite(snapped) || std::abs(snapped) > 9.0e15) {
        return positionMs;
    }
    qint64 result = std::llround(snapped);
    if (durationMs) {
        result = std::min(result, *durationMs);
    }
    return std::max<qint64>(result, 0);
}

qint64 snapToGrid(qint64 positionMs, CueSnapMode mode, const std::optional<BeatGrid>& grid,
                  std::optional<qint64> durationMs) {
    return grid ? grid->snapMs(positionMs, mode, durationMs) : positionMs;
}
