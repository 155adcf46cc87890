#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// One analysis frame (512 samples of hop, 2048 of span) folded into three bands, each 0 to 1:
// low up to about 250 Hz, mid up to about 4 kHz, high above.
struct SpectralBand {
    double low = 0;
    double mid = 0;
    double high = 0;

    friend bool operator==(const SpectralBand&, const SpectralBand&) = default;
};

// Sixteen figures that summarise a track's band frames; the track-type classifier reads them.
// All are rounded to four decimals except dropContrast (two).
struct SpectralMetrics {
    double avgBass = 0;
    double avgMid = 0;
    double avgTreble = 0;
    double bassRatio = 0;
    double midRatio = 0;
    double trebleRatio = 0;
    double energyTrend = 0;
    double energyVariance = 0;
    double peakPosition = 0;
    double dropContrast = 0;
    double introPercent = 0;
    double outroPercent = 0;
    double coreEnergy = 0;
    double bassRegularity = 0;
    double transientDensity = 0;
    double midVariance = 0;

    // What a signal too short for two frames is described by: nothing to measure, bands equally
    // shared, the peak in the middle, no contrast.
    static SpectralMetrics neutral();

    // The sixteen fields as a JSON object, keys named and ordered as the fields.
    QByteArray toJson() const;
    // One line for the debug console.
    QString toString() const;

    friend bool operator==(const SpectralMetrics&, const SpectralMetrics&) = default;
};

struct SpectralResult {
    std::vector<SpectralBand> frames;
    int frameCount = 0;
    SpectralMetrics metrics;
};
