#pragma once

#include <QString>

// Store files of a DJ who has used the program before (no introduction) with a generated library,
// written once per machine under the temporary folder by the store's own writer and copied for
// each use: the benchmarks that start the program, or open its library as the program does.

enum class StoreLayout { entries, wholeText };

// Whether the records carry the engine's waveform points, none ("waveformData" absent), carry
// them kept apart by the store as the program keeps them (a store converted at an earlier start),
// or carry 200 synthetic points a track (a library of 50,000 that an earlier version could store
// as one text). All but the last are the engine-reply fixture (engine_fixture.h).
enum class StorePoints { engine, none, apart, fixed200 };

// The engine-reply fixture's texts: its songs' varied (few distinct titles, artists and albums),
// or as distinct as a DJ's (makeDistinctLibraryAnalysis).
enum class FixtureTexts { varied, distinct };

// `setTracks` > 0: the store also holds the library's first `setTracks` tracks saved as one set in
// the flow designer, the last set opened there.
QString generatedStore(int tracks, StoreLayout layout, StorePoints points, int setTracks = 0,
                       FixtureTexts texts = FixtureTexts::varied);

// The library of `tracks` fixture analyses as the program keeps it (one entry per track, the
// points apart): generatedStore(tracks, StoreLayout::entries, StorePoints::apart).
QString engineFixtureStore(int tracks);

// Copies a store file with its journal to `to` (the same name with each suffix).
void copyStoreFile(const QString& from, const QString& to);
