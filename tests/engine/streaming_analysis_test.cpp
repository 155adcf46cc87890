#include "audio_fingerprint.h"
#include "engine_test_support.h"
#include "media_file.h"
#include "sample_fanout.h"
#include "track_analyzer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

using namespace mirevo::engine;
using namespace mirevo::engine::testing;

namespace {

// Every consumer gets every block, in the order pushed, however slow the others are.
TEST(SampleFanoutTest, EveryConsumerSeesEveryBlockInOrder) {
    std::vector<std::vector<float>> seen(3);
    std::vector<SampleFanout::Consumer> consumers;
    for (auto& target : seen) {
        consumers.push_back([&target](std::span<const float> block) { target.insert(target.end(), block.begin(), block.end()); });
    }
    SampleFanout fanout(std::move(consumers));
    std::vector<float> expected;
    for (int b = 0; b < 200; ++b) {
        std::vector<float> block(std::size_t(b % 7 + 1));
        std::iota(block.begin(), block.end(), float(expected.size()));
        expected.insert(expected.end(), block.begin(), block.end());
        fanout.push(SampleBlock::take(std::move(block)));  // the fanout keeps the only copy
    }
    fanout.finish();
    for (const auto& target : seen) {
        EXPECT_EQ(target, expected);
    }
}

// A consumer that fails stops taking blocks; the others finish, and finish() reports the failure.
TEST(SampleFanoutTest, AFailingConsumerIsReportedAtTheEnd) {
    std::atomic<std::size_t> healthy{0};
    std::atomic<int> failingCalls{0};
    SampleFanout fanout({[&](std::span<const float> block) { healthy += block.size(); },
                         [&](std::span<const float>) {
                             ++failingCalls;
                             throw std::runtime_error("broken part");
                         }});
    const std::vector<float> samples(100, 0.5f);
    for (int i = 0; i < 10; ++i) {
        fanout.push(SampleBlock::view(samples));
    }
    EXPECT_THROW(fanout.finish(), std::runtime_error);
    EXPECT_EQ(healthy.load(), 1000u);
    EXPECT_EQ(failingCalls.load(), 1);
    EXPECT_NO_THROW(fanout.finish());  // reported once
}

class StreamingAnalysisTest : public ::testing::Test {
protected:
    std::vector<float> decoded(const Signal& signal, double seconds) {
        const std::string path = (m_dir.path() + "/fixture.wav").toStdString();
        makeAudio(path, signal, seconds);
        auto samples = decodeSamples(path);
        EXPECT_TRUE(samples && !samples->empty());
        return samples ? *samples : std::vector<float>{};
    }

    QTemporaryDir m_dir;
};

// How the decoder happens to cut its output must not change any result: blocks of one sample,
// of odd sizes across the window and hop lengths, or the whole file at once give the same analysis.
TEST_F(StreamingAnalysisTest, BlockSizesDoNotChangeTheAnalysis) {
    const std::vector<float> samples = decoded(kickPattern(126, true), 12.0);
    const TrackAnalysis whole = analyzeSamples(samples, kAnalysisSampleRate);
    ASSERT_GT(whole.tempo.bpm, 0.0);
    for (const std::size_t blockSize : {std::size_t(1), std::size_t(255), std::size_t(4097), std::size_t(30000)}) {
        TrackAnalyzer analyzer(kAnalysisSampleRate);
        for (std::size_t start = 0; start < samples.size(); start += blockSize) {
            const std::size_t n = std::min(blockSize, samples.size() - start);
            analyzer.feed(SampleBlock::take(std::vector<float>(samples.begin() + std::ptrdiff_t(start),
                                                               samples.begin() + std::ptrdiff_t(start + n))));
        }
        const TrackAnalysis streamed = analyzer.finish();
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(streamed.duration, whole.duration);
        EXPECT_EQ(streamed.tempo.bpm, whole.tempo.bpm);
        EXPECT_EQ(streamed.tempo.firstBeat, whole.tempo.firstBeat);
        EXPECT_EQ(streamed.tempo.confidence, whole.tempo.confidence);
        EXPECT_EQ(streamed.key.key, whole.key.key);
        EXPECT_EQ(streamed.key.confidence, whole.key.confidence);
        EXPECT_EQ(streamed.energy.loudnessLufs, whole.energy.loudnessLufs);
        EXPECT_EQ(streamed.energy.energyNormalized, whole.energy.energyNormalized);
        EXPECT_EQ(streamed.structure.sections.size(), whole.structure.sections.size());
        ASSERT_EQ(streamed.waveform.size(), whole.waveform.size());
        for (std::size_t i = 0; i < whole.waveform.size(); ++i) {
            EXPECT_EQ(streamed.waveform[i].b, whole.waveform[i].b) << i;
            EXPECT_EQ(streamed.waveform[i].m, whole.waveform[i].m) << i;
            EXPECT_EQ(streamed.waveform[i].t, whole.waveform[i].t) << i;
        }
    }
}

// Files shorter than one analysis window or spectrum frame still get a duration, a waveform and
// a (low) energy, and nothing is read past their end.
TEST_F(StreamingAnalysisTest, AnalysesFilesShorterThanAFrame) {
    for (const std::size_t count : {std::size_t(1), std::size_t(1000), std::size_t(4095), std::size_t(4097)}) {
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = 0.5f * float(std::sin(2.0 * 3.14159265 * 440.0 * double(i) / kAnalysisSampleRate));
        }
        const TrackAnalysis analysis = analyzeSamples(samples, kAnalysisSampleRate);
        SCOPED_TRACE(count);
        EXPECT_NEAR(analysis.duration, double(count) / kAnalysisSampleRate, 0.001);
        EXPECT_EQ(analysis.waveform.size(), 1u);
        EXPECT_EQ(analysis.tempo.bpm, 0.0);
        EXPECT_GE(analysis.energy.energyDj, 1);
    }
}

// The fingerprint fed in any blocks equals the one of the whole samples, and stops at its length.
TEST_F(StreamingAnalysisTest, FingerprintDoesNotDependOnBlocks) {
    const std::vector<float> samples = decoded(
        [](double t, Noise&) { return 0.4 * std::sin(2 * std::numbers::pi * (300 + 200 * std::fmod(std::floor(t * 3), 5)) * t); },
        20.0);
    const RawFingerprint whole = computeFingerprint(samples, kAnalysisSampleRate);
    ASSERT_FALSE(whole.empty());
    FingerprintBuilder builder(kAnalysisSampleRate);
    for (std::size_t start = 0; start < samples.size(); start += 3001) {
        builder.feed(std::span<const float>(samples).subspan(start, std::min<std::size_t>(3001, samples.size() - start)));
    }
    EXPECT_EQ(builder.finish(), whole);

    // Past kFingerprintSeconds nothing more is taken in.
    const std::size_t limit = std::size_t(kFingerprintSeconds * kAnalysisSampleRate);
    std::vector<float> longer(limit + 5 * kAnalysisSampleRate, 0.0f);
    std::copy(samples.begin(), samples.end(), longer.begin());
    std::vector<float> extended(longer);
    std::fill(extended.begin() + std::ptrdiff_t(limit), extended.end(), 0.9f);
    EXPECT_EQ(computeFingerprint(longer, kAnalysisSampleRate), computeFingerprint(extended, kAnalysisSampleRate));
}

}  // namespace
