/*
 * Converts between pixels, track fractions and time for a zoomed waveform, and builds hit tests,
 * grid lines, axis ticks and display texts on top. A pointer becomes a share f of the visible
 * area, and offset + f / zoom is its place in the track; ViewWindow goes the other way, from track
 * fraction to x. Cues are measured in milliseconds, while zones, beats and ticks are in seconds,
 * so the unit changes from function to function. Only TapTempo keeps state: its taps pile up until
 * reset.
 */
#include "domain/waveform_editor_math.h"

#include <algorithm>
#include <cmath>

namespace waveform_editor {

ViewWindow ViewWindow::of(double zoom, double offset) {
    const double start = std::clamp(offset, 0.0, 1.0);
    // The floor under zoom avoids a division by zero. Zoom 4 at offset 0.5 shows 0.5 to 0.75; at
    // offset 0.9 the end stops at 1, leaving a shorter span.
    const double end = std::clamp(offset + 1.0 / std::max(zoom, 1e-9), 0.0, 1.0);
    return {start, end};
}

double ViewWindow::xOf(double fraction, double width) const {
    const double length = span();
    // Fractions outside the window are not clamped and land left of 0 or right of width. In a
    // window of 0.5 to 0.75 on 800 px, fraction 0.6 lands at 320.
    return length > 0 ? (fraction - start) / length * width : 0.0;
}

double PointerMapping::fraction(double x) const {
    // A pointer beyond the area is held at its edge, and an area without width gives 0 instead of
    // a division by zero.
    return width > 0 ? std::clamp(x / width, 0.0, 1.0) : 0.0;
}

qint64 PointerMapping::timeAt(double f) const {
    // f is a share of the visible area, as fraction() returns it: with zoom 4, offset 0.5 and
    // 200000 ms, f = 0.4 is track fraction 0.6, so 120000 ms.
    return std::llround(trackFraction(f) * double(durationMs));
}

std::optional<QString> hitTestCue(const QList<TrackCue>& cues, double f, double zoom, double offset,
                                  qint64 durationMs, std::optional<double> boxWidth) {
    if (cues.isEmpty()) {
        return std::nullopt;
    }
    const double w = 1.0 / zoom;
    const qint64 t = std::llround((offset + f * w) * double(durationMs));
    const double width = boxWidth && *boxWidth > 0 ? *boxWidth : 800.0;
    // The time that eight pixels cover: 200000 ms at zoom 4 on 800 px shows 50000 ms, so the
    // tolerance is 500 ms.
    const qint64 tolerance = std::llround(double(durationMs) * w / width * 8.0);
    for (const TrackCue& cue : cues) {
        // The first match wins, not the nearest. The strict comparison also handles a duration of
        // 0, where the tolerance is 0 and no cue can match.
        if (std::llabs(cue.positionMs - t) < tolerance) {
            return cue.id;
        }
    }
    return std::nullopt;
}

std::optional<CommunityZone> hitTestCommunityZone(const QList<CommunityZone>& zones, double f, double zoom,
                                                  double offset, qint64 durationMs) {
    // Without a duration the pointer's time would come out as 0 and hit a zone that starts there.
    if (zones.isEmpty() || durationMs == 0) {
        return std::nullopt;
    }
    const double s = (offset + f * (1.0 / zoom)) * (double(durationMs) / 1000.0);
    for (const CommunityZone& zone : zones) {
        // Where two zones touch, the shared instant belongs to the one earlier in the list.
        if (zone.start <= s && s <= zone.end) {
            return zone;
        }
    }
    return std::nullopt;
}

WheelStep wheelStep(double qtDeltaY, bool shiftHeld, double zoom) {
    const double dy = -qtDeltaY; // towards the user is positive in the editor's terms
    WheelStep step;
    if (shiftHeld) {
        step.scroll = true;
        // Dividing by zoom keeps the step at 5% of the visible part: at zoom 4 it is 0.0125 of the
        // track.
        step.scrollDelta = (dy > 0 ? 0.05 : -0.05) / zoom;
    } else {
        // The two factors nearly cancel (1.3 * 0.77 = 1.001), so a notch in and a notch out return
        // almost to the same zoom.
        step.zoomFactor = dy < 0 ? 1.3 : 0.77;
    }
    return step;
}

std::vector<double> beatGridLineXs(const BeatGrid& grid, const ViewWindow& view, double durationSeconds,
                                   double width) {
    return beatGridLineXs(std::vector<BeatGridStretch>{BeatGridStretch{grid}}, view, durationSeconds, width);
}

std::vector<double> beatGridLineXs(const std::vector<BeatGridStretch>& stretches, const ViewWindow& view,
                                   double durationSeconds, double width) {
    std::vector<double> xs;
    // Written as negations so that NaN is turned away too.
    if (!(durationSeconds > 0) || !(view.span() > 0)) {
        return xs;
    }
    const auto pixelsPerBeat = [&](const BeatGridStretch& stretch) {
        // With 10 s visible on 1000 px and beats of 0.5 s, 20 beats fit and lie 50 px apart.
        return width / (view.span() * durationSeconds / stretch.grid.beatSeconds);
    };
    const auto shown = [&](const BeatGridStretch& stretch, qint64 i) {
        const double pixels = pixelsPerBeat(stretch);
        if (!(128 * pixels >= 3)) {
            return false;
        }
        if (pixels >= 6) {
            return true;
        }
        for (const int every : {4, 8, 16, 32}) {
            // The spacing between drawn lines must reach 6 px: at 2 px per beat every 4th beat
            // passes (8 px), at 1 px every 8th. The remainder is 0 for negative multiples as well,
            // so beats before the origin thin out alike.
            if (i % every == 0 && every * pixels >= 6) {
                return true;
            }
        }
        return false;
    };
    forEachBeat(stretches, view.start * durationSeconds, view.end * durationSeconds,
                [&](const BeatGridStretch& stretch, qint64 index, double time) {
                    if (shown(stretch, index)) {
                        xs.push_back(view.xOf(time / durationSeconds, width));
                    }
                });
    return xs;
}

double axisTickStep(double visibleSeconds) {
    if (visibleSeconds < 8) {
        return 1;
    }
    if (visibleSeconds < 25) {
        return 5;
    }
    if (visibleSeconds < 90) {
        return 15;
    }
    return 30;
}

std::vector<double> axisTicks(double startSeconds, double endSeconds) {
    std::vector<double> ticks;
    const double step = axisTickStep(endSeconds - startSeconds);
    // From 12 to 30 s the step is 5 and the ticks are 15, 20, 25 and 30. The small allowance keeps
    // a tick on the end despite floating-point error.
    for (double t = std::ceil(startSeconds / step) * step; t <= endSeconds + 1e-9; t += step) {
        ticks.push_back(t);
    }
    return ticks;
}

double clampedLeft(double preferred, double low, double high) {
    // The order of min and max lets low win; std::clamp would be undefined with low above high.
    return std::max(low, std::min(preferred, high));
}

namespace {

// Whole minutes and the rest as seconds with `decimals` places, the seconds padded to two digits;
// rounded once at the last shown place, so 59.999 s reads 1:00.00 rather than 0:60.00.
QString clockText(double seconds, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Working in whole units of the last shown place carries the rounding into the minutes: 83.456
    // s with two places is 8346 units, of which 6000 make a minute, leaving 23.46.
    const qint64 units = std::llround(std::max(seconds, 0.0) * scale);
    const qint64 perMinute = qint64(60 * scale);
    const qint64 minutes = units / perMinute;
    const double rest = double(units % perMinute) / scale;
    return QString::number(minutes) + QLatin1Char(':') +
           QStringLiteral("%1").arg(rest, decimals > 0 ? 3 + decimals : 2, 'f', decimals, QLatin1Char('0'));
}

} // namespace

QString formatHundredths(double seconds) {
    return clockText(seconds, 2);
}

QString formatTenths(double seconds) {
    return clockText(seconds, 1);
}

QString formatWholeSeconds(double seconds) {
    // Time is cut, not rounded, so 65.9 s reads 1:05; the allowance stops a value a hair under 65
    // from reading 1:04.
    return clockText(std::floor(std::max(seconds, 0.0) + 1e-9), 0);
}

QString formatDuration(double seconds) {
    if (!(seconds > 0)) {
        return QStringLiteral("0h 0m");
    }
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1h %2m").arg(whole / 3600).arg((whole % 3600) / 60);
}

QString formatZoom(double zoom) {
    return QString::number(zoom, 'f', zoom <= 2 ? 1 : 0) + QLatin1Char('x');
}

double roundMillionths(double value) {
    const double rounded = std::round(value * 1e6) / 1e6;
    return rounded == 0 ? 0.0 : rounded; // no −0
}

QString bpmAdjustReadout(double bpmAdjust) {
    const double value = roundMillionths(bpmAdjust);
    QString number = QString::number(value, 'f', 2);
    // A small negative such as -0.004 survives roundMillionths but prints as a zero with a minus.
    if (number == QLatin1String("-0.00")) {
        number = QStringLiteral("0.00");
    }
    return QStringLiteral("BPM ") + (value >= 0 ? QStringLiteral("+") : QString()) + number;
}

QString beatOffsetReadout(double beatOffset) {
    const double value = roundMillionths(beatOffset);
    const qint64 ms = std::llround(value * 1000);
    return QStringLiteral("OFF ") + (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(ms) +
           QStringLiteral("ms");
}

QString tapLabel(bool tapMode, int tapCount, std::optional<double> tappedBpm) {
    if (!tapMode) {
        return QStringLiteral("Tap");
    }
    QString label = QString::number(tapCount) + QStringLiteral(" taps");
    if (tappedBpm) {
        label += QStringLiteral(" · ") + QString::number(*tappedBpm, 'f', 1);
    }
    return label;
}

bool holdRepeatFires(int tick) {
    if (tick <= 5) {
        return false;
    }
    if (tick <= 15) {
        return tick % 2 == 0;
    }
    return true;
}

// Compares the bands as given, without the compression and quiet threshold of rekordboxColor, so
// three zeros give the blue.
QRgb minimapColor(double low, double mid, double high) {
    if (low >= mid && low >= high) {
        return 0xFF0055E1;
    }
    if (mid >= high) {
        return 0xFFFFA600;
    }
    return 0xFFCCCCFF;
}

std::optional<TapTempo::Result> TapTempo::tap(double seconds) {
    m_taps.push_back(seconds);
    if (m_taps.size() < 2) {
        return std::nullopt;
    }
    double sum = 0;
    int kept = 0;
    for (std::size_t i = 1; i < m_taps.size(); ++i) {
        const double difference = m_taps[i] - m_taps[i - 1];
        // Drops double taps, long pauses and backward jumps of the position, but not the taps
        // themselves. Taps at 0, 0.5, 1, 5 and 5.5 s keep three differences of 0.5, which make 120
        // BPM.
        if (difference > 0.15 && difference < 2.0) {
            sum += difference;
            ++kept;
        }
    }
    if (kept == 0) {
        return std::nullopt;
    }
    Result result;
    result.meanSeconds = sum / kept;
    result.bpm = 60.0 / result.meanSeconds;
    result.phaseSeconds = std::fmod(m_taps.front(), result.meanSeconds);
    // fmod keeps the sign of the first tap, so a negative position is moved up into the range from
    // 0 to one beat.
    if (result.phaseSeconds < 0) {
        result.phaseSeconds += result.meanSeconds;
    }
    return result;
}

} // namespace waveform_editor
