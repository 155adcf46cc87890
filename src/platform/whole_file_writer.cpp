#include "platform/whole_file_writer.h"

#include <QSaveFile>

#include <cerrno>

std::optional<WholeFileError> writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // Qt names no cause for a short write ("Unknown error") and refuses a file it may not write
    // with words of its own: the system's error number, taken at once, tells what happened.
    const auto failed = [&](int systemError) {
        const int named = systemErrorOf(file.errorString());
        const int code = named != 0 ? named : systemError;
        const QString said =
            named == 0 && systemError != 0 ? qt_error_string(systemError) : file.errorString();
        file.cancelWriting();
        return WholeFileError{writeFailureOf(observeWriteFailure(path, code)),
                              path + QStringLiteral(": ") + said};
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        return failed(errno);
    }
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        return failed(errno);
    }
    errno = 0;
    if (!file.flush()) {
        return failed(errno);
    }
    errno = 0;
    if (!file.commit()) {
        return failed(errno);
    }
    return std::nullopt;
}
