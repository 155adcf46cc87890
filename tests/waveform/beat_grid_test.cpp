#include "domain/beat_grid.h"
#include "models/audio_analysis.h"
#include "services/cue_service.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

AudioAnalysis gridAnalysis(double bpm, double firstBeat, double beatInterval = 0.5) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = bpm;
    analysis.firstBeat = firstBeat;
    analysis.beatInterval = beatInterval;
    return analysis;
}

} // namespace

TEST(BeatGrid, ComesFromTheFirstBeatTheOffsetAndTheAdjustedTempo) {
    const std::optional<BeatGrid> grid = BeatGrid::fromAnalysis(gridAnalysis(120, 0.3), 0.05, 8);
    ASSERT_TRUE(grid);
    EXPECT_DOUBLE_EQ(grid->originSeconds, 0.35);
    EXPECT_DOUBLE_EQ(grid->beatSeconds, 60.0 / 128);
    // A tempo adjusted to nothing falls back to the analysed beat interval.
    const std::optional<BeatGrid> fallback = BeatGrid::fromAnalysis(gridAnalysis(120, 0, 0.45), 0, -120);
    ASSERT_TRUE(fallback);
    EXPECT_DOUBLE_EQ(fallback->beatSeconds, 0.45);
    EXPECT_FALSE(BeatGrid::fromAnalysis(gridAnalysis(0, 0, 0), 0, 0));
    EXPECT_FALSE(BeatGrid::fromBpm(0));
    EXPECT_FALSE(BeatGrid::fromBpm(-5));
}

TEST(BeatGrid, SnapsToTheDrawnBeatsAndBarsInsideTheTrack) {
    struct Case {
        const char* what;
        double bpm;
        double firstBeat;
        double offset;
        qint64 positionMs;
        CueSnapMode mode;
        std::optional<qint64> durationMs;
        qint64 expected;
    };
    const Case cases[] = {
        {"the 21st beat at 128 BPM is at 9843.75 ms", 128, 0, 0, 10000, CueSnapMode::beat, std::nullopt,
         9844},
        {"bars of 1875 ms", 128, 0, 0, 10000, CueSnapMode::bar, std::nullopt, 9375},
        {"free keeps the click", 128, 0, 0, 10000, CueSnapMode::free, std::nullopt, 10000},
        {"the first beat moves every line", 120, 0.2, 0, 1000, CueSnapMode::beat, std::nullopt, 1200},
        {"the offset adds to the first beat", 120, 0.2, 0.05, 1000, CueSnapMode::beat, std::nullopt, 1250},
        {"bars count from the first beat", 120, 0.2, 0, 2500, CueSnapMode::bar, std::nullopt, 2200},
        // A Traktor grid marker half a minute in: the intro's beats run back from it.
        {"a beat before a late origin", 128, 30.4056, 0, 11000, CueSnapMode::beat, std::nullopt, 11187},
        {"a bar before a late origin", 128, 30.4056, 0, 11000, CueSnapMode::bar, std::nullopt, 11656},
        {"the beat before the origin nearest 0", 120, 2.0, 0, 100, CueSnapMode::beat, std::nullopt, 0},
        {"the first beat inside the track", 128, 30.4056, 0, 100, CueSnapMode::beat, 299000, 406},
        {"a negative origin keeps to 0..", 120, -0.3, 0, 0, CueSnapMode::beat, std::nullopt, 200},
        // Beat 3584 at 128 BPM, 28 minutes in: a beat rounded to 469 ms first would land 42 ms early.
        {"no drift along a long track", 128, 0, 0, 1680000, CueSnapMode::beat, std::nullopt, 1680000},
        {"past the end: the last beat inside", 128, 0, 0, 299400, CueSnapMode::beat, 299000, 298594},
        {"past the end: the last bar inside", 128, 0, 0, 299400, CueSnapMode::bar, 299000, 298125},
        {"the track's start", 128, 0, 0, 0, CueSnapMode::bar, 299000, 0},
        {"no bar inside the track keeps the position", 60, 5, 0, 500, CueSnapMode::bar, 800, 500},
    };
    for (const Case& c : cases) {
        const std::optional<BeatGrid> grid =
            BeatGrid::fromAnalysis(gridAnalysis(c.bpm, c.firstBeat), c.offset, 0);
        ASSERT_TRUE(grid) << c.what;
        EXPECT_EQ(grid->snapMs(c.positionMs, c.mode, c.durationMs), c.expected) << c.what;
    }
    EXPECT_EQ(snapToGrid(10000, CueSnapMode::beat, std::nullopt), 10000) << "without a grid a position stays";
}

TEST(BeatGrid, TheStoreSnapsOnAZeroOriginGridTheSameWay) {
    EXPECT_EQ(CueService::applySnap(10000, CueSnapMode::beat, 128), 9844);
    EXPECT_EQ(CueService::snapToBar(10000, 128), 9375);
    EXPECT_EQ(CueService::snapToBeat(1680000, 128), 1680000);
}

// The editor's arrow keys: a step reaches the next (or previous) beat line from anywhere, whole
// seconds without a grid, never outside the track.
TEST(BeatGrid, SeeksByBeatsOnTheGridOrBySecondsWithout) {
    const std::optional<BeatGrid> grid = BeatGrid{0.25, 0.5}; // 120 BPM, first beat at 250 ms
    const struct {
        qint64 from;
        int beats;
        std::optional<BeatGrid> grid;
        std::optional<qint64> duration;
        qint64 expected;
    } cases[] = {
        {250, 1, grid, std::nullopt, 750},     // on a line: the next one
        {400, 1, grid, std::nullopt, 750},     // between lines: the next one
        {400, -1, grid, std::nullopt, 250},    // and the one passed
        {750, -1, grid, std::nullopt, 250},
        {751, -1, grid, std::nullopt, 250},    // a millisecond off a line counts as on it
        {100, -1, grid, std::nullopt, 0},      // the line before lies before the start
        {250, 16, grid, std::nullopt, 8250},   // four bars
        {9900, 16, grid, 10000, 10000},        // not past the end
        {5000, 1, std::nullopt, std::nullopt, 6000},
        {500, -1, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seekByBeats(c.from, c.beats, c.grid, c.duration), c.expected) << c.from << " " << c.beats;
    }
}
