#include "platform/write_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace {

bool oneOf(int code, std::initializer_list<int> codes) {
    return code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The nearest folder on the way to `path` that exists: a folder not made yet lies on its drive.
QString existingFolder(const QString& path) {
    QDir folder = QFileInfo(path).absoluteDir();
    while (!folder.exists() && !folder.isRoot()) {
        const QString parent = QFileInfo(folder.absolutePath()).absolutePath();
        if (parent == folder.absolutePath()) {
            break;
        }
        folder.setPath(parent);
    }
    return folder.absolutePath();
}

bool mayWrite(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace

WriteFailure writeFailureOf(const WriteReport& r) {
    if (oneOf(r.systemError, {ENOSPC, EDQUOT}) || r.sqliteError == SQLITE_FULL) {
        return WriteFailure::diskFull;
    }
    if (r.systemError == EROFS || r.driveReadOnly) {
        return WriteFailure::readOnly;
    }
    // Refused for the file alone when its folder takes new files: it is marked read-only, or
    // immutable (which refuses even the administrator, with EPERM).
    const bool fileAlone = r.fileWritable == false && r.folderWritable != false;
    if (oneOf(r.systemError, {EACCES, EPERM}) ||
        oneOf(r.sqliteError, {SQLITE_PERM, SQLITE_AUTH, SQLITE_CANTOPEN})) {
        return fileAlone ? WriteFailure::readOnlyFile : WriteFailure::noPermission;
    }
    if (r.sqliteError == SQLITE_READONLY) {
        return fileAlone ? WriteFailure::readOnlyFile : WriteFailure::readOnly;
    }
    const bool shortOfSpace = r.bytesFree && *r.bytesFree < kShortOfSpaceBytes;
    if (r.systemError == EIO || r.sqliteError == SQLITE_IOERR) {
        return shortOfSpace ? WriteFailure::diskFull : WriteFailure::ioError;
    }
    // No cause named: what the disk shows explains it, if anything does.
    if (r.fileWritable == false) {
        return fileAlone ? WriteFailure::readOnlyFile : WriteFailure::noPermission;
    }
    return shortOfSpace ? WriteFailure::diskFull : WriteFailure::other;
}

WriteFailure writeFailureOf(const QString& systemMessage) {
    return writeFailureOf(WriteReport{.systemError = systemErrorOf(systemMessage)});
}

WriteReport observeWriteFailure(const QString& path, int systemError, int sqliteError) {
    WriteReport report{.systemError = systemError, .sqliteError = sqliteError};
    const QFileInfo file(path);
    if (file.exists()) {
        report.fileWritable = mayWrite(file.absoluteFilePath());
    }
    const QString folder = existingFolder(path);
    report.folderWritable = mayWrite(folder);
    struct statvfs drive {};
    if (::statvfs(QFile::encodeName(folder).constData(), &drive) == 0) {
        report.driveReadOnly = (drive.f_flag & ST_RDONLY) != 0;
    }
    const QStorageInfo storage(folder);
    if (storage.isValid()) {
        report.bytesFree = storage.bytesAvailable();
    }
    return report;
}

int systemErrorOf(const QString& message) {
    for (const int code : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, EIO}) {
        if (message.contains(qt_error_string(code), Qt::CaseInsensitive)) {
            return code;
        }
    }
    return 0;
}

int sqliteErrorOf(const QString& message) {
    // SQLite's own texts, which do not change between its versions.
    for (const int code :
         {SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY, SQLITE_PERM, SQLITE_AUTH, SQLITE_CANTOPEN}) {
        if (message.contains(QLatin1String(sqlite3_errstr(code)))) {
            return code;
        }
    }
    return 0;
}
