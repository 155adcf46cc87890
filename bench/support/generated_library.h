#pragma once

#include <QList>

#include "models/track_meta.h"

// The benchmarks' music library: 50,000 tracks made the same way on every run, with titles,
// artists, styles, energies, types, tempos, keys and years varied as in a real collection and a
// share of each field missing.
inline constexpr int kGeneratedLibrarySize = 50'000;

QList<TrackMeta> makeGeneratedLibrary(int size = kGeneratedLibrarySize);
// The full library, made once per program.
const QList<TrackMeta>& generatedLibrary();
