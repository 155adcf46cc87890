/*
 * Turns an audio file into low, mid and high band levels per frame and a set of figures describing
 * the whole track. The decoded samples go through computeSTFT, which cuts them into windowed
 * frames, transforms these and scales the bands to the loudest one; extractMetrics then works from
 * those scaled bands alone, taking a frame's index as its time. Frames must therefore stay in
 * track order, however the work is split over threads. The coroutine at the end runs the whole
 * chain in a pool worker and turns an exception into a console line and an empty result.
 */
#include "analysis/spectral_analyzer.h"

#include "analysis/fft.h"
#include "analysis/ffmpeg_decoder.h"
#include "analysis/fixed_decimals.h"
#include "analysis/wav_reader.h"
#include "platform/debug_console.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kUsedBins = kSpectralFrameSize / 2; // bins 1 .. 1023 are folded into the bands
constexpr double kLowBandTopHz = 250.0;
constexpr double kMidBandTopHz = 4000.0;
// The gains are applied after scaling to the loudest band and before the clamp to 1, so mid
// reaches full level at 1 / 2.2, about 0.45 of the loudest, and high at 1 / 3.5, about 0.29.
constexpr double kMidGain = 2.2;
constexpr double kHighGain = 3.5;
// Frames per thread below which starting another thread costs more than it saves.
constexpr std::int64_t kFramesPerThread = 2048;
// Counts the calling thread too, which takes a share of the frames itself.
constexpr unsigned kMaxThreads = 8;

struct RawBands {
    double low = 0;
    double mid = 0;
    double high = 0;
};

// The last bin of the low and of the mid band, both inclusive; the bins above midEnd are high.
struct BandEdges {
    std::int64_t lowEnd = 0;
    std::int64_t midEnd = 0;
};

// Transforms frames [first, last) into their raw band means. Each thread has its own two work
// lists and touches only its own part of `out`.
void transformFrames(std::span<const float> samples, const std::vector<double>& window, BandEdges edges,
                     std::int64_t first, std::int64_t last, std::vector<RawBands>& out) {
    std::vector<double> re(kSpectralFrameSize);
    std::vector<double> im(kSpectralFrameSize);
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    // The floor of 1 keeps a band without bins from dividing 0 by 0: at 8000 Hz midEnd is bin
    // 1024, past the last bin used, and high stays 0.
    const double lowDivisor = double(std::max<std::int64_t>(1, edges.lowEnd));
    const double midDivisor = double(std::max<std::int64_t>(1, edges.midEnd - edges.lowEnd));
    const double highDivisor = double(std::max<std::int64_t>(1, kUsedBins - edges.midEnd));
    for (std::int64_t frame = first; frame < last; ++frame) {
        const std::int64_t start = frame * kSpectralHop;
        // Falls short of a full frame only when the whole signal is shorter than one.
        const std::int64_t available = std::clamp<std::int64_t>(sampleCount - start, 0, kSpectralFrameSize);
        for (std::int64_t j = 0; j < available; ++j) {
            re[j] = double(samples[start + j]) * window[j];
        }
        // The transform works in place, so both lists still hold the previous frame's spectrum;
        // the imaginary part has to be zero again for real input.
        std::fill(re.begin() + available, re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        fftRadix2(re, im);
        double low = 0;
        double mid = 0;
        double high = 0;
        // Bin 0, the signal's constant offset, belongs to no band.
        for (std::int64_t k = 1; k < kUsedBins; ++k) {
            const double magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
            if (k <= edges.lowEnd) {
                low += magnitude;
            } else if (k <= edges.midEnd) {
                mid += magnitude;
            } else {
                high += magnitude;
            }
        }
        out[frame] = RawBands{low / lowDivisor, mid / midDivisor, high / highDivisor};
    }
}

// The list must not be empty, as the sum is divided by its size.
double mean(std::span<const double> values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return sum / double(values.size());
}

// Divides by the count, not the count less one, so a single value gives 0 instead of 0 / 0.
double populationDeviation(std::span<const double> values) {
    const double mu = mean(values);
    double squares = 0;
    for (double v : values) {
        squares += (v - mu) * (v - mu);
    }
    return std::sqrt(squares / double(values.size()));
}

} // namespace

SpectralMetrics SpectralMetrics::neutral() {
    SpectralMetrics m;
    m.bassRatio = 0.33;
    m.midRatio = 0.33;
    m.trebleRatio = 0.33;
    m.peakPosition = 0.5;
    m.dropContrast = 1.0;
    return m;
}

// Levels are relative to the loudest band mean of this signal, so they compare moments within a
// track and say nothing of its absolute loudness. An empty signal gives one frame of zeros.
std::vector<SpectralBand> computeSTFT(std::span<const float> samples, int sampleRate) {
    if (sampleRate <= 0) {
        throw std::invalid_argument("invalid sample rate " + std::to_string(sampleRate));
    }
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    // A signal shorter than a frame still gives one, padded with zeros. In a longer one, samples
    // after the last full frame are left out.
    const std::int64_t frameCount =
        std::max<std::int64_t>(1, (sampleCount - kSpectralFrameSize) / kSpectralHop + 1);

    // The symmetric Hann window (divisor N - 1), computed once per call.
    std::vector<double> window(kSpectralFrameSize);
    for (int j = 0; j < kSpectralFrameSize; ++j) {
        window[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kSpectralFrameSize - 1)));
    }
    const double binWidth = double(sampleRate) / kSpectralFrameSize;
    // Rounded up, so the bin at or just above the limit still counts to the lower band. At 22050
    // Hz a bin is about 10.77 Hz wide: 250 Hz gives bin 24 and 4000 Hz gives bin 372.
    const BandEdges edges{static_cast<std::int64_t>(std::ceil(kLowBandTopHz / binWidth)),
                          static_cast<std::int64_t>(std::ceil(kMidBandTopHz / binWidth))};

    // Frames are independent, so long signals are split over a few threads; each frame's numbers
    // do not depend on how the work was split.
    std::vector<RawBands> raw(static_cast<std::size_t>(frameCount));
    const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
    // 5,000 frames give 5000 / 2048 = 2 threads if the machine has them; below 4,096 frames the
    // work stays on the calling thread.
    const auto threads = static_cast<std::int64_t>(
        std::clamp<std::int64_t>(frameCount / kFramesPerThread, 1, std::min(hardware, kMaxThreads)));
    if (threads == 1) {
        transformFrames(samples, window, edges, 0, frameCount, raw);
    } else {
        // Leaving this block joins the threads, so raw is complete before it is read below, and
        // the locals they refer to outlive them.
        std::vector<std::jthread> workers;
        // Rounded up so that no frame is left over: 5,001 frames on 2 threads split into 2,501 and
        // 2,500.
        const std::int64_t chunk = (frameCount + threads - 1) / threads;
        for (std::int64_t t = 1; t < threads; ++t) {
            const std::int64_t first = t * chunk;
            const std::int64_t last = std::min(frameCount, first + chunk);
            workers.emplace_back(
                [&, first, last] { transformFrames(samples, window, edges, first, last, raw); });
        }
        transformFrames(samples, window, edges, 0, std::min(frameCount, chunk), raw);
    }

    double loudest = 0;
    for (const RawBands& r : raw) {
        loudest = std::max({loudest, r.low, r.mid, r.high});
    }
    // In silence, dividing by 1 leaves the levels at 0 instead of giving NaN.
    if (!(loudest > 0)) {
        loudest = 1;
    }
    std::vector<SpectralBand> bands;
    bands.reserve(raw.size());
    for (const RawBands& r : raw) {
        bands.push_back(SpectralBand{std::clamp(r.low / loudest, 0.0, 1.0),
                                     std::clamp(r.mid / loudest * kMidGain, 0.0, 1.0),
                                     std::clamp(r.high / loudest * kHighGain, 0.0, 1.0)});
    }
    return bands;
}

// The steps build on each other: the peaks give the normalised curve e, e gives the intro and
// outro limits, and those bound the core that the later figures are taken from.
SpectralMetrics extractMetrics(std::span<const SpectralBand> frames) {
    const auto n = static_cast<std::int64_t>(frames.size());
    if (n < 2) {
        return SpectralMetrics::neutral();
    }
    const double nd = double(n);

    double maxLow = 0;
    double maxMid = 0;
    double maxHigh = 0;
    double maxEnergy = 0;
    std::int64_t peakIndex = 0;
    double sumLow = 0;
    double sumMid = 0;
    double sumHigh = 0;
    std::vector<double> energy(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const SpectralBand& f = frames[i];
        maxLow = std::max(maxLow, f.low);
        maxMid = std::max(maxMid, f.mid);
        maxHigh = std::max(maxHigh, f.high);
        sumLow += f.low;
        sumMid += f.mid;
        sumHigh += f.high;
        energy[i] = f.low + f.mid + f.high;
        // The strict comparison keeps the first of several equally loud frames as the peak.
        if (energy[i] > maxEnergy) {
            maxEnergy = energy[i];
            peakIndex = i;
        }
    }
    // The normalised energy curve e.
    std::vector<double> e(static_cast<std::size_t>(n), 0.0);
    if (maxEnergy > 0) {
        for (std::int64_t i = 0; i < n; ++i) {
            e[i] = energy[i] / maxEnergy;
        }
    }

    SpectralMetrics m;
    m.avgBass = sumLow / nd;
    m.avgMid = sumMid / nd;
    m.avgTreble = sumHigh / nd;

    double normLow = 0;
    double normMid = 0;
    double normHigh = 0;
    // Each band is measured against its own peak before the shares are formed, so a band that
    // stays near its peak gets a large share even when its level is low. Sums of 6, 3 and 1 give
    // 0.6, 0.3 and 0.1.
    for (const SpectralBand& f : frames) {
        normLow += maxLow > 0 ? f.low / maxLow : 0.0;
        normMid += maxMid > 0 ? f.mid / maxMid : 0.0;
        normHigh += maxHigh > 0 ? f.high / maxHigh : 0.0;
    }
    const double normTotal = normLow + normMid + normHigh;
    if (normTotal > 0) {
        m.bassRatio = normLow / normTotal;
        m.midRatio = normMid / normTotal;
        m.trebleRatio = normHigh / normTotal;
    } else {
        m.bassRatio = m.midRatio = m.trebleRatio = 0.33;
    }

    // Least-squares slope of e against the frame index, as the rise over the whole track.
    double sumI = 0;
    double sumI2 = 0;
    double sumE = 0;
    double sumIE = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = double(i);
        sumI += x;
        sumI2 += x * x;
        sumE += e[i];
        sumIE += x * e[i];
    }
    // Multiplying the slope by the frame count makes it independent of track length: an even rise
    // from 0 to 1 gives about 1 for a long track.
    const double denominator = nd * sumI2 - sumI * sumI;
    const double slope = denominator != 0 ? (nd * sumIE - sumI * sumE) / denominator : 0.0;
    m.energyTrend = std::clamp(slope * nd, -2.0, 2.0);
    m.energyVariance = populationDeviation(e);
    // Stays below 1, since the last index is n - 1.
    m.peakPosition = double(peakIndex) / nd;

    std::vector<double> sorted = e;
    std::sort(sorted.begin(), sorted.end());
    // Picks an existing value without interpolating: with 25 frames, q = 0.1 takes index 2 and q =
    // 0.9 index 22.
    const auto percentile = [&](double q) {
        const auto index = static_cast<std::int64_t>(std::floor(q * nd));
        return sorted[std::clamp<std::int64_t>(index, 0, n - 1)];
    };
    const double p10 = percentile(0.1);
    const double p90 = percentile(0.9);
    // Levels of 0.8 and 0.2 give 4. A quiet level of 0.01 or less would make the ratio explode or
    // divide by zero, so a fixed 10 is used then, or 1 when the loud level is 0 as well.
    const double contrast = p10 > 0.01 ? std::clamp(p90 / p10, 1.0, 20.0) : (p90 > 0 ? 10.0 : 1.0);
    m.dropContrast = roundFixed(contrast, 2);

    std::int64_t introEnd = 0;
    std::int64_t outroStart = n;
    // The peak of e is 1 unless the track is silent, so the search fails only in silence; intro
    // and outro are then both 0.
    if (const auto first = std::find_if(e.begin(), e.end(), [](double v) { return v >= 0.3; });
        first != e.end()) {
        introEnd = first - e.begin();
        const auto last = std::find_if(e.rbegin(), e.rend(), [](double v) { return v >= 0.3; });
        // One past the last loud frame. With 10 frames of which 2 to 7 are loud, introEnd is 2,
        // outroStart is 8 and both shares are 0.2.
        outroStart = (e.rend() - last);
    }
    m.introPercent = double(introEnd) / nd;
    m.outroPercent = double(n - outroStart) / nd;

    // The core, [introEnd, coreEnd), holds at least one frame, which the mean and deviation below
    // need.
    const std::int64_t coreEnd = std::clamp(outroStart, introEnd + 1, n);
    const std::span<const double> core(e.data() + introEnd, static_cast<std::size_t>(coreEnd - introEnd));
    m.coreEnergy = std::clamp(mean(core), 0.0, 1.0);

    // Compares the bass with itself shifted by 15 to 25 frames and keeps the best match. The mean
    // is not subtracted, so a steady bass scores near 1 just as a repeating one does.
    double best = 0;
    for (std::int64_t lag = 15; lag <= 25; ++lag) {
        // Keeps t + lag inside the core and compares at most half the track's frames. With n =
        // 120, a core of [10, 100) and lag 20, t runs from 10 to 69; a core no longer than the lag
        // gives no pairs and r = 0.
        const std::int64_t last = std::min(introEnd + std::min(n - lag, n / 2), coreEnd - lag);
        double sxy = 0;
        double sxx = 0;
        double syy = 0;
        for (std::int64_t t = introEnd; t < last; ++t) {
            const double x = frames[t].low;
            const double y = frames[t + lag].low;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        const double norm = std::sqrt(sxx * syy);
        const double r = norm > 0 ? sxy / norm : 0.0;
        best = std::max(best, r);
    }
    m.bassRegularity = std::clamp(best, 0.0, 1.0);

    std::int64_t transients = 0;
    for (std::int64_t i = 1; i < n; ++i) {
        // Counts a jump of more than half over the frame before: from 0.2, 0.31 counts and 0.29
        // does not. Rises from 0.05 or less are ignored, as tiny levels would pass the ratio on
        // noise.
        if (e[i - 1] > 0.05 && e[i] > e[i - 1] * 1.5) {
            ++transients;
        }
    }
    m.transientDensity = std::clamp(double(transients) / double(n - 1), 0.0, 1.0);

    std::vector<double> coreMid;
    coreMid.reserve(static_cast<std::size_t>(coreEnd - introEnd));
    for (std::int64_t i = introEnd; i < coreEnd; ++i) {
        coreMid.push_back(maxMid > 0 ? frames[i].mid / maxMid : 0.0);
    }
    m.midVariance = populationDeviation(coreMid);

    // Rounding comes last so that the steps above work with full precision; dropContrast is not
    // listed because it already has its two decimals.
    for (double* field :
         {&m.avgBass, &m.avgMid, &m.avgTreble, &m.bassRatio, &m.midRatio, &m.trebleRatio, &m.energyTrend,
          &m.energyVariance, &m.peakPosition, &m.introPercent, &m.outroPercent, &m.coreEnergy,
          &m.bassRegularity, &m.transientDensity, &m.midVariance}) {
        *field = roundFixed(*field, 4);
    }
    return m;
}

// The WAV reader is tried only when ffmpeg gives nothing, and its file's own rate then replaces
// the default so that the band edges fall on the right bins.
std::optional<SpectralResult> analyzeSpectralFile(const QString& filePath) {
    std::vector<float> samples;
    int sampleRate = kFfmpegSampleRate;
    if (std::optional<std::vector<float>> decoded = decodeWithFfmpeg(filePath)) {
        samples = std::move(*decoded);
    } else if (filePath.toLower().endsWith(QStringLiteral(".wav"))) {
        if (std::optional<WavAudio> wav = readWavFile(filePath)) {
            samples = std::move(wav->samples);
            sampleRate = wav->sampleRate;
        }
    }
    if (samples.empty()) {
        return std::nullopt;
    }
    SpectralResult result;
    result.frames = computeSTFT(samples, sampleRate);
    // The decoded track is the largest thing held; it is not needed for the figures.
    std::vector<float>().swap(samples);
    result.frameCount = static_cast<int>(result.frames.size());
    result.metrics = extractMetrics(result.frames);
    return result;
}

namespace {

// At most one of the two is set; both are empty when the file gave no samples.
struct WorkerOutcome {
    std::optional<SpectralResult> result;
    std::optional<QString> error;
};

// Carries a failure back as text, so the waiting side can log it instead of having to catch it.
WorkerOutcome runWorker(const QString& path) {
    try {
        return WorkerOutcome{analyzeSpectralFile(path), std::nullopt};
    } catch (const std::exception& e) {
        return WorkerOutcome{std::nullopt, QString::fromUtf8(e.what())};
    } catch (...) {
        return WorkerOutcome{std::nullopt, QStringLiteral("unknown error")};
    }
}

} // namespace

// The path is taken by value because a reference could dangle while the coroutine is suspended.
QCoro::Task<std::optional<SpectralResult>> computeLocalSpectral(QString filePath) {
    // Only the path goes to the worker and only the outcome comes back; the console is written
    // here, on the caller's thread.
    QFuture<WorkerOutcome> worker = QtConcurrent::run(runWorker, filePath);
    WorkerOutcome outcome = co_await worker;
    // A file without samples also ends in an empty result, but without a console line.
    if (outcome.error) {
        debugLog(QStringLiteral("❌ WaveformFFT: Error: ") + *outcome.error);
        co_return std::nullopt;
    }
    co_return std::move(outcome.result);
}
