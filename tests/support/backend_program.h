#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// mirevo_backend run as its own program on a free loopback port, its data in a folder of its own
// that outlives a restart: what only the real program shows (its defaults, its start-up, its
// process staying up) is tested against this.
class BackendProgram {
public:
    explicit BackendProgram(QString signingKey, int clockOffsetSeconds = 0);
    ~BackendProgram();
    BackendProgram(const BackendProgram&) = delete;
    BackendProgram& operator=(const BackendProgram&) = delete;

    void start();
    void stop();
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Whether the program is still running (it has not crashed or quit).
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    const QString& signingKey() const { return m_signingKey; }

private:
    QString m_signingKey;
    QTemporaryDir m_dir;
    int m_clockOffset = 0;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
