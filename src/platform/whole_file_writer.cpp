#include "platform/whole_file_writer.h"

#include <QSaveFile>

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

std::optional<WholeFileError> writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    const auto failed = [&](QString systemMessage) {
        file.cancelWriting();
        return WholeFileError{writeFailureOf(systemMessage), path + QStringLiteral(": ") + systemMessage};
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
        return WholeFileError{writeFailureOf(file.errorString()),
                              path + QStringLiteral(": ") + file.errorString()};
    }
    return std::nullopt;
}
