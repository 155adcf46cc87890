#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <functional>

// Waits on a program that follow its progress rather than a clock. A slow or busy machine (two
// shared cores, the sanitizers) takes many times longer than a developer's, and a fixed deadline
// fails a program that was only slow; these fail only a program that has shown nothing new for
// `idleMs` — a hang — however long its work takes while it keeps moving.

// Runs the event loop until `done` holds; false once `progress` has stayed the same for `idleMs`.
inline bool waitWhileProgressing(const std::function<bool()>& done, const std::function<QByteArray()>& progress,
                                 int idleMs, int pollMs = 50) {
    QByteArray last = progress();
    QElapsedTimer idle;
    idle.start();
    while (!done()) {
        if (idle.elapsed() > idleMs) {
            return false;
        }
        QTest::qWait(pollMs);
        QByteArray now = progress();
        if (now != last) {
            last = std::move(now);
            idle.restart();
        }
    }
    return true;
}

// What a program has written to a folder so far (files, sizes and times, also below it): a store
// that grows, its journal, an engine's caches. Empty for a folder that does not exist.
inline QByteArray folderProgress(const QString& folder) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (folder.isEmpty()) {
        return {};
    }
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        hash.addData(file.filePath().toUtf8());
        hash.addData(QByteArray::number(file.size()));
        hash.addData(QByteArray::number(file.lastModified().toMSecsSinceEpoch()));
    }
    return hash.result();
}

// The processor time a running process has used so far, in clock ticks (user and system, all its
// threads); -1 once it is gone.
inline qint64 processorTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    // After the command's closing parenthesis: state is field 3, utime field 14, stime field 15.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// Waits for a program started as its own process to end, following what it shows meanwhile: what
// it prints and what it writes to `folders`. `idleMs` passes without either before it counts as
// hung and is killed. Returns whether it ended by itself; what it printed goes to `out` and `err`
// (both to `out` when its channels are merged).
inline bool waitForFinishedWhileProgressing(QProcess& process, const QStringList& folders, int idleMs,
                                            QByteArray* out = nullptr, QByteArray* err = nullptr) {
    QByteArray printed;
    QByteArray logged;
    const auto read = [&] {
        printed += process.readAllStandardOutput();
        logged += process.readAllStandardError();
    };
    const auto progress = [&] {
        read();
        QByteArray now = QByteArray::number(printed.size()) + '/' + QByteArray::number(logged.size());
        for (const QString& folder : folders) {
            now += folderProgress(folder);
        }
        return now;
    };
    const bool ended = waitWhileProgressing([&] { return process.state() == QProcess::NotRunning; }, progress,
                                            idleMs, 100);
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    read();
    if (out) {
        *out = printed;
    }
    if (err) {
        *err = logged;
    }
    return ended;
}
