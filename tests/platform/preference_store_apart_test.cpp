#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include "helpers/raw_database.h"
#include "platform/debug_console.h"
#include "platform/fnv1a_hash.h"
#include "platform/preference_collection.h"
#include "platform/sqlite_preference_store.h"
#include "platform/stored_text_token.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Entry = PreferenceCollection::Entry;
using Shape = PreferenceCollection::Shape;

const QString kRecords = QStringLiteral("analysis_cache_v1");
const QString kPoints = QStringLiteral("analysis_waveforms_v1");
const QRegularExpression kMarker(QStringLiteral(R"("analysis_waveforms_v1:[0-9a-f]{16}")"));

struct Fixture {
    const char* id;
    QByteArray text;
    QByteArray points; // what is kept apart; empty: nothing
};

// Records as the engine's and older versions' writers left them, and texts written by hand.
const std::vector<Fixture> kFixtures = {
    {"first", R"({"waveformData":[{"t":0.5,"a":1}],"title":"A"})", R"([{"t":0.5,"a":1}])"},
    {"middle", R"({"title":"B","waveformData":[1,2,3],"bpm":120})", "[1,2,3]"},
    {"last, spaced", "{ \"title\" : \"C\" ,\n  \"waveformData\" : [ 0.25 , \"x\\\"]\" ] }",
     "[ 0.25 , \"x\\\"]\" ]"},
    {"absent", R"({"title":"D"})", ""},
    {"null", R"({"waveformData":null,"title":"E"})", ""},
    {"empty", R"({"title":"F","waveformData":[]})", ""},
    {"empty, spaced", R"({"waveformData":[ ],"title":"G"})", ""},
    {"look-alikes", R"({"title":"say \"waveformData\":[1]","nested":{"waveformData":[7]},"waveformData":[{"l":"a\\b\"c"}]})",
     R"([{"l":"a\\b\"c"}])"},
};

QList<Entry> fixtureEntries() {
    QList<Entry> entries;
    for (const Fixture& fixture : kFixtures) {
        entries.append({QString::fromLatin1(fixture.id), fixture.text});
    }
    return entries;
}

QByteArray logicalText(const QList<Entry>& entries) {
    return PreferenceCollection::assemble(Shape::object, entries);
}

// A store keeping the waveform points apart, over a file in a temporary folder of its own.
class ApartStoreFile {
public:
    static SqlitePreferenceStore::Options options(bool apart = true, int batchLimit = -1) {
        SqlitePreferenceStore::Options options;
        options.apartConversionBatch = 3;
        options.apartConversionBatchLimit = batchLimit;
        if (apart) {
            options.membersApart = {{kRecords, QByteArrayLiteral("waveformData"), kPoints}};
        }
        return options;
    }
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }
    SqlitePreferenceStore& store() { return *m_store; }
    void reopen(bool apart = true, int batchLimit = -1) {
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path(), options(apart, batchLimit));
    }
    void write(const QList<Entry>& entries) {
        EXPECT_TRUE(QCoro::waitFor(store().setCollection(kRecords, PreferenceCollection(Shape::object, entries))));
    }
    QList<Entry> held() {
        const std::optional<PreferenceCollection> value = store().getCollection(kRecords, Shape::object);
        EXPECT_TRUE(value && !value->holdsWholeText());
        return value ? value->entries() : QList<Entry>{};
    }
    // Every logical read of the key gives `text`.
    void expectLogical(const std::optional<QByteArray>& text) {
        EXPECT_EQ(store().getStringUtf8(kRecords), text);
        const std::optional<QString> asString = store().getString(kRecords);
        EXPECT_EQ(asString ? std::optional<QByteArray>(asString->toUtf8()) : std::nullopt, text);
        // (A failed read is met as a failure, not waited for without end.)
        std::optional<QByteArray> read;
        std::optional<PreferenceCollection> value;
        EXPECT_EQ(failureOf([&]() -> QCoro::Task<> {
                      read = co_await store().readStringUtf8(kRecords);
                      value = co_await store().readCollection(kRecords, Shape::object);
                  }()),
                  std::nullopt);
        EXPECT_EQ(read, text);
        EXPECT_EQ(value ? std::optional<QByteArray>(value->toText()) : std::nullopt, text);
    }
    // Reads the key's logical text, as text or as a collection, into `read`; the failure, if any.
    std::optional<QString> readLogical(bool asText, std::optional<QByteArray>& read) {
        return failureOf([&]() -> QCoro::Task<> {
            // Named tasks, not temporaries of the co_await expressions: GCC 12 destroys those twice.
            if (asText) {
                QCoro::Task<std::optional<QByteArray>> reading = store().readStringUtf8(kRecords);
                read = co_await reading;
            } else {
                QCoro::Task<std::optional<PreferenceCollection>> reading =
                    store().readCollection(kRecords, Shape::object);
                const std::optional<PreferenceCollection> value = co_await reading;
                read = value ? std::optional(value->toText()) : std::nullopt;
            }
        }());
    }
    // The rows of a key on disk, by id.
    QHash<QString, QByteArray> rows(const QString& key) {
        RawDatabase raw(path());
        const QByteArray select = QStringLiteral("SELECT entry FROM collection_entries WHERE key = '%1' ORDER BY position")
                                      .arg(key)
                                      .toUtf8();
        const QList<QByteArray> ids = raw.column(select.constData());
        const QList<QByteArray> texts = raw.column(
            QStringLiteral("SELECT value FROM collection_entries WHERE key = '%1' ORDER BY position").arg(key).toUtf8());
        QHash<QString, QByteArray> out;
        for (qsizetype i = 0; i < ids.size() && i < texts.size(); ++i) {
            out.insert(QString::fromUtf8(ids[i]), texts[i]);
        }
        return out;
    }
    // What a store keeping apart holds once given `text`, in a file of its own.
    struct Written {
        QList<Entry> records;
        QHash<QString, QByteArray> recordRows;
        QHash<QString, QByteArray> pointRows;
    };
    static Written freshlyWritten(const QByteArray& text) {
        ApartStoreFile other;
        EXPECT_TRUE(QCoro::waitFor(other.store().setStringUtf8(kRecords, text)));
        other.store().flush();
        return {other.held(), other.rows(kRecords), other.rows(kPoints)};
    }
    void expectAsFreshlyWritten(const QByteArray& text) {
        const Written fresh = freshlyWritten(text);
        EXPECT_EQ(held(), fresh.records);
        store().flush();
        EXPECT_EQ(rows(kRecords), fresh.recordRows);
        EXPECT_EQ(rows(kPoints), fresh.pointRows);
        expectLogical(text);
    }
    quint64 entryBytesSinceLast() {
        store().flush();
        const quint64 now = store().writeCounters().entryBytes;
        return now - std::exchange(m_lastBytes, now);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SqlitePreferenceStore> m_store = SqlitePreferenceStore::open(path(), options());
    quint64 m_lastBytes = 0;
};

class KeptApartTest : public ::testing::Test, public ApartStoreFile {};

// Whatever way the collection is written, its logical text is what was written, byte for byte,
// before and after a restart; the records held and stored carry markers, the points are apart.
TEST_F(KeptApartTest, TheLogicalTextIsWhatWasWrittenAndThePointsLieApart) {
    const QList<Entry> entries = fixtureEntries();
    const QByteArray text = logicalText(entries);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "written as one text" : "written as entries");
        EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
        if (whole) {
            EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kRecords, text)));
        } else {
            write(entries);
        }
        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(reopened ? "after a restart" : "before");
            if (reopened) {
                reopen();
            }
            expectLogical(text);
            const QList<Entry> records = held();
            ASSERT_EQ(records.size(), qsizetype(kFixtures.size()));
            const QHash<QString, QByteArray> recordRows = rows(kRecords);
            const QHash<QString, QByteArray> pointRows = rows(kPoints);
            const QHash<QString, QByteArray> readApart =
                QCoro::waitFor(store().readEntries(kPoints, entries.isEmpty() ? QStringList{} : [&] {
                    QStringList ids;
                    for (const Entry& entry : entries) {
                        ids.append(entry.id);
                    }
                    return ids;
                }()));
            for (qsizetype i = 0; i < records.size(); ++i) {
                const Fixture& fixture = kFixtures[size_t(i)];
                SCOPED_TRACE(fixture.id);
                const QString id = QString::fromLatin1(fixture.id);
                EXPECT_EQ(recordRows.value(id), records[i].text);
                if (fixture.points.isEmpty()) {
                    EXPECT_EQ(records[i].text, fixture.text);
                    EXPECT_FALSE(pointRows.contains(id));
                    EXPECT_FALSE(readApart.contains(id));
                    continue;
                }
                // Only the value's bytes differ: putting the points where the marker stands gives
                // the text written.
                const QString record = QString::fromUtf8(records[i].text);
                const QRegularExpressionMatch marker = kMarker.match(record);
                ASSERT_TRUE(marker.hasMatch()) << record.toStdString();
                EXPECT_EQ(QString(record).replace(marker.capturedStart(), marker.capturedLength(),
                                                  QString::fromUtf8(fixture.points)),
                          QString::fromUtf8(fixture.text));
                EXPECT_EQ(pointRows.value(id), fixture.points);
                EXPECT_EQ(readApart.value(id), fixture.points);
            }
        }
    }
}

TEST_F(KeptApartTest, TheMarkerNamesTheKeyAndTheFnv1aHashOfThePoints) {
    write({{QStringLiteral("t"), R"({"waveformData":[1]})"}});
    EXPECT_EQ(held().value(0).text, R"({"waveformData":"analysis_waveforms_v1:dc72d61a20e83324"})");
}

// Each change of a record reaches both keys, and only what changed is written.
TEST_F(KeptApartTest, ChangesOfRecordsAndPointsAreStoredInBothKeys) {
    const QList<Entry> entries{{QStringLiteral("a"), R"({"title":"A","waveformData":[1,2]})"},
                               {QStringLiteral("b"), R"({"title":"B","waveformData":[3]})"},
                               {QStringLiteral("c"), R"({"title":"C","waveformData":[4]})"}};
    write(entries);
    entryBytesSinceLast();

    // The same logical text again, as a whole text or as entries made anew: nothing to write.
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kRecords, logicalText(entries))));
    EXPECT_EQ(entryBytesSinceLast(), 0u);
    QList<Entry> copies = entries;
    for (Entry& entry : copies) {
        entry.text = QByteArray(entry.text.constData(), entry.text.size());
    }
    write(copies);
    EXPECT_EQ(entryBytesSinceLast(), 0u);

    // A record re-written with its marker (a title edited) keeps its points; new points replace
    // the old ones; points taken away or a record removed take their points away.
    QList<Entry> next = held();
    next[0].text.replace("\"A\"", "\"A2\"");
    next[1].text = R"({"title":"B","waveformData":[5,6]})";
    next.removeAt(2);
    next.append({QStringLiteral("d"), R"({"title":"D","waveformData":[7]})"});
    write(next);
    const QByteArray expected = R"({"a":{"title":"A2","waveformData":[1,2]},"b":{"title":"B","waveformData":[5,6]},)"
                                R"("d":{"title":"D","waveformData":[7]}})";
    expectLogical(expected);
    // The record of "a" and the points and record of "b" and "d".
    EXPECT_EQ(entryBytesSinceLast(), quint64(next[0].text.size() + held()[1].text.size() + 5 + held()[2].text.size() + 3));
    reopen();
    expectLogical(expected);
    EXPECT_EQ(rows(kPoints), (QHash<QString, QByteArray>{{QStringLiteral("a"), "[1,2]"},
                                                         {QStringLiteral("b"), "[5,6]"},
                                                         {QStringLiteral("d"), "[7]"}}));

    QList<Entry> cleared = held();
    cleared[0].text = R"({"title":"A2","waveformData":[]})";
    write(cleared);
    EXPECT_TRUE(QCoro::waitFor(store().setEntry(kRecords, QStringLiteral("b"), std::nullopt)));
    expectLogical(QByteArray(R"({"a":{"title":"A2","waveformData":[]},"d":{"title":"D","waveformData":[7]}})"));
    reopen();
    EXPECT_EQ(rows(kPoints), (QHash<QString, QByteArray>{{QStringLiteral("d"), "[7]"}}));

    EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
    expectLogical(std::nullopt);
    reopen();
    expectLogical(std::nullopt);
    EXPECT_TRUE(rows(kPoints).isEmpty());
    EXPECT_TRUE(rows(kRecords).isEmpty());
}

// A refused write stores neither the records nor their points, whichever of the two the disk
// refuses; the store writes both again once it can.
TEST_F(KeptApartTest, ARefusedWriteKeepsBothKeysAsTheyWere) {
    const QList<Entry> before{{QStringLiteral("a"), R"({"waveformData":[1]})"},
                              {QStringLiteral("b"), R"({"waveformData":[2]})"}};
    const QList<Entry> after{{QStringLiteral("a"), R"({"waveformData":[10]})"},
                             {QStringLiteral("b"), R"({"waveformData":[20],"x":1})"}};
    const char* triggers[] = {
        "CREATE TRIGGER refuse BEFORE UPDATE ON collection_entries WHEN NEW.key = 'analysis_cache_v1'"
        " AND NEW.entry = 'b' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
        "CREATE TRIGGER refuse BEFORE UPDATE ON collection_entries WHEN NEW.key = 'analysis_waveforms_v1'"
        " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
    };
    for (const char* trigger : triggers) {
        SCOPED_TRACE(trigger);
        write(before);
        reopen();
        RawDatabase(path()).exec(trigger);
        const std::optional<QString> failure =
            failureOf(store().setCollection(kRecords, PreferenceCollection(Shape::object, after)));
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(QStringLiteral("disk on fire")));
        expectLogical(logicalText(after)); // what readers see until it is stored
        {
            const auto second = SqlitePreferenceStore::open(path(), options());
            EXPECT_EQ(second->getStringUtf8(kRecords), logicalText(before));
        }
        RawDatabase(path()).exec("DROP TRIGGER refuse");
        EXPECT_TRUE(QCoro::waitFor(store().retryUnsaved()));
        reopen();
        expectLogical(logicalText(after));
    }
}

// Some entries read logically: those asked for that the collection holds, in its order, with their
// points put back, and only theirs looked for (another entry's missing points do not matter).
TEST_F(KeptApartTest, SomeEntriesAreReadWithTheirPointsAlone) {
    write(fixtureEntries());
    reopen();
    RawDatabase(path()).exec(
        "DELETE FROM collection_entries WHERE key = 'analysis_waveforms_v1' AND entry = 'middle'");
    reopen();
    const QList<Entry> all = fixtureEntries();
    const std::optional<PreferenceCollection> some = QCoro::waitFor(store().readCollection(
        kRecords, Shape::object,
        QStringList{QStringLiteral("look-alikes"), QStringLiteral("first"), QStringLiteral("gone")}));
    ASSERT_TRUE(some);
    EXPECT_EQ(some->entries(), (QList<Entry>{all[0], all[7]}));
    const std::optional<PreferenceCollection> none =
        QCoro::waitFor(store().readCollection(kRecords, Shape::object, QStringList{}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries().isEmpty());
    EXPECT_TRUE(
        failureOf(store().readCollection(kRecords, Shape::object, QStringList{QStringLiteral("middle")})));
    EXPECT_FALSE(
        QCoro::waitFor(store().readCollection(QStringLiteral("nothing"), Shape::object, QStringList{})));
}

// Records that name no points apart are read without looking at the file; a read of records that
// do, or of the whole library, reads it in a snapshot.
TEST_F(KeptApartTest, OnlyRecordsNamingPointsApartOpenTheFile) {
    write(fixtureEntries());
    const QList<Entry> all = fixtureEntries();
    const struct {
        std::optional<QStringList> ids;
        QList<Entry> read;
        quint64 snapshots;
    } cases[] = {
        {QStringList{QStringLiteral("absent"), QStringLiteral("empty")}, {all[3], all[5]}, 0},
        {QStringList{QStringLiteral("gone")}, {}, 0},
        {QStringList{QStringLiteral("absent"), QStringLiteral("middle")}, {all[1], all[3]}, 1},
        {std::nullopt, all, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids ? c.ids->join(QLatin1Char(',')).toStdString() : std::string("all"));
        const quint64 before = store().snapshotsBegun();
        const std::optional<PreferenceCollection> read =
            QCoro::waitFor(store().readCollection(kRecords, Shape::object, c.ids));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->entries(), c.read);
        EXPECT_EQ(store().snapshotsBegun() - before, c.snapshots);
    }
}

// The points of a record removed by a write the disk refused go once a later write is stored,
// whichever write that is.
TEST_F(KeptApartTest, PointsOfRecordsRemovedByARefusedWriteGoWithTheNextWrite) {
    const QList<Entry> both{{QStringLiteral("a"), R"({"waveformData":[1]})"},
                            {QStringLiteral("b"), R"({"waveformData":[2]})"}};
    const QList<Entry> onlyA{both[0]};
    const QList<Entry> onlyANewPoints{{QStringLiteral("a"), R"({"waveformData":[3]})"}};
    for (const bool retried : {true, false}) {
        SCOPED_TRACE(retried ? "the refused write retried" : "another write");
        EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
        write(both);
        reopen();
        RawDatabase(path()).exec(
            "CREATE TRIGGER refuse BEFORE DELETE ON collection_entries"
            " WHEN OLD.key = 'analysis_cache_v1' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
        ASSERT_TRUE(failureOf(store().setCollection(kRecords, PreferenceCollection(Shape::object, onlyA))));
        RawDatabase(path()).exec("DROP TRIGGER refuse");
        if (retried) {
            EXPECT_TRUE(QCoro::waitFor(store().retryUnsaved()));
        } else {
            write(onlyANewPoints);
        }
        reopen();
        expectLogical(logicalText(retried ? onlyA : onlyANewPoints));
        EXPECT_EQ(rows(kPoints).keys(), QList<QString>{QStringLiteral("a")});
    }
}

// A record naming points the file does not hold makes every logical read fail, with a line naming
// the record: read as a track without points, it would reach sync and backups as one.
TEST_F(KeptApartTest, AMarkerWithoutItsPointsFailsEveryLogicalRead) {
    DebugLogCapture log;
    write({{QStringLiteral("a"), R"({"waveformData":[5],"t":1})"},
           {QStringLiteral("b"), R"({"waveformData":[6],"t":2})"}});
    const QList<Entry> records = held();
    reopen();
    RawDatabase(path()).exec(
        "DELETE FROM collection_entries WHERE key = 'analysis_waveforms_v1' AND entry = 'b'");
    reopen();
    EXPECT_EQ(held(), records);
    const QString named = QStringLiteral("\"b\" names points that \"analysis_waveforms_v1\" does not hold");
    EXPECT_EQ(store().getStringUtf8(kRecords), std::nullopt);
    EXPECT_EQ(store().getString(kRecords), std::nullopt);
    EXPECT_EQ(log.count(named), 2);
    const std::optional<QString> asText = failureOf(store().readStringUtf8(kRecords));
    ASSERT_TRUE(asText);
    EXPECT_TRUE(asText->contains(named));
    const std::optional<QString> asCollection = failureOf(store().readCollection(kRecords, Shape::object));
    ASSERT_TRUE(asCollection);
    EXPECT_TRUE(asCollection->contains(named));
    EXPECT_EQ(log.count(named), 4);

    // The very points written again with their record (a sync bringing the track back) are
    // stored, though the record the file holds names them already.
    write({{QStringLiteral("a"), R"({"waveformData":[5],"t":1})"},
           {QStringLiteral("b"), R"({"waveformData":[6],"t":2})"}});
    store().flush();
    EXPECT_EQ(rows(kPoints).value(QStringLiteral("b")), "[6]");
    expectLogical(logicalText({{QStringLiteral("a"), R"({"waveformData":[5],"t":1})"},
                               {QStringLiteral("b"), R"({"waveformData":[6],"t":2})"}}));
}

// A worker reads the file some time after the records held were copied. A write stored in between
// (the analysis saving as it goes) is not spliced into the older records, nor makes the read fail
// for points it took away: the read is made again and gives the newer value.
TEST_F(KeptApartTest, AWriteStoredWhileAReadIsUnderWayGivesTheNewerValue) {
    const QList<Entry> before{{QStringLiteral("a"), R"({"title":"A","waveformData":[1]})"},
                              {QStringLiteral("b"), R"({"title":"B","waveformData":[2]})"}};
    struct Case {
        const char* name;
        std::optional<QList<Entry>> after; // nullopt: the key removed
    };
    const std::vector<Case> cases = {
        {"points replaced", QList<Entry>{{QStringLiteral("a"), R"({"title":"A2","waveformData":[9]})"}, before[1]}},
        {"points taken away", QList<Entry>{{QStringLiteral("a"), R"({"title":"A","waveformData":[]})"}, before[1]}},
        {"record removed", QList<Entry>{before[1]}},
        {"only the record changed", QList<Entry>{{QStringLiteral("a"), R"({"title":"A3","waveformData":[1]})"},
                                                 before[1]}},
        {"key removed", std::nullopt},
    };
    std::optional<QList<Entry>> writeOnRead;
    std::optional<QCoro::Task<bool>> written;
    SqlitePreferenceStore::Options hooked = options();
    hooked.logicalReadCopied = [&] {
        if (written) {
            return; // once
        }
        written = writeOnRead ? store().setCollection(kRecords, PreferenceCollection(Shape::object, *writeOnRead))
                              : store().remove(kRecords);
        store().flush();
    };
    for (const Case& test : cases) {
        for (const bool asText : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (asText ? ", read as text" : ", read as a collection"));
            write(before);
            m_store->flush();
            m_store.reset();
            m_store = SqlitePreferenceStore::open(path(), hooked);
            ASSERT_TRUE(kMarker.match(QString::fromUtf8(held().value(0).text)).hasMatch());
            writeOnRead = test.after;
            written.reset();
            const std::optional<QByteArray> expected =
                test.after ? std::optional(logicalText(*test.after)) : std::nullopt;
            std::optional<QByteArray> read;
            EXPECT_EQ(readLogical(asText, read), std::nullopt);
            EXPECT_EQ(read, expected);
            ASSERT_TRUE(written);
            EXPECT_TRUE(QCoro::waitFor(std::move(*written)));
            expectLogical(expected);
            reopen();
        }
    }
}

// A pass that stores a batch of tracks while every read copies the records (the background
// analysis saving as it goes): each read still succeeds, and gives a state the store held, never
// a record with the points of another write.
TEST_F(KeptApartTest, AReadUnderContinuousWritesGivesAStateThatExisted) {
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    const auto record = [](int version, int track) {
        return QStringLiteral(R"({"title":"T%1 v%2","waveformData":[%2,%1]})").arg(track).arg(version).toUtf8();
    };
    QList<Entry> state;
    for (int i = 0; i < ids.size(); ++i) {
        state.append({ids[i], record(0, i)});
    }
    write(state);
    QList<QByteArray> states{logicalText(state)};
    std::vector<QCoro::Task<bool>> written;
    SqlitePreferenceStore::Options hooked = options();
    hooked.logicalReadCopied = [&] {
        // A record held with its marker in the copy gets new points, stored before the worker reads.
        const qsizetype track = qsizetype(written.size()) % ids.size();
        state[track].text = record(int(written.size()) + 1, int(track));
        states.append(logicalText(state));
        written.push_back(store().setEntry(kRecords, ids[track], state[track].text));
        store().flush();
    };
    m_store->flush();
    m_store.reset();
    m_store = SqlitePreferenceStore::open(path(), hooked);
    for (const bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "read as text" : "read as a collection");
        std::optional<QByteArray> read;
        EXPECT_EQ(readLogical(asText, read), std::nullopt);
        ASSERT_TRUE(read);
        EXPECT_TRUE(states.contains(*read)) << read->toStdString();
    }
    for (QCoro::Task<bool>& write : written) {
        EXPECT_TRUE(QCoro::waitFor(std::move(write)));
    }
    ASSERT_FALSE(written.empty());
}

// Points left apart by a run that kept them inline, beside the row that run re-wrote with newer
// points inline, are not those of the record: every read gives the row's points.
TEST_F(KeptApartTest, PointsLeftApartBesideNewerPointsInlineAreNotRead) {
    write({{QStringLiteral("a"), R"({"waveformData":[1],"t":1})"}});
    reopen(false);
    const QByteArray newer = R"({"waveformData":[2],"t":2})";
    write({{QStringLiteral("a"), newer}});
    reopen(true, 0); // not moved apart: the row keeps the points inline
    store().flush();
    ASSERT_EQ(rows(kPoints).value(QStringLiteral("a")), "[1]");
    ASSERT_EQ(rows(kRecords).value(QStringLiteral("a")), newer);
    expectLogical(logicalText({{QStringLiteral("a"), newer}}));
    EXPECT_EQ(QCoro::waitFor(store().readEntries(kPoints, {QStringLiteral("a")})),
              (QHash<QString, QByteArray>{{QStringLiteral("a"), "[2]"}}));
}

// A record written with a marker must name the points the store holds for its id. A save made
// from records older than a write that replaced or removed a track's points (a sync's merge) is
// refused whole, and readers go on with the newest points; a marker naming the points of a write
// not stored yet is taken, and those points are stored even when that write is superseded.
// A save made from records older than a sync's write of one track: that track keeps the sync's
// record (or stays removed), the save's other changes are stored, and the next save of the same
// records is not refused either.
TEST_F(KeptApartTest, ARecordOlderThanTheStoredOneGivesWayToIt) {
    const QString x = QStringLiteral("x");
    const QString y = QStringLiteral("y");
    const QList<Entry> old{{x, R"({"waveformData":[1,2],"cue":1})"}, {y, R"({"waveformData":[3]})"}};
    enum class Sync { replaced, emptied, removed };
    enum class Save { collection, text, entry };
    struct Case {
        const char* name;
        Sync sync;
        bool syncStored; // stored and delivered before the stale save is made
        Save save;
    };
    const Case cases[] = {
        {"replaced, queued, collection", Sync::replaced, false, Save::collection},
        {"replaced, stored, collection", Sync::replaced, true, Save::collection},
        {"replaced, queued, text", Sync::replaced, false, Save::text},
        {"replaced, stored, entry", Sync::replaced, true, Save::entry},
        {"emptied, queued, entry", Sync::emptied, false, Save::entry},
        {"emptied, stored, collection", Sync::emptied, true, Save::collection},
        {"removed, queued, collection", Sync::removed, false, Save::collection},
        {"removed, stored, entry", Sync::removed, true, Save::entry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
        write(old);
        store().flush();
        QCoreApplication::processEvents();
        QList<Entry> stale = held();
        ASSERT_TRUE(kMarker.match(QString::fromUtf8(stale[0].text)).hasMatch());
        stale[0].text.replace("\"cue\":1", "\"cue\":2"); // an edit made from the old records
        stale[1].text.replace("{", "{\"cue\":5,");          // and one of another track

        QList<Entry> synced = old;
        if (c.sync == Sync::removed) {
            synced.removeAt(0);
        } else {
            synced[0].text = c.sync == Sync::replaced ? R"({"waveformData":[9,9,9],"cue":1})"
                                                      : R"({"waveformData":[],"cue":1})";
        }
        QCoro::Task<bool> syncing =
            store().setCollection(kRecords, PreferenceCollection(Shape::object, synced));
        if (c.syncStored) {
            store().flush();
            QCoreApplication::processEvents();
        }
        const auto save = [&] {
            switch (c.save) {
            case Save::collection:
                return store().setCollection(kRecords, PreferenceCollection(Shape::object, stale));
            case Save::text:
                return store().setStringUtf8(kRecords, logicalText(stale));
            case Save::entry:
                break;
            }
            return store().setEntry(kRecords, x, stale[0].text);
        };
        QList<Entry> expected = synced;
        if (c.save != Save::entry) {
            expected.last().text.replace("{", "{\"cue\":5,");
        }
        for (int round = 0; round < 2; ++round) {
            const std::optional<QString> refusal = failureOf(save());
            EXPECT_FALSE(refusal) << refusal->toStdString();
            expectLogical(logicalText(expected));
        }
        EXPECT_TRUE(QCoro::waitFor(std::move(syncing)));
        EXPECT_TRUE(store().unsaved().count == 0);
        reopen();
        expectLogical(logicalText(expected));
    }

    // The marker of points written a moment ago, the write holding them superseded before the
    // writer took it: the points are stored with the record naming them.
    EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
    write(old);
    store().flush();
    QCoreApplication::processEvents();
    QList<Entry> next = held();
    const QByteArray fresh = "[7,7]";
    QList<Entry> inlined = next;
    inlined[0].text = R"({"waveformData":[7,7],"cue":1})";
    QCoro::Task<bool> first = store().setCollection(kRecords, PreferenceCollection(Shape::object, inlined));
    next[0].text = QByteArray(R"({"waveformData":"analysis_waveforms_v1:)") +
                   QByteArray::number(fnv1aHash(fresh), 16).rightJustified(16, '0') + R"(","cue":3})";
    write(next);
    EXPECT_TRUE(QCoro::waitFor(std::move(first)));
    const QByteArray expected = R"({"x":{"waveformData":[7,7],"cue":3},"y":{"waveformData":[3]}})";
    expectLogical(expected);
    reopen();
    expectLogical(expected);
    EXPECT_EQ(rows(kPoints).value(x), fresh);
}

// A write of whole records with their points returns before any point is hashed: readers are
// handed the records as written at once, and as stored (with markers) once the write is stored.
// A later write wins over one under way, whether that one is stored or not yet.
TEST_F(KeptApartTest, AWholeWriteIsCutApartOffTheWritingThread) {
    const QList<Entry> first = fixtureEntries();
    QList<Entry> second = fixtureEntries();
    second[0].text = R"({"waveformData":[{"t":9}],"title":"A"})"; // new points
    second[1].text = R"({"title":"B","waveformData":[],"bpm":120})"; // points taken away
    second.removeAt(2);                                               // record and points gone
    second.append({QStringLiteral("added"), R"({"waveformData":[4,5]})"});
    struct Case {
        const char* name;
        bool firstStored; // the writer stored the first write before the second was made
        bool secondByEntry;
    };
    for (const Case& c : {Case{"both queued", false, false}, Case{"first stored, not delivered", true, false},
                          Case{"an entry set meanwhile", true, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(QCoro::waitFor(store().remove(kRecords)));
        QCoro::Task<bool> firstWrite = store().setCollection(kRecords, PreferenceCollection(Shape::object, first));
        EXPECT_EQ(held(), first); // points still inline: nothing was cut here
        if (c.firstStored) {
            store().flush();
        }
        QList<Entry> expected = c.secondByEntry ? first : second;
        QCoro::Task<bool> secondWrite = [&] {
            if (!c.secondByEntry) {
                return store().setCollection(kRecords, PreferenceCollection(Shape::object, second));
            }
            expected.append(second.last());
            return store().setEntry(kRecords, second.last().id, second.last().text);
        }();
        expectLogical(logicalText(expected));
        EXPECT_TRUE(QCoro::waitFor(std::move(firstWrite)));
        EXPECT_TRUE(QCoro::waitFor(std::move(secondWrite)));
        expectAsFreshlyWritten(logicalText(expected));
        reopen();
        expectAsFreshlyWritten(logicalText(expected));
        // The same records written again as new texts: their points are unchanged, nothing is written.
        QList<Entry> copies = expected;
        for (Entry& entry : copies) {
            entry.text = QByteArray(entry.text.constData(), entry.text.size());
        }
        entryBytesSinceLast();
        write(copies);
        EXPECT_EQ(entryBytesSinceLast(), 0u);
        expectAsFreshlyWritten(logicalText(expected));
    }
}

// Without the option, a store keeps the points in the records, and a store with it reads such
// records as they are.
TEST_F(KeptApartTest, RecordsStoredWithTheirPointsReadTheSame) {
    reopen(false);
    write(fixtureEntries());
    EXPECT_EQ(held(), fixtureEntries());
    EXPECT_TRUE(rows(kPoints).isEmpty());
    reopen(true);
    expectLogical(logicalText(fixtureEntries()));
}

// ---- records stored with their points, moved apart at the opening ----

class KeptApartConversionTest : public KeptApartTest {
protected:
    // Records of every fixture, and enough more for several batches.
    static QList<Entry> library() {
        QList<Entry> entries = fixtureEntries();
        for (int i = 0; i < 10; ++i) {
            entries.append({QStringLiteral("n%1").arg(i),
                            QStringLiteral(R"({"title":"T%1","waveformData":[%1,0.5]})").arg(i).toUtf8()});
        }
        return entries;
    }
    static qsizetype withPoints() { return 4 + 10; }
    // Opens the store (keeping apart) and waits for its conversion; the progress it told.
    // Readers are handed the records as they will be stored at once: nothing waits for it, and
    // no conversion is told.
    QList<QList<QVariant>> openAndConvert(int batchLimit = -1) {
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path(), options(true, batchLimit));
        EXPECT_FALSE(store().isConverting());
        EXPECT_TRUE(store().isMovingApart());
        QSignalSpy progress(&store(), &SqlitePreferenceStore::movingApartProgress);
        QSignalSpy converted(&store(), &PreferenceStore::conversionProgress);
        waitForTheMove();
        EXPECT_EQ(converted.size(), 0);
        return progress;
    }
    // Each report counts on from the one before, of a total that only grows as it becomes known,
    // up to `total`; the last one is `total` of `total` when `toTheEnd`.
    static void expectCountedUpTo(const QList<QList<QVariant>>& reports, qint64 total, bool toTheEnd = true) {
        ASSERT_FALSE(reports.isEmpty());
        qint64 done = 0;
        qint64 of = 0;
        for (const QList<QVariant>& report : reports) {
            EXPECT_GE(report.value(0).toLongLong(), done);
            EXPECT_GE(report.value(1).toLongLong(), of);
            EXPECT_LE(report.value(1).toLongLong(), total);
            done = report.value(0).toLongLong();
            of = report.value(1).toLongLong();
        }
        EXPECT_EQ(of, total);
        EXPECT_GT(done, 0);
        if (toTheEnd) {
            EXPECT_EQ(done, total);
        }
    }
    void waitForTheMove() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store().isMovingApart(); }, 60000));
    }
};

TEST_F(KeptApartConversionTest, StoredRecordsAreConvertedInBatchesToWhatAFreshWriteStores) {
    reopen(false);
    write(library());
    const QByteArray text = logicalText(library());
    expectCountedUpTo(openAndConvert(), withPoints());
    expectAsFreshlyWritten(text);
    // Converted once: the next opening has nothing to do.
    reopen();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store().isConverting(); }, 60000));
    EXPECT_EQ(entryBytesSinceLast(), 0u);
    expectAsFreshlyWritten(text);
}

// The opening made each record's marker as it read the row: the move takes those markers while
// the rows are as read, and hashes again the points of a row another program rewrote meanwhile
// (same length, other points), so that no points are stored under a marker that is not theirs.
TEST_F(KeptApartConversionTest, TheMoveHashesOnlyRowsRewrittenSinceTheOpening) {
    struct Case {
        const char* name;
        const char* rewrite; // SQL run by another connection before the first batch; null: none
        quint64 hashed;
    };
    const std::vector<Case> cases = {
        {"rows as read", nullptr, 0},
        {"a row rewritten by another program",
         "UPDATE collection_entries SET value = '{\"title\":\"T3\",\"waveformData\":[4,0.5]}'"
         " WHERE key = 'analysis_cache_v1' AND entry = 'n3'",
         quint64(withPoints())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_store.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            QFile::remove(path() + QLatin1String(suffix));
        }
        m_store = SqlitePreferenceStore::open(path(), options(false));
        write(library());
        m_store->flush();
        m_store.reset();
        SqlitePreferenceStore::Options hooked = options();
        const QString file = path();
        hooked.apartMoveStarting = [file, sql = c.rewrite] {
            if (sql) {
                RawDatabase(file).exec(sql);
            }
        };
        m_store = SqlitePreferenceStore::open(path(), hooked);
        waitForTheMove();
        store().flush();
        EXPECT_EQ(store().writeCounters().valuesHashed, c.hashed);
        QList<Entry> expected = library();
        if (c.rewrite) {
            expected[8 + 3].text = R"({"title":"T3","waveformData":[4,0.5]})";
            EXPECT_EQ(rows(kPoints).value(QStringLiteral("n3")), "[4,0.5]");
        }
        expectAsFreshlyWritten(logicalText(expected));
    }
}

// A program stopped between two batches leaves each record converted or not; the next opening
// converts the rest. Meanwhile every read gives the same logical text.
TEST_F(KeptApartConversionTest, AStoppedConversionGoesOnAtTheNextOpening) {
    reopen(false);
    write(library());
    const QByteArray text = logicalText(library());
    openAndConvert(2);
    store().flush();
    EXPECT_EQ(rows(kPoints).size(), 2 * 3);
    expectLogical(text);
    reopen(true, 2);
    expectLogical(text); // read while the conversion goes on
    openAndConvert();
    expectAsFreshlyWritten(text);
}

// The opening holds the stored records as a fresh write holds them (markers, no points) before
// any is converted; until a record is, every read gives its points from its row, and a record
// written back with its marker (a title edited) keeps them.
TEST_F(KeptApartConversionTest, RecordsNotConvertedYetAreHeldMarkedAndReadWithTheirPoints) {
    reopen(false);
    write(library());
    const QList<Entry> fresh = freshlyWritten(logicalText(library())).records;
    m_store->flush();
    m_store.reset();
    m_store = SqlitePreferenceStore::open(path(), options(true, 1)); // one batch, then stopped
    EXPECT_EQ(held(), fresh);
    waitForTheMove();
    store().flush();
    ASSERT_EQ(rows(kPoints).size(), 3);

    QStringList ids;
    QHash<QString, QByteArray> points;
    for (const Fixture& fixture : kFixtures) {
        ids.append(QString::fromLatin1(fixture.id));
        if (!fixture.points.isEmpty()) {
            points.insert(ids.last(), fixture.points);
        }
    }
    for (int i = 0; i < 10; ++i) {
        ids.append(QStringLiteral("n%1").arg(i));
        points.insert(ids.last(), QStringLiteral("[%1,0.5]").arg(i).toUtf8());
    }
    EXPECT_EQ(QCoro::waitFor(store().readEntries(kPoints, ids)), points);
    expectLogical(logicalText(library()));

    QList<Entry> edited = held();
    QList<Entry> expected = library();
    for (const QString& id : {QStringLiteral("n5"), QStringLiteral("look-alikes")}) {
        const qsizetype at = ids.indexOf(id);
        ASSERT_TRUE(kMarker.match(QString::fromUtf8(edited[at].text)).hasMatch());
        edited[at].text.replace("\"title\":\"", "\"title\":\"edited ");
        expected[at].text.replace("\"title\":\"", "\"title\":\"edited ");
    }
    write(edited);
    const QByteArray text = logicalText(expected);
    expectLogical(text);
    store().flush();
    EXPECT_EQ(rows(kPoints).value(QStringLiteral("n5")), "[5,0.5]");
    reopen();
    waitForTheMove();
    expectAsFreshlyWritten(text);
}

// A save while some stored records still hold their points in their rows keeps those points,
// whether the rows stay (most of the records held) or the collection is written afresh (many
// more records added than held).
TEST_F(KeptApartConversionTest, RecordsNotConvertedYetKeepTheirPointsWhateverASaveAdds) {
    struct Case {
        const char* name;
        int added;
    };
    for (const Case& c : {Case{"rows kept", 2}, Case{"written afresh", 40}}) {
        SCOPED_TRACE(c.name);
        m_store.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            QFile::remove(path() + QLatin1String(suffix));
        }
        m_store = SqlitePreferenceStore::open(path(), options(false));
        const QList<Entry> stored = fixtureEntries(); // eight, four with points: three moved by the one batch
        write(stored);
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path(), options(true, 1));
        waitForTheMove();

        QList<Entry> saved = held(); // as the library hands them back
        QList<Entry> expected = stored;
        for (int i = 0; i < c.added; ++i) {
            const Entry entry{QStringLiteral("a%1").arg(i), QStringLiteral(R"({"waveformData":[%1]})").arg(i).toUtf8()};
            saved.append(entry);
            expected.append(entry);
        }
        write(saved);
        const QByteArray text = logicalText(expected);
        expectLogical(text);
        reopen();
        waitForTheMove();
        expectLogical(text);
    }
}

// A write the disk refuses while the records are being converted leaves the writer nothing of
// the records it knew: the conversion still ends (the writer goes idle), and once the write gets
// through, or at the next opening, every record is stored as a fresh write stores it.
TEST_F(KeptApartConversionTest, AWriteRefusedDuringTheConversionLetsItEnd) {
    reopen(false);
    // Enough records, one a transaction, for the conversion to be under way when the write comes.
    QList<Entry> entries = library();
    for (int i = 0; i < 400; ++i) {
        entries.append({QStringLiteral("m%1").arg(i),
                        QStringLiteral(R"({"title":"M%1","waveformData":[%1,1,2,3]})").arg(i).toUtf8()});
    }
    write(entries);
    m_store->flush();
    m_store.reset();
    RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON collection_entries WHEN NEW.entry = 'refused'"
                             " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    SqlitePreferenceStore::Options oneByOne = options();
    oneByOne.apartConversionBatch = 1;
    m_store = SqlitePreferenceStore::open(path(), oneByOne);
    ASSERT_TRUE(store().isMovingApart());
    // The records as the library hands them back (as held), one more added.
    const Entry added{QStringLiteral("refused"), R"({"title":"R","waveformData":[9]})"};
    QList<Entry> grown = held();
    grown.append(added);
    const std::optional<QString> failure =
        failureOf(store().setCollection(kRecords, PreferenceCollection(Shape::object, grown)));
    ASSERT_TRUE(failure);
    waitForTheMove();
    entries.append(added);
    const QByteArray text = logicalText(entries);
    expectLogical(text);

    RawDatabase(path()).exec("DROP TRIGGER refuse");
    EXPECT_TRUE(QCoro::waitFor(store().retryUnsaved()));
    reopen();
    waitForTheMove();
    expectAsFreshlyWritten(text);
}

// A library an older version stored as one text becomes entries, then its points go apart.
TEST_F(KeptApartConversionTest, AWholeValueOfAnOlderVersionEndsAsAFreshWrite) {
    m_store.reset();
    SqlitePreferenceStore::Options whole;
    whole.keyedCollections = false;
    const QByteArray text = logicalText(library());
    {
        const auto older = SqlitePreferenceStore::open(path(), whole);
        EXPECT_TRUE(QCoro::waitFor(older->setStringUtf8(kRecords, text)));
    }
    m_store = SqlitePreferenceStore::open(path(), options());
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    QSignalSpy progress(&store(), &PreferenceStore::conversionProgress);
    store().declareCollection(kRecords, {Shape::object, {}});
    EXPECT_TRUE(store().isConverting());
    EXPECT_TRUE(finished.wait(60000));
    EXPECT_FALSE(store().isConverting());
    EXPECT_EQ(finished.size(), 1);
    // The records are written with their points apart at once: nothing is left to move, and each
    // record's points were hashed once.
    expectCountedUpTo(progress, library().size(), false); // its end is told by conversionsFinished
    EXPECT_FALSE(store().isMovingApart());
    EXPECT_EQ(store().writeCounters().valuesHashed, quint64(withPoints()));
    expectAsFreshlyWritten(text);
}

// What an older version left: the library as one text, a points row a newer version had written
// for a record the text no longer holds, and what a conversion cut off left beside the store.
void leaveAsAnOlderVersion(ApartStoreFile& file, const QByteArray& text) {
    file.m_store.reset();
    SqlitePreferenceStore::Options whole;
    whole.keyedCollections = false;
    {
        const auto older = SqlitePreferenceStore::open(file.path(), whole);
        EXPECT_TRUE(QCoro::waitFor(older->setStringUtf8(kRecords, text)));
    }
    RawDatabase raw(file.path());
    raw.exec("INSERT INTO preferences (key, type, value) VALUES ('analysis_waveforms_v1', 'collection', 'object')");
    raw.exec("INSERT INTO collection_entries (key, entry, position, value)"
             " VALUES ('analysis_waveforms_v1', 'gone', 1, '[9]')");
    QFile left(file.path() + QStringLiteral("-converting-Ab12Cd"));
    EXPECT_TRUE(left.open(QIODevice::WriteOnly));
}

QStringList copiesBesideTheStore(const ApartStoreFile& file) {
    return QDir(file.m_dir.path()).entryList({QStringLiteral("*-converting-*")}, QDir::Files);
}

// The text is read back a member at a time and stored as a split of it would be: a name stated
// twice keeps its first place and its last value, with that value's points or none; the points
// are written apart at once, and those of records the text does not hold go.
TEST_F(KeptApartConversionTest, AWholeTextIsStoredAMemberAtATimeAsItsSplitWouldBe) {
    QByteArray text = R"({"a":{"waveformData":[1],"title":"A"},"b":{"title":"B","waveformData":[2,2]},)"
                      R"("a":{"title":"A2","waveformData":[3,3,3]},"c":{"waveformData":[4]},"c":{"title":"C2"},)";
    for (const Entry& entry : library()) {
        text += '"' + entry.id.toUtf8() + "\":" + entry.text + ',';
    }
    text.back() = '}';
    const std::optional<QList<Entry>> split = PreferenceCollection::split({Shape::object, {}}, text);
    ASSERT_TRUE(split);
    leaveAsAnOlderVersion(*this, text);
    m_store = SqlitePreferenceStore::open(path(), options());
    EXPECT_TRUE(copiesBesideTheStore(*this).isEmpty());
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    store().declareCollection(kRecords, {Shape::object, {}});
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(store().isMovingApart());
    expectAsFreshlyWritten(logicalText(*split));
    EXPECT_FALSE(rows(kPoints).contains(QStringLiteral("gone")));
    EXPECT_FALSE(rows(kPoints).contains(QStringLiteral("c")));
    EXPECT_TRUE(copiesBesideTheStore(*this).isEmpty());
}

// Until it is converted the text stays in the file, read only when asked for; a read while the
// conversion runs waits for it and gives the same value.
TEST_F(KeptApartConversionTest, TheTextReadsAsStoredBeforeWhileAndAfterItIsConverted) {
    const QByteArray text = logicalText(library());
    leaveAsAnOlderVersion(*this, text);
    m_store = SqlitePreferenceStore::open(path(), options());
    EXPECT_TRUE(store().containsKey(kRecords));
    EXPECT_TRUE(store().keys().contains(kRecords));
    expectLogical(text);
    reopen();
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    store().declareCollection(kRecords, {Shape::object, {}});
    EXPECT_TRUE(store().isConverting());
    EXPECT_EQ(held(), freshlyWritten(text).records); // the entries it converted, not the text
    expectLogical(text);
    ASSERT_TRUE(finished.size() > 0 || finished.wait(60000));
    expectAsFreshlyWritten(text);
}

// A text that cannot be read when it is asked for (its file moved away meanwhile) is not taken
// for a key without a value: reads find nothing, a write of the key is refused, and once the
// file is back the text reads and the key takes writes again.
TEST_F(KeptApartConversionTest, ATextThatCannotBeReadWhenAskedForIsKeptAsItIs) {
    const QByteArray text = logicalText(library());
    leaveAsAnOlderVersion(*this, text);
    m_store = SqlitePreferenceStore::open(path(), options());
    const QString away = path() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(path(), away));
    DebugLogCapture log;
    EXPECT_FALSE(store().getCollection(kRecords, Shape::object));
    EXPECT_TRUE(store().containsKey(kRecords));
    EXPECT_TRUE(log.contains(QStringLiteral("[Preferences] Could not read \"analysis_cache_v1\", it is kept as it is: ")));
    EXPECT_TRUE(failureOf(store().setCollection(kRecords, PreferenceCollection(Shape::object, library().mid(0, 2)))));
    ASSERT_TRUE(QFile::rename(away, path()));
    expectLogical(text);
    write(library().mid(0, 2));
    EXPECT_EQ(held(), freshlyWritten(logicalText(library().mid(0, 2))).records);
}

// A text found to be no JSON object on its way, or entries the file refuses, leave the file as it
// was (the points apart it held too) and the program goes on with the text; the next start
// converts a text the file takes.
TEST_F(KeptApartConversionTest, AConversionThatFailsLeavesTheFileAsItWas) {
    const QByteArray good = logicalText(library());
    QByteArray badTail = good;
    badTail.chop(1);
    badTail += R"(,"late":{"waveformData":[1,]}})";
    const struct {
        const char* name;
        QByteArray text;
        const char* trigger;
        const char* said;
    } cases[] = {
        {"no JSON near its end", badTail, nullptr, "[Preferences] \"analysis_cache_v1\" stays one value: invalid JSON"},
        {"refused by the file", good,
         "CREATE TRIGGER refuse BEFORE INSERT ON collection_entries WHEN NEW.entry = 'n7'"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "[Preferences] Could not convert \"analysis_cache_v1\" to entries, it stays one value: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApartStoreFile file;
        leaveAsAnOlderVersion(file, c.text);
        if (c.trigger) {
            RawDatabase(file.path()).exec(c.trigger);
        }
        file.m_store = SqlitePreferenceStore::open(file.path(), options());
        DebugLogCapture log;
        QSignalSpy finished(&file.store(), &PreferenceStore::conversionsFinished);
        file.store().declareCollection(kRecords, {Shape::object, {}});
        ASSERT_TRUE(finished.wait(60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains(QString::fromUtf8(c.said)); }, 60000));
        EXPECT_EQ(RawDatabase(file.path()).column("SELECT type || ':' || value FROM preferences"
                                                  " WHERE key = 'analysis_cache_v1'"),
                  QList<QByteArray>{"string:" + c.text});
        EXPECT_EQ(file.rows(kPoints), (QHash<QString, QByteArray>{{QStringLiteral("gone"), "[9]"}}));
        EXPECT_TRUE(copiesBesideTheStore(file).isEmpty());
        file.expectLogical(c.text);
        if (c.trigger) {
            file.m_store.reset();
            RawDatabase(file.path()).exec("DROP TRIGGER refuse");
            file.m_store = SqlitePreferenceStore::open(file.path(), options());
            QSignalSpy converted(&file.store(), &PreferenceStore::conversionsFinished);
            file.store().declareCollection(kRecords, {Shape::object, {}});
            ASSERT_TRUE(converted.wait(60000));
            file.expectAsFreshlyWritten(c.text);
        }
    }
}

// Another value converted while the stored records' points move apart: the conversion, which
// readers wait for, counts its own entries, and the move its own records.
TEST_F(KeptApartConversionTest, AConversionBesideTheMoveCountsItsOwnEntries) {
    const QString other = QStringLiteral("other_v1");
    QList<Entry> others;
    for (int i = 0; i < 300; ++i) {
        others.append({QStringLiteral("o%1").arg(i), QStringLiteral(R"({"n":%1})").arg(i).toUtf8()});
    }
    QList<Entry> entries = library();
    for (int i = 0; i < 300; ++i) {
        entries.append({QStringLiteral("m%1").arg(i), QStringLiteral(R"({"waveformData":[%1,1]})").arg(i).toUtf8()});
    }
    m_store.reset();
    SqlitePreferenceStore::Options whole = options(false);
    whole.keyedCollections = false;
    {
        const auto older = SqlitePreferenceStore::open(path(), whole);
        EXPECT_TRUE(QCoro::waitFor(older->setStringUtf8(other, logicalText(others))));
    }
    m_store = SqlitePreferenceStore::open(path(), options(false));
    write(entries);
    m_store->flush();
    m_store.reset();
    SqlitePreferenceStore::Options oneByOne = options();
    oneByOne.apartConversionBatch = 1;
    m_store = SqlitePreferenceStore::open(path(), oneByOne);
    QSignalSpy converted(&store(), &PreferenceStore::conversionProgress);
    QSignalSpy moved(&store(), &SqlitePreferenceStore::movingApartProgress);
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    store().declareCollection(other, {Shape::object, {}});
    ASSERT_TRUE(finished.wait(60000));
    waitForTheMove();
    expectCountedUpTo(converted, others.size(), false); // its end is told by conversionsFinished
    expectCountedUpTo(moved, withPoints() + 300);
    EXPECT_EQ(store().getCollection(other, Shape::object)->entries(), others);
    expectAsFreshlyWritten(logicalText(entries));
}

} // namespace

// ---- records held as tokens of their texts ----

// A store that holds the records it has stored as tokens of their texts, as the program's does.
class HeldAsTokensTest : public ::testing::Test, public ApartStoreFile {
public:
    HeldAsTokensTest() { reopenWithTokens(); }

    static SqlitePreferenceStore::Options tokenOptions() {
        SqlitePreferenceStore::Options options = ApartStoreFile::options();
        options.recordTextsInFile = true;
        return options;
    }
    void reopenWithTokens() {
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path(), tokenOptions());
    }
    // Asks for tokens and waits until every record is held as one.
    void waitForTokens() {
        store().keepTextsInFile(kRecords);
        QElapsedTimer waiting;
        waiting.start();
        while (!allTokens() && waiting.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        ASSERT_TRUE(allTokens());
    }
    bool allTokens() {
        const QList<Entry> entries = held();
        return !entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(), [](const Entry& entry) {
            return StoredTextToken::isToken(entry.text);
        });
    }
    SqlitePreferenceStore::WriteCounters writtenSince(const SqlitePreferenceStore::WriteCounters& before) {
        store().flush();
        const SqlitePreferenceStore::WriteCounters now = store().writeCounters();
        SqlitePreferenceStore::WriteCounters d;
        d.entriesInserted = now.entriesInserted - before.entriesInserted;
        d.entriesReplaced = now.entriesReplaced - before.entriesReplaced;
        d.entriesMoved = now.entriesMoved - before.entriesMoved;
        d.entriesDeleted = now.entriesDeleted - before.entriesDeleted;
        d.entryBytes = now.entryBytes - before.entryBytes;
        return d;
    }
};

// Once stored, the records are held as tokens: small, naming the points' marker where the record
// does, while every reader that needs the texts reads them from the file as they were written.
TEST_F(HeldAsTokensTest, RecordsAreHeldAsTokensAndReadAsWritten) {
    const QList<Entry> entries = fixtureEntries();
    write(entries);
    // The records as the file holds them: as a store without tokens holds them.
    const QList<Entry> stored = freshlyWritten(logicalText(entries)).records;
    waitForTokens();
    const QList<Entry> tokens = held();
    ASSERT_EQ(tokens.size(), stored.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(tokens[i].id.toStdString());
        EXPECT_EQ(tokens[i].id, stored[i].id);
        EXPECT_TRUE(StoredTextToken::sameText(tokens[i].text, stored[i].text));
        EXPECT_LT(tokens[i].text.size(), 120);
        // The marker of the points kept apart is in the token too.
        EXPECT_EQ(kMarker.match(QString::fromUtf8(tokens[i].text)).hasMatch(),
                  kMarker.match(QString::fromUtf8(stored[i].text)).hasMatch());
    }
    expectLogical(logicalText(entries));
    QHash<QString, QByteArray> wanted;
    for (const Entry& entry : stored) {
        wanted.insert(entry.id, entry.text);
    }
    EXPECT_EQ(QCoro::waitFor(store().readEntries(kRecords, wanted.keys())), wanted);
    reopenWithTokens();
    EXPECT_EQ(held(), stored);
    expectLogical(logicalText(entries));
}

// A save handing on the tokens of the records it leaves as they were writes only what changed: the
// record replaced, the one added, the one removed, and their points; the texts written become
// tokens in turn. A copy of a stored text given in its token's place is no change either.
TEST_F(HeldAsTokensTest, ASaveWritesOnlyWhatChanged) {
    QList<Entry> entries;
    for (int i = 0; i < 40; ++i) {
        entries.append({QStringLiteral("t%1").arg(i),
                        QStringLiteral(R"({"title":"Track %1","waveformData":[%1,1]})").arg(i).toUtf8()});
    }
    write(entries);
    const QList<Entry> markedTexts = freshlyWritten(logicalText(entries)).records;
    waitForTokens();

    QList<Entry> next = held();
    next[3].text = markedTexts[3].text;
    next[3].text.replace("Track 3", "Track three");
    next[5].text = QByteArray(markedTexts[5].text.constData(), markedTexts[5].text.size()); // a copy, no token
    next.removeAt(7);
    next.append({QStringLiteral("new"), R"({"title":"New","waveformData":[9]})"});
    const SqlitePreferenceStore::WriteCounters before = store().writeCounters();
    write(next);
    const SqlitePreferenceStore::WriteCounters written = writtenSince(before);
    EXPECT_EQ(written.entriesReplaced, 1u);
    EXPECT_EQ(written.entriesInserted, 1u);
    EXPECT_EQ(written.entriesDeleted, 1u);
    EXPECT_EQ(written.entriesMoved, 0u);
    // The record edited, and the one added with its points' marker and its points.
    const qsizetype added = QByteArray(R"({"title":"New","waveformData":"analysis_waveforms_v1:0123456789abcdef"})").size();
    EXPECT_EQ(written.entryBytes, quint64(next[3].text.size() + added + 3));
    waitForTokens();

    // Nothing changed: nothing written.
    const SqlitePreferenceStore::WriteCounters again = store().writeCounters();
    write(held());
    const SqlitePreferenceStore::WriteCounters none = writtenSince(again);
    EXPECT_EQ(none.entriesInserted + none.entriesReplaced + none.entriesMoved + none.entriesDeleted, 0u);

    QList<Entry> expected = markedTexts;
    expected[3].text.replace("Track 3", "Track three");
    expected.removeAt(7);
    QByteArray logical = "{";
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const int n = expected[i].id.mid(1).toInt();
        QByteArray text = QStringLiteral(R"({"title":"Track %1","waveformData":[%1,1]})").arg(n).toUtf8();
        if (n == 3) {
            text.replace("Track 3", "Track three");
        }
        logical += '"' + expected[i].id.toUtf8() + "\":" + text + ',';
    }
    logical += R"("new":{"title":"New","waveformData":[9]}})";
    expectLogical(logical);
    reopenWithTokens();
    expectLogical(logical);
}

// A token is never written in place of a text: a save handing on one for a record the file no
// longer holds is refused, and the file keeps what it held.
TEST_F(HeldAsTokensTest, ATokenWhoseTextTheFileNoLongerHoldsIsRefused) {
    write({{QStringLiteral("a"), R"({"title":"A"})"}, {QStringLiteral("b"), R"({"title":"B"})"}});
    waitForTokens();
    const QList<Entry> tokens = held();
    write({{QStringLiteral("a"), R"({"title":"A"})"}});
    store().flush();
    DebugLogCapture log;
    EXPECT_TRUE(failureOf([&]() -> QCoro::Task<> {
                    QCoro::Task<bool> writing = store().setCollection(kRecords, PreferenceCollection(Shape::object, tokens));
                    co_await writing;
                }())
                    .has_value());
    store().flush();
    EXPECT_EQ(rows(kRecords), (QHash<QString, QByteArray>{{QStringLiteral("a"), R"({"title":"A"})"}}));
    for (const QByteArray& text : rows(kRecords)) {
        EXPECT_FALSE(StoredTextToken::isToken(text));
    }
}
