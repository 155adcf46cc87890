#include "track_analyzer.h"

#include "analysis/fft.h"

#include <aubio/aubio.h>
#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <numeric>

namespace mirevo::engine {

namespace {

constexpr int kOnsetWindow = 1024;
constexpr int kOnsetHop = 256;
constexpr int kSpectrumSize = 4096;
constexpr int kSpectrumHop = 2048;
constexpr double kMinDjBpm = 70.0;
constexpr double kMaxDjBpm = 180.0;
// Flux at least this share of the surrounding level is an onset one hears.
constexpr double kSalientOnset = 0.3;

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// ----------------------------------------------------------------------------------------------
// Tempo

// Linear interpolation of a series at a fractional index; 0 outside it.
double at(const std::vector<double>& series, double index) {
    if (index < 0.0 || index > double(series.size() - 1)) {
        return 0.0;
    }
    const auto i = std::size_t(index);
    const double frac = index - double(i);
    if (i + 1 >= series.size()) {
        return series[i];
    }
    return series[i] * (1.0 - frac) + series[i + 1] * frac;
}

struct Fit {
    double intercept = 0.0;
    double slope = 0.0;
};

Fit fitLine(const std::vector<std::pair<double, double>>& points) {
    const double n = double(points.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    if (n < 2 || denominator == 0.0) {
        return {points.empty() ? 0.0 : points.front().second, 0.0};
    }
    const double slope = (n * sxy - sx * sy) / denominator;
    return {(sy - slope * sx) / n, slope};
}

// Where the onsets stand out of their surroundings: each value less the mean of the second around
// it, negative parts dropped. A steady level (a pad, a hum) then gives nothing to correlate.
std::vector<double> emphasiseOnsets(const std::vector<double>& envelope, double framesPerSecond) {
    const std::size_t n = envelope.size();
    const auto half = std::size_t(std::max(1.0, framesPerSecond / 2.0));
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + envelope[i];
    }
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(n, i + half + 1);
        const double mean = (prefix[hi] - prefix[lo]) / double(hi - lo);
        out[i] = std::max(0.0, envelope[i] - mean);
    }
    return out;
}

}  // namespace

OnsetCurves onsetCurves(const std::vector<float>& samples, int hop) {
    OnsetCurves curves;
    if (samples.size() < std::size_t(kOnsetWindow)) {
        return curves;
    }
    std::unique_ptr<aubio_pvoc_t, decltype(&del_aubio_pvoc)> pvoc(
        new_aubio_pvoc(kOnsetWindow, uint_t(hop)), &del_aubio_pvoc);
    std::unique_ptr<aubio_specdesc_t, decltype(&del_aubio_specdesc)> flux(
        new_aubio_specdesc("specflux", kOnsetWindow), &del_aubio_specdesc);
    std::unique_ptr<fvec_t, decltype(&del_fvec)> input(new_fvec(uint_t(hop)), &del_fvec);
    std::unique_ptr<cvec_t, decltype(&del_cvec)> grain(new_cvec(kOnsetWindow), &del_cvec);
    std::unique_ptr<fvec_t, decltype(&del_fvec)> value(new_fvec(1), &del_fvec);
    if (!pvoc || !flux || !input || !grain || !value) {
        return curves;
    }
    // Bins up to about 150 Hz at the analysis rate (21.5 Hz each).
    const uint_t bassBins = std::max<uint_t>(2, uint_t(150.0 * kOnsetWindow / 22050.0));
    std::vector<double> previousBass(bassBins, 0.0);
    curves.flux.reserve(samples.size() / std::size_t(hop) + 1);
    curves.level.reserve(samples.size() / std::size_t(hop) + 1);
    for (std::size_t start = 0; start + std::size_t(hop) <= samples.size(); start += std::size_t(hop)) {
        std::copy_n(samples.begin() + std::ptrdiff_t(start), hop, input->data);
        aubio_pvoc_do(pvoc.get(), input.get(), grain.get());
        aubio_specdesc_do(flux.get(), grain.get(), value.get());
        curves.flux.push_back(double(value->data[0]));
        double level = 0.0;
        for (uint_t k = 0; k < grain->length; ++k) {
            level += double(grain->norm[k]);
        }
        curves.level.push_back(level);
        double bass = 0.0;
        for (uint_t k = 0; k < bassBins && k < grain->length; ++k) {
            bass += std::max(0.0, double(grain->norm[k]) - previousBass[k]);
            previousBass[k] = double(grain->norm[k]);
        }
        curves.bassFlux.push_back(bass);
    }
    return curves;
}

std::vector<double> OnsetCurves::salience() const {
    // The level reference is the loudest frame within about a quarter second before and after.
    constexpr std::size_t kReach = 20;
    std::vector<double> out(flux.size(), 0.0);
    for (std::size_t i = 0; i < flux.size(); ++i) {
        const std::size_t lo = i > kReach ? i - kReach : 0;
        const std::size_t hi = std::min(level.size(), i + kReach + 1);
        const double reference = *std::max_element(level.begin() + std::ptrdiff_t(lo), level.begin() + std::ptrdiff_t(hi));
        out[i] = reference > 1e-6 ? flux[i] / reference : 0.0;
    }
    return out;
}

TempoResult estimateTempo(const OnsetCurves& curves, double framesPerSecond) {
    TempoResult result;
    const std::vector<double>& rawEnvelope = curves.flux;
    if (rawEnvelope.size() < std::size_t(framesPerSecond * 4.0)) {
        return result;
    }
    const std::vector<double> envelope = emphasiseOnsets(rawEnvelope, framesPerSecond);

    // Autocorrelation over the lags of 50 to 400 BPM, on at most three minutes: enough periods
    // for a clear peak, bounded cost on a long mix.
    const std::size_t span = std::min(envelope.size(), std::size_t(framesPerSecond * 180.0));
    const auto minLag = std::size_t(std::floor(framesPerSecond * 60.0 / 400.0));
    const auto maxLag = std::size_t(std::ceil(framesPerSecond * 60.0 / 50.0)) + 2;
    if (span <= maxLag * 2) {
        return result;
    }
    std::vector<double> acf(maxLag + 1, 0.0);
    double energy = 0.0;
    for (std::size_t i = 0; i < span; ++i) {
        energy += envelope[i] * envelope[i];
    }
    if (energy <= 1e-12) {
        return result;
    }
    for (std::size_t lag = std::max<std::size_t>(1, minLag); lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < span; ++i) {
            sum += envelope[i] * envelope[i + lag];
        }
        acf[lag] = sum / energy * double(span) / double(span - lag);
    }
    auto lagOf = [&](double bpm) { return framesPerSecond * 60.0 / bpm; };
    // A lag's score also counts the bar-level repetition one period further, which favours the
    // beat over its subdivisions.
    auto score = [&](double lag) { return at(acf, lag) + 0.5 * at(acf, 2.0 * lag); };
    double bestLag = 0.0;
    double bestScore = -1.0;
    for (double bpm = 60.0; bpm <= 200.0; bpm += 0.25) {
        const double lag = lagOf(bpm);
        const double s = score(lag);
        if (s > bestScore) {
            bestScore = s;
            bestLag = lag;
        }
    }
    // Sharpen the peak on the integer lags around it.
    {
        const auto centre = std::size_t(std::lround(bestLag));
        std::size_t peak = centre;
        for (std::size_t lag = centre > 1 ? centre - 1 : 1; lag <= std::min(maxLag - 1, centre + 1); ++lag) {
            if (acf[lag] > acf[peak]) {
                peak = lag;
            }
        }
        if (peak > 1 && peak + 1 <= maxLag) {
            const double a = acf[peak - 1], b = acf[peak], c = acf[peak + 1];
            const double d = a - 2.0 * b + c;
            bestLag = double(peak) + (d < 0.0 ? 0.5 * (a - c) / d : 0.0);
        }
    }
    // Into the DJ range, then the faster of two related tempi when its off-beats are really there.
    double period = bestLag;
    while (framesPerSecond * 60.0 / period > kMaxDjBpm + 0.5) {
        period *= 2.0;
    }
    while (framesPerSecond * 60.0 / period < kMinDjBpm - 0.5) {
        period /= 2.0;
    }
    if (framesPerSecond * 60.0 / (period / 2.0) <= kMaxDjBpm + 0.5 &&
        at(acf, period / 2.0) >= 0.5 * at(acf, period)) {
        period /= 2.0;
    }

    // Phase: the offset whose comb collects most onset strength.
    double bestPhase = 0.0;
    double bestComb = -1.0;
    for (double phase = 0.0; phase < period; phase += 0.5) {
        double sum = 0.0;
        for (double x = phase; x < double(span); x += period) {
            sum += at(envelope, x);
        }
        if (sum > bestComb) {
            bestComb = sum;
            bestPhase = phase;
        }
    }

    // Beat tracking: follow the onset peaks along the track, predicting each beat from the
    // running fit so a small error in the period never accumulates into a lost grid.
    std::vector<double> sorted(envelope);
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() * 9 / 10), sorted.end());
    const double strong = sorted[sorted.size() * 9 / 10];
    std::vector<std::pair<double, double>> beats;  // (beat index, frame)
    double currentPeriod = period;
    double anchor = bestPhase;
    long anchorIndex = 0;
    const long expectedBeats = long(double(envelope.size()) / period);
    for (long k = 0; k <= expectedBeats + 1; ++k) {
        const double predicted = anchor + double(k - anchorIndex) * currentPeriod;
        if (predicted >= double(envelope.size())) {
            break;
        }
        const double radius = 0.2 * currentPeriod;
        const auto lo = std::size_t(std::max(1.0, std::ceil(predicted - radius)));
        const auto hi = std::size_t(std::min(double(envelope.size() - 2), std::floor(predicted + radius)));
        std::size_t peak = lo;
        for (std::size_t i = lo; i <= hi; ++i) {
            if (envelope[i] > envelope[peak]) {
                peak = i;
            }
        }
        if (lo > hi || envelope[peak] <= 0.0 || envelope[peak] < 0.5 * strong) {
            continue;
        }
        const double a = envelope[peak - 1], b = envelope[peak], c = envelope[peak + 1];
        const double d = a - 2.0 * b + c;
        const double position = double(peak) + (d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0);
        beats.emplace_back(double(k), position);
        if (beats.size() >= 8 && beats.size() % 8 == 0) {
            const Fit fit = fitLine(beats);
            if (fit.slope > 0.8 * period && fit.slope < 1.25 * period) {
                currentPeriod = fit.slope;
                anchor = fit.intercept;
                anchorIndex = 0;
            }
        }
    }
    double finalPeriod = period;
    double intercept = bestPhase;
    std::size_t inliers = 0;
    if (beats.size() >= 4) {
        Fit fit = fitLine(beats);
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<std::pair<double, double>> kept;
            for (const auto& [k, x] : beats) {
                if (std::abs(x - (fit.intercept + fit.slope * k)) <= 0.1 * fit.slope) {
                    kept.emplace_back(k, x);
                }
            }
            if (kept.size() < 4) {
                break;
            }
            fit = fitLine(kept);
            inliers = kept.size();
        }
        if (fit.slope > 0.0) {
            finalPeriod = fit.slope;
            intercept = fit.intercept;
        }
    }
    // Hats and claps between the beats can pull the grid half a beat off; the beat is where the
    // bass hits, so the grid moves to the off-beats when they carry clearly more bass.
    if (!curves.bassFlux.empty()) {
        double onBeat = 0.0, offBeat = 0.0;
        for (double x = intercept; x < double(curves.bassFlux.size()); x += finalPeriod) {
            onBeat += at(curves.bassFlux, x);
            offBeat += at(curves.bassFlux, x + finalPeriod / 2.0);
        }
        if (offBeat > 1.5 * onBeat) {
            intercept += finalPeriod / 2.0;
        }
    }
    while (intercept - finalPeriod >= 0.0) {
        intercept -= finalPeriod;  // earliest grid beat of the track (the grid runs through the intro)
    }
    while (intercept < 0.0) {
        intercept += finalPeriod;
    }
    result.bpm = std::round(framesPerSecond * 60.0 / finalPeriod * 100.0) / 100.0;
    result.beatInterval = finalPeriod / framesPerSecond;
    result.firstBeat = intercept / framesPerSecond;
    // Confidence: the share of expected beats that were found on the grid as real onsets (clearly
    // above the steady level of the sound), not as the ripples of a sustained tone.
    const std::vector<double> salience = curves.salience();
    std::size_t salient = 0;
    for (const auto& [k, x] : beats) {
        const auto i = std::size_t(std::lround(x));
        (void)k;
        if (i < salience.size() && salience[i] >= kSalientOnset) {
            ++salient;
        }
    }
    const double coverage = expectedBeats > 0 ? double(std::min(inliers, salient)) / double(expectedBeats) : 0.0;
    result.confidence = round3(clamp01(coverage) * clamp01(at(acf, period) * 2.0));
    return result;
}

// ----------------------------------------------------------------------------------------------
// Key

namespace {

// Krumhansl-Kessler probe-tone profiles, tonic first.
constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
constexpr std::array<const char*, 12> kMajorNames = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                     "F#", "G",  "Ab", "A",  "Bb", "B"};
constexpr std::array<const char*, 12> kMinorNames = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                                     "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};

double pearson(const std::vector<double>& chroma, const std::array<double, 12>& profile, int tonic) {
    double mx = 0, my = 0;
    for (int i = 0; i < 12; ++i) {
        mx += chroma[std::size_t(i)];
        my += profile[std::size_t(i)];
    }
    mx /= 12;
    my /= 12;
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < 12; ++i) {
        const double x = chroma[std::size_t((i + tonic) % 12)] - mx;
        const double y = profile[std::size_t(i)] - my;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

}  // namespace

std::string camelotOf(int pitchClass, bool minor) {
    // Walking up a fifth (7 semitones) is one step round the wheel; C major is 8B, A minor 8A.
    const int reference = minor ? 9 : 0;
    const int fifths = ((pitchClass - reference) * 7 % 12 + 12) % 12;
    return std::to_string((8 - 1 + fifths) % 12 + 1) + (minor ? "A" : "B");
}

KeyResult keyFromChroma(const std::vector<double>& chroma) {
    KeyResult result;
    if (chroma.size() != 12 || *std::max_element(chroma.begin(), chroma.end()) <= 0.0) {
        return result;
    }
    double best = -2.0, second = -2.0;
    int bestTonic = 0;
    bool bestMinor = false;
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (bool minor : {false, true}) {
            const double r = pearson(chroma, minor ? kMinorProfile : kMajorProfile, tonic);
            if (r > best) {
                second = best;
                best = r;
                bestTonic = tonic;
                bestMinor = minor;
            } else if (r > second) {
                second = r;
            }
        }
    }
    result.key = bestMinor ? kMinorNames[std::size_t(bestTonic)] : kMajorNames[std::size_t(bestTonic)];
    result.camelot = camelotOf(bestTonic, bestMinor);
    // How well the best key fits, scaled down when a rival fits almost as well.
    result.confidence = round3(clamp01(best) * clamp01(0.5 + (best - second) * 5.0));
    return result;
}

// ----------------------------------------------------------------------------------------------
// Spectrum: chroma, band levels and the loudness curve in one pass

namespace {

struct SpectralPass {
    std::vector<double> chroma = std::vector<double>(12, 0.0);
    std::vector<std::array<double, 3>> bands;  // raw band levels per spectrum frame
};

std::size_t spectrumFrames(std::size_t sampleCount) {
    return sampleCount <= std::size_t(kSpectrumSize) ? 1 : (sampleCount - kSpectrumSize) / kSpectrumHop + 1;
}

// Frames [firstFrame, endFrame) of the spectrum; passes over disjoint ranges can run side by side
// and be joined in order.
SpectralPass spectralPass(const std::vector<float>& samples, int sampleRate, std::size_t firstFrame,
                          std::size_t endFrame) {
    SpectralPass pass;
    if (samples.empty()) {
        return pass;
    }
    const double binWidth = double(sampleRate) / kSpectrumSize;
    const int lowEnd = int(std::ceil(250.0 / binWidth));
    const int midEnd = int(std::ceil(4000.0 / binWidth));
    const int half = kSpectrumSize / 2;
    const int chromaLo = int(std::ceil(100.0 / binWidth));
    const int chromaHi = std::min(half - 2, int(5000.0 / binWidth));
    std::vector<double> window(kSpectrumSize);
    for (int j = 0; j < kSpectrumSize; ++j) {
        window[std::size_t(j)] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kSpectrumSize - 1)));
    }
    std::vector<double> re(kSpectrumSize), im(kSpectrumSize);
    std::vector<double> magnitude(std::size_t(half), 0.0);
    pass.bands.reserve(endFrame - firstFrame);
    for (std::size_t f = firstFrame; f < endFrame; ++f) {
        const std::size_t start = f * kSpectrumHop;
        for (int j = 0; j < kSpectrumSize; ++j) {
            const std::size_t i = start + std::size_t(j);
            re[std::size_t(j)] = i < samples.size() ? samples[i] * window[std::size_t(j)] : 0.0;
            im[std::size_t(j)] = 0.0;
        }
        fftRadix2(re, im);
        double low = 0, mid = 0, high = 0, peakMagnitude = 0;
        for (int k = 1; k < half; ++k) {
            const double m = std::hypot(re[std::size_t(k)], im[std::size_t(k)]);
            magnitude[std::size_t(k)] = m;
            peakMagnitude = std::max(peakMagnitude, m);
            (k <= lowEnd ? low : k <= midEnd ? mid : high) += m;
        }
        pass.bands.push_back({low / std::max(1, lowEnd), mid / std::max(1, midEnd - lowEnd),
                              high / std::max(1, half - midEnd)});
        if (peakMagnitude < 1e-3) {
            continue;  // silence has no pitch
        }
        // Spectral peaks only, placed by parabolic interpolation: window leakage must not smear
        // a note into the neighbouring pitch classes.
        std::array<double, 12> frameChroma{};
        for (int k = chromaLo; k <= chromaHi; ++k) {
            const double b = magnitude[std::size_t(k)];
            if (b < 0.02 * peakMagnitude || b <= magnitude[std::size_t(k - 1)] || b < magnitude[std::size_t(k + 1)]) {
                continue;
            }
            const double a = std::log(magnitude[std::size_t(k - 1)] + 1e-12);
            const double c = std::log(magnitude[std::size_t(k + 1)] + 1e-12);
            const double lb = std::log(b + 1e-12);
            const double d = a - 2.0 * lb + c;
            const double offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            const double frequency = (k + offset) * binWidth;
            const double midi = 69.0 + 12.0 * std::log2(frequency / 440.0);
            const int pitchClass = ((int(std::lround(midi)) % 12) + 12) % 12;
            frameChroma[std::size_t(pitchClass)] += b;
        }
        const double top = *std::max_element(frameChroma.begin(), frameChroma.end());
        if (top > 0.0) {
            for (int i = 0; i < 12; ++i) {
                pass.chroma[std::size_t(i)] += frameChroma[std::size_t(i)] / top;
            }
        }
    }
    return pass;
}

// ----------------------------------------------------------------------------------------------
// Energy

EnergyResult measureEnergy(const std::vector<float>& samples, int sampleRate, const OnsetCurves& curves,
                           double framesPerSecond) {
    const std::vector<double>& envelope = curves.flux;
    const std::vector<double> salience = curves.salience();
    EnergyResult result;
    const double duration = double(samples.size()) / sampleRate;
    if (duration <= 0.0) {
        return result;
    }
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    double lufs = -70.0;
    if (state && ebur128_add_frames_float(state.get(), samples.data(), samples.size()) == EBUR128_SUCCESS) {
        double value = 0.0;
        if (ebur128_loudness_global(state.get(), &value) == EBUR128_SUCCESS && std::isfinite(value)) {
            lufs = std::max(-70.0, value);
        }
    }
    // Onset density: peaks of the onset curve that clearly rise above its typical level.
    std::size_t onsets = 0;
    if (envelope.size() > 2) {
        const std::vector<double> emphasised = emphasiseOnsets(envelope, framesPerSecond);
        double mean = 0.0;
        for (double v : emphasised) {
            mean += v;
        }
        mean /= double(emphasised.size());
        double variance = 0.0;
        for (double v : emphasised) {
            variance += (v - mean) * (v - mean);
        }
        const double threshold = mean + std::sqrt(variance / double(emphasised.size()));
        const auto minGap = std::size_t(std::max(1.0, framesPerSecond * 0.05));
        std::size_t last = 0;
        bool any = false;
        for (std::size_t i = 1; i + 1 < emphasised.size(); ++i) {
            if (emphasised[i] > threshold && salience[i] >= kSalientOnset && emphasised[i] >= emphasised[i - 1] &&
                emphasised[i] > emphasised[i + 1] && (!any || i - last >= minGap)) {
                ++onsets;
                last = i;
                any = true;
            }
        }
    }
    result.loudnessLufs = std::round(lufs * 100.0) / 100.0;
    result.onsetRate = double(onsets) / duration;
    // -40 LUFS (a whisper) to -6 LUFS (a mastered club track) spans the loudness scale.
    result.energyRaw = round3(clamp01((lufs + 40.0) / 34.0));
    // Loudness carries most of the energy; a dense rhythm lifts it by up to a half again, so a
    // loud but still pad never rates as high as a driving groove of the same level.
    const double density = clamp01(result.onsetRate / 4.0);
    result.energyNormalized = round3(clamp01(result.energyRaw * (0.7 + 0.3 * density) / 0.85));
    result.energyDj = std::clamp(1 + int(std::lround(result.energyNormalized * 9.0)), 1, 10);
    return result;
}

// ----------------------------------------------------------------------------------------------
// Structure

// Loudness in dB of consecutive half-second blocks.
std::vector<double> loudnessCurve(const std::vector<float>& samples, int sampleRate) {
    const auto block = std::size_t(sampleRate / kWaveformPointsPerSecond);
    std::vector<double> curve;
    for (std::size_t start = 0; start < samples.size(); start += block) {
        const std::size_t end = std::min(samples.size(), start + block);
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i) {
            sum += double(samples[i]) * samples[i];
        }
        curve.push_back(10.0 * std::log10(sum / double(end - start) + 1e-10));
    }
    return curve;
}

double meanOver(const std::vector<double>& curve, double from, double to, double perSecond) {
    const auto lo = std::size_t(std::clamp(from * perSecond, 0.0, double(curve.size())));
    const auto hi = std::size_t(std::clamp(to * perSecond, 0.0, double(curve.size())));
    if (hi <= lo) {
        return lo < curve.size() ? curve[lo] : -100.0;
    }
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
        sum += curve[i];
    }
    return sum / double(hi - lo);
}

StructureResult segment(const std::vector<double>& loudnessDb, double duration, const TempoResult& tempo) {
    StructureResult result;
    const double perSecond = kWaveformPointsPerSecond;
    if (duration <= 0.0 || loudnessDb.empty()) {
        return result;
    }
    // Candidate boundaries on bar lines when the grid is trustworthy, else every two seconds.
    const double bar = tempo.beatInterval > 0.2 && tempo.confidence > 0.2 ? tempo.beatInterval * 4.0 : 2.0;
    const double origin = tempo.confidence > 0.2 ? std::fmod(tempo.firstBeat, bar) : 0.0;
    const double context = std::max(8.0, std::min(8.0 * bar, duration / 6.0));
    const double minSection = std::max(6.0, std::min(8.0 * bar, duration / 8.0));

    struct Candidate {
        double time;
        double novelty;
    };
    std::vector<Candidate> candidates;
    for (double t = origin + bar; t < duration - minSection; t += bar) {
        if (t < minSection) {
            continue;
        }
        const double before = meanOver(loudnessDb, t - context, t, perSecond);
        const double after = meanOver(loudnessDb, t, t + context, perSecond);
        candidates.push_back({t, std::abs(after - before)});
    }
    // Greedy: strongest changes first, never two boundaries closer than a minimum section.
    std::vector<Candidate> ordered(candidates);
    std::sort(ordered.begin(), ordered.end(), [](const Candidate& a, const Candidate& b) { return a.novelty > b.novelty; });
    std::vector<Candidate> chosen;
    for (const Candidate& c : ordered) {
        if (c.novelty < 3.0) {
            break;
        }
        const bool clear = std::all_of(chosen.begin(), chosen.end(),
                                       [&](const Candidate& o) { return std::abs(o.time - c.time) >= minSection; });
        if (clear) {
            chosen.push_back(c);
        }
    }
    std::sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) { return a.time < b.time; });

    std::vector<double> bounds{0.0};
    std::vector<double> confidence{1.0};
    for (const Candidate& c : chosen) {
        bounds.push_back(c.time);
        confidence.push_back(clamp01(c.novelty / 10.0));
    }
    bounds.push_back(duration);

    std::vector<double> levels;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        levels.push_back(meanOver(loudnessDb, bounds[i], bounds[i + 1], perSecond));
    }
    const double top = *std::max_element(levels.begin(), levels.end());
    const double bottom = *std::min_element(levels.begin(), levels.end());
    const bool contrast = top - bottom >= 4.0;
    // Section energy: 0 at 30 dB below the loudest section, 1 at it.
    auto energyOf = [&](double db) { return round3(clamp01(1.0 - (top - db) / 30.0)); };
    const double middle = (top + bottom) / 2.0;
    const std::size_t count = levels.size();
    std::vector<std::string> types(count, "main");
    if (contrast) {
        for (std::size_t i = 0; i < count; ++i) {
            if (levels[i] >= top - 3.0) {
                types[i] = "drop";
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (types[i] == "drop") {
                continue;
            }
            if (i == 0) {
                types[i] = "intro";
            } else if (i + 1 == count) {
                types[i] = "outro";
            } else if (types[i + 1] == "drop") {
                types[i] = levels[i] >= middle ? "buildup" : "breakdown";
            } else {
                types[i] = levels[i] < middle ? "breakdown" : "main";
            }
        }
    }
    int drops = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SectionResult section{types[i], round3(bounds[i]), round3(bounds[i + 1]), energyOf(levels[i])};
        result.sections.push_back(section);
        const std::string& type = types[i];
        result.hasIntro |= type == "intro";
        result.hasBuildup |= type == "buildup";
        result.hasDrop |= type == "drop";
        result.hasBreakdown |= type == "breakdown";
        result.hasOutro |= type == "outro";
        if (type == "main") {
            continue;
        }
        std::string name = type == "drop" ? "Drop " + std::to_string(++drops)
                                          : std::string(1, char(std::toupper(type[0]))) + type.substr(1);
        result.cues.push_back({section.start, type, name, section.energy, round3(confidence[i])});
        if (type == "drop" && drops == 1) {
            result.dropTimestamp = section.start;
        }
    }
    const double mixSpan = std::min(30.0, duration / 4.0);
    result.mixEnergyStart = energyOf(meanOver(loudnessDb, 0.0, mixSpan, perSecond));
    result.mixEnergyEnd = energyOf(meanOver(loudnessDb, duration - mixSpan, duration, perSecond));
    return result;
}

std::vector<WaveformPoint> waveformPoints(const std::vector<std::array<double, 3>>& bands, std::size_t sampleCount,
                                          int sampleRate) {
    std::vector<WaveformPoint> points;
    if (bands.empty()) {
        return points;
    }
    double reference = 0.0;
    for (const auto& band : bands) {
        reference = std::max({reference, band[0], band[1], band[2]});
    }
    if (reference <= 0.0) {
        reference = 1.0;
    }
    const double framesPerPoint = double(sampleRate) / kWaveformPointsPerSecond / kSpectrumHop;
    const auto count = std::size_t(std::ceil(double(sampleCount) / sampleRate * kWaveformPointsPerSecond));
    for (std::size_t p = 0; p < count; ++p) {
        const auto lo = std::min(bands.size() - 1, std::size_t(double(p) * framesPerPoint));
        const auto hi = std::max(lo + 1, std::min(bands.size(), std::size_t(double(p + 1) * framesPerPoint)));
        std::array<double, 3> sum{};
        for (std::size_t f = lo; f < hi; ++f) {
            for (int b = 0; b < 3; ++b) {
                sum[std::size_t(b)] += bands[f][std::size_t(b)];
            }
        }
        const double n = double(hi - lo);
        // The same scale as the program's own waveform: one reference for all bands, with the
        // weaker upper bands lifted.
        points.push_back({round3(clamp01(sum[0] / n / reference)), round3(clamp01(sum[1] / n / reference * 2.2)),
                          round3(clamp01(sum[2] / n / reference * 3.5))});
    }
    return points;
}

}  // namespace

TrackAnalysis analyzeSamples(const std::vector<float>& samples, int sampleRate) {
    TrackAnalysis analysis;
    if (samples.empty() || sampleRate <= 0) {
        return analysis;
    }
    analysis.duration = std::round(double(samples.size()) / sampleRate * 1000.0) / 1000.0;
    const double framesPerSecond = double(sampleRate) / kOnsetHop;

    // The spectrum is the costliest part: its two halves run beside the onset curve.
    const std::size_t frames = spectrumFrames(samples.size());
    auto firstHalf = std::async(std::launch::async, [&] { return spectralPass(samples, sampleRate, 0, frames / 2); });
    auto secondHalf =
        std::async(std::launch::async, [&] { return spectralPass(samples, sampleRate, frames / 2, frames); });
    const OnsetCurves curves = onsetCurves(samples, kOnsetHop);
    auto energyTask = std::async(std::launch::async,
                                 [&] { return measureEnergy(samples, sampleRate, curves, framesPerSecond); });
    analysis.tempo = estimateTempo(curves, framesPerSecond);
    const std::vector<double> loudness = loudnessCurve(samples, sampleRate);
    analysis.structure = segment(loudness, analysis.duration, analysis.tempo);
    SpectralPass spectrum = firstHalf.get();
    SpectralPass rest = secondHalf.get();
    for (int i = 0; i < 12; ++i) {
        spectrum.chroma[std::size_t(i)] += rest.chroma[std::size_t(i)];
    }
    spectrum.bands.insert(spectrum.bands.end(), rest.bands.begin(), rest.bands.end());
    analysis.key = keyFromChroma(spectrum.chroma);
    analysis.waveform = waveformPoints(spectrum.bands, samples.size(), sampleRate);
    analysis.energy = energyTask.get();
    return analysis;
}

}  // namespace mirevo::engine
