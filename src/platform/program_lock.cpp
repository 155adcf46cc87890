#include "platform/program_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <signal.h>

#include <cerrno>

ProgramLock::ProgramLock(const QString& dataFolder)
    : m_path(QDir(dataFolder).filePath(QString::fromLatin1(kFileName))), m_file(m_path) {
    // Only a lock whose process is gone is stale: a program that runs for days keeps its library.
    m_file.setStaleLockTime(0);
}

ProgramLock::State ProgramLock::acquire() {
    if (m_file.isLocked()) {
        return State::held;
    }
    // The first start makes the data folder; the store would make it a moment later.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_file.tryLock(0)) {
        return State::held;
    }
    if (m_file.error() != QLockFile::LockFailedError) {
        return State::unavailable;
    }
    // A lock whose process is gone that could not be taken over (a full disk refuses the new one)
    // holds nobody: the store's opening says what keeps the folder from being written.
    qint64 pid = 0;
    QString host;
    QString program;
    if (m_file.getLockInfo(&pid, &host, &program) && pid > 0 && host == QSysInfo::machineHostName() &&
        ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        return State::unavailable;
    }
    return State::heldByAnother;
}
