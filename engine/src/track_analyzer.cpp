#include "track_analyzer.h"

#include "analysis/fft.h"

#include <aubio/aubio.h>
#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <span>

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
// Bass notes between the kicks at most this share of the kicks' strength leave the kicks the beat.
constexpr double kBassBetweenKicks = 0.7;
// A low onset that still has this share of its level 80-120 ms on is a held note, not a kick; and
// onsets that differ by this much in it are of two kinds.
constexpr double kBassNoteRing = 0.85;
constexpr double kBassRingContrast = 0.2;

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

// The onset curves of samples fed in blocks of any size. Only the magnitude spectrum is needed,
// so the FFT output is turned into magnitudes alone: a phase vocoder would also compute an
// arctangent per bin, which cost more than the transform itself.
class OnsetCurveBuilder {
public:
    explicit OnsetCurveBuilder(int hop)
        : m_hop(std::size_t(std::clamp(hop, 1, kOnsetWindow))),
          m_fft(new_aubio_fft(kOnsetWindow), &del_aubio_fft),
          m_window(new_aubio_window(const_cast<char*>("hanningz"), kOnsetWindow), &del_fvec),
          m_input(new_fvec(kOnsetWindow), &del_fvec),
          m_spectrum(new_fvec(kOnsetWindow), &del_fvec),
          m_norm(new_cvec(kOnsetWindow), &del_cvec),
          m_frame(std::size_t(kOnsetWindow), 0.0f),
          m_previous(std::size_t(kOnsetWindow / 2 + 1), 0.0),
          // Bins up to about 150 Hz at the analysis rate (21.5 Hz each).
          m_previousBass(std::max<std::size_t>(2, std::size_t(150.0 * kOnsetWindow / 22050.0)), 0.0) {
        m_pending.reserve(m_hop);
    }

    void feed(std::span<const float> samples) {
        m_count += samples.size();
        if (!m_fft || !m_window || !m_input || !m_spectrum || !m_norm) {
            return;
        }
        while (!samples.empty()) {
            const std::size_t take = std::min(m_hop - m_pending.size(), samples.size());
            m_pending.insert(m_pending.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
            samples = samples.subspan(take);
            if (m_pending.size() == m_hop) {
                step();
                m_pending.clear();
            }
        }
    }

    // A file shorter than one analysis window has no onset curve.
    OnsetCurves finish() {
        if (m_count < std::size_t(kOnsetWindow)) {
            return {};
        }
        return std::move(m_curves);
    }

private:
    // One hop: the window slides on by the new samples, as in aubio's phase vocoder.
    void step() {
        std::move(m_frame.begin() + std::ptrdiff_t(m_hop), m_frame.end(), m_frame.begin());
        std::copy(m_pending.begin(), m_pending.end(), m_frame.end() - std::ptrdiff_t(m_hop));
        for (std::size_t j = 0; j < m_frame.size(); ++j) {
            m_input->data[j] = m_frame[j] * m_window->data[j];
        }
        aubio_fft_do_complex(m_fft.get(), m_input.get(), m_spectrum.get());
        aubio_fft_get_norm(m_spectrum.get(), m_norm.get());
        const smpl_t* norm = m_norm->norm;
        double flux = 0.0;
        double level = 0.0;
        double bass = 0.0;
        for (std::size_t k = 0; k < m_previous.size(); ++k) {
            const double value = double(norm[k]);
            flux += std::max(0.0, value - m_previous[k]);
            level += value;
            m_previous[k] = value;
        }
        double bassLevel = 0.0;
        for (std::size_t k = 0; k < m_previousBass.size(); ++k) {
            bass += std::max(0.0, double(norm[k]) - m_previousBass[k]);
            bassLevel += double(norm[k]);
            m_previousBass[k] = double(norm[k]);
        }
        m_curves.flux.push_back(flux);
        m_curves.level.push_back(level);
        m_curves.bassFlux.push_back(bass);
        m_curves.bassLevel.push_back(bassLevel);
    }

    std::size_t m_hop;
    std::unique_ptr<aubio_fft_t, decltype(&del_aubio_fft)> m_fft;
    std::unique_ptr<fvec_t, decltype(&del_fvec)> m_window;
    std::unique_ptr<fvec_t, decltype(&del_fvec)> m_input;
    std::unique_ptr<fvec_t, decltype(&del_fvec)> m_spectrum;
    std::unique_ptr<cvec_t, decltype(&del_cvec)> m_norm;
    std::vector<float> m_frame;
    std::vector<float> m_pending;
    std::vector<double> m_previous;      // magnitudes of the previous hop: the flux is the growth
    std::vector<double> m_previousBass;  // the same below 150 Hz
    std::size_t m_count = 0;
    OnsetCurves m_curves;
};

}  // namespace

OnsetCurves onsetCurves(const std::vector<float>& samples, int hop) {
    OnsetCurveBuilder builder(hop);
    builder.feed(samples);
    return builder.finish();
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

namespace {

// The correlation of an onset curve with itself `lag` frames later, as a share of its energy, over
// its first `span` frames; the best of the lags within a frame, as a pulse is a few frames wide.
double tempoLagCorrelation(const std::vector<double>& curve, std::size_t span, double lag) {
    span = std::min(span, curve.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < span; ++i) {
        energy += curve[i] * curve[i];
    }
    if (energy <= 1e-12 || lag + 1.0 >= double(span)) {
        return 0.0;
    }
    double best = 0.0;
    for (const double shift : {-1.0, 0.0, 1.0}) {
        const double l = lag + shift;
        const auto whole = std::size_t(l);
        const double frac = l - double(whole);
        double sum = 0.0;
        for (std::size_t i = 0; i + whole + 1 < span; ++i) {
            sum += curve[i] * (curve[i + whole] * (1.0 - frac) + curve[i + whole + 1] * frac);
        }
        best = std::max(best, sum / energy * double(span) / (double(span) - l));
    }
    return best;
}

// The onset peaks of a curve: the highest point within 50 ms either side that reaches a third of
// the strongest, as (frame, strength). The ripples of one drum's decay are not onsets of their own.
std::vector<std::pair<double, double>> tempoOnsetPeaks(const std::vector<double>& curve, std::size_t span) {
    constexpr std::size_t kReach = 4;
    std::vector<std::pair<double, double>> peaks;
    span = std::min(span, curve.size());
    if (span < 2 * kReach + 1) {
        return peaks;
    }
    const double top = *std::max_element(curve.begin(), curve.begin() + std::ptrdiff_t(span));
    for (std::size_t i = kReach; i + kReach < span; ++i) {
        if (curve[i] < top / 3.0 || curve[i] <= 0.0) {
            continue;
        }
        bool highest = true;
        for (std::size_t j = i - kReach; j <= i + kReach && highest; ++j) {
            highest = j == i || (j < i ? curve[j] < curve[i] : curve[j] <= curve[i]);
        }
        if (highest) {
            peaks.emplace_back(double(i), curve[i]);
        }
    }
    return peaks;
}

// How much of the onsets' weight falls more than `tolerance` frames off the eighth notes of a
// period: each onset is measured from the onsets of the bar before it, so a small error in the
// period never adds up.
double tempoShareOffEighths(const std::vector<std::pair<double, double>>& peaks, double period, double tolerance) {
    const double eighth = period / 2.0;
    double off = 0.0, total = 0.0;
    for (std::size_t a = 0; a < peaks.size(); ++a) {
        for (std::size_t b = a + 1; b < peaks.size() && peaks[b].first - peaks[a].first <= 4.0 * period + 1.0; ++b) {
            const double distance = peaks[b].first - peaks[a].first;
            const double weight = std::min(peaks[a].second, peaks[b].second);
            total += weight;
            if (std::abs(distance - std::round(distance / eighth) * eighth) > tolerance) {
                off += weight;
            }
        }
    }
    return total > 0.0 ? off / total : 0.0;
}

// The highest value of a curve within `radius` frames of a fractional frame.
double tempoPeakNear(const std::vector<double>& curve, double x, double radius) {
    const auto lo = std::size_t(std::max(0.0, std::ceil(x - radius)));
    const auto hi = std::min(curve.size(), std::size_t(std::max(0.0, std::floor(x + radius))) + 1);
    double best = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
        best = std::max(best, curve[i]);
    }
    return best;
}

// The phase of a period (in frames from the start, tried `step` frames apart) whose comb collects
// the most of a curve over its first `span` frames.
double tempoCombPhase(const std::vector<double>& curve, std::size_t span, double period, double step) {
    double phase = 0.0;
    double most = -1.0;
    for (double candidate = 0.0; candidate < period; candidate += step) {
        double sum = 0.0;
        for (double x = candidate; x < double(span); x += period) {
            sum += at(curve, x);
        }
        if (sum > most) {
            most = sum;
            phase = candidate;
        }
    }
    return phase;
}

// The phase of a period whose beats collect the most bass: the kick's, where there is one.
double tempoBassPhase(const std::vector<double>& bass, std::size_t span, double period) {
    return tempoCombPhase(bass, span, period, 1.0);
}

// The frame of the strongest onset within `radius` frames of a fractional frame.
std::size_t tempoPeakFrameNear(const std::vector<double>& curve, double x, double radius) {
    const auto lo = std::size_t(std::max(0.0, std::ceil(x - radius)));
    const auto hi = std::min(curve.size(), std::size_t(std::max(0.0, std::floor(x + radius))) + 1);
    std::size_t best = std::min(lo, curve.size() - 1);
    for (std::size_t i = lo; i < hi; ++i) {
        if (curve[i] > curve[best]) {
            best = i;
        }
    }
    return best;
}

// The bass onset peak on each beat of a period over the first `span` frames, `shift` periods after
// the kick's phase.
std::vector<double> tempoBassOnBeats(const std::vector<double>& bass, std::size_t span, double period,
                                     double shift) {
    std::vector<double> peaks;
    span = std::min(span, bass.size());
    if (period < 2.0 || double(span) < 4.0 * period) {
        return peaks;
    }
    const double radius = std::max(1.0, 0.08 * period);
    for (double x = tempoBassPhase(bass, span, period) + shift * period; x < double(span); x += period) {
        peaks.push_back(tempoPeakNear(bass, x, radius));
    }
    return peaks;
}

// How long the low band rings after the onsets on a period's beats from `phase` on: its level 80 to 120 ms
// after each onset against the level at the onset, on average. A kick drum dies away within that time; a bass
// note holds.
double tempoBassRing(const std::vector<double>& bass, const std::vector<double>& bassLevel, std::size_t span,
                     double period, double phase, double framesPerSecond) {
    span = std::min({span, bass.size(), bassLevel.size()});
    if (period < 2.0 || double(span) < 4.0 * period) {
        return 0.0;
    }
    const auto from = std::size_t(std::lround(0.08 * framesPerSecond));
    const auto to = std::max(from + 1, std::size_t(std::lround(0.12 * framesPerSecond)));
    const double radius = std::max(1.0, 0.08 * period);
    double sum = 0.0;
    int count = 0;
    for (double x = phase; x < double(span); x += period) {
        const std::size_t onset = tempoPeakFrameNear(bass, x, radius);
        if (onset + std::max<std::size_t>(to, 3) >= span || bass[onset] <= 0.0) {
            continue;
        }
        const double atOnset = *std::max_element(bassLevel.begin() + std::ptrdiff_t(onset),
                                                 bassLevel.begin() + std::ptrdiff_t(onset + 3));
        if (atOnset <= 1e-9) {
            continue;
        }
        double later = 0.0;
        for (std::size_t i = onset + from; i < onset + to; ++i) {
            later += bassLevel[i];
        }
        sum += later / double(to - from) / atOnset;
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

double mean(const std::vector<double>& values) {
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// The share of a period's beats that carry a bass onset about as strong as the strongest ones: near
// 1 for a kick on every beat, a half or less for a kick every other beat or across the beat.
double tempoBassCoverage(const std::vector<double>& bass, std::size_t span, double period) {
    std::vector<double> peaks = tempoBassOnBeats(bass, span, period, 0.0);
    if (peaks.size() < 8) {
        return 0.0;
    }
    std::vector<double> sorted(peaks);
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() * 9 / 10), sorted.end());
    const double strong = sorted[sorted.size() * 9 / 10];
    if (strong <= 1e-9) {
        return 0.0;
    }
    return double(std::count_if(peaks.begin(), peaks.end(), [&](double v) { return v >= 0.5 * strong; })) /
           double(peaks.size());
}

// Of a period and its relatives three or four to two of it (in the lags of `acf`), the one a kick
// marks on every beat. Snares and percussion in a 3-3-2 figure (a dembow) or on dotted notes repeat
// at such a relative, and can outweigh the beat in the whole band; a kick on every one of the
// relative's beats where it is on few of the period's makes the relative the beat.
double tempoRelativeOfTheKick(const std::vector<double>& acf, const std::vector<double>& bass,
                              std::size_t span, double period) {
    const double minLag = 2.0;
    const double maxLag = double(acf.size()) - 2.0;
    if (tempoBassCoverage(bass, span, period) >= 0.6) {
        return period;
    }
    double best = period;
    double bestCorrelation = 0.3;
    for (const double ratio : {4.0 / 3.0, 3.0 / 4.0, 3.0 / 2.0, 2.0 / 3.0}) {
        const double relative = period * ratio;
        if (relative < minLag || relative > maxLag) {
            continue;
        }
        const double correlation = tempoLagCorrelation(bass, span, relative);
        if (correlation > bestCorrelation && tempoBassCoverage(bass, span, relative) >= 0.8) {
            best = relative;
            bestCorrelation = correlation;
        }
    }
    return best;
}

struct TempoOctave {
    double period;
    double trust;  // 1 when the bass and the whole band agree on it, less when they differ
};

// Of a period `fast` and its double, both in the DJ range, the one that is the beat. Hats, claps
// and snares fill the whole band between the kicks, so the bass decides where it can: a kick on
// every beat of the faster tempo makes it the beat, whatever falls between; kicks on every second
// of its beats only make the slower one the beat; bass that lands between the eighth notes of the
// slower tempo but on those of the faster one belongs to the faster. Where the bass cannot tell
// (no kick, or kicks only once a bar), the whole band does: the beat is the pulse whose eighth
// notes are there, or the faster one when every one of its beats is about as strong.
TempoOctave chooseTempoOctave(const std::vector<double>& acf, const std::vector<double>& full,
                              const std::vector<double>& bass, const std::vector<double>& bassLevel,
                              std::size_t span, double fast, double framesPerSecond) {
    const double slow = 2.0 * fast;
    // The faster beat's subdivisions: straight eighths, or the triplets of a 12/8 feel (their lag
    // is below the autocorrelation's range from about 130 BPM up).
    const double fullEighths = std::max(at(acf, fast / 2.0), tempoLagCorrelation(full, span, fast / 3.0));
    const double fullFast = at(acf, fast);
    const double fullSlow = at(acf, slow);
    const bool fullSaysFast = fullEighths >= 0.5 * fullFast || fullFast >= 0.8 * fullSlow;

    std::optional<bool> bassSaysFast;
    const double bassFast = tempoLagCorrelation(bass, span, fast);
    const double bassSlow = tempoLagCorrelation(bass, span, slow);
    if (bassSlow >= 0.3) {
        if (bassFast >= 0.5 * bassSlow) {
            bassSaysFast = true;
        } else if (bassFast < 0.25 * bassSlow) {
            bassSaysFast = false;
        }
    }
    // A slow groove (the faster reading 145 BPM or more) with a kick on every beat and a synth bass
    // on the off-beats fills the low band at the faster pace, but not evenly: the kicks stand out
    // of the bass notes between them. A kick on every beat of the faster tempo is even. Below that
    // the same figure is a house or trance beat with its off-beat bass, at the faster tempo.
    if (bassSaysFast.value_or(false) && framesPerSecond * 60.0 / fast >= 145.0) {
        const double onBeats = mean(tempoBassOnBeats(bass, span, slow, 0.0));
        const double between = mean(tempoBassOnBeats(bass, span, slow, 0.5));
        const double phase = tempoBassPhase(bass, span, slow);
        const double ringOn = tempoBassRing(bass, bassLevel, span, slow, phase, framesPerSecond);
        const double ringBetween = tempoBassRing(bass, bassLevel, span, slow, phase + fast, framesPerSecond);
        const bool kicksStandOut = between > 0.2 * onBeats && between < kBassBetweenKicks * onBeats;
        // Or as strong, but ringing on where the kicks die away.
        const bool notesBetween = std::max(ringOn, ringBetween) >= kBassNoteRing &&
                                  std::abs(ringOn - ringBetween) >= kBassRingContrast;
        if (kicksStandOut || notesBetween) {
            bassSaysFast = false;
        }
    }
    if (!bassSaysFast) {
        const auto peaks = tempoOnsetPeaks(bass, span);
        // A sixteenth of the slower tempo is off its eighths; timing within a third of that is not.
        const double tolerance = slow / 12.0;
        if (peaks.size() >= 8 && tempoShareOffEighths(peaks, slow, tolerance) >= 0.25 &&
            tempoShareOffEighths(peaks, fast, tolerance) <= 0.1) {
            bassSaysFast = true;
        }
    }
    if (bassSaysFast) {
        return {*bassSaysFast ? fast : slow, *bassSaysFast == fullSaysFast ? 1.0 : 0.75};
    }
    return {fullSaysFast ? fast : slow, 0.85};
}

// Beat one: the first beat of the track on which a bar starts. Claps and snares fall on 2 and 4
// with little bass under them, and in breakbeats and half-time beats the kick falls on 1 alone,
// so each place in the bar is weighed by its bass against the whole band there. Where places look
// alike (a kick on every beat), the drums coming in tell: a track starts its beat on a bar line.
double tempoBeatOne(const std::vector<double>& full, const std::vector<double>& bass, double first, double period) {
    const std::size_t frames = std::min(full.size(), bass.size());
    if (period <= 0.0 || frames == 0) {
        return first;
    }
    const double radius = std::max(1.0, 0.1 * period);
    std::array<double, 4> bassAt{}, fullAt{};
    std::array<int, 4> counts{};
    std::vector<double> bassPerBeat;
    for (double x = first; x < double(frames); x += period) {
        const std::size_t place = bassPerBeat.size() % 4;
        bassPerBeat.push_back(tempoPeakNear(bass, x, radius));
        bassAt[place] += bassPerBeat.back();
        fullAt[place] += tempoPeakNear(full, x, radius);
        ++counts[place];
    }
    for (std::size_t j = 0; j < 4; ++j) {
        bassAt[j] /= std::max(1, counts[j]);
        fullAt[j] /= std::max(1, counts[j]);
    }
    const double topBass = *std::max_element(bassAt.begin(), bassAt.end());
    const double topFull = *std::max_element(fullAt.begin(), fullAt.end());
    if (topBass <= 1e-9 || topFull <= 1e-9 || bassPerBeat.size() < 8) {
        return first;
    }
    std::array<double, 4> score{};
    for (std::size_t j = 0; j < 4; ++j) {
        score[j] = bassAt[j] / topBass - 0.5 * fullAt[j] / topFull;
    }
    std::size_t one = std::size_t(std::max_element(score.begin(), score.end()) - score.begin());
    const double best = score[one];
    for (std::size_t m = 0; m < bassPerBeat.size(); ++m) {
        if (bassPerBeat[m] >= 0.5 * bassAt[one]) {
            if (score[m % 4] >= best - 0.15) {
                one = m % 4;
            }
            break;
        }
    }
    return first + double(one) * period;
}

}  // namespace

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
    // Into the DJ range. Where both a tempo and its double fit in it, the audio decides which is
    // the beat (see chooseTempoOctave).
    const std::vector<double> bassEnvelope = emphasiseOnsets(curves.bassFlux, framesPerSecond);
    double period = tempoRelativeOfTheKick(acf, bassEnvelope, span, bestLag);
    while (framesPerSecond * 60.0 / period > kMaxDjBpm + 0.5) {
        period *= 2.0;
    }
    while (framesPerSecond * 60.0 / period < kMinDjBpm - 0.5) {
        period /= 2.0;
    }
    double octaveTrust = 1.0;
    const bool slowerFits = framesPerSecond * 60.0 / (period * 2.0) >= kMinDjBpm - 0.5;
    const bool fasterFits = framesPerSecond * 60.0 / (period / 2.0) <= kMaxDjBpm + 0.5;
    if (slowerFits || fasterFits) {
        const double fast = fasterFits ? period / 2.0 : period;
        const TempoOctave octave =
            chooseTempoOctave(acf, envelope, bassEnvelope, curves.bassLevel, span, fast, framesPerSecond);
        period = octave.period;
        octaveTrust = octave.trust;
    }

    // Phase: the offset whose comb collects most onset strength.
    const double bestPhase = tempoCombPhase(envelope, span, period, 0.5);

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
        // Where bass notes between the kicks are as strong, the kicks are the onsets that die away.
        const double ringOn = tempoBassRing(bassEnvelope, curves.bassLevel, envelope.size(), finalPeriod,
                                            intercept, framesPerSecond);
        const double ringOff = tempoBassRing(bassEnvelope, curves.bassLevel, envelope.size(), finalPeriod,
                                             intercept + finalPeriod / 2.0, framesPerSecond);
        const bool notesOnBeat = ringOn >= kBassNoteRing && ringOn - ringOff >= kBassRingContrast;
        if (offBeat > 1.5 * onBeat || (notesOnBeat && offBeat > 0.5 * onBeat)) {
            intercept += finalPeriod / 2.0;
        }
    }
    while (intercept - finalPeriod >= 0.0) {
        intercept -= finalPeriod;  // earliest grid beat of the track (the grid runs through the intro)
    }
    while (intercept < 0.0) {
        intercept += finalPeriod;
    }
    intercept = tempoBeatOne(envelope, bassEnvelope, intercept, finalPeriod);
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
    // How clearly the beat repeats, in the band that carries it best: under loud claps the whole
    // band repeats more clearly every second beat while the kick marks each one.
    const double pulse = std::max(at(acf, period), tempoLagCorrelation(bassEnvelope, span, period));
    result.confidence = round3(clamp01(coverage) * clamp01(pulse * 2.0) * octaveTrust);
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
// Spectrum: chroma and band levels

namespace {

struct SpectralPass {
    std::vector<double> chroma = std::vector<double>(12, 0.0);
    std::vector<std::array<double, 3>> bands;  // raw band levels per spectrum frame
};

// Chroma and band levels of samples fed in blocks of any size, frame by frame as soon as a
// frame's samples are in. Two frames share one complex transform (the first as its real part,
// the second as its imaginary part) and are taken apart by the symmetry of real spectra: half
// the transforms for the same magnitudes.
class SpectrumBuilder {
public:
    explicit SpectrumBuilder(int sampleRate)
        : m_binWidth(double(sampleRate) / kSpectrumSize),
          m_lowEnd(int(std::ceil(250.0 / m_binWidth))),
          m_midEnd(int(std::ceil(4000.0 / m_binWidth))),
          m_chromaLo(int(std::ceil(100.0 / m_binWidth))),
          m_chromaHi(std::min(kHalf - 2, int(5000.0 / m_binWidth))),
          m_window(kSpectrumSize),
          m_re(kSpectrumSize),
          m_im(kSpectrumSize),
          m_first(std::size_t(kHalf), 0.0),
          m_second(std::size_t(kHalf), 0.0) {
        for (int j = 0; j < kSpectrumSize; ++j) {
            m_window[std::size_t(j)] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kSpectrumSize - 1)));
        }
    }

    void feed(std::span<const float> samples) {
        m_count += samples.size();
        m_buffer.insert(m_buffer.end(), samples.begin(), samples.end());
        while (m_buffer.size() - m_offset >= std::size_t(kSpectrumSize)) {
            addFrame(m_buffer.data() + m_offset, kSpectrumSize);
            m_offset += kSpectrumHop;
        }
        // Samples before the next frame are no longer needed.
        if (m_offset >= (std::size_t(1) << 16)) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_offset));
            m_offset = 0;
        }
    }

    SpectralPass finish() {
        // A file shorter than one frame still gets one, padded with silence.
        if (m_frames == 0 && m_count > 0) {
            addFrame(m_buffer.data() + m_offset, m_buffer.size() - m_offset);
        }
        if (m_held) {
            std::fill(m_im.begin(), m_im.end(), 0.0);
            transform(false);
        }
        return std::move(m_pass);
    }

private:
    static constexpr int kHalf = kSpectrumSize / 2;

    void addFrame(const float* samples, std::size_t available) {
        std::vector<double>& target = m_held ? m_im : m_re;
        for (std::size_t j = 0; j < std::size_t(kSpectrumSize); ++j) {
            target[j] = j < available ? samples[j] * m_window[j] : 0.0;
        }
        ++m_frames;
        if (m_held) {
            transform(true);
        } else {
            m_held = true;
        }
    }

    // The spectrum of the held frame, and of a second one when `pair` is set, from one transform.
    void transform(bool pair) {
        fftRadix2(m_re, m_im);
        for (int k = 1; k < kHalf; ++k) {
            const double zr = m_re[std::size_t(k)], zi = m_im[std::size_t(k)];
            const double mr = m_re[std::size_t(kSpectrumSize - k)], mi = m_im[std::size_t(kSpectrumSize - k)];
            m_first[std::size_t(k)] = 0.5 * std::sqrt((zr + mr) * (zr + mr) + (zi - mi) * (zi - mi));
            m_second[std::size_t(k)] = 0.5 * std::sqrt((zi + mi) * (zi + mi) + (zr - mr) * (zr - mr));
        }
        addMagnitudes(m_first);
        if (pair) {
            addMagnitudes(m_second);
        }
        m_held = false;
    }

    void addMagnitudes(const std::vector<double>& magnitude) {
        double low = 0, mid = 0, high = 0, peakMagnitude = 0;
        for (int k = 1; k < kHalf; ++k) {
            const double m = magnitude[std::size_t(k)];
            peakMagnitude = std::max(peakMagnitude, m);
            (k <= m_lowEnd ? low : k <= m_midEnd ? mid : high) += m;
        }
        m_pass.bands.push_back({low / std::max(1, m_lowEnd), mid / std::max(1, m_midEnd - m_lowEnd),
                                high / std::max(1, kHalf - m_midEnd)});
        if (peakMagnitude < 1e-3) {
            return;  // silence has no pitch
        }
        // Spectral peaks only, placed by parabolic interpolation: window leakage must not smear
        // a note into the neighbouring pitch classes.
        std::array<double, 12> frameChroma{};
        for (int k = m_chromaLo; k <= m_chromaHi; ++k) {
            const double b = magnitude[std::size_t(k)];
            if (b < 0.02 * peakMagnitude || b <= magnitude[std::size_t(k - 1)] || b < magnitude[std::size_t(k + 1)]) {
                continue;
            }
            const double a = std::log(magnitude[std::size_t(k - 1)] + 1e-12);
            const double c = std::log(magnitude[std::size_t(k + 1)] + 1e-12);
            const double lb = std::log(b + 1e-12);
            const double d = a - 2.0 * lb + c;
            const double offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            const double frequency = (k + offset) * m_binWidth;
            const double midi = 69.0 + 12.0 * std::log2(frequency / 440.0);
            const int pitchClass = ((int(std::lround(midi)) % 12) + 12) % 12;
            frameChroma[std::size_t(pitchClass)] += b;
        }
        const double top = *std::max_element(frameChroma.begin(), frameChroma.end());
        if (top > 0.0) {
            for (int i = 0; i < 12; ++i) {
                m_pass.chroma[std::size_t(i)] += frameChroma[std::size_t(i)] / top;
            }
        }
    }

    double m_binWidth;
    int m_lowEnd, m_midEnd, m_chromaLo, m_chromaHi;
    std::vector<double> m_window;
    std::vector<double> m_re, m_im;           // the held frame, and the next as the imaginary part
    std::vector<double> m_first, m_second;    // their magnitudes
    std::vector<float> m_buffer;              // samples from m_offset on are still to be framed
    std::size_t m_offset = 0;
    std::size_t m_count = 0;
    std::size_t m_frames = 0;
    bool m_held = false;
    SpectralPass m_pass;
};

// ----------------------------------------------------------------------------------------------
// Energy

// Integrated loudness and the half-second loudness curve of samples fed in blocks of any size.
class LevelBuilder {
public:
    explicit LevelBuilder(int sampleRate)
        : m_state(ebur128_init(1, static_cast<unsigned long>(std::max(1, sampleRate)), EBUR128_MODE_I),
                  [](ebur128_state* s) { ebur128_destroy(&s); }),
          m_block(std::max<std::size_t>(1, std::size_t(sampleRate / kWaveformPointsPerSecond))) {}

    void feed(std::span<const float> samples) {
        m_count += samples.size();
        if (m_state && m_loudnessValid &&
            ebur128_add_frames_float(m_state.get(), samples.data(), samples.size()) != EBUR128_SUCCESS) {
            m_loudnessValid = false;
        }
        for (const float sample : samples) {
            m_sum += double(sample) * sample;
            if (++m_inBlock == m_block) {
                closeBlock();
            }
        }
    }

    std::size_t count() const { return m_count; }

    // Loudness in dB of consecutive half-second blocks; the last one may be shorter.
    std::vector<double> finishCurve() {
        if (m_inBlock > 0) {
            closeBlock();
        }
        return std::move(m_curve);
    }

    double lufs() const {
        double value = 0.0;
        if (m_state && m_loudnessValid && m_count > 0 &&
            ebur128_loudness_global(m_state.get(), &value) == EBUR128_SUCCESS && std::isfinite(value)) {
            return std::max(-70.0, value);
        }
        return -70.0;
    }

private:
    void closeBlock() {
        m_curve.push_back(10.0 * std::log10(m_sum / double(m_inBlock) + 1e-10));
        m_sum = 0.0;
        m_inBlock = 0;
    }

    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> m_state;
    bool m_loudnessValid = true;
    std::size_t m_block;
    std::size_t m_count = 0;
    std::size_t m_inBlock = 0;
    double m_sum = 0.0;
    std::vector<double> m_curve;
};

EnergyResult measureEnergy(double lufs, double duration, const OnsetCurves& curves, double framesPerSecond) {
    const std::vector<double>& envelope = curves.flux;
    const std::vector<double> salience = curves.salience();
    EnergyResult result;
    if (duration <= 0.0) {
        return result;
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

struct TrackAnalyzer::Parts {
    explicit Parts(int rate) : sampleRate(rate), onsets(kOnsetHop), spectrum(rate), levels(rate) {}
    int sampleRate;
    OnsetCurveBuilder onsets;
    SpectrumBuilder spectrum;
    LevelBuilder levels;
};

std::vector<SampleFanout::Consumer> TrackAnalyzer::consumersFor(Parts& parts,
                                                                std::vector<SampleFanout::Consumer> companions) {
    // The onset curve and the spectrum cost about the same; the levels and any companion are cheap.
    std::vector<SampleFanout::Consumer> consumers{
        [&parts](std::span<const float> block) { parts.onsets.feed(block); },
        [&parts](std::span<const float> block) { parts.spectrum.feed(block); },
        [&parts](std::span<const float> block) { parts.levels.feed(block); }};
    for (SampleFanout::Consumer& companion : companions) {
        consumers.push_back(std::move(companion));
    }
    return consumers;
}

TrackAnalyzer::TrackAnalyzer(int sampleRate, std::vector<SampleFanout::Consumer> companions)
    : m_parts(std::make_unique<Parts>(sampleRate)), m_fanout(consumersFor(*m_parts, std::move(companions))) {}

TrackAnalyzer::~TrackAnalyzer() = default;

void TrackAnalyzer::feed(const SampleBlock& block) {
    m_fanout.push(block);
}

TrackAnalysis TrackAnalyzer::finish() {
    m_fanout.finish();
    TrackAnalysis analysis;
    const int sampleRate = m_parts->sampleRate;
    const std::size_t count = m_parts->levels.count();
    if (count == 0 || sampleRate <= 0) {
        return analysis;
    }
    analysis.duration = std::round(double(count) / sampleRate * 1000.0) / 1000.0;
    const double framesPerSecond = double(sampleRate) / kOnsetHop;
    const OnsetCurves curves = m_parts->onsets.finish();
    analysis.tempo = estimateTempo(curves, framesPerSecond);
    analysis.structure = segment(m_parts->levels.finishCurve(), analysis.duration, analysis.tempo);
    const SpectralPass spectrum = m_parts->spectrum.finish();
    analysis.key = keyFromChroma(spectrum.chroma);
    analysis.waveform = waveformPoints(spectrum.bands, count, sampleRate);
    analysis.energy = measureEnergy(m_parts->levels.lufs(), double(count) / sampleRate, curves, framesPerSecond);
    return analysis;
}

TrackAnalysis analyzeSamples(const std::vector<float>& samples, int sampleRate) {
    if (samples.empty() || sampleRate <= 0) {
        return {};
    }
    // Blocks of a few seconds: every part starts at once instead of waiting for the whole span.
    constexpr std::size_t kBlock = std::size_t(1) << 16;
    TrackAnalyzer analyzer(sampleRate);
    const std::span<const float> all(samples);
    for (std::size_t start = 0; start < all.size(); start += kBlock) {
        analyzer.feed(SampleBlock::view(all.subspan(start, std::min(kBlock, all.size() - start))));
    }
    return analyzer.finish();
}

}  // namespace mirevo::engine
