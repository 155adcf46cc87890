/*
 * Builds waveform frames, a list of three-band bars with one sample beside each, from local band
 * data, from engine points or from generated values. The two measured sources pass through
 * sharpenBands and take the band sum as sample, while syntheticFrames and noiseFrames draw on a
 * fixed seed, so equal input gives an equal picture. All four end in makeFrames, which wraps both
 * lists as shared constant data and tags their source. For a small preview, sixtyBarWinners picks
 * the strongest frame per bar and MiniWaveformBar packs levels into bytes.
 */
#include "domain/waveform_frames.h"

#include "models/audio_analysis.h"
#include "platform/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Uniform doubles in [0, 1) from a fixed seed, the same sequence on every platform.
class SeededUniform {
public:
    explicit SeededUniform(std::uint64_t seed) : m_engine(seed) {}
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
    // largest result stays below 1. The standard fixes the engine's output but not that of its
    // distributions, hence the conversion by hand.
    double operator()() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 m_engine;
};

constexpr std::uint64_t kSeed = 42;

// Takes both vectors by value and moves them in, so callers that move theirs copy no elements. The
// lists must have equal length, bar i belonging to sample i.
WaveformFrames makeFrames(std::vector<SpectralBar> bars, std::vector<double> samples, QString source) {
    WaveformFrames frames;
    frames.spectral = std::make_shared<const std::vector<SpectralBar>>(std::move(bars));
    frames.samples = std::make_shared<const std::vector<double>>(std::move(samples));
    frames.source = std::move(source);
    return frames;
}

double bandSum(const SpectralBar& bar) {
    return bar.low + bar.mid + bar.high;
}

} // namespace

// One shared, non-null empty list, created on first use, so it can be dereferenced like a filled
// one.
const SpectralList& emptySpectralList() {
    static const SpectralList empty = std::make_shared<const std::vector<SpectralBar>>();
    return empty;
}

const SampleList& emptySampleList() {
    static const SampleList empty = std::make_shared<const std::vector<double>>();
    return empty;
}

SpectralBar sharpenBands(const SpectralBar& bar) {
    const double sum = bandSum(bar);
    // Near silence stays as it is, which also avoids dividing by a sum of 0.
    if (sum <= 0.01) {
        return bar;
    }
    const double pL = std::pow(bar.low / sum, 2.5);
    const double pM = std::pow(bar.mid / sum, 2.5);
    const double pH = std::pow(bar.high / sum, 2.5);
    const double shares = pL + pM + pH;
    // The negation also catches NaN, which pow gives for a negative share.
    if (!(shares > 0.0001)) {
        return bar;
    }
    return {pL / shares * sum, pM / shares * sum, pH / shares * sum};
}

// Blends the two frames around position: 2.25 gives three quarters of frame 2 and one quarter of
// frame 3. frames must not be empty, as last would be -1 and the clamp range reversed; position
// should not be negative, or t falls below 0. From the last frame on, that frame is returned.
SpectralBar interpolateFrame(std::span<const SpectralBar> frames, double position) {
    const auto last = static_cast<long long>(frames.size()) - 1;
    const auto i = std::clamp(static_cast<long long>(std::floor(position)), 0LL, last);
    const auto j = std::clamp(i + 1, 0LL, last);
    const SpectralBar& a = frames[static_cast<std::size_t>(i)];
    if (i == j) {
        return a;
    }
    const SpectralBar& b = frames[static_cast<std::size_t>(j)];
    const double t = position - static_cast<double>(i);
    return {a.low + (b.low - a.low) * t, a.mid + (b.mid - a.mid) * t, a.high + (b.high - a.high) * t};
}

std::vector<SpectralBar> enginePoints(const WaveformData& data) {
    std::vector<SpectralBar> points;
    if (data.isEmpty()) {
        return points;
    }
    const JsonDocument doc = data.document();
    points.reserve(static_cast<std::size_t>(data.size()));
    for (const JsonValue point : doc.root().elements()) {
        // b, m and t fill low, mid and high in that order.
        points.push_back({point.number("b"), point.number("m"), point.number("t")});
    }
    return points;
}

// Makes one frame per band entry, so empty input gives two empty lists rather than generated
// frames.
WaveformFrames framesFromLocal(std::span<const SpectralBand> bands) {
    std::vector<SpectralBar> bars;
    std::vector<double> samples;
    bars.reserve(bands.size());
    samples.reserve(bands.size());
    for (const SpectralBand& band : bands) {
        const SpectralBar bar = sharpenBands({band.low, band.mid, band.high});
        bars.push_back(bar);
        samples.push_back(std::clamp(bandSum(bar), 0.0, 3.0));
    }
    return makeFrames(std::move(bars), std::move(samples), QStringLiteral("local_fft"));
}

WaveformFrames framesFromEnginePoints(std::span<const SpectralBar> points) {
    const std::size_t n = points.size();
    // Fewer than two points leave nothing to interpolate; the result then carries the source
    // "synthetic", not "backend_fft".
    if (n < 2) {
        return noiseFrames();
    }
    const std::size_t count = n * kEngineFramesPerPoint;
    std::vector<SpectralBar> bars;
    std::vector<double> samples;
    bars.reserve(count);
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Equals i / kEngineFramesPerPoint, so each point falls exactly on a frame; the frames
        // after the last point repeat it.
        const double position = static_cast<double>(i) * static_cast<double>(n) / static_cast<double>(count);
        // Sharpening is not linear, so it must follow the interpolation; swapping the two would
        // change the frames between points.
        const SpectralBar bar = sharpenBands(interpolateFrame(points, position));
        bars.push_back(bar);
        samples.push_back(std::clamp(bandSum(bar), 0.0, 3.0));
    }
    return makeFrames(std::move(bars), std::move(samples), QStringLiteral("backend_fft"));
}

WaveformFrames syntheticFrames(const AudioAnalysis& analysis, double durationSeconds) {
    SeededUniform uniform(kSeed);
    // Missing tempo and duration fall back to 128 BPM and 300 s, which keeps the beat length
    // finite and the time axis longer than 0.
    const double bpm = analysis.tempo.bpm > 0 ? analysis.tempo.bpm : 128.0;
    const double base = std::clamp(analysis.energy.energyNormalized, 0.3, 1.0);
    const double duration = durationSeconds > 0 ? durationSeconds : 300.0;
    const double beat = 60.0 / bpm;
    const auto& sections = analysis.structure.sections;

    std::vector<SpectralBar> bars;
    std::vector<double> samples;
    bars.reserve(kGeneratedFrameCount);
    samples.reserve(kGeneratedFrameCount);
    for (int i = 0; i < kGeneratedFrameCount; ++i) {
        const double f = static_cast<double>(i) / kGeneratedFrameCount;
        const double t = f * duration;
        double e = base;
        QString kind = QStringLiteral("drop");
        for (const TrackSection& section : sections) {
            // The first section holding t wins, also on a shared boundary. Outside the sections
            // the frame keeps the base energy and counts as a drop.
            if (section.start <= t && t <= section.end) {
                e = std::clamp(section.energy, 0.1, 1.0);
                kind = section.type.toLower();
                break;
            }
        }
        // Fades the first and last 5% of the track: at f = 0.025 the energy is halved.
        if (f < 0.05) {
            e = e * f / 0.05;
        } else if (f > 0.95) {
            e = e * (1 - f) / 0.05;
        }
        // Shifts the energy by up to 0.075 either way; the floor of 0.05 keeps the faded ends from
        // vanishing.
        e = std::clamp(e + (uniform() - 0.5) * 0.15, 0.05, 1.0);

        SpectralBar bar{0.35, 0.35, 0.20};
        if (kind.contains(QLatin1String("drop")) || kind.contains(QLatin1String("chorus"))) {
            bar = {0.45, 0.30, 0.15};
        } else if (kind.contains(QLatin1String("break"))) {
            bar = {0.10, 0.50, 0.25};
        }
        // Lifts the low band in the first 12% of a beat, counted from time 0: at 120 BPM a beat
        // lasts 0.5 s, so t = 10.03 s is 6% in and gets the lift.
        if (std::fmod(t, beat) / beat < 0.12) {
            bar.low += 0.15;
        }
        bar.low = std::clamp(bar.low * e, 0.005, 1.0);
        bar.mid = std::clamp(bar.mid * e, 0.005, 1.0);
        bar.high = std::clamp(bar.high * e, 0.003, 0.85);
        bars.push_back(bar);
        // The sample is the energy, from 0.05 to 1, not the band sum as in the measured sources.
        samples.push_back(e);
    }
    return makeFrames(std::move(bars), std::move(samples), QStringLiteral("synthetic"));
}

WaveformFrames noiseFrames() {
    SeededUniform uniform(kSeed);
    std::vector<SpectralBar> bars;
    std::vector<double> samples;
    bars.reserve(kGeneratedFrameCount);
    samples.reserve(kGeneratedFrameCount);
    for (int i = 0; i < kGeneratedFrameCount; ++i) {
        const double f = static_cast<double>(i) / kGeneratedFrameCount;
        double g = 0;
        // The level climbs from 0.25 to 0.70 over the first 8%, swings between about 0.5 and 0.9,
        // then falls from 0.7 to 0.2 over the last fifth.
        if (f < 0.08) {
            g = f / 0.08 * 0.45 + 0.25;
        } else if (f >= 0.8) {
            g = 0.7 - (f - 0.8) / 0.2 * 0.5;
        } else {
            g = std::sin(6 * f) * 0.2 + 0.7;
        }
        g = std::clamp(g + (uniform() - 0.5) * 0.15, 0.04, 1.0);
        // Four draws are made per frame, counting the one for g. Adding, dropping or reordering a
        // draw changes the later values as well.
        const double low = (uniform() * 0.12 + 0.35) * g;
        const double mid = (uniform() * 0.12 + 0.30) * g;
        const double high = (uniform() * 0.10 + 0.12) * g;
        bars.push_back({low, mid, high});
        samples.push_back(g);
    }
    return makeFrames(std::move(bars), std::move(samples), QStringLiteral("synthetic"));
}

MiniWaveformBar MiniWaveformBar::fromLevels(const SpectralBar& bar) {
    const auto toByte = [](double level) {
        // Rounds to the nearest step, so 0.5 is stored as 128 and levels() gives about 0.502;
        // anything above 1 comes back as 1.
        return static_cast<quint8>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
    };
    return {toByte(bar.low), toByte(bar.mid), toByte(bar.high)};
}

SpectralBar MiniWaveformBar::levels() const {
    return {low / 255.0, mid / 255.0, high / 255.0};
}

std::vector<int> sixtyBarWinners(std::span<const SpectralBar> frames) {
    std::vector<int> winners;
    const auto n = static_cast<long long>(frames.size());
    if (n == 0) {
        return winners;
    }
    winners.reserve(kMiniWaveformBars);
    for (int k = 0; k < kMiniWaveformBars; ++k) {
        // Rounding the start down and the end up leaves no frame out, but neighbouring bars may
        // share one: at one and a half frames per bar, bar 0 looks at frames 0 and 1, bar 1 at 1
        // and 2. One frame can thus win several bars.
        const auto first = std::clamp(
            static_cast<long long>(std::floor(static_cast<double>(k) / kMiniWaveformBars * n)), 0LL, n - 1);
        const auto end = std::clamp(
            static_cast<long long>(std::ceil(static_cast<double>(k + 1) / kMiniWaveformBars * n)), 0LL, n);
        long long best = -1;
        double bestSum = 0;
        for (long long i = first; i < end; ++i) {
            const double sum = bandSum(frames[static_cast<std::size_t>(i)]);
            // The strict test keeps the earliest of equal frames. If no sum is above 0, the bar's
            // winner stays -1, which must be checked before it is used as an index.
            if (sum > bestSum) {
                bestSum = sum;
                best = i;
            }
        }
        winners.push_back(static_cast<int>(best));
    }
    return winners;
}
