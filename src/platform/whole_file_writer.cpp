#include "platform/whole_file_writer.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sys/statvfs.h>

#include <cerrno>

WriteFailure writeFailureOf(const QString& systemMessage) {
    const struct {
        int code;
        WriteFailure failure;
    } known[] = {
        {ENOSPC, WriteFailure::diskFull},    {EDQUOT, WriteFailure::diskFull},
        {EROFS, WriteFailure::readOnly},     {EACCES, WriteFailure::noPermission},
        {EPERM, WriteFailure::noPermission}, {EIO, WriteFailure::ioError},
    };
    for (const auto& k : known) {
        if (systemMessage.contains(qt_error_string(k.code), Qt::CaseInsensitive)) {
            return k.failure;
        }
    }
    return WriteFailure::other;
}

namespace {

// Qt refuses to replace a file it may not write before the system is asked, with a message of its
// own ("Existing file … is not writable"): the drive or the file tells why.
WriteFailure failureAt(const QString& path, const QString& systemMessage) {
    const WriteFailure known = writeFailureOf(systemMessage);
    if (known != WriteFailure::other) {
        return known;
    }
    struct statvfs drive {};
    if (statvfs(QFileInfo(path).absolutePath().toLocal8Bit().constData(), &drive) == 0 &&
        (drive.f_flag & ST_RDONLY) != 0) {
        return WriteFailure::readOnly;
    }
    if (const QFileInfo existing(path); existing.exists() && !existing.isWritable()) {
        return WriteFailure::noPermission;
    }
    return WriteFailure::other;
}

} // namespace

std::optional<WholeFileError> writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    const auto failed = [&](QString systemMessage) {
        file.cancelWriting();
        return WholeFileError{failureAt(path, systemMessage), path + QStringLiteral(": ") + systemMessage};
    };
    if (!file.open(QIODevice::WriteOnly)) {
        return failed(file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        return failed(file.errorString());
    }
    if (!file.flush()) {
        return failed(file.errorString());
    }
    if (!file.commit()) {
        return WholeFileError{failureAt(path, file.errorString()),
                              path + QStringLiteral(": ") + file.errorString()};
    }
    return std::nullopt;
}
