#pragma once

#include <QByteArray>
#include <QString>

#include "models/audio_analysis.h"

// The analyses of a generated 50,000-track library as the store holds them, waveform points
// included: track i of any size of library is always the same.
QString generatedTrackId(int i);

// How many waveform points a generated track carries: 200 each (the earlier benchmarks' figure),
// or what the engine writes for a DJ's library (2 a second, tracks of 3 to 8 minutes: 360 to 960).
enum class WaveformDensity { fixed200, engine };

AudioAnalysis makeGeneratedAnalysis(int i, WaveformDensity density = WaveformDensity::fixed200);

// The stored text of the generated library of `tracks` analyses, as the analysis cache writes it
// (395 MB for 50,000): track i's fingerprint is the prefix followed by i, so two prefixes give
// two libraries whose every entry differs.
QByteArray generatedLibraryText(int tracks, const char* fingerprintPrefix = "fp",
                                WaveformDensity density = WaveformDensity::fixed200);
