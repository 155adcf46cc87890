/*
 * Generates audio files for tests by running the ffmpeg program on a synthetic source description.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/scoped_env.h"

#include <optional>

// Audio for the tests is made by ffmpeg's own generators, never checked in.
inline bool generateAudio(const QString& path, const QString& source, const QStringList& outputOptions = {}) {
    QProcess ffmpeg;
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("quiet"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     source};
    // ffmpeg applies options to the file named after them, so the path comes last.
    args << outputOptions << path;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // False also when ffmpeg cannot start or runs past 60 seconds.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// sine(440, 1) gives "sine=frequency=440:duration=1".
inline QString sine(int frequency, double seconds) {
    return QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds);
}
