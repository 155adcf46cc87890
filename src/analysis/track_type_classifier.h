#pragma once

#include "analysis/spectral_result.h"

#include <QString>

#include <array>

// The role a track plays in a DJ set, judged from its spectral figures, tempo and length.
struct TrackTypeResult {
    QString type;          // one of kClassifiedTrackTypes
    double confidence = 0; // 0..1, two decimals: how far the winner is ahead of the runner-up
    QString reason;        // one line for the user, built from the figures

    friend bool operator==(const TrackTypeResult&, const TrackTypeResult&) = default;
};

// The only types the classifier gives, in scoring order; on a tie the earlier one wins.
inline constexpr std::array<const char*, 7> kClassifiedTrackTypes = {
    "opener", "warmup", "builder", "peak_time", "anthem", "cooldown", "closing"};

// Scores the seven types with fixed weighted rules over the (rounded) metrics and picks the
// best. A bpm of 0 or below means the tempo is unknown and its rules are skipped; duration is in
// seconds. Pure: no state, nothing read or written.
TrackTypeResult classifyTrackType(const SpectralMetrics& metrics, double bpm, double duration);

// The one-line explanation shown for a winning type; types outside the seven read like warmup.
QString buildReason(const QString& type, const SpectralMetrics& metrics);

// A track counts as heavy on bass when the low band holds at least this share of the spectrum.
inline constexpr double kHeavyBassRatio = 0.45;
inline bool hasHeavyBass(const SpectralMetrics& metrics) {
    return metrics.bassRatio >= kHeavyBassRatio;
}
