#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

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

// Track i of a library whose texts are as distinct as a DJ's, the engine's record of track i
// above with other tags: a title, artist and album of its own on almost every track (a library
// bought one track at a time), labels and genres spread wide, and 8 % of files without tags,
// their titles the program's own from the file names. The texts the program's shared pool folds
// together in the varied library above stay apart here, as they do for a DJ.
AudioAnalysis makeDistinctLibraryAnalysis(int i);

// The stored text of that library of `tracks` analyses, as the analysis cache writes it: track
// i's fingerprint is the prefix followed by i, so two prefixes give two libraries whose every
// entry differs.
QByteArray engineFixtureLibraryText(int tracks, const char* fingerprintPrefix = "fp");

// The built engine on a free port with a data folder of its own, for as long as it lives; it ends
// the program when the engine does not start.
class FixtureEngine {
public:
    explicit FixtureEngine(const QString& dataFolder);
    ~FixtureEngine();
    FixtureEngine(const FixtureEngine&) = delete;
    FixtureEngine& operator=(const FixtureEngine&) = delete;

    QString url() const;

private:
    QProcess m_process;
    int m_port = -1;
};
