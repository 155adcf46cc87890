/*
 * Builds the sample analysis shared by the dialog tests, with tags, tempo, key, energy and dates
 * fixed so that expected texts stay stable. Song structure is not set here; tests that show it add
 * their own sections.
 */
#pragma once

#include "models/audio_analysis.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

// The track the dialogs' tests show: every field of the sheet filled.
inline AudioAnalysis nightDriveAnalysis(const QString& path = QString()) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("Night Drive.mp3");
    // Null by default; pass a real file when the test needs the file check.
    a.track.filePath = path;
    a.track.title = QStringLiteral("Night Drive");
    a.track.artist = QStringLiteral("Kora");
    a.tempo.bpm = 124;
    a.tempo.bpmConfidence = 0.91;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("8A");
    a.key.confidence = 0.88;
    a.energy.energyDJ = 6;
    a.genre = QStringLiteral("Melodic Techno");
    a.label = QStringLiteral("Afterlife");
    a.album = QStringLiteral("Drives");
    a.year = QStringLiteral("2021");
    a.duration = 372;
    a.analyzedAt = Timestamp::fromDateTime(QDateTime(QDate(2025, 2, 1), QTime(10, 5)));
    return a;
}
