#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include "helpers/raw_database.h"
#include "platform/sqlite_preference_store.h"
#include "platform/write_failure.h"
#include "support/small_filesystem.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Reason = PreferenceStore::FailureReason;

// A store whose file refuses every write of the key "doomed" with SQLite's own message of a full
// disk, until the refusal is lifted: what a full disk does to the writes that need new pages.
class PreferenceStoreRetryTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }

    void open(int firstDelayMs, int longestDelayMs) {
        SqlitePreferenceStore::Options options;
        options.firstRetryDelayMs = firstDelayMs;
        options.longestRetryDelayMs = longestDelayMs;
        m_store = SqlitePreferenceStore::open(path(), options);
    }
    void refuse(const QByteArray& when = "NEW.key = 'doomed'") {
        RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN " + when +
                                 " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    void lift() { RawDatabase(path()).exec("DROP TRIGGER refuse"); }

    // Turns the event loop until `done` holds; the bound only ends a hang.
    static bool waitUntil(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        return done();
    }

    std::optional<QString> storedDoomed() {
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path());
        return m_store->getString(QStringLiteral("doomed"));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SqlitePreferenceStore> m_store;
};

TEST_F(PreferenceStoreRetryTest, AFailedWriteIsKeptAndStoredOnceTheDiskTakesItAgain) {
    open(10, 40);
    refuse();
    QSignalSpy changed(m_store.get(), &PreferenceStore::unsavedChanged);
    EXPECT_TRUE(failureOf(m_store->setString(QStringLiteral("doomed"), QStringLiteral("cue at 1:00"))));
    EXPECT_EQ(m_store->unsaved(), (PreferenceStore::Unsaved{1, Reason::diskFull}));
    EXPECT_EQ(changed.count(), 1);
    // Still refused by the tries that follow: nothing is dropped meanwhile.
    QTest::qWait(100);
    EXPECT_EQ(m_store->unsaved().count, 1);

    lift();
    ASSERT_TRUE(waitUntil([&] { return m_store->unsaved().count == 0; }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(storedDoomed(), QStringLiteral("cue at 1:00"));
}

TEST_F(PreferenceStoreRetryTest, AWriteThatGetsThroughRetriesTheFailedOnesAtOnce) {
    open(3600 * 1000, 3600 * 1000); // no timed try within the test
    refuse();
    EXPECT_TRUE(failureOf(m_store->setString(QStringLiteral("doomed"), QStringLiteral("title"))));
    lift();
    EXPECT_TRUE(QCoro::waitFor(m_store->setString(QStringLiteral("other"), QStringLiteral("x"))));
    ASSERT_TRUE(waitUntil([&] { return m_store->unsaved().count == 0; }));
    EXPECT_EQ(storedDoomed(), QStringLiteral("title"));
}

// Several keys waiting are written again in one batch, whose one delivery settles them all: the
// retry (the close question's "Retry" among others) ends with them instead of waiting for ever.
TEST_F(PreferenceStoreRetryTest, ARetryOfSeveralKeysEndsOnceTheyAreStored) {
    open(3600 * 1000, 3600 * 1000);
    RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key LIKE 'doomed%'"
                             " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    for (const char* key : {"doomed", "doomed2", "doomed3"}) {
        EXPECT_TRUE(failureOf(m_store->setString(QString::fromLatin1(key), QStringLiteral("kept"))));
    }
    EXPECT_EQ(m_store->unsaved(), (PreferenceStore::Unsaved{3, Reason::diskFull}));
    lift();
    QCoro::Task<bool> retrying = m_store->retryUnsaved();
    ASSERT_TRUE(waitUntil([&] { return retrying.isReady(); })) << "the retry never ended";
    EXPECT_TRUE(QCoro::waitFor(std::move(retrying)));
    EXPECT_EQ(m_store->unsaved().count, 0);
    EXPECT_EQ(storedDoomed(), QStringLiteral("kept"));
}

TEST_F(PreferenceStoreRetryTest, ANewerWriteOfTheKeySettlesItAndRemovalsAreRetriedToo) {
    open(3600 * 1000, 3600 * 1000);
    QCoro::waitFor(m_store->setString(QStringLiteral("doomed"), QStringLiteral("old")));
    RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE DELETE ON preferences WHEN OLD.key = 'doomed'"
                             " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    EXPECT_TRUE(failureOf(m_store->remove(QStringLiteral("doomed"))));
    EXPECT_EQ(m_store->unsaved(), (PreferenceStore::Unsaved{1, Reason::ioError}));
    EXPECT_FALSE(QCoro::waitFor(m_store->retryUnsaved())) << "still refused";
    lift();
    EXPECT_TRUE(QCoro::waitFor(m_store->retryUnsaved()));
    EXPECT_EQ(m_store->unsaved().count, 0);
    EXPECT_EQ(storedDoomed(), std::nullopt);

    // A newer value of a failed key that is stored leaves nothing unsaved.
    refuse();
    EXPECT_TRUE(failureOf(m_store->setString(QStringLiteral("doomed"), QStringLiteral("a"))));
    lift();
    EXPECT_TRUE(QCoro::waitFor(m_store->setString(QStringLiteral("doomed"), QStringLiteral("b"))));
    EXPECT_EQ(m_store->unsaved().count, 0);
    EXPECT_EQ(storedDoomed(), QStringLiteral("b"));
}

// A write refused just before the disk made room, whose refusal the store has not heard of yet
// when the retry is asked for: the retry waits for it and sends it again, and answers for it.
TEST_F(PreferenceStoreRetryTest, AWriteRefusedOnItsWayWhenTheRetryIsAskedIsRetriedToo) {
    open(3600 * 1000, 3600 * 1000); // no timed try within the test
    refuse();
    QCoro::Task<bool> writing = m_store->setString(QStringLiteral("doomed"), QStringLiteral("kept"));
    m_store->flush(); // refused by the file, not told yet
    lift();
    EXPECT_TRUE(QCoro::waitFor(m_store->retryUnsaved()));
    EXPECT_TRUE(failureOf(std::move(writing))) << "its own writer was told of the refusal";
    EXPECT_EQ(m_store->unsaved().count, 0);
    EXPECT_EQ(storedDoomed(), QStringLiteral("kept"));
}

// One key stored while another fails in the same step: as many keys unsaved as before, for the
// same reason, but not the same keys, and whoever waits for one of them is told.
TEST_F(PreferenceStoreRetryTest, TheUnsavedKeysChangingAtTheSameCountAreTold) {
    open(3600 * 1000, 3600 * 1000);
    refuse();
    EXPECT_TRUE(failureOf(m_store->setString(QStringLiteral("doomed"), QStringLiteral("kept"))));
    lift();
    refuse("NEW.key = 'other'");
    QSignalSpy changed(m_store.get(), &PreferenceStore::unsavedChanged);
    QCoro::Task<bool> retrying = m_store->retryUnsaved();
    QCoro::Task<bool> writing = m_store->setString(QStringLiteral("other"), QStringLiteral("refused"));
    m_store->flush(); // both writes are settled before the store hears of either: one step
    EXPECT_FALSE(QCoro::waitFor(std::move(retrying)));
    EXPECT_TRUE(failureOf(std::move(writing)));
    m_store->flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_store->unsaved(), (PreferenceStore::Unsaved{1, Reason::diskFull}));
    EXPECT_EQ(m_store->unsavedReason(QStringLiteral("doomed")), std::nullopt);
    EXPECT_EQ(m_store->unsavedReason(QStringLiteral("other")), Reason::diskFull);
    EXPECT_EQ(changed.count(), 1);
}

// Only the retry's own writes are told as stored by it: a key the DJ wrote again since tells its
// writer, and the keys declared internal are nobody's change.
TEST_F(PreferenceStoreRetryTest, TheRetryTellsTheKeysItStoredButNoInternalOne) {
    open(3600 * 1000, 3600 * 1000);
    m_store->declareInternal(QStringLiteral("internal"));
    refuse("NEW.key IN ('doomed', 'doomed2', 'internal')");
    for (const char* key : {"doomed", "doomed2", "internal"}) {
        EXPECT_TRUE(failureOf(m_store->setString(QString::fromLatin1(key), QStringLiteral("kept"))));
    }
    lift();
    QSignalSpy told(m_store.get(), &PreferenceStore::retryStored);
    QCoro::Task<bool> retrying = m_store->retryUnsaved();
    QCoro::Task<bool> newer = m_store->setString(QStringLiteral("doomed2"), QStringLiteral("newer"));
    // Its answer tells whether the writer took the newer write with the retry's or after them.
    QCoro::waitFor(std::move(retrying));
    EXPECT_TRUE(QCoro::waitFor(std::move(newer)));
    m_store->flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_store->unsaved().count, 0);
    EXPECT_EQ(m_store->unsavedReason(QStringLiteral("internal")), std::nullopt);
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.at(0).at(0).toStringList(), QStringList{QStringLiteral("doomed")});
}

// The store on a real file system that fills up while the program runs: the work done meanwhile
// is written once space comes back, without being touched again.
TEST(PreferenceStoreOnAFullDisk, WorkDoneWhileFullIsStoredOnceSpaceReturns) {
    SmallFilesystem disk(1024);
    if (!disk.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString path = disk.filePath(QStringLiteral("preferences.sqlite"));
    SqlitePreferenceStore::Options options;
    options.firstRetryDelayMs = 10;
    options.longestRetryDelayMs = 40;
    auto store = SqlitePreferenceStore::open(path, options);
    QCoro::waitFor(store->setString(QStringLiteral("small"), QStringLiteral("before")));
    disk.fill();
    const QString imported(200 * 1024, QLatin1Char('a'));
    EXPECT_TRUE(failureOf(store->setString(QStringLiteral("analysis_cache_v1"), imported)));
    EXPECT_EQ(store->unsaved(), (PreferenceStore::Unsaved{1, Reason::diskFull}));

    disk.empty();
    QDeadlineTimer deadline(5000);
    while (store->unsaved().count > 0 && !deadline.hasExpired()) {
        QTest::qWait(5);
    }
    EXPECT_EQ(store->unsaved().count, 0);
    store->flush();
    store.reset();
    store = SqlitePreferenceStore::open(path);
    EXPECT_EQ(store->getString(QStringLiteral("analysis_cache_v1")), imported);
    EXPECT_EQ(store->getString(QStringLiteral("small")), QStringLiteral("before"));
}

TEST(PreferenceStoreFailureReason, SqliteMessagesInPlainTerms) {
    const struct {
        const char* message;
        Reason reason;
    } cases[] = {
        {"database or disk is full", Reason::diskFull},
        // Nothing else known: no permission and no read-only mount were seen.
        {"attempt to write a readonly database", Reason::other},
        {"unable to open database file", Reason::noPermission},
        {"access permission denied", Reason::noPermission},
        {"disk I/O error", Reason::ioError},
        {"constraint failed", Reason::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeFailureOf(WriteReport{.sqliteError = sqliteErrorOf(QString::fromLatin1(c.message))}),
                  c.reason)
            << c.message;
    }
}

} // namespace

// A value left in the file that the disk refused is held, and read as written, until it is stored.
TEST_F(PreferenceStoreRetryTest, AValueLeftInFileIsHeldWhileItsWriteFails) {
    SqlitePreferenceStore::Options options;
    options.firstRetryDelayMs = options.longestRetryDelayMs = 3600 * 1000; // no timed try
    options.valuesLeftInFile = {QStringLiteral("doomed")};
    m_store = SqlitePreferenceStore::open(path(), options);
    EXPECT_TRUE(QCoro::waitFor(m_store->setString(QStringLiteral("doomed"), QStringLiteral("old"))));
    refuse();
    EXPECT_TRUE(failureOf(m_store->setString(QStringLiteral("doomed"), QStringLiteral("new"))));
    EXPECT_TRUE(m_store->holdsValue(QStringLiteral("doomed")));
    EXPECT_EQ(m_store->getString(QStringLiteral("doomed")), QStringLiteral("new"));

    lift();
    EXPECT_TRUE(QCoro::waitFor(m_store->setString(QStringLiteral("other"), QStringLiteral("x"))));
    // The retry follows at once; a busy machine may take its time to store it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_store->unsaved().count == 0; }, 60000));
    EXPECT_FALSE(m_store->holdsValue(QStringLiteral("doomed")));
    EXPECT_EQ(m_store->getString(QStringLiteral("doomed")), QStringLiteral("new"));
    EXPECT_EQ(storedDoomed(), QStringLiteral("new"));
}
