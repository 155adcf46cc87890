#include "platform/program_lock.h"

#include <QDir>
#include <QFileInfo>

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
    return m_file.error() == QLockFile::LockFailedError ? State::heldByAnother : State::unavailable;
}
