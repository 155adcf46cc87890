#pragma once

#include <httplib.h>

#include "platform/json.h"
#include "support/build_paths.h"
#include "support/child_processes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>

// Why the built engine cannot analyse audio a test makes: it is not built, or ffmpeg (with which
// the test makes the audio and the engine reads it) is missing. Nothing when it can.
inline std::optional<std::string> engineWithAudioUnavailable() {
    if (!QFileInfo(testEngineBinary()).isExecutable()) {
        return "mirevo_engine is not built";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        return "ffmpeg is not installed";
    }
    return std::nullopt;
}

// The built stand-in engine on a free port of 127.0.0.1, with a data folder of its own.
class RunningEngine {
public:
    RunningEngine() {
        m_process.setProgram(testEngineBinary());
        m_process.setArguments(
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), m_data.path()});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        mirevo::test::endWithTheTests(m_process);
        m_process.start();
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        while (m_port <= 0 && m_process.waitForReadyRead(60000)) {
            output += m_process.readAll();
            if (const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
                match.hasMatch()) {
                m_port = match.captured(1).toInt();
            }
        }
    }
    ~RunningEngine() {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // The engine's own answer for a file, asked directly.
    JsonDocument analyze(const QString& path) const {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(60, 0);
        const httplib::MultipartFormDataItems items{{"file", file.readAll().toStdString(),
                                                     QFileInfo(path).fileName().toStdString(),
                                                     "application/octet-stream"}};
        const httplib::Result result = client.Post("/analyze", items);
        return JsonDocument::parse(result ? QByteArray::fromStdString(result->body) : QByteArray("{}"));
    }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = -1;
};
