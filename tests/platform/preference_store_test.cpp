/*
 * Drives the SQLite-backed key/value store through its own calls and, where the promise concerns
 * the file, through a second raw connection to the same path. A write is readable from the store
 * as soon as it is issued, while the task it returns completes once the commit has gone through or
 * failed. Hence the usual path of a test: write, read back, wait for the task, then reopen and
 * read again, so that the second read has to come from the file. Tests that tamper with rows or
 * the layout before an opening first reset the store, because the file is loaded when it is
 * opened.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>

#include "helpers/generation_value.h"
#include "helpers/killed_writer.h"
#include "helpers/raw_database.h"
#include "helpers/store_file_test.h"
#include "support/blocked_workers.h"
#include "platform/debug_console.h"
#include "platform/sqlite_preference_store.h"
#include "support/task_failure.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sorts its own copy, so that lists of keys compare equal whatever order keys() returns them in.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Adds nothing to the base fixture except a suite name of its own; the store, its path, its folder
// and reopen() are inherited.
class SqlitePreferenceStoreTest : public StoreFileTest {};

TEST_F(SqlitePreferenceStoreTest, StringRoundTripsAndSurvivesReopen) {
    EXPECT_TRUE(QCoro::waitFor(store().setString(QStringLiteral("app_locale"), QStringLiteral("es"))));
    EXPECT_EQ(store().getString(QStringLiteral("app_locale")), QStringLiteral("es"));

    // The read above could be answered from memory; after this the value can only come from the
    // file.
    reopen();
    EXPECT_EQ(store().getString(QStringLiteral("app_locale")), QStringLiteral("es"));
}

TEST_F(SqlitePreferenceStoreTest, StringListRoundTripsAndSurvivesReopen) {
    // Deliberately out of alphabetical order, so a store that sorted the entries would fail the
    // comparison.
    const QStringList ids{QStringLiteral("b1"), QStringLiteral("a2"), QStringLiteral("c3")};
    EXPECT_TRUE(QCoro::waitFor(store().setStringList(QStringLiteral("favorite_track_ids"), ids)));
    EXPECT_EQ(store().getStringList(QStringLiteral("favorite_track_ids")), ids);

    reopen();
    EXPECT_EQ(store().getStringList(QStringLiteral("favorite_track_ids")), ids);
}

TEST_F(SqlitePreferenceStoreTest, BoolRoundTripsAndSurvivesReopen) {
    EXPECT_TRUE(QCoro::waitFor(store().setBool(QStringLiteral("onboarding_completed_v2"), true)));
    EXPECT_TRUE(QCoro::waitFor(store().setBool(QStringLiteral("auto_analyze_on_import"), false)));
    EXPECT_EQ(store().getBool(QStringLiteral("onboarding_completed_v2")), true);
    // The result is an optional: a stored false equals false, but an absent key gives nullopt and
    // would not, so a lost value cannot pass for a false one.
    EXPECT_EQ(store().getBool(QStringLiteral("auto_analyze_on_import")), false);

    reopen();
    EXPECT_EQ(store().getBool(QStringLiteral("onboarding_completed_v2")), true);
    EXPECT_EQ(store().getBool(QStringLiteral("auto_analyze_on_import")), false);
    EXPECT_EQ(store().getBool(QStringLiteral("never_written")), std::nullopt);
}

TEST_F(SqlitePreferenceStoreTest, AbsentEmptyStringAndEmptyListAreDifferent) {
    // The three tasks are dropped without waiting. The first pass therefore checks that queued
    // writes are readable at once, and the second that closing the store has still brought them to
    // the file.
    store().setString(QStringLiteral("empty_text"), QString());
    store().setStringList(QStringLiteral("empty_list"), QStringList());
    store().setStringList(QStringLiteral("one_empty_entry"), QStringList{QString()});

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before reopen" : "after reopen");
        EXPECT_FALSE(store().containsKey(QStringLiteral("absent")));
        EXPECT_EQ(store().getString(QStringLiteral("absent")), std::nullopt);
        EXPECT_EQ(store().getStringList(QStringLiteral("absent")), std::nullopt);

        EXPECT_TRUE(store().containsKey(QStringLiteral("empty_text")));
        // Must stop the test when empty, since the next line dereferences the optional.
        ASSERT_TRUE(store().getString(QStringLiteral("empty_text")).has_value());
        EXPECT_TRUE(store().getString(QStringLiteral("empty_text"))->isEmpty());

        EXPECT_TRUE(store().containsKey(QStringLiteral("empty_list")));
        // No entries and one empty entry have to stay apart: this list comes back with size 0, the
        // next one with size 1.
        EXPECT_EQ(store().getStringList(QStringLiteral("empty_list")), QStringList());
        EXPECT_EQ(store().getStringList(QStringLiteral("one_empty_entry")), QStringList{QString()});

        EXPECT_EQ(sorted(store().keys()),
                  (QStringList{QStringLiteral("empty_list"), QStringLiteral("empty_text"),
                               QStringLiteral("one_empty_entry")}));
        // Runs at the end of each pass, so pass 0 sees the store that took the writes and pass 1
        // one that has loaded them from the file.
        reopen();
    }
}

TEST_F(SqlitePreferenceStoreTest, StringListKeepsOrderAndEveryCharacter) {
    // Each kind of entry would break a simpler encoding: separators and line breaks a joined
    // string, the NUL a terminated one, the quotes and brackets a careless JSON one. The entry
    // that begins with zero bytes is given its length of 4, because without it the literal would
    // end at its first byte and test just another empty string.
    const QStringList list{
        QStringLiteral("zeta"),
        QStringLiteral("alpha"),
        QString(),
        QStringLiteral("comma, separated; and|piped"),
        QStringLiteral("line\nbreak\r\nand\ttab"),
        QStringLiteral("with") + QChar(u'\0') + QStringLiteral("nul"),
        QString::fromUtf8("\x00\x00\x00\x05", 4), // looks like a length prefix
        QStringLiteral("[\"json\",\"array\"]"),
        QStringLiteral("Beyoncé – Niño 日本語 🎧"),
        QStringLiteral("alpha"), // duplicates stay
    };
    EXPECT_TRUE(QCoro::waitFor(store().setStringList(QStringLiteral("suggest_history"), list)));
    EXPECT_EQ(store().getStringList(QStringLiteral("suggest_history")), list);

    reopen();
    EXPECT_EQ(store().getStringList(QStringLiteral("suggest_history")), list);
}

TEST_F(SqlitePreferenceStoreTest, ReadingAnotherTypeGivesNothingAndIsLogged) {
    // Has to exist before the reads below, whose log lines it is meant to catch.
    DebugLogCapture log;
    store().setString(QStringLiteral("text"), QStringLiteral("true"));
    store().setStringList(QStringLiteral("list"), QStringList{QStringLiteral("x")});
    store().setBool(QStringLiteral("flag"), false);

    // The stored text is "true", yet no conversion is attempted: a read of another type answers
    // nullopt, the same as for an absent key, and the log line is what tells the two apart.
    EXPECT_EQ(store().getBool(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(store().getStringList(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(store().getString(QStringLiteral("list")), std::nullopt);
    EXPECT_EQ(store().getString(QStringLiteral("flag")), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[Preferences] \"text\" is not of type bool")));

    // Writing another type replaces the key's type.
    EXPECT_TRUE(QCoro::waitFor(store().setBool(QStringLiteral("text"), true)));
    // Shows that the new type was stored with the value, not merely changed in memory.
    reopen();
    EXPECT_EQ(store().getBool(QStringLiteral("text")), true);
    EXPECT_EQ(store().getString(QStringLiteral("text")), std::nullopt);
}

TEST_F(SqlitePreferenceStoreTest, RemoveDeletesTheKey) {
    store().setString(QStringLiteral("device_id"), QStringLiteral("abc"));
    QCoro::Task<bool> removed = store().remove(QStringLiteral("device_id"));
    // Checked before the removal is waited for: readers must stop seeing the key as soon as
    // remove() returns.
    EXPECT_FALSE(store().containsKey(QStringLiteral("device_id")));
    EXPECT_EQ(store().getString(QStringLiteral("device_id")), std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(removed));
    // Removing a key that has no row counts as success, so callers need not check for it first.
    EXPECT_TRUE(QCoro::waitFor(store().remove(QStringLiteral("never_written"))));

    reopen();
    EXPECT_FALSE(store().containsKey(QStringLiteral("device_id")));
    EXPECT_TRUE(store().keys().isEmpty());
}

TEST_F(SqlitePreferenceStoreTest, WritesOfOneKeyCoalesceAndTheLastOneWins) {
    // Every value that reaches the file is recorded; a second connection holding the write lock
    // keeps the writer from committing while the writes are queued, so they must coalesce.
    RawDatabase raw(path());
    // The triggers write to this table inside the store's own transaction, so a value is recorded
    // here exactly when its commit succeeds.
    raw.exec("CREATE TABLE written (value BLOB)");
    // Two triggers are needed: the key's first commit inserts a row and a later one updates it,
    // and a single trigger would miss one of them.
    raw.exec("CREATE TRIGGER record_insert AFTER INSERT ON preferences WHEN NEW.key = 'flow_last_session_id'"
             " BEGIN INSERT INTO written VALUES (NEW.value); END");
    raw.exec("CREATE TRIGGER record_update AFTER UPDATE ON preferences WHEN NEW.key = 'flow_last_session_id'"
             " BEGIN INSERT INTO written VALUES (NEW.value); END");

    // Takes SQLite's write lock straight away instead of at the first change, so nothing can be
    // committed between here and the COMMIT below.
    raw.exec("BEGIN IMMEDIATE");
    std::vector<QCoro::Task<bool>> tasks;
    for (int i = 0; i < 1000; ++i) {
        tasks.push_back(store().setString(QStringLiteral("flow_last_session_id"), QString::number(i)));
    }
    // Nothing can have reached the file yet, so this answer comes from the queued writes, the
    // latest first.
    EXPECT_EQ(store().getString(QStringLiteral("flow_last_session_id")), QStringLiteral("999"));
    // Has to come before the waiting below: while this connection holds the lock, no write can be
    // committed and no task can succeed.
    raw.exec("COMMIT");

    // All 1000 tasks must report success, including those whose value was replaced before it was
    // written: a later value of the same key in the file settles them too.
    for (QCoro::Task<bool>& task : tasks) {
        EXPECT_TRUE(QCoro::waitFor(task));
    }
    // At most the write the writer had taken before it found the file locked, then the last one.
    const QList<QByteArray> written = raw.column("SELECT value FROM written ORDER BY rowid");
    ASSERT_FALSE(written.isEmpty());
    // For example "0" then "999", or "999" alone. A third value would mean that queued writes of
    // one key were committed one by one.
    EXPECT_LE(written.size(), 2);
    EXPECT_EQ(written.last(), QByteArray("999"));

    reopen();
    EXPECT_EQ(store().getString(QStringLiteral("flow_last_session_id")), QStringLiteral("999"));
}

TEST_F(SqlitePreferenceStoreTest, LargeValueIsVisibleAtOnceAndCommittedWhenItsTaskCompletes) {
    // 50 MB of UTF-8 in characters of one to four bytes.
    const QString big = QStringLiteral("ü€𝄞 ").repeated(5'000'000);
    // Kept rather than waited for, so that the read below happens while the large write is still
    // on its way.
    QCoro::Task<bool> written = store().setString(QStringLiteral("analysis_cache_v1"), big);
    const std::optional<QString> seen = store().getString(QStringLiteral("analysis_cache_v1"));
    ASSERT_TRUE(seen.has_value());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, tens of megabytes
    // each, on a failure.
    EXPECT_TRUE(*seen == big);

    EXPECT_TRUE(QCoro::waitFor(written));
    // Committed, not merely queued: another connection reads it whole while the store stays open.
    RawDatabase raw(path());
    const QList<QByteArray> onDisk =
        raw.column("SELECT value FROM preferences WHERE key = 'analysis_cache_v1'");
    ASSERT_EQ(onDisk.size(), 1);
    // The four characters take 2, 3, 4 and 1 bytes in UTF-8, 10 together, and 10 times 5,000,000
    // repeats gives 50,000,000 bytes.
    EXPECT_EQ(onDisk.first().size(), 50'000'000);
    EXPECT_TRUE(onDisk.first() == big.toUtf8());

    reopen();
    EXPECT_TRUE(store().getString(QStringLiteral("analysis_cache_v1")) == big);
}

TEST_F(SqlitePreferenceStoreTest, ALargeWritesJournalReachesTheFileWhileTheStoreStaysOpen) {
    // The journal is copied into the file after the commit is reported: by the time a later
    // write is committed, the file holds the large one (else the journal would only grow).
    const QString big = QStringLiteral("x").repeated(8 * 1024 * 1024);
    EXPECT_TRUE(QCoro::waitFor(store().setString(QStringLiteral("big"), big)));
    // This second commit is the point of reference: the large write's journal must have been
    // copied by the time it is reported, whereas right after the first one that is not promised.
    EXPECT_TRUE(QCoro::waitFor(store().setString(QStringLiteral("small"), QStringLiteral("1"))));
    // Measures the main database file alone, not the journal beside it. The value is plain ASCII,
    // so its 8,388,608 characters are as many bytes, and the file must be at least that large.
    EXPECT_GE(QFileInfo(path()).size(), big.size());
}

TEST_F(SqlitePreferenceStoreTest, ASecondOpeningSeesEveryCommittedWrite) {
    std::vector<QCoro::Task<bool>> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(store().setString(QStringLiteral("key_%1").arg(i), QString::number(i)));
    }
    tasks.push_back(store().setStringList(QStringLiteral("list"), QStringList{QStringLiteral("a")}));
    tasks.push_back(store().setBool(QStringLiteral("flag"), true));
    // Queued after the write of the same key, so the order of the two matters: if the removal were
    // applied first, key_7 would be found below.
    tasks.push_back(store().remove(QStringLiteral("key_7")));
    for (QCoro::Task<bool>& task : tasks) {
        EXPECT_TRUE(QCoro::waitFor(task));
    }

    // No flush, and the first store stays open.
    const auto second = SqlitePreferenceStore::open(path());
    for (int i = 0; i < 20; ++i) {
        // Both branches are made optionals so that one comparison covers the 19 keys that remain
        // and the removed key_7, for which nullopt is expected.
        EXPECT_EQ(second->getString(QStringLiteral("key_%1").arg(i)),
                  i == 7 ? std::nullopt : std::optional<QString>(QString::number(i)));
    }
    EXPECT_EQ(second->getStringList(QStringLiteral("list")), QStringList{QStringLiteral("a")});
    EXPECT_EQ(second->getBool(QStringLiteral("flag")), true);
    // Comparing the full key sets also catches a leftover key that the reads above do not ask for.
    EXPECT_EQ(sorted(second->keys()), sorted(store().keys()));
}

TEST_F(SqlitePreferenceStoreTest, FailedCommitThrowsIsLoggedAndSparesOtherKeys) {
    // The trigger aborts the insert of this one key with a text of its own, which can then be
    // followed through the exception and the log.
    RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key = 'doomed'"
                             " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    DebugLogCapture log;
    // Both writes are issued before either is waited for, so they may reach the writer together;
    // the refusal of one must not undo the other.
    QCoro::Task<bool> doomed = store().setString(QStringLiteral("doomed"), QStringLiteral("x"));
    QCoro::Task<bool> fine = store().setString(QStringLiteral("fine"), QStringLiteral("y"));

    const std::optional<QString> failure = failureOf(std::move(doomed));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("disk on fire"))) << failure->toStdString();
    EXPECT_TRUE(QCoro::waitFor(fine));
    // Exactly one line: the failure is neither swallowed nor reported twice.
    EXPECT_EQ(log.count(QStringLiteral("[Preferences] Could not save \"doomed\": disk on fire")), 1);

    // The trigger is still in the file, so anything tried again while the store closes is refused
    // as well, and the reopened store must find no row for the key.
    reopen();
    EXPECT_FALSE(store().containsKey(QStringLiteral("doomed")));
    EXPECT_EQ(store().getString(QStringLiteral("fine")), QStringLiteral("y"));
}

TEST_F(SqlitePreferenceStoreTest, TasksCompleteAfterTheStoreIsDestroyed) {
    QCoro::Task<bool> written = store().setString(QStringLiteral("app_locale"), QStringLiteral("en"));
    // Destroying the store has to finish the queued write, and the task must stay usable without
    // it: its result is asked for afterwards.
    m_store.reset();
    EXPECT_TRUE(QCoro::waitFor(written));

    m_store = SqlitePreferenceStore::open(path());
    EXPECT_EQ(store().getString(QStringLiteral("app_locale")), QStringLiteral("en"));
}

// The program ends with the store: no event loop turn follows to finish what still waits on it.
TEST_F(SqlitePreferenceStoreTest, WaitingTasksFinishWithTheStoreAndLaterWritesFail) {
    // Declared before the coroutine that refers to them, since it goes on running while the store
    // is being destroyed.
    bool firstSaved = false;
    std::optional<std::string> secondError;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // named variable that outlives it; a temporary called on the spot would leave the captures
    // dangling after the first suspension.
    auto saveTwo = [&](PreferenceStore& prefs) -> QCoro::Task<> {
        co_await prefs.setString(QStringLiteral("first"), QStringLiteral("1"));
        firstSaved = true;
        try {
            co_await prefs.setString(QStringLiteral("second"), QStringLiteral("2"));
        } catch (const PreferenceStoreError& e) {
            secondError = e.what();
        }
    };
    // Runs at once as far as the first co_await, so the first write is queued and the coroutine is
    // suspended on it when the store goes.
    QCoro::Task<> saving = saveTwo(store());
    // The closing store commits the first write and resumes the coroutine, which then calls
    // setString again on a store that is already closing. That second write must fail with an
    // error instead of waiting for an answer that no longer comes.
    m_store.reset();
    EXPECT_TRUE(firstSaved) << "resumed by the closing store, not by a later turn";
    ASSERT_TRUE(secondError);
    EXPECT_NE(secondError->find("the store is closed"), std::string::npos) << *secondError;

    m_store = SqlitePreferenceStore::open(path());
    EXPECT_EQ(store().getString(QStringLiteral("first")), QStringLiteral("1"));
    // The write that reported an error must not have slipped into the file after all.
    EXPECT_FALSE(store().containsKey(QStringLiteral("second")));
}

TEST_F(SqlitePreferenceStoreTest, UnreadableRowsAreSkippedAndLogged) {
    // The rows are planted while no store is open, because skipping happens as an opening loads
    // the file.
    m_store.reset();
    {
        RawDatabase raw(path());
        // One list whose bytes do not parse, one row of a type the store does not know, and one
        // sound row. The cast stores the last as a blob, as a plain literal would be kept as text.
        raw.exec("INSERT INTO preferences VALUES ('cut_short', 'string_list', X'000000FF41')");
        raw.exec("INSERT INTO preferences VALUES ('from_the_future', 'integer', 5)");
        raw.exec("INSERT INTO preferences VALUES ('fine', 'string', CAST('ok' AS BLOB))");
    }
    DebugLogCapture log;
    m_store = SqlitePreferenceStore::open(path());
    // Bad rows cost just themselves: the opening succeeds and the sound row is there.
    EXPECT_EQ(store().keys(), QStringList{QStringLiteral("fine")});
    EXPECT_EQ(store().getString(QStringLiteral("fine")), QStringLiteral("ok"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Preferences] Skipping \"cut_short\": unreadable string list")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[Preferences] Skipping \"from_the_future\": unknown type \"integer\"")));
}

TEST_F(SqlitePreferenceStoreTest, KilledWriterLeavesTheOldOrTheNewValueWhole) {
    // 8,388,608 characters; half of that, 4,194,304, is the amount the kill in mid-transaction
    // waits for further down.
    constexpr qsizetype kChars = 8 * 1024 * 1024;
    EXPECT_TRUE(QCoro::waitFor(store().setString(QStringLiteral("big"), generationValue(0, kChars))));
    m_store.reset(); // the last connection: the WAL is checkpointed and removed

    // Checks what a kill left behind and returns the generation found. The file's structure is
    // checked first, then the value is read through a freshly opened store and compared with the
    // full value rebuilt for its generation, so a mix of old and new parts fails even if its
    // generation can be read.
    const auto storedGeneration = [&] {
        {
            // The inner scope closes this connection before the store opens the file.
            RawDatabase raw(path());
            EXPECT_EQ(raw.column("PRAGMA integrity_check"), QList<QByteArray>{"ok"});
        }
        const std::optional<QString> value =
            SqlitePreferenceStore::open(path())->getString(QStringLiteral("big"));
        // A missing value and one of no recognisable generation both become -1, which the next
        // check reports.
        const int generation = value ? generationOf(*value).value_or(-1) : -1;
        // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function
        // that returns a value.
        EXPECT_GE(generation, 0) << "no value of a known generation";
        EXPECT_TRUE(value && *value == generationValue(generation, kChars))
            << "generation " << generation << " is not whole";
        return generation;
    };

    // The kill in the middle of the transaction waits until more than half of the new value
    // (larger than SQLite's page cache) sits uncommitted in the WAL file.
    killWriterAtEveryPoint(path(), kChars,
                           "CREATE TRIGGER slow AFTER UPDATE ON preferences WHEN NEW.key = 'big'"
                           " BEGIN SELECT count(*) FROM burn a, burn b; END",
                           kChars / 2, {}, storedGeneration);
}

TEST_F(SqlitePreferenceStoreTest, OpenCreatesMissingFolders) {
    // None of the three nested folders exists; the opening has to create them all before SQLite
    // can create the file.
    const QString nested = m_dir.filePath(QStringLiteral("a/b/c/preferences.sqlite"));
    const auto created = SqlitePreferenceStore::open(nested);
    EXPECT_TRUE(QCoro::waitFor(created->setBool(QStringLiteral("flag"), true)));
    EXPECT_TRUE(QFile::exists(nested));
}

TEST_F(SqlitePreferenceStoreTest, OpenFailsWithAnError) {
    // An ordinary file standing where a folder is needed: the path below it can be neither created
    // nor opened.
    QFile blocker(m_dir.filePath(QStringLiteral("not_a_folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(SqlitePreferenceStore::open(blocker.fileName() + QStringLiteral("/preferences.sqlite")),
                 PreferenceStoreError);
    // Here the path itself is a folder, which SQLite cannot open as a database.
    EXPECT_THROW(SqlitePreferenceStore::open(m_dir.path()), PreferenceStoreError);

    QFile notSqlite(m_dir.filePath(QStringLiteral("garbage.sqlite")));
    ASSERT_TRUE(notSqlite.open(QIODevice::WriteOnly));
    // Real content is needed: SQLite takes an empty file for a new database, while 8192 bytes
    // without its header are rejected.
    notSqlite.write(QByteArray(8192, 'x'));
    notSqlite.close();
    EXPECT_THROW(SqlitePreferenceStore::open(notSqlite.fileName()), PreferenceStoreError);
}

TEST_F(SqlitePreferenceStoreTest, OpenRefusesAFileOfANewerLayout) {
    m_store.reset();
    // Only the version number changes and the tables stay as they were, so it is the number alone
    // that makes the opening fail.
    RawDatabase(path()).exec("PRAGMA user_version = 99");
    EXPECT_THROW(SqlitePreferenceStore::open(path()), PreferenceStoreError);
}

TEST(SqlitePreferenceStorePath, FollowsMirevoDataDirWhenSet) {
    // The environment belongs to the whole process, so the old state is put back at the end. The
    // flag is kept besides the value because qgetenv returns an empty array both for an unset
    // variable and for an empty one.
    const bool wasSet = qEnvironmentVariableIsSet("MIREVO_DATA_DIR");
    const QByteArray saved = qgetenv("MIREVO_DATA_DIR");
    const QString appData = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                .filePath("preferences.sqlite");

    qputenv("MIREVO_DATA_DIR", "/tmp/mirevo-data");
    EXPECT_EQ(SqlitePreferenceStore::defaultFilePath(),
              QStringLiteral("/tmp/mirevo-data/preferences.sqlite"));
    // An empty variable counts as unset; otherwise the file would land in a path relative to
    // nothing.
    qputenv("MIREVO_DATA_DIR", "");
    EXPECT_EQ(SqlitePreferenceStore::defaultFilePath(), appData);
    qunsetenv("MIREVO_DATA_DIR");
    EXPECT_EQ(SqlitePreferenceStore::defaultFilePath(), appData);

    // If it was not set at the start, the qunsetenv above has already restored that state.
    if (wasSet) {
        qputenv("MIREVO_DATA_DIR", saved);
    }
}

} // namespace

TEST_F(SqlitePreferenceStoreTest, LargeStringsAreHeldOnceAsTheirStoredBytes) {
    const QString key = QStringLiteral("analysis_cache_v1");
    // The repeated text is 14 bytes long in UTF-8, so the value is 1,400,000 bytes, with
    // characters of one, two and four bytes among them.
    const QByteArray big = QStringLiteral("{\"é\":\"𝄞\"} ").repeated(100'000).toUtf8();
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(key, big)));
    // Handed back shared, not converted or copied; getString still reads it as text.
    EXPECT_EQ(store().getStringUtf8(key)->constData(), big.constData());
    EXPECT_TRUE(store().getString(key) == QString::fromUtf8(big));

    RawDatabase raw(path());
    EXPECT_TRUE(raw.column("SELECT value FROM preferences WHERE key = 'analysis_cache_v1'") ==
                QList<QByteArray>{big});
    // Bytes handed in as UTF-8 are stored under the same type as a QString, which is why either
    // getter can read them.
    EXPECT_EQ(raw.column("SELECT type FROM preferences WHERE key = 'analysis_cache_v1'"),
              QList<QByteArray>{"string"});

    reopen();
    const std::optional<QByteArray> read = store().getStringUtf8(key);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == big);
    // After a reopening the store has loaded its own buffer, and two reads must hand out that same
    // one.
    EXPECT_EQ(store().getStringUtf8(key)->constData(), read->constData()); // held once
    EXPECT_TRUE(store().getString(key) == QString::fromUtf8(big));

    // Small strings take either way in and out alike.
    store().setStringUtf8(QStringLiteral("small_bytes"), QByteArray("día"));
    store().setString(QStringLiteral("small_text"), QStringLiteral("día"));
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& small : {QStringLiteral("small_bytes"), QStringLiteral("small_text")}) {
            SCOPED_TRACE(small.toStdString());
            EXPECT_EQ(store().getString(small), QStringLiteral("día"));
            EXPECT_EQ(store().getStringUtf8(small), QByteArray("día"));
        }
        reopen();
    }
    EXPECT_EQ(store().getStringUtf8(QStringLiteral("absent")), std::nullopt);
}

// The saved sets are tens of megabytes read once at a start: the store holds them only until the
// file does, and reads them from there when asked again.
TEST(PreferenceStoreValuesLeftInFile, HeldUntilStoredThenReadFromTheFileEachTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.sqlite"));
    SqlitePreferenceStore::Options options;
    // One key for a list and one for a string; the key "held", written later, is left out on
    // purpose as the contrast.
    options.valuesLeftInFile = {QStringLiteral("sets"), QStringLiteral("note")};
    const QString sets = QStringLiteral("sets");
    QByteArrayList big;
    // Forty entries of a little over 4 KB, about 164 KB in all. The fill letter repeats after 26
    // entries, but the number in front keeps them distinct: entries 1 and 27 both use 'b'.
    for (int i = 0; i < 40; ++i) {
        big.append(QByteArray("{\"set\":") + QByteArray::number(i) + ",\"tracks\":\"" +
                   QByteArray(4096, char('a' + i % 26)) + "\"}");
    }
    auto store = SqlitePreferenceStore::open(path, options);
    QCoro::Task<bool> written = store->setStringListUtf8(sets, big);
    // Seen at once, held while the writer has it.
    EXPECT_TRUE(store->holdsValue(sets));
    EXPECT_EQ(store->getStringListUtf8(sets), big);
    EXPECT_TRUE(QCoro::waitFor(written));
    // Once the task has completed the file has the value, so the store must have let go of its
    // copy; the reads that follow can only be served from the file.
    EXPECT_FALSE(store->holdsValue(sets));
    EXPECT_EQ(store->getStringListUtf8(sets), big);
    EXPECT_EQ(store->getStringList(sets)->value(3), QString::fromUtf8(big.at(3)));
    EXPECT_FALSE(store->holdsValue(sets)); // a read holds nothing
    EXPECT_TRUE(store->containsKey(sets));
    EXPECT_TRUE(store->keys().contains(sets));

    // What another program wrote to the file is what a read finds: nothing is kept from before.
    QByteArrayList other = big.mid(0, 2);
    {
        // Opened without the options and closed at the end of the scope, it stands in for another
        // program that changes the file behind the first store's back.
        auto second = SqlitePreferenceStore::open(path);
        EXPECT_TRUE(QCoro::waitFor(second->setStringListUtf8(sets, other)));
    }
    EXPECT_EQ(store->getStringListUtf8(sets), other);
    // The read a start makes runs in a worker; a store that holds the value hands it at once.
    {
        BlockedWorkers held;
        // With the workers blocked, a task that is not ready shows that the read was handed to
        // them; a read done on the calling thread would have finished already.
        QCoro::Task<std::optional<QByteArrayList>> reading = store->readStringListUtf8(sets);
        EXPECT_FALSE(reading.isReady());
        // Must come before the wait, which could not end while the workers are held.
        held.release();
        EXPECT_EQ(QCoro::waitFor(std::move(reading)), other);
    }
    // A file whose list cannot be read gives nothing and refuses writes that would replace it.
    RawDatabase(path).exec("UPDATE preferences SET value = x'00000009' WHERE key = 'sets'");
    EXPECT_EQ(QCoro::waitFor(store->readStringListUtf8(sets)), std::nullopt);
    EXPECT_TRUE(failureOf(store->setStringListUtf8(sets, big)));
    RawDatabase(path).exec("UPDATE preferences SET value = x'0000000178' WHERE key = 'sets'");
    // Readable again: read, and its writes taken again.
    EXPECT_EQ(QCoro::waitFor(store->readStringListUtf8(sets)), QByteArrayList{"x"});
    EXPECT_TRUE(QCoro::waitFor(store->setStringListUtf8(sets, QByteArrayList{"x"})));

    // A small string too; a key not listed stays held as before.
    EXPECT_TRUE(QCoro::waitFor(store->setString(QStringLiteral("note"), QStringLiteral("día"))));
    // Stored just like "note", yet still held afterwards, so it is being listed in the options
    // that decides, not the size or the commit.
    EXPECT_TRUE(QCoro::waitFor(store->setString(QStringLiteral("held"), QStringLiteral("x"))));
    EXPECT_FALSE(store->holdsValue(QStringLiteral("note")));
    EXPECT_TRUE(store->holdsValue(QStringLiteral("held")));
    EXPECT_EQ(store->getString(QStringLiteral("note")), QStringLiteral("día"));

    // A new opening leaves them in the file from the start.
    store->flush();
    store.reset();
    // The same options are passed again so that the keys are listed for this opening too.
    store = SqlitePreferenceStore::open(path, options);
    EXPECT_FALSE(store->holdsValue(sets));
    EXPECT_FALSE(store->holdsValue(QStringLiteral("note")));
    EXPECT_EQ(store->getStringListUtf8(sets), QByteArrayList{"x"});
    // Waited for, so that the read after it finds the new list in the file instead of a value
    // still held for the writer.
    EXPECT_TRUE(QCoro::waitFor(store->setStringListUtf8(sets, other)));
    EXPECT_EQ(store->getStringListUtf8(sets), other);
    EXPECT_EQ(store->getStringUtf8(QStringLiteral("note")), QByteArray("día"));
    EXPECT_EQ(store->getString(QStringLiteral("held")), QStringLiteral("x"));

    // Removed: gone for readers at once, and from the file.
    EXPECT_TRUE(QCoro::waitFor(store->remove(sets)));
    EXPECT_FALSE(store->containsKey(sets));
    EXPECT_EQ(store->getStringListUtf8(sets), std::nullopt);
    // The last opening shows that the row itself is gone, not just hidden by the store that
    // removed it.
    store.reset();
    store = SqlitePreferenceStore::open(path, options);
    EXPECT_FALSE(store->containsKey(sets));
    EXPECT_EQ(store->getStringListUtf8(sets), std::nullopt);
}
