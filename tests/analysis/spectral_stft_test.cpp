#include "analysis/spectral_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

std::vector<float> tone(double frequency, int sampleRate, int count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        samples[i] = float(0.8 * std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate));
    }
    return samples;
}

std::vector<float> noise(int count) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (float& s : samples) {
        s = value(random);
    }
    return samples;
}

TEST(SpectralStft, FrameCountFollowsTheHop) {
    const struct {
        int samples;
        std::size_t frames;
    } cases[] = {{0, 1},
                 {100, 1},
                 {2048, 1},
                 {2559, 1},
                 {2560, 2},
                 {2048 + 512 * 10, 11},
                 {2048 + 512 * 10 + 511, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(computeSTFT(noise(c.samples), 22050).size(), c.frames);
    }
}

// One frame short of two gives the neutral figures; one sample more gives measured ones.
TEST(SpectralStft, TwoFramesAreNeededForMeasuredFigures) {
    EXPECT_EQ(extractMetrics(computeSTFT(noise(2559), 22050)), SpectralMetrics::neutral());
    const SpectralMetrics measured = extractMetrics(computeSTFT(noise(2560), 22050));
    EXPECT_NE(measured, SpectralMetrics::neutral());
    EXPECT_GT(measured.avgTreble, 0.0);
}

TEST(SpectralStft, SilenceGivesEmptyBands) {
    const std::vector<SpectralBand> frames = computeSTFT(std::vector<float>(22050, 0.0f), 22050);
    for (const SpectralBand& f : frames) {
        ASSERT_EQ(f, SpectralBand{});
    }
    const SpectralMetrics m = extractMetrics(frames);
    EXPECT_EQ(m.bassRatio, 0.33);
    EXPECT_EQ(m.peakPosition, 0.0);
    EXPECT_EQ(m.dropContrast, 1.0);
    EXPECT_EQ(m.coreEnergy, 0.0);
}

// A tone lands in the band its frequency belongs to, at the ffmpeg rate and at a file's own
// rate (band edges 24/372 bins at 22050 Hz, 12/186 at 44100 Hz). The loudest raw value of the
// signal scales to 1 (before the mid and high gains).
TEST(SpectralStft, TonesLandInTheirBand) {
    const struct {
        double frequency;
        int rate;
        int band; // 0 low, 1 mid, 2 high
    } cases[] = {{100, 22050, 0}, {1000, 22050, 1}, {8000, 22050, 2},
                 {100, 44100, 0}, {1000, 44100, 1}, {12000, 44100, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate);
        const std::vector<SpectralBand> frames = computeSTFT(tone(c.frequency, c.rate, c.rate), c.rate);
        const SpectralMetrics m = extractMetrics(frames);
        const double bands[] = {m.avgBass, m.avgMid, m.avgTreble};
        for (int b = 0; b < 3; ++b) {
            if (b != c.band) {
                EXPECT_LT(bands[b] * 4, bands[c.band]) << "band " << b;
            }
        }
        if (c.band == 0) {
            double loudest = 0;
            for (const SpectralBand& f : frames) {
                loudest = std::max(loudest, f.low);
            }
            EXPECT_EQ(loudest, 1.0);
        }
    }
}

TEST(SpectralStft, RejectsARateThatIsNotPositive) {
    EXPECT_THROW(computeSTFT(noise(4096), 0), std::invalid_argument);
    EXPECT_THROW(computeSTFT(noise(4096), -44100), std::invalid_argument);
}

// A long signal is transformed in parts; a signal that repeats every hop must give the same
// frame everywhere, whichever part computed it (the last three frames run past the end).
TEST(SpectralStft, LongSignalsGiveTheSameFramesWhereverTheyAreCut) {
    const std::vector<float> period = noise(512);
    std::vector<float> samples;
    const int frames = 9000;
    samples.reserve(std::size_t(frames) * 512 + 2048);
    for (int i = 0; i < frames + 3; ++i) {
        samples.insert(samples.end(), period.begin(), period.end());
    }
    const std::vector<SpectralBand> bands = computeSTFT(samples, 22050);
    ASSERT_EQ(bands.size(), std::size_t(frames));
    for (std::size_t i = 1; i < bands.size(); ++i) {
        ASSERT_EQ(bands[i], bands[0]) << "frame " << i;
    }
}

} // namespace
