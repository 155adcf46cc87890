/*
 * Checks that a failed write is told by its cause (disk full, read-only drive, read-only file, no
 * permission, I/O error, other) and in the words built from that cause. Tables of made-up reports
 * go straight to the classifier; other tests bring about real refusals with a small mounted drive,
 * filled or made read-only, or with the immutable flag on a file. Both the preference store and
 * the whole-file export pass through these refusals. The order is prepare, refuse, then try: a
 * file has to be written before its drive or the file itself is locked. Where the machine does not
 * permit a mount or the flag, the test skips instead of failing.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "l10n/app_localizations.h"
#include "platform/sqlite_preference_store.h"
#include "platform/whole_file_writer.h"
#include "platform/write_failure.h"
#include "support/small_filesystem.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace {

// 10 GiB, 10737418240 bytes: far above the 4096 bytes that still count as a full disk below. The
// cast comes before the shift because 10 << 30 does not fit a 32-bit int.
constexpr qint64 kPlenty = qint64(10) << 30;

// What the system reported, read as one cause wherever it was reported: the store's opening,
// its writes, an export.
TEST(WriteFailureCause, WhatTheSystemReportedReadsAsOneCause) {
    // A row sets only what its case knows; the members it leaves out keep their defaults. One code
    // can lead to several causes: SQLITE_IOERR is diskFull with 0 or 4096 bytes free, ioError with
    // 10 GiB free, and readOnlyFile when the user's own file refuses writing in a writable folder.
    // A system error beside it decides first, as ENOSPC does.
    const struct {
        const char* what;
        WriteReport report;
        WriteFailure cause;
    } cases[] = {
        {"ENOSPC", {.systemError = ENOSPC, .bytesFree = 0}, WriteFailure::diskFull},
        {"EDQUOT", {.systemError = EDQUOT, .bytesFree = kPlenty}, WriteFailure::diskFull},
        {"EROFS", {.systemError = EROFS}, WriteFailure::readOnly},
        {"a drive mounted read-only",
         {.sqliteError = SQLITE_READONLY, .driveReadOnly = true},
         WriteFailure::readOnly},
        {"EACCES, the folder refuses too",
         {.systemError = EACCES, .fileWritable = false, .folderWritable = false},
         WriteFailure::noPermission},
        {"EACCES, nothing else known", {.systemError = EACCES}, WriteFailure::noPermission},
        {"EACCES on a read-only file in a writable folder",
         {.systemError = EACCES, .fileWritable = false, .folderWritable = true},
         WriteFailure::readOnlyFile},
        {"an immutable file in a writable folder (EPERM)",
         {.systemError = EPERM, .fileWritable = false, .folderWritable = true},
         WriteFailure::readOnlyFile},
        {"SQLite opened an immutable file for reading",
         {.sqliteError = SQLITE_READONLY, .fileWritable = false, .folderWritable = true},
         WriteFailure::readOnlyFile},
        {"SQLITE_FULL", {.sqliteError = SQLITE_FULL, .bytesFree = kPlenty}, WriteFailure::diskFull},
        {"SQLite's I/O error with no space left",
         {.sqliteError = SQLITE_IOERR, .bytesFree = 0},
         WriteFailure::diskFull},
        {"SQLite's I/O error with a few bytes left",
         {.sqliteError = SQLITE_IOERR, .bytesFree = 4096},
         WriteFailure::diskFull},
        {"SQLite's I/O error with space",
         {.sqliteError = SQLITE_IOERR, .bytesFree = kPlenty},
         WriteFailure::ioError},
        {"SQLite's I/O error on a file made immutable while open",
         {.sqliteError = SQLITE_IOERR, .fileWritable = false, .folderWritable = true, .fileOwned = true,
          .bytesFree = kPlenty},
         WriteFailure::readOnlyFile},
        {"SQLite's I/O error behind ENOSPC",
         {.systemError = ENOSPC, .sqliteError = SQLITE_IOERR},
         WriteFailure::diskFull},
        {"EIO with space", {.systemError = EIO, .bytesFree = kPlenty}, WriteFailure::ioError},
        {"a short write that names nothing, the disk full", {.bytesFree = 512}, WriteFailure::diskFull},
        {"nothing named, space left", {.bytesFree = kPlenty}, WriteFailure::other},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the row's text
    // tells which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(writeFailureOf(c.report), c.cause) << c.what;
    }
}

TEST(WriteFailureCause, MessagesNameTheirCodes) {
    // A round trip: the system's text for a code must lead back to that code, also when a path
    // stands before it, as in the next check.
    EXPECT_EQ(systemErrorOf(qt_error_string(ENOSPC)), ENOSPC);
    EXPECT_EQ(systemErrorOf(QStringLiteral("/x/a.xml: ") + qt_error_string(EPERM)), EPERM);
    // Zero stands for no code found, so a text without a known cause is not taken for one.
    EXPECT_EQ(systemErrorOf(QStringLiteral("Unknown error")), 0);
    // The SQLite text is found at the end of a longer message, after the statement that failed.
    EXPECT_EQ(sqliteErrorOf(
                  QStringLiteral("Preference store: \"PRAGMA journal_mode = WAL\" failed: disk I/O error")),
              SQLITE_IOERR);
    EXPECT_EQ(sqliteErrorOf(QStringLiteral("database or disk is full")), SQLITE_FULL);
    // This is SQLite's own wording too, but it speaks of the data and not of the writing, so it
    // gives no code.
    EXPECT_EQ(sqliteErrorOf(QStringLiteral("constraint failed")), 0);
}

// Marks a file immutable, as `chattr +i` does; false where the file system or the user may not.
bool makeImmutable(const QString& path, bool on) {
    // Opened for reading only: an immutable file refuses to be opened for writing, and the same
    // function must open it again to take the flag off.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The flags are read first because the later call sets them as a whole; writing the one bit
    // alone would drop the file's other flags.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Keeps a file immutable for as long as the object lives. Declare it after the QTemporaryDir that
// holds the file: destruction runs in reverse, so the flag is off before the folder is deleted,
// which an immutable file would prevent.
class ImmutableFile {
public:
    // m_set is computed from m_path, so m_path has to stay declared before it: members are
    // initialized in the order of their declaration.
    explicit ImmutableFile(QString path) : m_path(std::move(path)), m_set(makeImmutable(m_path, true)) {}
    ~ImmutableFile() {
        // When the flag could not be set there is nothing to undo, and the file is left alone.
        if (m_set) {
            makeImmutable(m_path, false);
        }
    }
    bool isSet() const { return m_set; }

private:
    QString m_path;
    bool m_set;
};

// Why the store could not be opened at start, when it could not be.
std::optional<PreferenceStoreError> refusalToOpen(const QString& path) {
    try {
        // A store that does open is dropped at once, so it does not stay open behind the caller.
        // Only PreferenceStoreError is caught; another exception fails the test.
        SqlitePreferenceStore::open(path);
    } catch (const PreferenceStoreError& e) {
        return e;
    }
    return std::nullopt;
}

// Leaves a store with 20000 characters of data on disk. The store object ends with the function,
// so callers fill, lock or remount a drive on which they hold no store open.
void writeStoreWithData(const QString& path) {
    auto store = SqlitePreferenceStore::open(path);
    QCoro::waitFor(store->setString(QStringLiteral("favorite_track_ids"), QString(20000, QLatin1Char('f'))));
    store->flush();
}

// The store that cannot be opened at start names the cause the system reported, in the words the
// DJ reads: a full disk is full (SQLite says "disk I/O error" when its journal cannot be made), a
// read-only mount a read-only drive.
TEST(StoreRefusedAtStart, AFullOrReadOnlyDriveIsNamed) {
    // Only a probe, gone at the end of the condition; the blocks below mount drives of their own,
    // so one block's full or read-only state does not reach the next.
    if (!SmallFilesystem(512).available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    {
        SCOPED_TRACE("a full disk, the store already there");
        SmallFilesystem disk(512);
        const QString path = disk.filePath(QStringLiteral("preferences.sqlite"));
        writeStoreWithData(path);
        disk.fill();
        const std::optional<PreferenceStoreError> error = refusalToOpen(path);
        // ASSERT, since the lines after it dereference the optional.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->cause(), WriteFailure::diskFull) << error->what();
        // The store's own message is handed over as well, but with a known cause the sentence ends
        // in the words for that cause and not in SQLite's.
        EXPECT_EQ(en.storeRefused(QString::fromUtf8(error->what()), error->cause()),
                  QStringLiteral("The library store could not be opened: the disk is full"));
        EXPECT_EQ(es.storeRefused(QString::fromUtf8(error->what()), error->cause()),
                  QStringLiteral("No se pudo abrir el almacén de la biblioteca: el disco está lleno"));
    }
    {
        SCOPED_TRACE("a full disk, a new store");
        SmallFilesystem disk(512);
        // Filled before a store exists, so here it is the creation of the file that fails, unlike
        // the block above.
        disk.fill();
        const std::optional<PreferenceStoreError> error =
            refusalToOpen(disk.filePath(QStringLiteral("preferences.sqlite")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->cause(), WriteFailure::diskFull) << error->what();
    }
    {
        SCOPED_TRACE("a drive mounted read-only");
        SmallFilesystem disk(512);
        const QString path = disk.filePath(QStringLiteral("preferences.sqlite"));
        writeStoreWithData(path);
        disk.makeReadOnly();
        const std::optional<PreferenceStoreError> error = refusalToOpen(path);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->cause(), WriteFailure::readOnly) << error->what();
    }
}

// How the disk answers a user who is not the administrator (the tests run as root, whom
// permissions never refuse): the given paths refuse this user, and the file is another's when
// `foreign`.
DiskAccess refusing(QStringList refused, bool foreign) {
    // Starts from the real answers and replaces two of them, so what else the system tells, such
    // as a read-only mount, stays true. The lambdas capture by value because they outlive this
    // call.
    DiskAccess disk = DiskAccess::system();
    // The asked path is cleaned before the comparison but the list is not, so callers must pass
    // paths that are clean already.
    disk.mayWrite = [refused](const QString& path) { return !refused.contains(QDir::cleanPath(path)); };
    disk.ownedByUser = [foreign](const QString&) { return !foreign; };
    return disk;
}

// A store refused for want of permission is never a read-only drive: SQLite's "readonly
// database" carries no system error, and only the file system's own word makes a drive read-only.
TEST(WriteFailureCause, NoPermissionIsNeverAReadOnlyDrive) {
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    const QString store = QDir(folder).filePath(QStringLiteral("preferences.sqlite"));
    writeStoreWithData(store);
    const QString fresh = QDir(folder).filePath(QStringLiteral("new/preferences.sqlite"));
    // Only the folder is made; there is no file at `fresh`, which is the state of a first start.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fresh).absolutePath()));
    // Ownership separates two rows that are otherwise alike: with only the store refusing, another
    // user's file gives noPermission and the user's own gives readOnlyFile. When the folder
    // refuses as well, or alone, it is noPermission whoever owns the file.
    const struct {
        const char* what;
        QString path;
        int sqliteError;
        DiskAccess disk;
        WriteFailure cause;
    } cases[] = {
        {"another user's data folder and store", store, SQLITE_READONLY, refusing({folder, store}, true),
         WriteFailure::noPermission},
        {"a folder of mode 555 holding a store the user may write", store, SQLITE_READONLY,
         refusing({folder}, false), WriteFailure::noPermission},
        {"another user's store in the user's folder", store, SQLITE_READONLY, refusing({store}, true),
         WriteFailure::noPermission},
        {"the user's own store marked read-only", store, SQLITE_READONLY, refusing({store}, false),
         WriteFailure::readOnlyFile},
        {"a fresh folder without write permission", fresh, SQLITE_CANTOPEN,
         refusing({QFileInfo(fresh).absolutePath()}, false), WriteFailure::noPermission},
        {"nothing refuses and the drive is writable", store, SQLITE_READONLY, DiskAccess::system(),
         WriteFailure::other},
    };
    const AppLocalizationsEn en;
    for (const auto& c : cases) {
        // The system error is 0 as SQLite passes none on, so the cause must come from the SQLite
        // code and what the disk answers.
        const WriteFailure cause = writeFailureOf(observeWriteFailure(c.path, 0, c.sqliteError, c.disk));
        EXPECT_EQ(cause, c.cause) << c.what;
        EXPECT_NE(en.writeFailure(cause), QStringLiteral("the drive is read-only")) << c.what;
    }

    // Mounted only after the table has run, so a machine that cannot mount still checks the rows
    // above.
    SmallFilesystem drive(512);
    if (!drive.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString mounted = drive.filePath(QStringLiteral("preferences.sqlite"));
    writeStoreWithData(mounted);
    drive.makeReadOnly();
    EXPECT_EQ(writeFailureOf(observeWriteFailure(mounted, 0, SQLITE_READONLY)), WriteFailure::readOnly)
        << "the file system says it is mounted read-only";
    EXPECT_EQ(writeFailureOf(observeWriteFailure(mounted, 0, SQLITE_READONLY, refusing({mounted}, true))),
              WriteFailure::readOnly)
        << "a read-only drive refuses everyone, whoever owns the file";
}

// An immutable store file in a writable folder is a read-only file, not a read-only folder; a
// failure that is none of writing keeps its own words.
TEST(StoreRefusedAtStart, AnImmutableFileIsAReadOnlyFile) {
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    // Without a cause the given message is kept word for word after the opening sentence.
    EXPECT_EQ(en.storeRefused(QStringLiteral("written by a newer version (layout 9)"), std::nullopt),
              QStringLiteral("The library store could not be opened: written by a newer version (layout 9)"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.sqlite"));
    writeStoreWithData(path);
    const ImmutableFile immutable(path);
    if (!immutable.isSet()) {
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    const std::optional<PreferenceStoreError> error = refusalToOpen(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->cause(), WriteFailure::readOnlyFile) << error->what();
    EXPECT_EQ(en.storeRefused(QString::fromUtf8(error->what()), error->cause()),
              QStringLiteral("The library store could not be opened: the file is read-only"));
    EXPECT_EQ(es.storeRefused(QString::fromUtf8(error->what()), error->cause()),
              QStringLiteral("No se pudo abrir el almacén de la biblioteca: el archivo es de solo lectura"));
}

// An export to a folder with some room, but not enough: Qt names no cause for the short write.
TEST(WholeFileWriterCause, AShortWriteOnANearlyFullDriveIsAFullDisk) {
    SmallFilesystem disk(512);
    if (!disk.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    {
        // The inner scope closes the file, which writes out what QFile still buffers; only then is
        // the space really taken.
        QFile filler(disk.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(460 * 1024, 'f'));
    }
    const QString path = disk.filePath(QStringLiteral("set.xml"));
    // Shows that the drive still takes a few bytes, so the failure of the 200 KiB that follows is
    // a short write and not a drive already full.
    EXPECT_EQ(writeWholeFile(disk.filePath(QStringLiteral("small.xml")), "fits"), std::nullopt);
    const std::optional<WholeFileError> error = writeWholeFile(path, QByteArray(200 * 1024, 'x'));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, WriteFailure::diskFull) << error->message.toStdString();
    EXPECT_FALSE(error->message.contains(QStringLiteral("Unknown error"))) << error->message.toStdString();
    // A failed export leaves no half-written file under the name asked for.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(WholeFileWriterCause, AnImmutableFileIsAReadOnlyFile) {
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("set.xml"));
    {
        QFile older(locked);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    // Locked only once the older text is written and its file closed; the export then has an
    // existing file to replace.
    const ImmutableFile immutable(locked);
    if (!immutable.isSet()) {
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    const std::optional<WholeFileError> refused = writeWholeFile(locked, "newer");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, WriteFailure::readOnlyFile) << refused->message.toStdString();
}

// The store made read-only while the program runs (`chattr +i` on the file and its write-ahead
// log, then an edit) is told as at start: the file is read-only, in the notice's words too.
TEST(StoreRefusedWhileRunning, AnImmutableFileIsAReadOnlyFileAsAtStart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.sqlite"));
    // Stays open through the whole test, so the refusal meets a running store and not its opening.
    auto store = SqlitePreferenceStore::open(path);
    QCoro::waitFor(store->setString(QStringLiteral("favorite_track_ids"), QStringLiteral("[\"s01\"]")));
    store->flush();
    // Held by pointer because a growing vector would copy the objects, and the destructor of the
    // old copy would take the flag off a file that should stay locked.
    std::vector<std::unique_ptr<ImmutableFile>> locked;
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        // The write-ahead log is locked only if it is there; opening a missing file would read as
        // a machine without immutable files and skip the test.
        if (QFileInfo::exists(file)) {
            locked.push_back(std::make_unique<ImmutableFile>(file));
            if (!locked.back()->isSet()) {
                GTEST_SKIP() << "files cannot be made immutable here";
            }
        }
    }
    const std::optional<QString> refused =
        failureOf(store->setString(QStringLiteral("favorite_track_ids"), QStringLiteral("[\"s01\",\"s02\"]")));
    ASSERT_TRUE(refused) << "an immutable file took the write";
    // The refused edit is kept and counted rather than dropped, which is what the retry at the end
    // relies on.
    EXPECT_EQ(store->unsaved().count, 1);
    EXPECT_EQ(store->unsaved().reason, WriteFailure::readOnlyFile);
    const AppLocalizationsEn en;
    EXPECT_EQ(en.writeFailure(store->unsaved().reason), QStringLiteral("the file is read-only"));
    // Destroys the guards and so unlocks the files; the retry can now write the edit that was held
    // back.
    locked.clear();
    EXPECT_TRUE(QCoro::waitFor(store->retryUnsaved()));
}

} // namespace
