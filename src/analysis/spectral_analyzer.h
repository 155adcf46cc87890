#pragma once

#include "analysis/spectral_result.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <span>
#include <vector>

// The local spectral analysis of one audio file: decode (ffmpeg, or our WAV reader for .wav
// files ffmpeg could not read), a short-time Fourier transform folded into three bands per
// frame, and the summary figures the track-type classifier works from. No analysis engine is
// involved, so tracks can be re-typed and waveforms drawn offline.

inline constexpr int kSpectralHop = 512;
inline constexpr int kSpectralFrameSize = 2048;

// Analyses a file in a background worker of its own and gives the result, or nothing when the
// file cannot be decoded or holds no samples. A failure inside the analysis is logged as
// "❌ WaveformFFT: Error: <error>" and gives nothing; it never throws towards the caller.
QCoro::Task<std::optional<SpectralResult>> computeLocalSpectral(QString filePath);

// The work of computeLocalSpectral, run on the calling thread. Throws when the decoded audio
// cannot be analysed (a WAV file declaring a sample rate of 0).
std::optional<SpectralResult> analyzeSpectralFile(const QString& filePath);

// One band triple per frame of 2048 samples taken every 512 (at least one frame; samples past
// the end count as silence), scaled against the loudest band value of the whole signal.
// Throws std::invalid_argument for a sample rate that is not positive.
std::vector<SpectralBand> computeSTFT(std::span<const float> samples, int sampleRate);

// The summary figures of a frame list; SpectralMetrics::neutral() for fewer than 2 frames.
SpectralMetrics extractMetrics(std::span<const SpectralBand> frames);
