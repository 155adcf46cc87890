#include "analysis/spectral_analyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void expectMetrics(const SpectralMetrics& actual, const SpectralMetrics& expected) {
    EXPECT_EQ(actual.avgBass, expected.avgBass);
    EXPECT_EQ(actual.avgMid, expected.avgMid);
    EXPECT_EQ(actual.avgTreble, expected.avgTreble);
    EXPECT_EQ(actual.bassRatio, expected.bassRatio);
    EXPECT_EQ(actual.midRatio, expected.midRatio);
    EXPECT_EQ(actual.trebleRatio, expected.trebleRatio);
    EXPECT_EQ(actual.energyTrend, expected.energyTrend);
    EXPECT_EQ(actual.energyVariance, expected.energyVariance);
    EXPECT_EQ(actual.peakPosition, expected.peakPosition);
    EXPECT_EQ(actual.dropContrast, expected.dropContrast);
    EXPECT_EQ(actual.introPercent, expected.introPercent);
    EXPECT_EQ(actual.outroPercent, expected.outroPercent);
    EXPECT_EQ(actual.coreEnergy, expected.coreEnergy);
    EXPECT_EQ(actual.bassRegularity, expected.bassRegularity);
    EXPECT_EQ(actual.transientDensity, expected.transientDensity);
    EXPECT_EQ(actual.midVariance, expected.midVariance);
}

SpectralMetrics make(std::initializer_list<double> v) {
    const double* p = v.begin();
    return SpectralMetrics{p[0], p[1], p[2],  p[3],  p[4],  p[5],  p[6],  p[7],
                           p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]};
}

TEST(SpectralMetrics, FewerThanTwoFramesGiveTheNeutralFigures) {
    const SpectralMetrics neutral = make({0, 0, 0, 0.33, 0.33, 0.33, 0, 0, 0.5, 1.0, 0, 0, 0, 0, 0, 0});
    expectMetrics(extractMetrics({}), neutral);
    const std::vector<SpectralBand> one{{0.9, 0.1, 0.4}};
    expectMetrics(extractMetrics(one), neutral);
}

// Small frame lists whose figures are worked out by hand (comments give the arithmetic).
TEST(SpectralMetrics, HandMadeFrameLists) {
    struct Case {
        const char* name;
        std::vector<SpectralBand> frames;
        SpectralMetrics expected;
    };
    const Case cases[] = {
        // Two equally loud frames, one all bass, one all mid: no trend, no contrast, the whole
        // track is core; mid normalised is 0 then 1 (deviation 0.5).
        {"two frames",
         {{1, 0, 0}, {0, 1, 0}},
         make({0.5, 0.5, 0, 0.5, 0.5, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0.5})},
        // A rise and fall in the low band only. e = low; slope 2/825 over 10 frames -> 0.0242;
        // deviation sqrt(1.104 / 10); p10 is 0 so the contrast is 10; e >= 0.3 from frame 3 to 6
        // (intro 0.3, outro 3/10), core mean (0.4 + 1 + 0.8 + 0.6) / 4; three jumps of more than
        // half out of 9 steps.
        {"rise and fall",
         {{0, 0, 0},
          {0.1, 0, 0},
          {0.2, 0, 0},
          {0.4, 0, 0},
          {1, 0, 0},
          {0.8, 0, 0},
          {0.6, 0, 0},
          {0.2, 0, 0},
          {0.1, 0, 0},
          {0, 0, 0}},
         make({0.34, 0, 0, 1, 0, 0, 0.0242, 0.3323, 0.4, 10, 0.3, 0.3, 0.7, 0, 0.3333, 0})},
        // Silence: nothing reaches 0.3, so there is no intro or outro and the core is all of it.
        {"silence", std::vector<SpectralBand>(40, SpectralBand{}),
         make({0, 0, 0, 0.33, 0.33, 0.33, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectMetrics(extractMetrics(c.frames), c.expected);
    }
}

// The peak of 32 frames at index 1 is at exactly 1/32 = 0.03125, halfway between two
// four-decimal values: it rounds away from zero, as fixed-decimal text does.
TEST(SpectralMetrics, ExactHalfwayValuesRoundAwayFromZero) {
    std::vector<SpectralBand> frames(32, SpectralBand{0.5, 0, 0});
    frames[1].low = 1.0;
    EXPECT_EQ(extractMetrics(frames).peakPosition, 0.0313);
}

// Ninety frames: a quiet intro, a core whose bass pulses every 20 frames, a quiet outro. The
// expected figures were computed independently of this code, with exact decimal rounding.
TEST(SpectralMetrics, GoldenTrackWithIntroPulsingCoreAndOutro) {
    std::vector<SpectralBand> frames;
    for (int i = 0; i < 90; ++i) {
        if (i < 10) {
            frames.push_back({0.02 * i, 0.01 * i, 0.0});
        } else if (i >= 75) {
            frames.push_back({0.05, 0.02, 0.01});
        } else {
            const double low = i % 20 == 0 ? 1.0 : (i % 20 < 3 ? 0.6 : 0.3 + 0.01 * (i % 7));
            frames.push_back({low, ((i * 37) % 11) / 10.0, ((i * 13) % 7) / 20.0});
        }
    }
    // dropContrast is exactly 18.125 before rounding.
    expectMetrics(extractMetrics(frames),
                  make({0.2964, 0.3717, 0.1106, 0.286, 0.3585, 0.3555, -0.1143, 0.2533, 0.6667, 18.13, 0.1111,
                        0.1667, 0.5068, 0.9988, 0.191, 0.3177}));
}

TEST(SpectralMetrics, TextForms) {
    const SpectralMetrics m = make(
        {0.25, 0.5, 0.125, 0.4179, 0.3, 0.2821, -0.05, 0.2, 0.0313, 8.0, 0.115, 0.125, 1.0, 0.9, 0, 0.1234});
    EXPECT_EQ(
        m.toString(),
        QStringLiteral("SpectralMetrics(core=1.0, bass=0.4179, mid=0.3, treble=0.2821, trend=-0.05, var=0.2, "
                       "peak@0.0313, contrast=8.0, intro=12%, outro=13%, bassReg=0.9, transients=0.0, "
                       "midVar=0.1234)"));
    EXPECT_EQ(
        m.toJson(),
        QByteArray(
            "{\"avgBass\":0.25,\"avgMid\":0.5,\"avgTreble\":0.125,\"bassRatio\":0.4179,\"midRatio\":0.3,"
            "\"trebleRatio\":0.2821,\"energyTrend\":-0.05,\"energyVariance\":0.2,\"peakPosition\":0.0313,"
            "\"dropContrast\":8.0,\"introPercent\":0.115,\"outroPercent\":0.125,\"coreEnergy\":1.0,"
            "\"bassRegularity\":0.9,\"transientDensity\":0.0,\"midVariance\":0.1234}"));
}

} // namespace
