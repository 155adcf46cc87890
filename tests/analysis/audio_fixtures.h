#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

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
    args << outputOptions << path;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

inline QString sine(int frequency, double seconds) {
    return QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds);
}

// Sets an environment variable for the life of the guard (a search path without ffmpeg, a
// private temp folder) and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};
