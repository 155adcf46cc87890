#pragma once

#include "domain/beat_grid.h"
#include "models/community_zone.h"
#include "models/track_cue.h"

#include <QList>
#include <QRgb>
#include <QString>

#include <optional>
#include <vector>

// The arithmetic of the expanded waveform editor, kept apart from its widgets so that every
// mapping, hit test, grid step and readout can be checked without a window.
namespace waveform_editor {

// The visible part of the track as track fractions: from the scroll offset over 1/zoom.
struct ViewWindow {
    double start = 0;
    double end = 1;

    static ViewWindow of(double zoom, double offset);
    double span() const { return end - start; }
    // x of a track fraction on a canvas `width` wide.
    double xOf(double fraction, double width) const;
};

// From a pointer on the waveform area to the track: f = clamp(x / width), the track fraction
// under it offset + f / zoom, and that fraction of the track in whole milliseconds.
struct PointerMapping {
    double width = 0;
    double zoom = 1;
    double offset = 0;
    qint64 durationMs = 0;

    double fraction(double x) const;
    double trackFraction(double f) const { return offset + f / zoom; }
    qint64 timeAt(double f) const;
};

// The first cue (in list order, which is position order) whose start lies strictly closer than
// eight pixels' worth of time to the pointer; none for an empty list or an unknown duration.
// `boxWidth` is the area's width, 800 when it has not been laid out.
std::optional<QString> hitTestCue(const QList<TrackCue>& cues, double f, double zoom, double offset,
                                  qint64 durationMs, std::optional<double> boxWidth);
// The first zone containing the pointer's time (both ends included).
std::optional<CommunityZone> hitTestCommunityZone(const QList<CommunityZone>& zones, double f, double zoom,
                                                  double offset, qint64 durationMs);

// What a turn of the wheel does. `qtDeltaY` is Qt's vertical angle delta, positive when the wheel
// turns away from the user.
struct WheelStep {
    bool scroll = false;
    double scrollDelta = 0; // track fraction, with Shift
    double zoomFactor = 1;  // without Shift, around the pointer
};
WheelStep wheelStep(double qtDeltaY, bool shiftHeld, double zoom);

// The x of each beat line the grid shows on a canvas `width` wide: every beat when beats are at
// least 6 px apart, else every 4th (bars counted both ways from beat 0), 8th, 16th or 32nd;
// nothing when even 128 beats are closer than 3 px, or without a duration. The lines run from the
// window's start, before the grid's origin as after it.
std::vector<double> beatGridLineXs(const BeatGrid& grid, const ViewWindow& view, double durationSeconds,
                                   double width);
// The same for a track whose beats lie in stretches (beatGridStretches), each thinned by its own
// beat length.
std::vector<double> beatGridLineXs(const std::vector<BeatGridStretch>& stretches, const ViewWindow& view,
                                   double durationSeconds, double width);

// Time axis: the tick step for a visible length, and the ticks (seconds) from the first multiple
// at or after the view's start up to and including its end.
double axisTickStep(double visibleSeconds);
std::vector<double> axisTicks(double startSeconds, double endSeconds);

// A label's left edge: at `preferred`, kept within `low` and `high` (low wins when they cross).
double clampedLeft(double preferred, double low, double high);

// 83.456 s → "1:23.46" (the playhead).
QString formatHundredths(double seconds);
// 83.46 s → "1:23.5" (hover line, placing preview, zone ranges).
QString formatTenths(double seconds);
// 65 s → "1:05" (the time axis).
QString formatWholeSeconds(double seconds);
// 330.5 s → "0h 5m".
QString formatDuration(double seconds);
// 1.0x, 1.5x, 2.0x, 2x (2.25), 3x.
QString formatZoom(double zoom);

// Nudged values are kept to millionths so that steps up and down cancel exactly, and −0 is 0.
double roundMillionths(double value);
QString bpmAdjustReadout(double bpmAdjust);   // "BPM +0.00", "BPM -0.01"
QString beatOffsetReadout(double beatOffset); // "OFF +4ms", "OFF -2ms"
// "Tap", "3 taps", "5 taps · 124.4".
QString tapLabel(bool tapMode, int tapCount, std::optional<double> tappedBpm);

// The repeat of a held button: the action runs on no tick of 1 to 5, on the even ticks of 6 to
// 14 and on every tick from 16 on (ticks counted from 1, 40 ms apart).
bool holdRepeatFires(int tick);

// The minimap's column colour: blue when low is at least mid and high, else orange when mid is at
// least high, else pale blue.
QRgb minimapColor(double low, double mid, double high);

// Tap tempo: the taps since the last reset and the tempo they give.
class TapTempo {
public:
    struct Result {
        double bpm = 0;
        double meanSeconds = 0;
        double phaseSeconds = 0; // the first tap modulo the mean beat
    };

    // Records a tap at a playback position (seconds); the tempo of the kept differences (strictly
    // between 0.15 and 2 s) once there are any.
    std::optional<Result> tap(double seconds);
    void reset() { m_taps.clear(); }
    int count() const { return int(m_taps.size()); }
    const std::vector<double>& taps() const { return m_taps; }

private:
    std::vector<double> m_taps;
};

} // namespace waveform_editor
