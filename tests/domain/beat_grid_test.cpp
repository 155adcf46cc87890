#include <gtest/gtest.h>

#include "domain/beat_grid.h"

#include <cmath>

namespace {

GridMarker marker(double positionMs, std::optional<double> bpm = std::nullopt) {
    GridMarker m;
    m.positionMs = positionMs;
    m.bpm = bpm;
    return m;
}

// The beat times from `from` to `to` seconds, to the microsecond.
std::vector<qint64> micros(const BeatGrid& grid, const QList<GridMarker>& markers, double from, double to) {
    std::vector<qint64> out;
    for (const double t : beatTimes(beatGridStretches(grid, markers), from, to)) {
        out.push_back(std::llround(t * 1e6));
    }
    return out;
}

} // namespace

// The beats a track's markers lay: ours up to the next marker, then each later marker's own,
// a Traktor marker at our tempo, a tempo map's entry at its own; markers listed out of place
// still follow by place.
TEST(BeatGridStretches, EachMarkerLaysTheBeatsUpToTheNext) {
    const BeatGrid ours{0.05, 60.0 / 128}; // 468.75 ms a beat
    struct Case {
        const char* name;
        QList<GridMarker> markers;
        double from;
        double to;
        std::vector<qint64> want;
    };
    const Case cases[] = {
        {"no markers: our grid, before its anchor too", {}, 0, 1.0, {50000, 518750, 987500}},
        {"one marker: our grid", {marker(50)}, 0, 1.0, {50000, 518750, 987500}},
        {"a later marker a quarter beat off",
         {marker(50), marker(1106.0)},
         0.9,
         2.1,
         {987500, 1106000, 1574750, 2043500}},
        {"listed out of place",
         {marker(50), marker(3000), marker(1106.0)},
         2.5,
         3.5,
         {2512250, 2981000, 3000000, 3468750}},
        {"a tempo map: each entry at its own tempo",
         {marker(0, 120), marker(1000, 60), marker(3000, 240)},
         0,
         3.6,
         {50000, 550000, 1000000, 2000000, 3000000, 3250000, 3500000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(micros(ours, c.markers, c.from, c.to), c.want);
    }

    // Our anchor is the marker listed first, here the later one: the earlier marker lays the
    // beats up to it, and from it on they are ours again.
    const BeatGrid late{1.106, 60.0 / 128};
    EXPECT_EQ(micros(late, {marker(1106.0), marker(50)}, 0, 2.1),
              (std::vector<qint64>{50000, 518750, 987500, 1106000, 1574750, 2043500}));
}

// A cue placed on the beat sits on a drawn line on either side of a marker: each position snaps
// to the nearest beat or bar of the stretch it is nearest, never past the track's end.
TEST(BeatGridStretches, SnappingFindsTheDrawnBeats) {
    const BeatGrid ours{0.05, 60.0 / 128};
    const std::vector<BeatGridStretch> stretches = beatGridStretches(ours, {marker(50), marker(1106.0)});
    struct Case {
        qint64 position;
        CueSnapMode mode;
        std::optional<qint64> duration;
        qint64 want;
    };
    const Case cases[] = {
        {990, CueSnapMode::beat, std::nullopt, 988},   // our grid, before the marker
        {1100, CueSnapMode::beat, std::nullopt, 1106}, // the marker itself
        {1455, CueSnapMode::beat, std::nullopt, 1575}, // not our grid's 1456.25 beyond the marker
        {2900, CueSnapMode::bar, std::nullopt, 2981},  // a bar counted from the marker
        {1500, CueSnapMode::free, std::nullopt, 1500},
        {5000, CueSnapMode::beat, 4000, 3919},         // the last beat inside the track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(snapToBeats(stretches, c.position, c.mode, c.duration), c.want);
    }
    EXPECT_EQ(snapToBeats({BeatGridStretch{ours}}, 1455, CueSnapMode::beat), 1456) << "one stretch: our grid";
}
