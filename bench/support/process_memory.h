#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// A memory figure of this process from /proc/self/status in kB ("VmRSS" resident now, "VmHWM"
// the peak so far); -1 when it cannot be read.
inline qint64 processStatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}
