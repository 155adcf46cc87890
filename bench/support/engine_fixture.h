#pragma once

#include <QByteArray>
#include <QList>

#include "models/audio_analysis.h"

// A DJ's library made from the analysis engine's own replies: a few generated songs of several
// minutes (grooves, tempos, keys, structures and tags of their own) imported once per machine by
// the program's import through the built engine (`mirevo_engine`), their records kept under the
// temporary folder as the library stored them. Track i of any size of library is one of those
// records with an id, file, title, artist, album, tags, tempo, key and length of its own, its
// waveform points, sections and cues stretched to that length: the points' density, the fields
// and the records' sizes stay what the engine writes for a DJ's tracks.

// Changes whenever the songs or their variation change: part of the name of every store made of
// the fixture and kept under the temporary folder, so none made of an earlier one is reused.
QString engineFixtureVersion();

// The imported songs' records, the waveform points held in each. The first call may take a
// minute or two (the songs made and analysed); it ends the program when that fails.
const QList<AnalysisPtr>& engineSongAnalyses();

// `song` made into track i of the library (id generatedTrackId(i)): the same record for the same
// song and i, on any machine.
AudioAnalysis varyEngineAnalysis(const AudioAnalysis& song, int i);

// Track i of the library made of the engine's replies.
AudioAnalysis makeEngineFixtureAnalysis(int i);

// The stored text of that library of `tracks` analyses, as the analysis cache writes it: track
// i's fingerprint is the prefix followed by i, so two prefixes give two libraries whose every
// entry differs.
QByteArray engineFixtureLibraryText(int tracks, const char* fingerprintPrefix = "fp");
