/*
 * Checks the arithmetic behind the waveform displays: the colour chosen from three band levels,
 * the frames built from engine points, local bands or generated data, the reduction to sixty bars,
 * and the zoom and scroll window. The frame tests read spectral bars and samples side by side,
 * since the two share an index. Several expectations are themselves computed with sharpenBands, so
 * its own test is the first to look at when many fail together.
 */
#include "domain/waveform_colors.h"
#include "domain/waveform_frames.h"
#include "domain/waveform_viewport.h"
#include "models/audio_analysis.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

double sum(const SpectralBar& bar) {
    return bar.low + bar.mid + bar.high;
}

TEST(WaveformColors, BandBalancePicksTheColour) {
    struct Case {
        double low, mid, high;
        QRgb expected;
        const char* why;
    };
    // The strongest band picks the row and the next one the shade; on a tie the lower band counts
    // as the strongest. In the last case 2.0 and -1.0 count as the ends of the range, which gives
    // the same red as low alone.
    const Case cases[] = {
        {1.0, 1.0, 1.0, 0xFFFFE0CC, "all bands strong: warm white"},
        {0.0, 0.0, 0.0, 0xFF080404, "silence: almost black"},
        {0.001, 0.0, 0.0, 0xFF080404, "loudest level below 5"},
        {0.5, 0.3, 0.1, 0xFFFF4400, "levels 84, 62, 32: low with a strong middle"},
        {0.5, 0.5, 0.0, 0xFFFF4400, "low and middle tie: the low row"},
        {0.0, 0.5, 0.5, 0xFF00FFAA, "middle and high tie: the middle row"},
        {0.6, 0.0, 0.4, 0xFFFF00CC, "low with a strong high"},
        {0.6, 0.0, 0.0, 0xFFFF0000, "low alone"},
        {0.4, 0.6, 0.0, 0xFF88FF00, "middle with a strong low"},
        {0.0, 0.6, 0.0, 0xFF00FF00, "middle alone"},
        {0.0, 0.4, 0.6, 0xFF00FFFF, "high with a strong middle"},
        {0.4, 0.0, 0.6, 0xFFCC00FF, "high with a strong low"},
        {0.0, 0.0, 0.6, 0xFF0099FF, "high alone"},
        {2.0, -1.0, 0.0, 0xFFFF0000, "out-of-range bands are clamped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waveform::rekordboxColor(c.low, c.mid, c.high), c.expected) << c.why;
    }
    // These are the levels quoted in the table above. They are not proportional to the bands: 0.1
    // is a fifth of 0.5, yet its level is 32 against 84. A change to the curve can therefore move
    // a case to another colour.
    EXPECT_EQ(waveform::q(waveform::compress(0.5)), 84);
    EXPECT_EQ(waveform::q(waveform::compress(0.3)), 62);
    EXPECT_EQ(waveform::q(waveform::compress(0.1)), 32);
}

TEST(WaveformFrames, SharpeningFavoursTheDominantBandAndKeepsTheTotal) {
    const SpectralBar sharpened = sharpenBands({0.5, 0.3, 0.1});
    EXPECT_NEAR(sum(sharpened), 0.9, 1e-12);
    // Each band's share of the total is raised to 2.5 and the results are scaled back to that
    // total. The shares 0.556, 0.333 and 0.111 turn 0.5, 0.3 and 0.1 into about 0.694, 0.194 and
    // 0.012, still 0.9 together.
    const double pL = std::pow(0.5 / 0.9, 2.5), pM = std::pow(0.3 / 0.9, 2.5), pH = std::pow(0.1 / 0.9, 2.5);
    EXPECT_NEAR(sharpened.low, pL / (pL + pM + pH) * 0.9, 1e-12);
    EXPECT_GT(sharpened.low, 0.5);
    EXPECT_LT(sharpened.mid, 0.3);

    // Too quiet to judge, or perfectly balanced: unchanged.
    EXPECT_EQ(sharpenBands({0.004, 0.003, 0.003}), (SpectralBar{0.004, 0.003, 0.003}));
    const SpectralBar even = sharpenBands({0.2, 0.2, 0.2});
    EXPECT_NEAR(even.low, 0.2, 1e-12);
    EXPECT_NEAR(even.high, 0.2, 1e-12);
}

TEST(WaveformFrames, EnginePointsGiveFourInterpolatedFramesEach) {
    const std::vector<SpectralBar> points{{0.0, 0.0, 0.0}, {0.8, 0.4, 0.0}, {0.2, 0.2, 0.6}};
    const WaveformFrames frames = framesFromEnginePoints(points);
    EXPECT_EQ(frames.source, QStringLiteral("backend_fft"));
    ASSERT_EQ(frames.spectral->size(), 12u);
    ASSERT_EQ(frames.samples->size(), 12u);
    // Frame 2 sits halfway between the first two points.
    const SpectralBar expectedHalf = sharpenBands({0.4, 0.2, 0.0});
    EXPECT_NEAR((*frames.spectral)[2].low, expectedHalf.low, 1e-12);
    // The last four frames have no later point to blend towards.
    for (std::size_t i = 8; i < 12; ++i) {
        EXPECT_EQ((*frames.spectral)[i], sharpenBands(points[2])) << i;
    }
    // A sample is the sum of its sharpened bar, capped at 3. The sums here reach at most 1.2; the
    // cap is met in the local band test, where 2 + 2 + 2 becomes 3.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR((*frames.samples)[i], std::min(sum((*frames.spectral)[i]), 3.0), 1e-12);
    }

    // One point leaves nothing to interpolate between, so the generated noise comes back and the
    // source says so. The pointers are dereferenced to compare contents, not addresses.
    const std::vector<SpectralBar> one{{0.5, 0.5, 0.5}};
    const WaveformFrames fallback = framesFromEnginePoints(one);
    EXPECT_EQ(fallback.source, QStringLiteral("synthetic"));
    EXPECT_EQ(*fallback.spectral, *noiseFrames().spectral);
}

TEST(WaveformFrames, EnginePointsReadMissingLevelsAsZeroAndRejectText) {
    // The second element has only t, so low and mid read as 0 and high as 1. Data that was never
    // set gives no points, while text in place of a number throws instead of passing for silence.
    const auto points = enginePoints(WaveformData::fromJsonText(R"([{"b":0.5,"m":0.25},{"t":1}])"));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (SpectralBar{0.5, 0.25, 0.0}));
    EXPECT_EQ(points[1], (SpectralBar{0.0, 0.0, 1.0}));
    EXPECT_TRUE(enginePoints(WaveformData{}).empty());
    EXPECT_THROW(enginePoints(WaveformData::fromJsonText(R"([{"b":"loud"}])")), JsonError);
}

TEST(WaveformFrames, LocalBandsAreSharpenedWithSamplesClampedToThree) {
    const std::vector<SpectralBand> bands{{0.5, 0.3, 0.1}, {2.0, 2.0, 2.0}};
    const WaveformFrames frames = framesFromLocal(bands);
    EXPECT_EQ(frames.source, QStringLiteral("local_fft"));
    EXPECT_EQ((*frames.spectral)[0], sharpenBands({0.5, 0.3, 0.1}));
    EXPECT_NEAR((*frames.samples)[0], 0.9, 1e-12);
    EXPECT_DOUBLE_EQ((*frames.samples)[1], 3.0);
}

TEST(WaveformFrames, GeneratedWaveformsAreRepeatableAndInRange) {
    const WaveformFrames noise = noiseFrames();
    ASSERT_EQ(noise.spectral->size(), static_cast<std::size_t>(kGeneratedFrameCount));
    EXPECT_EQ(*noise.spectral, *noiseFrames().spectral);
    for (double g : *noise.samples) {
        ASSERT_GE(g, 0.04);
        ASSERT_LE(g, 1.0);
    }

    AudioAnalysis analysis;
    analysis.tempo.bpm = 0; // unknown: accents at 128 BPM
    analysis.energy.energyNormalized = 0.1;
    // A length of 0 counts as unknown too and stands for the 300 s used in the frame times below.
    const WaveformFrames synthetic = syntheticFrames(analysis, 0);
    ASSERT_EQ(synthetic.spectral->size(), static_cast<std::size_t>(kGeneratedFrameCount));
    EXPECT_EQ(synthetic.source, QStringLiteral("synthetic"));
    EXPECT_EQ(*synthetic.spectral, *syntheticFrames(analysis, 0).spectral);
    // 300 s over 4800 frames: frame i is at 0.0625 i s. A beat at 128 BPM lasts 0.46875 s, so
    // frame 2400 (150 s, exactly 320 beats) carries an accent and frame 2404 (150.25 s) does not.
    const SpectralBar onBeat = (*synthetic.spectral)[2400];
    const SpectralBar offBeat = (*synthetic.spectral)[2404];
    const double eOn = (*synthetic.samples)[2400], eOff = (*synthetic.samples)[2404];
    // The low band takes 0.45 of the frame's energy and an accent adds 0.15. Reading the energy
    // back from the samples keeps the jitter out of the comparison.
    EXPECT_NEAR(onBeat.low, (0.45 + 0.15) * eOn, 1e-12);
    EXPECT_NEAR(offBeat.low, 0.45 * eOff, 1e-12);
    // Without sections the energy is the normalised one raised to 0.3, give or take the jitter.
    EXPECT_NEAR(eOff, 0.3, 0.075 + 1e-12);
    for (const SpectralBar& bar : *synthetic.spectral) {
        ASSERT_LE(bar.high, 0.85);
        ASSERT_GE(bar.low, 0.005);
    }

    // A breakdown section takes the mid-heavy profile.
    analysis.structure.sections = {TrackSection{QStringLiteral("Breakdown"), 0, 300, 0.8}};
    // The section spans the whole 300 s, so frame 2404 falls inside it; being off the beat, it
    // shows the profile's share without an accent.
    const WaveformFrames broken = syntheticFrames(analysis, 300);
    const double e = (*broken.samples)[2404];
    EXPECT_NEAR((*broken.spectral)[2404].mid, 0.5 * e, 1e-12);
}

TEST(WaveformFrames, SixtyBarReductionKeepsTheLoudestFrameOfEachShare) {
    std::vector<SpectralBar> frames(120);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The levels repeat every six frames as 0, 0.9, 0, 0.1, 0.9, 0.1, so the two frames of a
        // share never tie. The first three winners are frames 1, 3 and 4.
        const double level = (i % 3 == 1) ? 0.9 : 0.1 * static_cast<double>(i % 2);
        frames[i] = {level, 0, 0};
    }
    const std::vector<int> winners = sixtyBarWinners(frames);
    ASSERT_EQ(winners.size(), 60u);
    for (int k = 0; k < 60; ++k) {
        const int a = 2 * k, b = 2 * k + 1;
        const int louder =
            sum(frames[static_cast<std::size_t>(b)]) > sum(frames[static_cast<std::size_t>(a)]) ? b : a;
        EXPECT_EQ(winners[static_cast<std::size_t>(k)], louder) << k;
    }

    const std::vector<SpectralBar> thirty(30, SpectralBar{0.2, 0.2, 0.2});
    const std::vector<int> repeated = sixtyBarWinners(thirty);
    // With fewer frames than bars a frame fills two neighbouring bars.
    for (int j = 0; j < 30; ++j) {
        EXPECT_EQ(repeated[static_cast<std::size_t>(2 * j)], j);
        EXPECT_EQ(repeated[static_cast<std::size_t>(2 * j + 1)], j);
    }

    // 61 frames: shares overlap by one frame; an equal sum later does not win.
    std::vector<SpectralBar> ties(61, SpectralBar{0.1, 0, 0});
    EXPECT_EQ(sixtyBarWinners(ties)[1], 1);
    // A silent share has no winner and is marked -1, so the index must be checked before it is
    // used. No frames at all give an empty list, not sixty times -1.
    const std::vector<SpectralBar> silent(10, SpectralBar{});
    EXPECT_EQ(sixtyBarWinners(silent)[0], -1);
    EXPECT_TRUE(sixtyBarWinners({}).empty());

    // Levels are clamped to between 0 and 1, then scaled to 255 with rounding: 0.5 gives 127.5,
    // which becomes 128.
    EXPECT_EQ(MiniWaveformBar::fromLevels({1.5, 0.5, -1}), (MiniWaveformBar{255, 128, 0}));
}

TEST(WaveformViewport, ZoomKeepsThePointUnderThePointer) {
    struct Case {
        WaveformViewport from;
        double factor, anchor;
        std::optional<WaveformViewport> expected;
    };
    // The view is 1/zoom wide, and the point under the pointer is offset + anchor/zoom. In the
    // fourth case 50 × 1.3 stops at 64; the point 0.5 + 0.5/50 = 0.51 must stay put, so the new
    // offset is 0.51 - 0.5/64 = 0.5021875. Where the zoom can't change, no value is returned.
    const Case cases[] = {
        {{1, 0}, 1.3, 0.5, WaveformViewport{1.3, 0.1153846}},
        {{1, 0}, 1.3, 1.0, WaveformViewport{1.3, 0.2307692}},
        {{2, 0.25}, 0.77, 0.5, WaveformViewport{1.54, 0.1753247}},
        {{50, 0.5}, 1.3, 0.5, WaveformViewport{64, 0.5021875}},
        {{1.2, 0.1}, 0.77, 0.3, WaveformViewport{1, 0}},
        {{64, 0.5}, 1.3, 0.5, std::nullopt},
        {{1, 0}, 0.77, 0.5, std::nullopt},
        {{3, 0.1}, 1.0, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = c.from.zoomedAt(c.factor, c.anchor);
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.from.zoom << " x " << c.factor;
        if (result) {
            EXPECT_NEAR(result->zoom, c.expected->zoom, 1e-9);
            EXPECT_NEAR(result->offset, c.expected->offset, 5e-8);
        }
    }
}

TEST(WaveformViewport, ScrollingStaysInsideTheTrack) {
    struct Case {
        WaveformViewport from;
        double centre;
        double expected;
    };
    // Centring takes half the view's width off the centre and clamps to between 0 and 1 - 1/zoom.
    // At zoom 4 a centre of 0.95 gives 0.825, cut to 0.75; at zoom 1 the view is the whole track
    // and can't move.
    for (const Case& c : {Case{{4, 0}, 0.5, 0.375}, Case{{4, 0}, 0.95, 0.75}, Case{{4, 0.3}, 0.0, 0.0},
                          Case{{1, 0}, 0.7, 0.0}}) {
        EXPECT_DOUBLE_EQ(c.from.centredOn(c.centre).offset, c.expected) << c.centre;
    }
    EXPECT_DOUBLE_EQ((WaveformViewport{4, 0.74}).scrolledBy(0.0125).offset, 0.75);
    EXPECT_DOUBLE_EQ((WaveformViewport{1, 0}).scrolledBy(0.3).offset, 0.0);
    EXPECT_DOUBLE_EQ((WaveformViewport{4, 0.2}).scrolledBy(-0.5).offset, 0.0);

    // Stepped zoom: 48 × 1.5 stops at 64; out from 4 keeps the offset inside the wider view.
    EXPECT_DOUBLE_EQ((WaveformViewport{48, 0}).withZoom(48 * 1.5).zoom, 64.0);
    EXPECT_EQ((WaveformViewport{1.2, 0.1}).withZoom(1.2 / 1.5), (WaveformViewport{1, 0}));
    const WaveformViewport out = (WaveformViewport{4, 0.74}).withZoom(4 / 1.5);
    EXPECT_NEAR(out.zoom, 2.6666667, 1e-6);
    EXPECT_NEAR(out.offset, 0.625, 1e-12);
}

} // namespace
