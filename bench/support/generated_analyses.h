#pragma once

#include <QByteArray>
#include <QString>

#include "models/audio_analysis.h"

// The analyses of a generated 50,000-track library as the store holds them, waveform points
// included: track i of any size of library is always the same.
QString generatedTrackId(int i);
AudioAnalysis makeGeneratedAnalysis(int i);

// The stored text of the generated library of `tracks` analyses, as the analysis cache writes it
// (395 MB for 50,000): track i's fingerprint is the prefix followed by i, so two prefixes give
// two libraries whose every entry differs.
QByteArray generatedLibraryText(int tracks, const char* fingerprintPrefix = "fp");
