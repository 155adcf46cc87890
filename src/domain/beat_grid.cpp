/*
 * Works out where a track's beats lie and moves positions onto them. A BeatGrid comes from an
 * analysis or a plain tempo, and beatGridStretches joins it with the markers into stretches in
 * time order. forEachBeat walks those stretches and snapToBeats searches them for the nearest
 * line. Positions are whole milliseconds, but the arithmetic runs in double and rounds at the end.
 * When snapping finds no usable grid or step, it hands back the position unchanged.
 */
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
    // Written as !(beat > 0) so that a NaN, for which every comparison is false, is rejected too.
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

// Counts in steps of one beat or one bar from the origin. With a 500 ms beat and the origin at 200
// ms, position 960 is 1.52 beats in, rounds to 2 and lands on 1200; in bar mode it is 0.38 bars in
// and lands on 200.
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
    // Without a duration there is no upper limit. With one of 1100 ms, the example above allows
    // step 1 at most and lands on 700 instead of 1200.
    double highest = std::numeric_limits<double>::max();
    if (durationMs) {
        highest = std::floor((double(*durationMs) - originMs) / unitMs);
    }
    // No step fits, as when the track ends before its first beat. std::clamp also requires its
    // bounds in this order.
    if (highest < lowest) {
        return positionMs;
    }
    double index = std::round((double(positionMs) - originMs) / unitMs); // halves away from zero
    index = std::clamp(index, lowest, highest);
    const double snapped = originMs + index * unitMs;
    // Up to about 9.0e15 a double still holds every whole number exactly, and the value fits a
    // qint64, which llround needs for a defined result.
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

// With the grid at 0.2 s and later markers listed at 30 s and 10 s, the stretches run up to 10 s,
// from 10 s to 30 s, and from 30 s on.
std::vector<BeatGridStretch> beatGridStretches(const BeatGrid& grid, const QList<GridMarker>& markers) {
    const auto beatOf = [&grid](const GridMarker& marker) {
        return marker.bpm && *marker.bpm > 0 && std::isfinite(*marker.bpm) ? 60.0 / *marker.bpm
                                                                           : grid.beatSeconds;
    };
    // The first marker is our anchor, placed where our grid is; the others, wherever the file
    // listed them (a DJ program may list a late marker before an earlier one), follow by place,
    // each laying the beats up to the next, and the earliest the beats before it too.
    std::vector<BeatGrid> starts;
    // Only the tempo of the first marker is used; its position gives way to the grid's origin.
    starts.push_back(BeatGrid{grid.originSeconds, markers.isEmpty() ? grid.beatSeconds : beatOf(markers.first())});
    for (qsizetype i = 1; i < markers.size(); ++i) {
        const double at = markers.at(i).positionMs / 1000.0;
        if (std::isfinite(at)) {
            starts.push_back(BeatGrid{at, beatOf(markers.at(i))});
        }
    }
    // A stable sort keeps list order among equal positions, with the grid's own anchor first, so
    // the loop below keeps the earliest listed of them.
    std::stable_sort(starts.begin(), starts.end(),
                     [](const BeatGrid& a, const BeatGrid& b) { return a.originSeconds < b.originSeconds; });
    std::vector<BeatGridStretch> stretches;
    for (const BeatGrid& start : starts) {
        if (stretches.empty()) {
            stretches.push_back(BeatGridStretch{start});
            continue;
        }
        // Skips a start at the same place as the previous one, which would leave a stretch of no
        // length. The first stretch begins at minus infinity, so only the comparison with its
        // origin can catch a duplicate there.
        if (start.originSeconds <= stretches.back().fromSeconds ||
            start.originSeconds <= stretches.back().grid.originSeconds) {
            continue;
        }
        // Closes the previous stretch where this one begins; the last one stays open to infinity.
        stretches.back().toSeconds = start.originSeconds;
        stretches.push_back(BeatGridStretch{start, start.originSeconds});
    }
    return stretches;
}

void forEachBeat(const std::vector<BeatGridStretch>& stretches, double fromSeconds, double toSeconds,
                 const std::function<void(const BeatGridStretch&, qint64 index, double seconds)>& visit,
                 std::size_t limit) {
    // Counted across all stretches, so the limit caps the whole walk and not each stretch.
    std::size_t visited = 0;
    for (const BeatGridStretch& stretch : stretches) {
        const double beat = stretch.grid.beatSeconds;
        const double from = std::max(fromSeconds, stretch.fromSeconds);
        const double to = std::min(toSeconds, stretch.toSeconds);
        if (!(beat > 0) || !std::isfinite(beat) || !(from <= to)) {
            continue;
        }
        // The first beat at or after `from`, before the origin too (a negative index).
        const double fromOrigin = std::floor((from - stretch.grid.originSeconds) / beat);
        if (!std::isfinite(fromOrigin) || std::abs(fromOrigin) > 9.0e15) {
            continue;
        }
        qint64 index = qint64(fromOrigin);
        // The floor gives the beat at or before `from`. With origin 0.2, beat 0.5 and `from` 1.0
        // it is beat 1 at 0.7 s, so the walk starts at beat 2, at 1.2 s.
        if (stretch.grid.beatTime(index) < from) {
            ++index;
        }
        for (; visited < limit; ++index, ++visited) {
            const double time = stretch.grid.beatTime(index);
            // A beat exactly on the stretch's end belongs to the next stretch, whose origin lies
            // there; visiting it here would report it twice.
            if (time > to || time >= stretch.toSeconds) {
                break;
            }
            visit(stretch, index, time);
        }
    }
}

std::vector<double> beatTimes(const std::vector<BeatGridStretch>& stretches, double fromSeconds,
                              double toSeconds, std::size_t limit) {
    std::vector<double> times;
    forEachBeat(
        stretches, fromSeconds, toSeconds,
        [&times](const BeatGridStretch&, qint64, double seconds) { times.push_back(seconds); }, limit);
    return times;
}

qint64 snapToBeats(const std::vector<BeatGridStretch>& stretches, qint64 positionMs, CueSnapMode mode,
                   std::optional<qint64> durationMs) {
    if (stretches.size() == 1) {
        return stretches.front().grid.snapMs(positionMs, mode, durationMs);
    }
    if (mode == CueSnapMode::free) {
        return positionMs;
    }
    std::optional<double> best;
    // Every stretch offers its own nearest step and the closest wins, so a position just before a
    // marker can land on the marker. With 500 ms beats from 0 and a marker at 2100, position 2080
    // goes to 2100, not 2000. On a tie the earlier stretch wins.
    for (const BeatGridStretch& stretch : stretches) {
        const double unitMs = stretch.grid.beatSeconds * 1000.0 * (mode == CueSnapMode::bar ? 4.0 : 1.0);
        const double originMs = stretch.grid.originSeconds * 1000.0;
        if (!(unitMs >= 0.5) || !std::isfinite(unitMs) || !std::isfinite(originMs)) {
            continue;
        }
        // The steps of this stretch inside 0..duration and inside the stretch itself.
        const double fromMs = std::max(0.0, stretch.fromSeconds * 1000.0);
        const double lowest = std::ceil((fromMs - originMs) / unitMs);
        // The ceiling minus one leaves out a step exactly on the end: with 500 ms steps from 0, an
        // end at 2000 allows step 3, an end at 2100 allows step 4.
        double highest = std::ceil((stretch.toSeconds * 1000.0 - originMs) / unitMs) - 1; // before the next
        if (durationMs) {
            highest = std::min(highest, std::floor((double(*durationMs) - originMs) / unitMs));
        }
        // A stretch shorter than a bar may hold no bar line at all and then offers nothing.
        if (!(lowest <= highest)) {
            continue;
        }
        const double index = std::clamp(std::round((double(positionMs) - originMs) / unitMs), lowest, highest);
        const double snapped = originMs + index * unitMs;
        if (!std::isfinite(snapped)) {
            continue;
        }
        if (!best || std::abs(snapped - double(positionMs)) < std::abs(*best - double(positionMs))) {
            best = snapped;
        }
    }
    if (!best || std::abs(*best) > 9.0e15) {
        return positionMs;
    }
    qint64 result = std::llround(*best);
    if (durationMs) {
        result = std::min(result, *durationMs);
    }
    return std::max<qint64>(result, 0);
}

qint64 snapToGrid(qint64 positionMs, CueSnapMode mode, const std::optional<BeatGrid>& grid,
                  const QList<GridMarker>& markers, std::optional<qint64> durationMs) {
    return grid ? snapToBeats(beatGridStretches(*grid, markers), positionMs, mode, durationMs) : positionMs;
}

// With 500 ms beats from 0, position 1200 is at 2.4: one beat forward counts from 2 and lands on
// 1500, one back counts from 3 and lands on 1000.
qint64 seekByBeats(qint64 positionMs, int beats, const std::optional<BeatGrid>& grid,
                   std::optional<qint64> durationMs) {
    double target = double(positionMs) + 1000.0 * beats;
    if (grid && grid->beatSeconds * 1000.0 >= 1.0) {
        const double beatMs = grid->beatSeconds * 1000.0;
        const double originMs = grid->originSeconds * 1000.0;
        // Within a millisecond of a beat line counts as on it (positions are whole milliseconds).
        const double at = (double(positionMs) - originMs) / beatMs;
        // Rounded positions sit slightly off their beat. At 128 BPM beat 1 is 468.75 ms, stored as
        // 469; without the tolerance a step back would count from beat 2 and return to 469, never
        // getting past it.
        const double tolerance = 1.0 / beatMs + 1e-9;
        const double from = beats > 0 ? std::floor(at + tolerance) : std::ceil(at - tolerance);
        target = originMs + (from + beats) * beatMs;
    }
    if (!std::isfinite(target)) {
        return positionMs;
    }
    // Clamped before rounding, since llround has no defined result for a value outside its range.
    qint64 result = std::max<qint64>(std::llround(std::clamp(target, -9.0e15, 9.0e15)), 0);
    if (durationMs) {
        result = std::min(result, *durationMs);
    }
    return result;
}
