/*
 * Starts the backend as a child process, learns its port from what it prints, and stops it again.
 * The constructor starts it and the destructor stops it; a test restarts it with stop() and then
 * start(), which reuses the key and data folder but may yield another port.
 */
#include "support/backend_program.h"

#include "support/build_paths.h"
#include "support/child_processes.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utility>

BackendProgram::BackendProgram(QString signingKey, int clockOffsetSeconds)
    : m_signingKey(std::move(signingKey)), m_clockOffset(clockOffsetSeconds) {
    start();
}

BackendProgram::~BackendProgram() {
    stop();
}

void BackendProgram::start() {
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIREVO_SYNC_KEY"), m_signingKey);
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Has to come before start(), as it installs a step that runs in the new child.
    mirevo::test::endWithTheTests(*m_process);
    m_process->start(testBackendBinary(),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                      m_dir.path(), QStringLiteral("--clock-offset"), QString::number(m_clockOffset)});
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray said;
    m_port = 0;
    // Output is gathered over several reads because the line may arrive in pieces. The wait also
    // fails when the program quits, leaving the port at 0.
    while (m_port == 0 && m_process->waitForReadyRead(60000)) {
        said += m_process->readAllStandardOutput();
        if (const QRegularExpressionMatch found = listening.match(QString::fromUtf8(said));
            found.hasMatch()) {
            m_port = found.captured(1).toInt();
        }
    }
    ASSERT_GT(m_port, 0) << "mirevo_backend did not start";
}

void BackendProgram::stop() {
    if (!m_process) {
        return;
    }
    m_process->terminate();
    if (!m_process->waitForFinished(20000)) {
        m_process->kill();
        m_process->waitForFinished();
    }
    m_process.reset();
}
