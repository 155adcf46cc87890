/*
 * Checks the arithmetic behind the waveform editor with fixed numbers and without creating a
 * widget: pointer mapping, hit tests, wheel steps, grid and axis lines, readouts, button repeats
 * and tap tempo. The helpers build a cue and turn a time into a pointer fraction; many tests then
 * run a table of cases and print the failing row's label or value. Units differ between the
 * functions: cues and track durations in the hit tests are in milliseconds, while zones, beat
 * grids and axis ticks are in seconds. TapTempo carries state from one call to the next, so the
 * order of its taps matters. Optional results that are read afterwards are asserted first, because
 * dereferencing an empty one is undefined.
 */
#include "domain/waveform_editor_math.h"
#include "domain/waveform_viewport.h"

#include <gtest/gtest.h>

#include <cmath>

using waveform_editor::axisTicks;
using waveform_editor::axisTickStep;
using waveform_editor::beatGridLineXs;
using waveform_editor::beatOffsetReadout;
using waveform_editor::bpmAdjustReadout;
using waveform_editor::clampedLeft;
using waveform_editor::formatDuration;
using waveform_editor::formatHundredths;
using waveform_editor::formatTenths;
using waveform_editor::formatWholeSeconds;
using waveform_editor::formatZoom;
using waveform_editor::hitTestCommunityZone;
using waveform_editor::hitTestCue;
using waveform_editor::holdRepeatFires;
using waveform_editor::minimapColor;
using waveform_editor::PointerMapping;
using waveform_editor::roundMillionths;
using waveform_editor::tapLabel;
using waveform_editor::TapTempo;
using waveform_editor::ViewWindow;
using waveform_editor::WheelStep;
using waveform_editor::wheelStep;

namespace {

// Builds a cue for the hit tests, which tell cues apart by the returned id; the track id is the
// same for all of them.
TrackCue mathCue(const QString& id, qint64 positionMs) {
    TrackCue cue;
    cue.id = id;
    cue.trackId = QStringLiteral("t1");
    cue.positionMs = positionMs;
    return cue;
}

// The pointer fraction at which a 300-second track at zoom 1 reads `ms`.
double atMs(qint64 ms) {
    // Holds for a scroll offset of 0 only. At another zoom the fraction has to be multiplied by
    // that zoom, as the zoom 8 cases do.
    return double(ms) / 300000.0;
}

} // namespace

TEST(WaveformEditorMath, MapsThePointerIntoTheVisibleWindow) {
    const PointerMapping map{1000, 2, 0.25, 300000};
    EXPECT_DOUBLE_EQ(map.fraction(500), 0.5);
    // The visible window starts at the offset and spans 1 / zoom of the track: (0.25 + 0.5 / 2) *
    // 300000 = 150000 ms. Its edges are therefore at 75000 and 225000 ms.
    EXPECT_EQ(map.timeAt(map.fraction(500)), 150000);
    EXPECT_EQ(map.timeAt(map.fraction(-10)), 75000);           // clamped to the left edge
    EXPECT_EQ(map.timeAt(map.fraction(2000)), 225000);         // and to the right one
    EXPECT_EQ((PointerMapping{1000, 1, 0, 0}).timeAt(0.7), 0); // nothing loaded: clicks seek to 0
}

// The tolerance is fixed in pixels, so in time it shrinks as the zoom or width grows: 8 / (1000 *
// 1) * 300000 = 2400 ms at zoom 1, and 300 ms at zoom 8. A cue at exactly that distance is a miss.
TEST(WaveformEditorMath, HitsTheFirstCueStrictlyWithinEightPixels) {
    const QList<TrackCue> cues{mathCue(QStringLiteral("a"), 60000), mathCue(QStringLiteral("b"), 61000)};
    const QList<TrackCue> one{mathCue(QStringLiteral("a"), 60000)};
    struct Case {
        const char* what;
        QList<TrackCue> list;
        // Pointer position as a fraction of the canvas width. It may exceed 1: the zoom 8 cases
        // pass about 1.6 with no scroll offset, so the hit test must not clamp it.
        double f;
        double zoom;
        qint64 durationMs;
        // Canvas width in pixels, empty when there is none; the tolerance is then 8 / 800 * 300000
        // = 3000 ms.
        std::optional<double> width;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"2400 ms tolerance, low end", one, atMs(57601), 1, 300000, 1000, QStringLiteral("a")},
        {"2400 ms tolerance, high end", one, atMs(62399), 1, 300000, 1000, QStringLiteral("a")},
        {"exactly eight pixels away misses", one, atMs(57600), 1, 300000, 1000, std::nullopt},
        {"exactly eight pixels after misses", one, atMs(62400), 1, 300000, 1000, std::nullopt},
        {"the earlier of two close cues wins", cues, atMs(60500), 1, 300000, 1000, QStringLiteral("a")},
        {"zoom 8: 300 ms either side", one, (60299.0 / 300000.0) * 8, 8, 300000, 1000, QStringLiteral("a")},
        {"zoom 8: 301 ms away misses", one, (60301.0 / 300000.0) * 8, 8, 300000, 1000, std::nullopt},
        {"unknown duration hits nothing", one, 0.2, 1, 0, 1000, std::nullopt},
        {"no list, no hit", {}, 0.2, 1, 300000, 1000, std::nullopt},
        {"no render box counts 800 px (3000 ms)", one, atMs(62999), 1, 300000, std::nullopt,
         QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hitTestCue(c.list, c.f, c.zoom, 0, c.durationMs, c.width), c.expected) << c.what;
    }
}

TEST(WaveformEditorMath, HitsTheZoneContainingThePointerBothEndsIncluded) {
    CommunityZone drop;
    drop.type = QStringLiteral("drop");
    drop.start = 60;
    drop.end = 90;
    const QList<CommunityZone> zones{drop};
    // Zone bounds are seconds and the duration is milliseconds: 0.2 of 300 s is exactly the start
    // at 60 s, 0.3 is the end at 90 s, and 0.31 is 93 s, just outside.
    EXPECT_TRUE(hitTestCommunityZone(zones, 0.2, 1, 0, 300000));
    EXPECT_TRUE(hitTestCommunityZone(zones, 0.3, 1, 0, 300000));
    EXPECT_FALSE(hitTestCommunityZone(zones, 0.31, 1, 0, 300000));
    EXPECT_FALSE(hitTestCommunityZone(zones, 0.25, 1, 0, 0));
    EXPECT_FALSE(hitTestCommunityZone({}, 0.25, 1, 0, 300000));
}

TEST(WaveformEditorMath, TheWheelZoomsAroundThePointerAndScrollsWithShift) {
    // Qt reports a wheel turned away from the user (up) as a positive delta.
    const WheelStep up = wheelStep(120, false, 1);
    EXPECT_FALSE(up.scroll);
    EXPECT_DOUBLE_EQ(up.zoomFactor, 1.3);
    const std::optional<WaveformViewport> zoomed = WaveformViewport{1, 0}.zoomedAt(up.zoomFactor, 0.5);
    ASSERT_TRUE(zoomed);
    EXPECT_NEAR(zoomed->zoom, 1.3, 1e-12);
    // The point under the pointer must stay put: 0.5 of the track was there before, so the new
    // offset is 0.5 - 0.5 / 1.3 = 0.1153846.
    EXPECT_NEAR(zoomed->offset, 0.1153846, 1e-7);
    // Zooming out from the whole track changes nothing, which is reported as an empty result
    // rather than an equal viewport.
    EXPECT_FALSE((WaveformViewport{1, 0}.zoomedAt(wheelStep(-120, false, 1).zoomFactor, 0.5)))
        << "down at zoom 1";
    const WheelStep shiftDown = wheelStep(-120, true, 4);
    EXPECT_TRUE(shiftDown.scroll);
    // The scroll step is a twentieth of the visible window, so it shrinks with the zoom: 0.05 / 4
    // = 0.0125 here, and 0.05 / 2 = 0.025 at zoom 2.
    EXPECT_DOUBLE_EQ(shiftDown.scrollDelta, 0.0125);
    EXPECT_DOUBLE_EQ(wheelStep(0, false, 2).zoomFactor, 0.77) << "a sideways scroll zooms out";
    EXPECT_DOUBLE_EQ(wheelStep(0, true, 2).scrollDelta, -0.025) << "and with Shift scrolls back";
}

TEST(WaveformEditorMath, TheGridThinsOutWithTheZoomAndRunsBothWaysFromItsOrigin) {
    // A beat lasts 0.46875 s. Across 1000 px that is 1.5625 px, so bars of four beats are 6.25 px
    // apart and give 640 / 4 + 1 = 161 lines, both ends included.
    const BeatGrid grid{0, 60.0 / 128}; // 640 beats in 300 s
    struct Case {
        const char* what;
        // Origin and beat length in seconds. An origin of 10 s lies 21.33 beats in, so the first
        // beat inside the track is number -21 at 0.15625 s, while bars must keep to multiples of
        // four and start at -20.
        BeatGrid grid;
        double zoom;
        double width;
        qsizetype lines;
        double firstX;
    };
    const Case cases[] = {
        {"beats 1.56 px apart: the bars", grid, 1, 1000, 161, 0},
        {"beats 0.78 px apart: every 8th", grid, 1, 500, 81, 0},
        {"zoom 64: every beat", grid, 64, 1000, 11, 0},
        // Bars counted back from a late origin: beat -20 at 0.625 s is the first bar inside.
        {"bars before the origin", BeatGrid{10, 60.0 / 128}, 1, 1000, 160, 0.625 / 300 * 1000},
        {"every beat before the origin", BeatGrid{10, 60.0 / 128}, 64, 1000, 10, 0.15625 / 300 * 64 * 1000},
    };
    for (const Case& c : cases) {
        const std::vector<double> xs = beatGridLineXs(c.grid, ViewWindow::of(c.zoom, 0), 300, c.width);
        EXPECT_EQ(qsizetype(xs.size()), c.lines) << c.what;
        ASSERT_FALSE(xs.empty()) << c.what;
        EXPECT_NEAR(xs.front(), c.firstX, 1e-9) << c.what;
    }
    // Here a beat is 10 / 640 px wide, so even 128 beats cover only 2 px and no lines are
    // returned.
    EXPECT_TRUE(beatGridLineXs(grid, ViewWindow::of(1, 0), 300, 10).empty()) << "128 beats closer than 3 px";
    EXPECT_TRUE(beatGridLineXs(grid, ViewWindow::of(1, 0), 0, 1000).empty()) << "no duration";
    // Scrolled into the track: the first line is the first beat at or after the window's start.
    const std::vector<double> scrolled = beatGridLineXs(grid, ViewWindow::of(64, 0.5), 300, 1000);
    ASSERT_FALSE(scrolled.empty());
    EXPECT_GE(scrolled.front(), 0);
    EXPECT_LT(scrolled.front(), 1000.0 / 10);
}

TEST(WaveformEditorMath, TimeAxisStepsAndLabels) {
    // The argument is the visible span in seconds, and each limit already belongs to the coarser
    // step: 8 gives 5, 25 gives 15 and 90 gives 30.
    EXPECT_EQ(axisTickStep(7.9), 1);
    EXPECT_EQ(axisTickStep(8), 5);
    EXPECT_EQ(axisTickStep(24.9), 5);
    EXPECT_EQ(axisTickStep(25), 15);
    EXPECT_EQ(axisTickStep(89.9), 15);
    EXPECT_EQ(axisTickStep(90), 30);
    EXPECT_EQ(axisTicks(0, 10), (std::vector<double>{0, 5, 10})) << "the end is included";
    EXPECT_EQ(axisTicks(0.5, 7.9), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    // Ticks sit on multiples of the step, not at step distances from the window's start: a 90 s
    // span takes steps of 30, so the first one after 100 is 120.
    EXPECT_EQ(axisTicks(100, 190), (std::vector<double>{120, 150, 180}));
    // Label left edges: the preferred place, kept within the canvas' margins.
    EXPECT_EQ(clampedLeft(500 - 20, 2, 1000 - 40 - 2), 480);
    EXPECT_EQ(clampedLeft(5 - 20, 2, 1000 - 40 - 2), 2);
    // The 40 px label would start at 975, past the last allowed left edge of 958, and is pulled
    // back.
    EXPECT_EQ(clampedLeft(995 - 20, 2, 1000 - 40 - 2), 958);
    EXPECT_EQ(clampedLeft(1000, 8, 1000 - 180), 820) << "the cue tooltip at the far right";
}

TEST(WaveformEditorMath, TimesAndReadoutsReadAsTheEditorShowsThem) {
    EXPECT_EQ(formatHundredths(83.456), QStringLiteral("1:23.46"));
    EXPECT_EQ(formatHundredths(63.5), QStringLiteral("1:03.50"));
    // Rounding has to come before the split into minutes and seconds, or this would read 0:60.00.
    EXPECT_EQ(formatHundredths(59.999), QStringLiteral("1:00.00"));
    EXPECT_EQ(formatTenths(83.46), QStringLiteral("1:23.5"));
    EXPECT_EQ(formatTenths(65.3), QStringLiteral("1:05.3"));
    EXPECT_EQ(formatTenths(5), QStringLiteral("0:05.0"));
    EXPECT_EQ(formatTenths(62.4) + QStringLiteral(" - ") + formatTenths(95),
              QStringLiteral("1:02.4 - 1:35.0"));
    EXPECT_EQ(formatWholeSeconds(65), QStringLiteral("1:05"));
    // Durations are cut down to whole minutes, not rounded: 330.5 s is 5.5 minutes and reads as 5.
    EXPECT_EQ(formatDuration(330.5), QStringLiteral("0h 5m"));
    EXPECT_EQ(formatDuration(3725), QStringLiteral("1h 2m"));
    EXPECT_EQ(formatDuration(0), QStringLiteral("0h 0m"));
    // One decimal is shown up to and including zoom 2, and none for the larger values here, so 2
    // reads "2.0x" but 2.25 reads "2x".
    const std::pair<double, const char*> zooms[] = {
        {1, "1.0x"}, {1.5, "1.5x"}, {2, "2.0x"}, {2.25, "2x"}, {3.375, "3x"}};
    for (const auto& [zoom, text] : zooms) {
        EXPECT_EQ(formatZoom(zoom), QString::fromLatin1(text)) << zoom;
    }
    EXPECT_EQ(bpmAdjustReadout(-0.01), QStringLiteral("BPM -0.01"));
    EXPECT_EQ(bpmAdjustReadout(0), QStringLiteral("BPM +0.00"));
    EXPECT_EQ(beatOffsetReadout(0.004), QStringLiteral("OFF +4ms"));
    EXPECT_EQ(beatOffsetReadout(-0.002), QStringLiteral("OFF -2ms"));
    EXPECT_EQ(tapLabel(false, 3, std::nullopt), QStringLiteral("Tap"));
    EXPECT_EQ(tapLabel(true, 3, std::nullopt), QStringLiteral("3 taps"));
    EXPECT_EQ(tapLabel(true, 5, 124.37), QStringLiteral("5 taps · 124.4"));
}

TEST(WaveformEditorMath, NudgesUpAndDownCancelExactly) {
    double raw = 0;
    double kept = 0;
    for (int i = 0; i < 10; ++i) {
        raw += 0.01;
        // Rounding after every nudge keeps the binary error of 0.01 from adding up, so ten steps
        // up and ten down end at exactly zero.
        kept = roundMillionths(kept + 0.01);
    }
    for (int i = 0; i < 10; ++i) {
        raw -= 0.01;
        kept = roundMillionths(kept - 0.01);
    }
    EXPECT_NE(raw, 0.0) << "plain sums drift";
    EXPECT_EQ(bpmAdjustReadout(raw), QStringLiteral("BPM +0.00"))
        << "the readout does not show the drift either";
    EXPECT_EQ(kept, 0.0);
    // Negative zero compares equal to 0.0, so the check above cannot catch it; the sign bit needs
    // its own test.
    EXPECT_FALSE(std::signbit(kept));
    EXPECT_FALSE(std::signbit(roundMillionths(-1e-12)));
    double offset = 0;
    for (int i = 0; i < 7; ++i) {
        offset = roundMillionths(offset + 0.002);
    }
    EXPECT_EQ(offset, 0.014);
    EXPECT_EQ(beatOffsetReadout(offset), QStringLiteral("OFF +14ms"));
}

TEST(WaveformEditorMath, HoldRepeatScheduleAndMinimapColours) {
    const std::pair<int, bool> ticks[] = {{1, false},  {5, false}, {6, true},  {7, false}, {14, true},
                                          {15, false}, {16, true}, {17, true}, {40, true}};
    for (const auto& [tick, fires] : ticks) {
        EXPECT_EQ(holdRepeatFires(tick), fires) << tick;
    }
    int steps = 1; // the long press itself
    for (int tick = 1; tick <= 25; ++tick) {
        steps += holdRepeatFires(tick) ? 1 : 0;
    }
    // The long press counts as the first step, so 15 of the 25 ticks have to fire.
    EXPECT_EQ(steps, 16) << "one second of holding after the long press";

    EXPECT_EQ(minimapColor(0.5, 0.5, 0.2), 0xFF0055E1u) << "low wins ties";
    EXPECT_EQ(minimapColor(0.2, 0.5, 0.5), 0xFFFFA600u) << "mid wins the tie with high";
    // The arguments are the low, mid and high levels; high gets its colour here by exceeding both
    // others.
    EXPECT_EQ(minimapColor(0.1, 0.2, 0.5), 0xFFCCCCFFu);
}

TEST(WaveformEditorMath, TapTempoKeepsDifferencesStrictlyBetweenTheLimits) {
    TapTempo tap;
    // One tap has no interval to measure, so there is no tempo yet.
    EXPECT_FALSE(tap.tap(10.0));
    const auto second = tap.tap(10.5);
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(second->bpm, 120.0);
    const auto third = tap.tap(11.0);
    ASSERT_TRUE(third);
    EXPECT_DOUBLE_EQ(third->bpm, 120.0);
    EXPECT_DOUBLE_EQ(third->phaseSeconds - 0.1, -0.1) << "10.0 mod 0.5 − a first beat of 0.1";

    TapTempo gap;
    gap.tap(10.0);
    gap.tap(10.5);
    gap.tap(13.0);
    // The intervals are 0.5, 2.5 and 0.5 s. Averaging all three would give about 51 BPM; leaving
    // out the long one gives 60 / 0.5 = 120, though its tap still counts among the four.
    const auto skipped = gap.tap(13.5);
    ASSERT_TRUE(skipped);
    EXPECT_DOUBLE_EQ(skipped->bpm, 120.0) << "the 2.5 s gap is skipped, not a reset";
    EXPECT_EQ(gap.count(), 4);

    // Both values are the limits themselves. An interval equal to either is dropped, and with no
    // other interval there is no tempo.
    for (const double second : {0.15, 2.0}) {
        TapTempo edge;
        edge.tap(0);
        EXPECT_FALSE(edge.tap(second)) << second;
    }
}
