#pragma once

#include "analysis/spectral_result.h"
#include "models/analysis_parts.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <span>
#include <vector>

struct AudioAnalysis;

// One frame of a waveform: the strength of the low, middle and high band, normally 0..1.
struct SpectralBar {
    double low = 0;
    double mid = 0;
    double high = 0;

    friend bool operator==(const SpectralBar&, const SpectralBar&) = default;
};

// Frame lists are built once and then only read (painters run on every position tick), so they
// are shared immutable vectors; a view tells a new list from the one it drew by its address.
using SpectralList = std::shared_ptr<const std::vector<SpectralBar>>;
using SampleList = std::shared_ptr<const std::vector<double>>;

const SpectralList& emptySpectralList();
const SampleList& emptySampleList();

// A generated waveform: one bar and one amplitude per frame, and where it came from.
struct WaveformFrames {
    SpectralList spectral = emptySpectralList();
    SampleList samples = emptySampleList();
    QString source; // "local_fft", "backend_fft" or "synthetic"
};

inline constexpr int kGeneratedFrameCount = 4800;
inline constexpr int kEngineFramesPerPoint = 4;

// Makes the dominant band of a frame stand out while keeping the frame's total ("sep 2.5x").
SpectralBar sharpenBands(const SpectralBar& bar);

// The frame at a fractional position, blended linearly between its two neighbours.
SpectralBar interpolateFrame(std::span<const SpectralBar> frames, double position);

// The engine's waveform points as bars ("b", "m", "t"; a missing key reads as 0). Throws
// JsonError for a non-numeric level.
std::vector<SpectralBar> enginePoints(const WaveformData& data);

// Frames of the local spectral analysis: sharpened, each sample the bar's sum clamped to 0..3.
WaveformFrames framesFromLocal(std::span<const SpectralBand> bands);
// Four interpolated, sharpened frames per engine point; fewer than two points give noise.
WaveformFrames framesFromEnginePoints(std::span<const SpectralBar> points);
// A made-up waveform from the analysis' sections and tempo over `durationSeconds` (300 when not
// positive). The same input always gives the same frames.
WaveformFrames syntheticFrames(const AudioAnalysis& analysis, double durationSeconds);
// A plausible-looking waveform independent of any input, the same on every call.
WaveformFrames noiseFrames();

// One bar of a 60-bar preview. Kept as three bytes (levels 0..1 in 1/255 steps): the cache
// holds one preview for every track played or shown, which can be the whole library.
struct MiniWaveformBar {
    quint8 low = 0;
    quint8 mid = 0;
    quint8 high = 0;

    static MiniWaveformBar fromLevels(const SpectralBar& bar);
    SpectralBar levels() const;

    friend bool operator==(const MiniWaveformBar&, const MiniWaveformBar&) = default;
};

inline constexpr int kMiniWaveformBars = 60;
using MiniWaveformBars = std::array<MiniWaveformBar, kMiniWaveformBars>;

// For each of 60 bars, the index of the loudest frame (largest low + mid + high, the earlier on a
// tie) of its share of the frames, or -1 when no frame of the share has a sum above 0 (a silent
// bar). Empty for an empty list.
std::vector<int> sixtyBarWinners(std::span<const SpectralBar> frames);
