#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Why a write to the disk failed, in the terms the user is told. The drive's read-only state
// (a locked card, a share or file system mounted read-only) is `readOnly`; a file that may not be
// written where new files may (the user's own file marked read-only, or immutable) is
// `readOnlyFile`; a file or folder that refuses this user for its owner or permissions is
// `noPermission`. Only the file system's own word makes a drive read-only.
enum class WriteFailure { diskFull, noPermission, readOnly, ioError, other, readOnlyFile };

// What the system reported about a write that failed, and how the disk stood right after: the
// facts the cause is read from. What was not looked at stays unknown.
struct WriteReport {
    int systemError = 0; // errno of the failing call; 0 when not known
    int sqliteError = 0; // SQLite's primary result code; 0 when SQLite was not involved
    std::optional<bool> fileWritable = std::nullopt;   // of the file written, when it exists
    std::optional<bool> folderWritable = std::nullopt; // whether its folder takes new files
    // Whether the file is the user's own: a file of another user is no permission, never a
    // read-only file.
    std::optional<bool> fileOwned = std::nullopt;
    bool driveReadOnly = false;
    std::optional<qint64> bytesFree = std::nullopt; // on the drive of its folder
};

// Below this much free space, a failure that names no cause of its own (SQLite's "disk I/O
// error" when a journal cannot grow, Qt's "Unknown error" after a short write) is the full disk's.
inline constexpr qint64 kShortOfSpaceBytes = qint64(1) << 20;

// The one reading of a report: the start-up refusal of the store, the store's notice of the
// changes that wait, and the export's failure all say the cause this gives.
WriteFailure writeFailureOf(const WriteReport& report);
// A report that holds only the system's message (strerror's words, as Qt passes them on).
WriteFailure writeFailureOf(const QString& systemMessage);

// How the disk stands for the running user: whether a file or folder may be written (its
// permissions and owner, as `access` answers for the effective user), and whether the file
// system holding a folder is mounted read-only (statvfs). Tests stand in for another user.
struct DiskAccess {
    std::function<bool(const QString& path)> mayWrite;
    std::function<bool(const QString& folder)> driveReadOnly;
    std::function<bool(const QString& path)> ownedByUser;

    static DiskAccess system();
};

// The report of a write to `path` that failed with those codes, the disk looked at now. Runs on
// any thread.
WriteReport observeWriteFailure(const QString& path, int systemError, int sqliteError = 0);
WriteReport observeWriteFailure(const QString& path, int systemError, int sqliteError, const DiskAccess& disk);

// The errno whose text (strerror's) `message` holds; 0 for none.
int systemErrorOf(const QString& message);
// The primary SQLite result code whose text (sqlite3_errstr's) `message` holds; 0 for none.
int sqliteErrorOf(const QString& message);
