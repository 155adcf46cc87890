#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "helpers/raw_database.h"
#include "platform/sqlite_preference_store.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QString kTogetherRecords = QStringLiteral("analysis_cache_v1");
const QString kTogetherPoints = QStringLiteral("analysis_waveforms_v1");
const QString kTogetherSessions = QStringLiteral("saved_sessions");
const QString kTogetherOverrides = QStringLiteral("track_overrides");
const QString kTogetherPending = QStringLiteral("cloud_sync_pending_v1");

// Every key of one change: a library whose points the store keeps apart, a list, a text and a
// flag, as a restored backup writes them.
struct Values {
    QByteArray records;
    QStringList sessions;
    QByteArray overrides;
    std::optional<bool> pending;
    bool operator==(const Values&) const = default;
};

const Values kTogetherOld{
    R"({"t1":{"title":"A","waveformData":[1,2]},"t2":{"title":"B","waveformData":[3]}})",
    {QStringLiteral(R"({"id":"s1"})")},
    R"({"t1":{"artist":"Old"}})",
    std::nullopt};
const Values kTogetherNew{
    R"({"t1":{"title":"A2","waveformData":[5,6]},"t3":{"title":"C","waveformData":[7]}})",
    {QStringLiteral(R"({"id":"s2"})"), QStringLiteral(R"({"id":"s3"})")},
    R"({"t1":{"artist":"New"}})",
    true};

void PrintTo(const Values& v, std::ostream* os) {
    *os << v.records.constData() << " | " << v.sessions.join(QLatin1Char(',')).toStdString() << " | "
        << v.overrides.constData() << " | "
        << (v.pending ? (*v.pending ? "pending" : "not pending") : "no mark");
}

// A store that keeps the library's points apart, as the program's does, over a file of its own;
// no timed retry comes round within a test.
class PreferenceStoreTogetherTest : public ::testing::Test {
protected:
    static SqlitePreferenceStore::Options options() {
        SqlitePreferenceStore::Options options;
        options.firstRetryDelayMs = 3600 * 1000;
        options.longestRetryDelayMs = 3600 * 1000;
        options.membersApart = {{kTogetherRecords, QByteArrayLiteral("waveformData"), kTogetherPoints}};
        return options;
    }
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }
    void open() { m_store = SqlitePreferenceStore::open(path(), options()); }

    static QList<PreferenceWrite> writesOf(const Values& v) {
        QList<PreferenceWrite> writes{{kTogetherRecords, v.records},
                                      {kTogetherSessions, v.sessions},
                                      {kTogetherOverrides, v.overrides}};
        if (v.pending) {
            writes.append({kTogetherPending, *v.pending});
        }
        return writes;
    }
    static Values read(const PreferenceStore& store) {
        return {store.getStringUtf8(kTogetherRecords).value_or(QByteArray()),
                store.getStringList(kTogetherSessions).value_or(QStringList()),
                store.getStringUtf8(kTogetherOverrides).value_or(QByteArray()),
                store.getBool(kTogetherPending)};
    }
    // What the file holds: what the program reads at its next start.
    Values stored() const { return read(*SqlitePreferenceStore::open(path(), options())); }

    QTemporaryDir m_dir;
    std::unique_ptr<SqlitePreferenceStore> m_store;
};

// The disk refuses one part of the change (a plain value, a record of the library, the points kept
// apart): nothing of it is stored, also when one of its keys is written again meanwhile; once the
// disk takes writes again, the retry stores all of it.
TEST_F(PreferenceStoreTogetherTest, AChangeTheDiskRefusesInPartIsStoredWholeOrNotAtAll) {
    struct Refusal {
        const char* table;
        const char* key;
    };
    const Refusal refusals[] = {
        {"preferences", "track_overrides"},
        {"collection_entries", "analysis_cache_v1"},
        {"collection_entries", "analysis_waveforms_v1"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.key);
        QFile::remove(path());
        open();
        ASSERT_TRUE(QCoro::waitFor(m_store->writeTogether(writesOf(kTogetherOld))));
        {
            RawDatabase db(path());
            for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
                const char* row = QByteArray(op) == "DELETE" ? "OLD" : "NEW";
                db.exec(
                    QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON %2 WHEN %3.key = '%4' BEGIN SELECT "
                                   "RAISE(ABORT, 'database or disk is full'); END")
                        .arg(QLatin1String(op), QLatin1String(refusal.table), QLatin1String(row),
                             QLatin1String(refusal.key))
                        .toUtf8()
                        .constData());
            }
        }

        EXPECT_TRUE(failureOf(m_store->writeTogether(writesOf(kTogetherNew))));
        EXPECT_EQ(read(*m_store), kTogetherNew) << "readers see the change at once";
        EXPECT_EQ(stored(), kTogetherOld);

        // A later save of one of its keys alone is not stored without the rest.
        const QStringList newest{QStringLiteral(R"({"id":"s4"})")};
        EXPECT_TRUE(failureOf(m_store->setStringList(kTogetherSessions, newest)));
        EXPECT_EQ(stored(), kTogetherOld);

        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            RawDatabase(path()).exec(QByteArray("DROP TRIGGER refuse_") + op);
        }
        EXPECT_TRUE(QCoro::waitFor(m_store->retryUnsaved()));
        Values expected = kTogetherNew;
        expected.sessions = newest;
        EXPECT_EQ(stored(), expected);
        m_store.reset();
    }
}

// Kept in one transaction when nothing fails; the keys written on their own stay as they were.
TEST_F(PreferenceStoreTogetherTest, AChangeIsOneTransaction) {
    open();
    ASSERT_TRUE(QCoro::waitFor(m_store->setString(QStringLiteral("other"), QStringLiteral("kept"))));
    const quint64 before = m_store->writeCounters().transactions;
    ASSERT_TRUE(QCoro::waitFor(m_store->writeTogether(writesOf(kTogetherNew))));
    EXPECT_EQ(m_store->writeCounters().transactions - before, 1u);
    EXPECT_EQ(stored(), kTogetherNew);
    EXPECT_EQ(SqlitePreferenceStore::open(path(), options())->getString(QStringLiteral("other")),
              QStringLiteral("kept"));
}

// A library written together with other keys, kept entry by entry (its points apart, or all of it
// on disk), is cut into its entries once on the calling thread, as when it is written alone: a
// restored library of hundreds of megabytes is not read there twice. What is stored is the change.
TEST_F(PreferenceStoreTogetherTest, ALibraryKeptAsEntriesIsCutOnceHere) {
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "points apart");
        SqlitePreferenceStore::Options layout = options();
        if (onDisk) {
            layout.membersApart = {};
            layout.onDiskCollections = {kTogetherRecords};
        }
        QFile::remove(path());
        m_store = SqlitePreferenceStore::open(path(), layout);
        ASSERT_TRUE(QCoro::waitFor(m_store->writeTogether(writesOf(kTogetherOld))));
        const quint64 before = m_store->textsCutHere();
        ASSERT_TRUE(QCoro::waitFor(m_store->writeTogether(writesOf(kTogetherNew))));
        EXPECT_EQ(m_store->textsCutHere() - before, 1u);
        EXPECT_EQ(read(*m_store), kTogetherNew);
        m_store.reset();
        EXPECT_EQ(read(*SqlitePreferenceStore::open(path(), layout)), kTogetherNew);
    }
}

} // namespace
