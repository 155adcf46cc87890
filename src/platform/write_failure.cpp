#include "platform/write_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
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

bool systemMayWrite(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool systemOwnedByUser(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

bool systemDriveReadOnly(const QString& folder) {
    struct statvfs drive {};
    return ::statvfs(QFile::encodeName(folder).constData(), &drive) == 0 && (drive.f_flag & ST_RDONLY) != 0;
}

} // namespace

WriteFailure writeFailureOf(const WriteReport& r) {
    if (oneOf(r.systemError, {ENOSPC, EDQUOT}) || r.sqliteError == SQLITE_FULL) {
        return WriteFailure::diskFull;
    }
    if (r.systemError == EROFS || r.driveReadOnly) {
        return WriteFailure::readOnly;
    }
    // Refused for the file alone when its folder takes new files: the user's own file marked
    // read-only, or immutable (which refuses even the administrator, with EPERM). Another user's
    // file refuses for want of permission.
    const bool fileAlone = r.fileWritable == false && r.folderWritable != false;
    const WriteFailure refused =
        fileAlone && r.fileOwned != false ? WriteFailure::readOnlyFile : WriteFailure::noPermission;
    if (oneOf(r.systemError, {EACCES, EPERM}) ||
        oneOf(r.sqliteError, {SQLITE_PERM, SQLITE_AUTH, SQLITE_CANTOPEN})) {
        return refused;
    }
    if (r.sqliteError == SQLITE_READONLY) {
        // SQLite names no system error here, and the drive is not mounted read-only (that was
        // read above): the file or its folder refused this user, or nothing says why.
        return r.fileWritable == false || r.folderWritable == false ? refused : WriteFailure::other;
    }
    // A file that refuses writes now explains a failure that names no cause of its own: SQLite
    // reports the store made immutable while it is open as an I/O error of its journal, where
    // the same file refuses the opening at start as read-only.
    if (r.fileWritable == false) {
        return refused;
    }
    const bool shortOfSpace = r.bytesFree && *r.bytesFree < kShortOfSpaceBytes;
    if (r.systemError == EIO || r.sqliteError == SQLITE_IOERR) {
        return shortOfSpace ? WriteFailure::diskFull : WriteFailure::ioError;
    }
    return shortOfSpace ? WriteFailure::diskFull : WriteFailure::other;
}

WriteFailure writeFailureOf(const QString& systemMessage) {
    return writeFailureOf(WriteReport{.systemError = systemErrorOf(systemMessage)});
}

DiskAccess DiskAccess::system() {
    return DiskAccess{.mayWrite = systemMayWrite, .driveReadOnly = systemDriveReadOnly, .ownedByUser = systemOwnedByUser};
}

WriteReport observeWriteFailure(const QString& path, int systemError, int sqliteError) {
    return observeWriteFailure(path, systemError, sqliteError, DiskAccess::system());
}

WriteReport observeWriteFailure(const QString& path, int systemError, int sqliteError, const DiskAccess& disk) {
    WriteReport report{.systemError = systemError, .sqliteError = sqliteError};
    const QFileInfo file(path);
    if (file.exists()) {
        report.fileWritable = disk.mayWrite(file.absoluteFilePath());
        report.fileOwned = disk.ownedByUser(file.absoluteFilePath());
    }
    const QString folder = existingFolder(path);
    report.folderWritable = disk.mayWrite(folder);
    report.driveReadOnly = disk.driveReadOnly(folder);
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
