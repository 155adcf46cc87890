#pragma once

#include <QString>

#include "models/audio_analysis.h"

// The analyses of a generated 50,000-track library as the store holds them, waveform points
// included: track i of any size of library is always the same.
QString generatedTrackId(int i);
AudioAnalysis makeGeneratedAnalysis(int i);
