#include "platform/program_lock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/small_filesystem.h"

namespace {

// A lock file as a program that ended without releasing it leaves behind: the process it names
// has finished.
void leaveStaleLock(const QString& path) {
    QProcess ended;
    ended.start(QStringLiteral("true"));
    ASSERT_TRUE(ended.waitForStarted(60000));
    const qint64 pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(60000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QLockFile's own layout: pid, program, host.
    file.write(QByteArray::number(pid) + "\ntrue\n" + QSysInfo::machineHostName().toUtf8() + "\n");
}

TEST(ProgramLock, OneHolderPerDataFolderUntilItGoes) {
    QTemporaryDir dir;
    const QString data = QDir(dir.path()).filePath(QStringLiteral("not yet made"));
    auto first = std::make_unique<ProgramLock>(data);
    EXPECT_EQ(first->acquire(), ProgramLock::State::held) << "the folder is made on the first start";
    EXPECT_TRUE(QFile::exists(first->filePath()));
    EXPECT_EQ(first->acquire(), ProgramLock::State::held) << "asking again keeps it";

    ProgramLock second(data);
    EXPECT_EQ(second.acquire(), ProgramLock::State::heldByAnother);
    ProgramLock elsewhere(dir.path());
    EXPECT_EQ(elsewhere.acquire(), ProgramLock::State::held) << "another library is another lock";

    first.reset();
    EXPECT_FALSE(QFile::exists(QDir(data).filePath(QString::fromLatin1(ProgramLock::kFileName))));
    EXPECT_EQ(second.acquire(), ProgramLock::State::held) << "free once the first program ended";
}

TEST(ProgramLock, TheLockOfAProgramThatIsGoneIsTakenOver) {
    QTemporaryDir dir;
    leaveStaleLock(QDir(dir.path()).filePath(QString::fromLatin1(ProgramLock::kFileName)));
    ProgramLock lock(dir.path());
    EXPECT_EQ(lock.acquire(), ProgramLock::State::held);
}

// A program that ended on a full disk (a crash, a kill) leaves its lock, which cannot be made
// anew there: no other copy runs, and the store's opening says what is wrong.
TEST(ProgramLock, AStaleLockOnAFullDiskIsNotMistakenForAnotherCopy) {
    SmallFilesystem disk(256);
    if (!disk.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    leaveStaleLock(disk.filePath(QString::fromLatin1(ProgramLock::kFileName)));
    disk.fill();
    ProgramLock lock(disk.path());
    EXPECT_EQ(lock.acquire(), ProgramLock::State::unavailable);

    // A copy that does run still holds it, full disk or not.
    disk.empty();
    QFile::remove(disk.filePath(QString::fromLatin1(ProgramLock::kFileName)));
    ProgramLock running(disk.path());
    ASSERT_EQ(running.acquire(), ProgramLock::State::held);
    disk.fill();
    ProgramLock second(disk.path());
    EXPECT_EQ(second.acquire(), ProgramLock::State::heldByAnother);
}

TEST(ProgramLock, AFolderThatCannotHoldTheLockIsNotMistakenForAnotherCopy) {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("a file"));
    QFile(file).open(QIODevice::WriteOnly);
    ProgramLock lock(QDir(file).filePath(QStringLiteral("data")));
    EXPECT_EQ(lock.acquire(), ProgramLock::State::unavailable);
}

} // namespace
