#pragma once

#include <QApplication>
#include <QDateTime>

#include <ctime>

#include "models/audio_analysis.h"
#include "utils/timestamp.h"

// What the library benchmarks share: a widget application on the offscreen platform (unless one
// is asked for), and the UI thread's own CPU time.

// The one application of the benchmark program, made on first use.
inline QApplication& benchWidgetApp() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// CPU time of the calling (UI) thread: unlike wall time it does not count the waits of a loaded
// machine, and unlike the process's CPU time it leaves out the workers off the UI thread.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Track i of a generated library: a file in `folder`, titles, tempos, keys, genres, energies,
// lengths, years and types that vary from track to track as a DJ's do.
inline AnalysisPtr benchAnalysis(int i, const QString& folder) {
    static const char* genres[] = {"techno", "tech house", "trance", "drum & bass", "ambient", "hip-hop", "disco"};
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("%1 - Track %2.mp3").arg(i % 997).arg(i);
    a.track.filePath = folder + a.track.fileName;
    a.track.title = QStringLiteral("Track %1 Night Drive").arg(i);
    a.track.artist = QStringLiteral("Artist %1").arg(i % 997);
    a.tempo.bpm = 120.0 + (i % 200) / 10.0;
    a.energy.energyDJ = 1 + i % 10;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("%1%2").arg(1 + i % 12).arg(i % 2 ? 'A' : 'B');
    a.genre = QString::fromLatin1(genres[i % 7]);
    a.duration = 180 + i % 300;
    a.year = QString::number(1990 + i % 35);
    a.trackType = i % 3 ? QStringLiteral("peak") : QStringLiteral("warmup");
    a.analyzedAt = Timestamp::fromDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(i * 60));
    return makeAnalysisPtr(std::move(a));
}
