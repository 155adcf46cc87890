#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include "helpers/generation_value.h"
#include "helpers/killed_writer.h"
#include "helpers/raw_database.h"
#include "helpers/store_file_test.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_collection.h"
#include "platform/sqlite_preference_store.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

namespace {

using CollectionEntry = PreferenceCollection::Entry;
using CollectionShape = PreferenceCollection::Shape;

const PreferenceCollection::Layout kObjectLayout{CollectionShape::object, {}};
const PreferenceCollection::Layout kCueListLayout{CollectionShape::list, QByteArrayLiteral("trackId")};

QStringList entryIdsOf(const QList<CollectionEntry>& entries) {
    QStringList ids;
    for (const CollectionEntry& entry : entries) {
        ids.append(entry.id);
    }
    return ids;
}

QList<CollectionEntry> numberedEntries(int count, const char* prefix = "t") {
    QList<CollectionEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.append({QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i),
                        QStringLiteral(R"({"n":%1,"text":"entry %1"})").arg(i).toUtf8()});
    }
    return entries;
}

// ---- the value: its text and how a whole text is cut into entries ----

TEST(PreferenceCollection, AnObjectSplitsIntoItsMembersAndReadsBackAsTheSameText) {
    // Every kind of number stays as written; values that are no record stay as they are.
    const QByteArray text =
        R"({"a":{"i":130,"r":130.0,"e":-1.5e-7,"big":123456789012345678901,"z":-0.0,"f":0.1},)"
        R"("b":5,"c":"text","d":[1,{"x":null}],"e":null,"f":{}})";
    const std::optional<QList<CollectionEntry>> entries = PreferenceCollection::split(kObjectLayout, text);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entryIdsOf(*entries), (QStringList{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(entries->at(0).text,
              QByteArray(R"({"i":130,"r":130.0,"e":-1.5e-7,"big":123456789012345678901,"z":-0.0,"f":0.1})"));
    EXPECT_EQ(entries->at(3).text, QByteArray(R"([1,{"x":null}])"));
    EXPECT_EQ(PreferenceCollection(CollectionShape::object, *entries).toText(), text);
}

TEST(PreferenceCollection, SplittingKeepsEachValueAndNamesEveryId) {
    const struct {
        const char* name;
        QByteArray text;
        QStringList ids;
        QList<QByteArray> texts;
    } cases[] = {
        {"blanks around and between members",
         " \n{ \"a\" :\t{\"x\": 1} ,\"b\": [ ] }\n",
         {"a", "b"},
         {"{\"x\": 1}", "[ ]"}},
        {"an id stated twice keeps its first place and its last value",
         R"({"a":1,"b":2,"a":3})",
         {"a", "b"},
         {"3", "2"}},
        {"escaped ids are read as what they stand for",
         R"({"t\u00e9":1,"x\"y":2,"\\":3,"\ud83c\udfb5":4})",
         {QString::fromUtf8("té"), "x\"y", "\\", QString::fromUtf8("🎵")},
         {"1", "2", "3", "4"}},
        {"an empty object", "{}", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QList<CollectionEntry>> entries =
            PreferenceCollection::split(kObjectLayout, c.text);
        ASSERT_TRUE(entries);
        EXPECT_EQ(entryIdsOf(*entries), c.ids);
        QList<QByteArray> texts;
        for (const CollectionEntry& entry : *entries) {
            texts.append(entry.text);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(PreferenceCollection, TextThatIsNoneOfTheShapeIsNotSplit) {
    const struct {
        PreferenceCollection::Layout layout;
        QByteArray text;
        const char* error;
    } cases[] = {
        {kObjectLayout, "[1,2]", "not a JSON object"},
        {kObjectLayout, "5", "not a JSON object"},
        {kObjectLayout, "{not json", "invalid JSON at offset"},
        {kObjectLayout,
         R"({"a":1})"
         ",{}",
         "invalid JSON at offset"},
        {kObjectLayout, QByteArray(R"({"a":1})").append('\0').append("{}"), "invalid JSON at offset"},
        {kObjectLayout,
         R"({"a":")"
         "\xff"
         R"("})",
         "invalid JSON at offset"},
        {kObjectLayout, "{\"a\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}", "levels deep"},
        {kCueListLayout, R"({"a":1})", "not a JSON list"},
        {kCueListLayout, "[1,", "invalid JSON at offset"},
        {kObjectLayout, "", "invalid JSON at offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        QString error;
        EXPECT_FALSE(PreferenceCollection::split(c.layout, c.text, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    }
}

// A store writes the entries of an object while its values are still being checked: the split
// it uses hands them out at once and tells at the end what split tells, on texts large enough
// to be checked on several threads as well as on small ones.
TEST(PreferenceCollection, AnObjectSplitHandsOutEntriesFirstAndAgreesWithSplit) {
    const QByteArray large = PreferenceCollection(CollectionShape::object, numberedEntries(3000)).toText();
    QByteArray lateBadValue = large;
    lateBadValue.replace(R"("entry 2999")", R"("entry\x")");
    QByteArray badValueThenBadName = large;
    badValueThenBadName.replace(R"("entry 1500")", "[1,]").replace(R"("t2900")", "\"t\xff\"");
    const QByteArray cases[] = {large,
                                lateBadValue,
                                badValueThenBadName,
                                R"({"a":1,"a":{"b":[2.50]},"c":"x"})",
                                "{}",
                                "{not json",
                                "[1,2]",
                                R"({"a":1,"b":01})",
                                "{\"\xff\":1}",
                                "{\"a\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}"};
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.left(60).toStdString());
        QString splitError;
        const std::optional<QList<CollectionEntry>> expected =
            PreferenceCollection::split(kObjectLayout, text, &splitError);
        PreferenceCollection::ObjectSplit split(text);
        const QList<CollectionEntry> early = split.entries(); // before the check
        QString error;
        EXPECT_EQ(split.finish(&error), expected.has_value());
        EXPECT_EQ(error, splitError);
        if (expected) {
            EXPECT_EQ(early, *expected);
            EXPECT_EQ(split.entries(), *expected);
        } else {
            EXPECT_TRUE(split.entries().isEmpty());
        }
    }
}

// A text read a piece at a time gives the members split gives (a name stated twice keeping its
// first place and its last value) or fails with split's reason, wherever the pieces cut it: in a
// name, between a name and its colon, inside a number, a string, an escape or a multi-byte letter.
TEST(PreferenceCollection, AnObjectReadAPieceAtATimeAgreesWithSplit) {
    const QByteArray large = PreferenceCollection(CollectionShape::object, numberedEntries(300)).toText();
    QByteArray lateBadValue = large;
    lateBadValue.replace(R"("entry 299")", R"("entry\x")");
    const QByteArray cases[] = {large,
                                lateBadValue,
                                R"({"a":1,"a":{"b":[2.50]},"c":"x"})",
                                " {\n\"a\" : 12345 , \"\\u00e9\\\"q\" :\t\"\xc3\xa9\\\\\" , \"n\":-1.5e3 } \r\n",
                                R"({"a":true,"b":null,"c":false,"d":[],"e":{}})",
                                "{}",
                                " { } ",
                                "",
                                "   ",
                                "{not json",
                                "[1,2]",
                                "5",
                                R"({"a":1,"b":01})",
                                R"({"a":1,})",
                                R"({"a":1 "b":2})",
                                R"({"a" 1})",
                                R"({"a":})",
                                R"({"a":1)",
                                R"({"a":"open)",
                                R"({"a":[1,2)",
                                R"({"a)",
                                R"({"a":1}})",
                                QByteArray(R"({"a":1})").append('\0').append("{}"),
                                "{\"\xff\":1}",
                                "{\"a\":\"\xff\"}",
                                "{\"a\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}"};
    for (const QByteArray& text : cases) {
        QString splitError;
        const std::optional<QList<CollectionEntry>> expected =
            PreferenceCollection::split(kObjectLayout, text, &splitError);
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4096)}) {
            SCOPED_TRACE(QStringLiteral("%1 in pieces of %2").arg(QString::fromUtf8(text.left(60))).arg(pieceSize).toStdString());
            QList<CollectionEntry> entries;
            QHash<QString, qsizetype> placeOf;
            qsizetype counted = 0;
            qsizetype stated = 0;
            PreferenceCollection::ObjectStream stream([&](const QString& name, QByteArrayView value) {
                ++stated;
                const auto known = placeOf.constFind(name);
                if (known != placeOf.cend()) {
                    entries[*known].text = value.toByteArray();
                } else {
                    placeOf.insert(name, entries.size());
                    entries.append({name, value.toByteArray()});
                }
            });
            PreferenceCollection::ObjectStream counting([&](const QString&, QByteArrayView) { ++counted; }, false);
            bool fed = true;
            bool countedThrough = true;
            for (qsizetype at = 0; at < text.size(); at += pieceSize) {
                const QByteArrayView piece = QByteArrayView(text).sliced(at, std::min(pieceSize, text.size() - at));
                fed = fed && stream.feed(piece);
                countedThrough = countedThrough && counting.feed(piece);
            }
            EXPECT_EQ(fed && stream.finish(), expected.has_value());
            EXPECT_EQ(stream.error(), splitError);
            if (expected) {
                EXPECT_EQ(entries, *expected);
                // The count reads the structure alone: each member statement once.
                EXPECT_TRUE(countedThrough && counting.finish());
                EXPECT_EQ(counted, stated);
                EXPECT_GE(stated, expected->size());
            }
        }
    }
}

// A list is cut into runs of one track's elements; an element that names none goes with the run
// before it (the first run for those at the start), and joining the runs gives the list again.
TEST(PreferenceCollection, AListSplitsIntoRunsOfItsGroupMember) {
    const QByteArray text =
        R"([7,{"trackId":"a","n":1},{"trackId":"a","n":2},{"bad":true},)"
        R"({"trackId":"b","n":3},{"trackId":5},{"trackId":"a","n":4},"x",[{"trackId":"c"}]])";
    const std::optional<QList<CollectionEntry>> entries = PreferenceCollection::split(kCueListLayout, text);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entryIdsOf(*entries), (QStringList{"a", "b", "a#2"}));
    EXPECT_EQ(entries->at(0).text,
              QByteArray(R"([7,{"trackId":"a","n":1},{"trackId":"a","n":2},{"bad":true}])"));
    EXPECT_EQ(entries->at(1).text, QByteArray(R"([{"trackId":"b","n":3},{"trackId":5}])"));
    EXPECT_EQ(entries->at(2).text, QByteArray(R"([{"trackId":"a","n":4},"x",[{"trackId":"c"}]])"));
    EXPECT_EQ(PreferenceCollection(CollectionShape::list, *entries).toText(), text);

    // Elements of no run at all make one entry; without a group member each element is one.
    const std::optional<QList<CollectionEntry>> ungrouped =
        PreferenceCollection::split(kCueListLayout, "[1, 2]");
    ASSERT_TRUE(ungrouped);
    EXPECT_EQ(*ungrouped, (QList<CollectionEntry>{{QString(), "[1,2]"}}));
    const std::optional<QList<CollectionEntry>> single =
        PreferenceCollection::split({CollectionShape::list, {}}, "[1,{}]");
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (QList<CollectionEntry>{{"0", "[1]"}, {"1", "[{}]"}}));
    EXPECT_EQ(PreferenceCollection::split(kCueListLayout, "[]"), QList<CollectionEntry>{});
}

TEST(PreferenceCollection, TextIsAssembledAsJsonWriterWritesIt) {
    // Ids that need escapes are written as JsonWriter writes them.
    const QString ids[] = {QStringLiteral("plain"), QStringLiteral("quote\"back\\slash"),
                           QStringLiteral("line\nfeed\ttab\x01\x1f"), QString::fromUtf8("é🎵/")};
    QList<CollectionEntry> entries;
    JsonWriter w;
    w.beginObject();
    for (const QString& id : ids) {
        entries.append({id, "1"});
        w.key(id);
        w.raw(QByteArray("1"));
    }
    w.endObject();
    EXPECT_EQ(PreferenceCollection(CollectionShape::object, entries).toText(), w.toUtf8());

    // Empty lists add no element; what is no list stands for one element.
    EXPECT_EQ(PreferenceCollection(CollectionShape::list,
                                   {{"a", "[]"}, {"b", " [ 1 , 2 ] "}, {"c", "[ ]"}, {"d", "3"}})
                  .toText(),
              QByteArray("[1 , 2,3]"));
    EXPECT_EQ(PreferenceCollection(CollectionShape::list, {}).toText(), QByteArray("[]"));
    EXPECT_EQ(PreferenceCollection().toText(), QByteArray("{}"));
    EXPECT_EQ(PreferenceCollection::wholeText(CollectionShape::object, " {\"a\": 1}").toText(),
              QByteArray(" {\"a\": 1}"));
}

// ---- the store ----

class CollectionStoreTest : public StoreFileTest {
protected:
    void write(const QList<CollectionEntry>& entries, CollectionShape shape = CollectionShape::object) {
        EXPECT_TRUE(QCoro::waitFor(store().setCollection(kKey, PreferenceCollection(shape, entries))));
    }
    QList<CollectionEntry> stored() {
        const std::optional<PreferenceCollection> value =
            store().getCollection(kKey, CollectionShape::object);
        EXPECT_TRUE(value && !value->holdsWholeText());
        return value ? value->entries() : QList<CollectionEntry>{};
    }
    // What the writer did for the writes since the last call.
    SqlitePreferenceStore::WriteCounters sinceLast() {
        store().flush();
        const SqlitePreferenceStore::WriteCounters now = store().writeCounters();
        SqlitePreferenceStore::WriteCounters delta;
        delta.entriesInserted = now.entriesInserted - m_last.entriesInserted;
        delta.entriesReplaced = now.entriesReplaced - m_last.entriesReplaced;
        delta.entriesMoved = now.entriesMoved - m_last.entriesMoved;
        delta.entriesDeleted = now.entriesDeleted - m_last.entriesDeleted;
        delta.transactions = now.transactions - m_last.transactions;
        m_last = now;
        return delta;
    }
    static void expectWritten(const SqlitePreferenceStore::WriteCounters& c, quint64 inserted,
                              quint64 replaced, quint64 moved, quint64 deleted) {
        EXPECT_EQ(c.entriesInserted, inserted);
        EXPECT_EQ(c.entriesReplaced, replaced);
        EXPECT_EQ(c.entriesMoved, moved);
        EXPECT_EQ(c.entriesDeleted, deleted);
    }
    qsizetype rowsOnDisk() {
        return RawDatabase(path()).column("SELECT count(*) FROM collection_entries").value(0).toLongLong();
    }

    const QString kKey = QStringLiteral("big_collection");
    SqlitePreferenceStore::WriteCounters m_last;
};

TEST_F(CollectionStoreTest, ACollectionReadsAsItsTextAndSurvivesAReopen) {
    const QList<CollectionEntry> entries = numberedEntries(5);
    write(entries);
    const QByteArray text = PreferenceCollection(CollectionShape::object, entries).toText();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before reopen" : "after reopen");
        EXPECT_EQ(stored(), entries);
        EXPECT_EQ(store().getStringUtf8(kKey), text);
        EXPECT_EQ(store().getString(kKey), QString::fromUtf8(text));
        EXPECT_EQ(QCoro::waitFor(store().readStringUtf8(kKey)), text);
        EXPECT_TRUE(store().containsKey(kKey));
        EXPECT_EQ(store().keys(), QStringList{kKey});
        reopen();
    }
    EXPECT_EQ(RawDatabase(path()).column("SELECT type FROM preferences"), QList<QByteArray>{"collection"});
    EXPECT_EQ(rowsOnDisk(), 5);

    // Written whole, the key stays a collection: the text is cut into its entries.
    const QByteArray whole = R"({"x":1,"t2":{"n":2,"text":"entry 2"},"y":[1.50,2e3]})";
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, whole)));
    EXPECT_EQ(store().getStringUtf8(kKey), whole);
    reopen();
    EXPECT_EQ(store().getStringUtf8(kKey), whole);
    EXPECT_EQ(rowsOnDisk(), 3);

    // Written as another type or removed, its entries go.
    EXPECT_TRUE(QCoro::waitFor(store().setBool(kKey, true)));
    reopen();
    EXPECT_EQ(store().getBool(kKey), true);
    EXPECT_EQ(rowsOnDisk(), 0);
    write(entries);
    EXPECT_TRUE(QCoro::waitFor(store().remove(kKey)));
    reopen();
    EXPECT_FALSE(store().containsKey(kKey));
    EXPECT_EQ(rowsOnDisk(), 0);
}

// A save writes the entries it changed and nothing else, whether the unchanged ones are handed
// over as the very bytes the store holds or as equal copies.
TEST_F(CollectionStoreTest, ASaveWritesOnlyTheEntriesItChanged) {
    QList<CollectionEntry> entries = numberedEntries(1000);
    write(entries);
    expectWritten(sinceLast(), 1000, 0, 0, 0);

    entries[500].text = R"({"n":500,"text":"edited"})";
    write(entries);
    expectWritten(sinceLast(), 0, 1, 0, 0);

    entries.append({QStringLiteral("new"), "{}"});
    write(entries);
    expectWritten(sinceLast(), 1, 0, 0, 0);

    entries.removeAt(10);
    write(entries);
    expectWritten(sinceLast(), 0, 0, 0, 1);

    QList<CollectionEntry> copies;
    for (const CollectionEntry& entry : std::as_const(entries)) {
        copies.append({entry.id, QByteArray(entry.text.constData(), entry.text.size())});
    }
    write(copies);
    expectWritten(sinceLast(), 0, 0, 0, 0);

    // A write of the same text as a whole: nothing either.
    EXPECT_TRUE(QCoro::waitFor(
        store().setStringUtf8(kKey, PreferenceCollection(CollectionShape::object, entries).toText())));
    expectWritten(sinceLast(), 0, 0, 0, 0);

    reopen();
    EXPECT_EQ(stored(), entries);
}

// A large text read at opening (an analysis with its waveform) has a buffer of its own: one
// shared with other entries stays allocated while any of them lives, so every large entry written
// anew (a background pass rewrites thousands) would leave its old text in memory beside the new.
TEST_F(CollectionStoreTest, ALargeEntryReadAtOpeningHoldsNoOtherEntrysText) {
    const QByteArray large = '"' + QByteArray(20000, 'w') + '"';
    const QList<CollectionEntry> entries{{"a", large}, {"b", "1"}, {"c", large}, {"d", "2"}};
    write(entries);
    reopen();
    const QList<CollectionEntry> read = stored();
    ASSERT_EQ(read, entries);
    const auto buffer = [&read](int i) {
        QByteArray sharing = read[i].text; // another reference to the same buffer
        return static_cast<const void*>(sharing.data_ptr().d_ptr());
    };
    EXPECT_NE(buffer(0), buffer(1));
    EXPECT_NE(buffer(0), buffer(2));
    EXPECT_NE(buffer(2), buffer(3));
}

TEST_F(CollectionStoreTest, OrderChangesMoveFewRowsAndSurviveAReopen) {
    QList<CollectionEntry> entries = numberedEntries(100);
    write(entries);
    sinceLast();

    const struct {
        const char* name;
        std::function<void(QList<CollectionEntry>&)> change;
        quint64 inserted, moved, deleted;
    } steps[] = {
        {"one entry to the front", [](QList<CollectionEntry>& e) { e.move(60, 0); }, 0, 1, 0},
        {"one entry to the end", [](QList<CollectionEntry>& e) { e.move(5, e.size() - 1); }, 0, 1, 0},
        {"two entries swapped", [](QList<CollectionEntry>& e) { e.swapItemsAt(20, 70); }, 0, 2, 0},
        {"a new entry in the middle",
         [](QList<CollectionEntry>& e) {
             e.insert(40, {QStringLiteral("mid"), "1"});
         },
         1, 0, 0},
        {"new entries between two neighbours, again and again",
         [](QList<CollectionEntry>& e) {
             for (int i = 0; i < 30; ++i) {
                 e.insert(41, {QStringLiteral("squeezed%1").arg(i), "2"});
             }
         },
         30, 0, 0},
        {"one removed and one moved",
         [](QList<CollectionEntry>& e) {
             e.removeAt(3);
             e.move(90, 2);
         },
         0, 1, 1},
        {"reversed", [](QList<CollectionEntry>& e) { std::reverse(e.begin(), e.end()); }, 0, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(entries);
        write(entries);
        const SqlitePreferenceStore::WriteCounters c = sinceLast();
        EXPECT_EQ(c.entriesInserted, step.inserted);
        EXPECT_EQ(c.entriesReplaced, 0u);
        EXPECT_EQ(c.entriesDeleted, step.deleted);
        if (std::string_view(step.name) != "reversed") {
            EXPECT_EQ(c.entriesMoved, step.moved);
        } else {
            EXPECT_GE(c.entriesMoved, quint64(entries.size() - 1)); // all but one must move
        }
        EXPECT_EQ(c.transactions, 1u);
        reopen();
        EXPECT_EQ(stored(), entries);
        m_last = store().writeCounters();
    }
}

// A restore hands over a whole text in which any entry may differ. An entry whose id the file
// holds keeps its row, rewritten in place; the others are inserted and the ids the text lacks
// removed. With few of the ids held the collection is written afresh. Either way the file then
// reads as the restored text, in its order.
TEST_F(CollectionStoreTest, ARestoreRewritesTheRowsOfTheIdsItHolds) {
    const QList<CollectionEntry> held = numberedEntries(100);
    const auto retexted = [](QList<CollectionEntry> entries, const char* from, const char* to) {
        for (CollectionEntry& entry : entries) {
            entry.text.replace(from, to);
        }
        return entries;
    };
    const struct {
        const char* name;
        QList<CollectionEntry> restored;
        bool rowsKept; // an entry whose id was held stands in the row it stood in
        quint64 inserted, replaced, deleted;
    } cases[] = {
        {"every text changed, each of the length it had", retexted(held, "entry", "later"), true, 0, 100, 0},
        {"texts of other lengths, entries removed, added and reordered",
         [&] {
             QList<CollectionEntry> entries = retexted(held, "entry", "a longer entry");
             entries.remove(10, 20);
             std::reverse(entries.begin(), entries.begin() + 30);
             entries.move(70, 0);
             const QList<CollectionEntry> added = numberedEntries(10, "added");
             std::copy(added.begin(), added.end(), std::inserter(entries, entries.begin() + 5));
             return entries;
         }(),
         true, 10, 80, 20},
        {"another library", numberedEntries(100, "other"), false, 100, 0, 100},
        {"few of the ids held",
         [&] {
             QList<CollectionEntry> entries = numberedEntries(80, "other");
             entries.append(retexted(held.mid(0, 20), "entry", "later"));
             return entries;
         }(),
         false, 100, 0, 100},
    };
    const auto rowOfEach = [this] {
        std::map<QByteArray, QByteArray> rows;
        RawDatabase file(path());
        const QList<QByteArray> pairs = file.column("SELECT entry || ' ' || rowid FROM collection_entries");
        for (const QByteArray& pair : pairs) {
            const QList<QByteArray> parts = pair.split(' ');
            rows[parts.value(0)] = parts.value(1);
        }
        return rows;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(held);
        store().flush();
        const std::map<QByteArray, QByteArray> rowsBefore = rowOfEach();
        sinceLast();

        const QByteArray text = PreferenceCollection(CollectionShape::object, c.restored).toText();
        EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, text)));
        const SqlitePreferenceStore::WriteCounters written = sinceLast();
        expectWritten(written, c.inserted, c.replaced, 0, c.deleted);
        EXPECT_EQ(written.transactions, 1u);
        const std::map<QByteArray, QByteArray> rowsAfter = rowOfEach();
        EXPECT_EQ(rowsAfter.size(), size_t(c.restored.size()));
        for (const CollectionEntry& entry : held) {
            const auto after = rowsAfter.find(entry.id.toUtf8());
            if (c.rowsKept && after != rowsAfter.end()) {
                EXPECT_EQ(after->second, rowsBefore.at(entry.id.toUtf8())) << qPrintable(entry.id);
            }
        }
        EXPECT_EQ(store().getStringUtf8(kKey), text);
        reopen();
        EXPECT_EQ(store().getStringUtf8(kKey), text);
        EXPECT_EQ(stored(), c.restored);
        m_last = store().writeCounters();
    }
}

TEST_F(CollectionStoreTest, AListCollectionReadsAsTheFlatList) {
    const QList<CollectionEntry> runs{{"a", R"([{"trackId":"a","n":1},{"trackId":"a","n":2}])"},
                                      {"b", "[]"},
                                      {"c", R"([{"trackId":"c","n":3}])"}};
    EXPECT_TRUE(
        QCoro::waitFor(store().setCollection(kKey, PreferenceCollection(CollectionShape::list, runs))));
    const QByteArray flat = R"([{"trackId":"a","n":1},{"trackId":"a","n":2},{"trackId":"c","n":3}])";
    EXPECT_EQ(store().getStringUtf8(kKey), flat);
    reopen();
    EXPECT_EQ(store().getStringUtf8(kKey), flat);
    const std::optional<PreferenceCollection> value = store().getCollection(kKey, CollectionShape::list);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->shape(), CollectionShape::list);
    EXPECT_EQ(value->entries(), runs);

    // A flat list written whole is cut by the declared group member.
    store().declareCollection(kKey, kCueListLayout);
    const QByteArray text = R"([{"trackId":"x"},{"trackId":"y"},{"trackId":"y"}])";
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, text)));
    reopen();
    EXPECT_EQ(store().getStringUtf8(kKey), text);
    EXPECT_EQ(entryIdsOf(store().getCollection(kKey, CollectionShape::list)->entries()),
              (QStringList{"x", "y"}));
}

TEST_F(CollectionStoreTest, AStoreKeepingValuesWholeWritesTheText) {
    m_store.reset();
    m_store = SqlitePreferenceStore::open(path(), SqlitePreferenceStore::Options{false});
    store().declareCollection(kKey, kObjectLayout);
    write(numberedEntries(3));
    const QByteArray text = PreferenceCollection(CollectionShape::object, numberedEntries(3)).toText();
    store().flush();
    RawDatabase raw(path());
    EXPECT_EQ(raw.column("SELECT type FROM preferences"), QList<QByteArray>{"string"});
    EXPECT_EQ(raw.column("SELECT value FROM preferences"), QList<QByteArray>{text});
    EXPECT_EQ(rowsOnDisk(), 0);
}

// The entries of a text written whole are written while its values are checked: a value found to
// be no JSON late in the text rolls all of them back, and the key holds the text as one value,
// as a store keeping values whole holds it; the entries of the collection go with it in the
// same transaction, and a later good text is cut into entries again.
TEST_F(CollectionStoreTest, ATextFoundNoJsonWhileItsEntriesAreWrittenIsStoredWhole) {
    store().declareCollection(kKey, kObjectLayout);
    write(numberedEntries(3000));
    sinceLast();
    QList<CollectionEntry> restored = numberedEntries(3000, "r");
    restored.last().text = R"({"n":[1,]})";
    const QByteArray bad = PreferenceCollection(CollectionShape::object, restored).toText();
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, bad)));
    const SqlitePreferenceStore::WriteCounters counted = sinceLast();
    expectWritten(counted, 0, 0, 0, 0);
    EXPECT_EQ(counted.transactions, 1u);
    EXPECT_EQ(store().getStringUtf8(kKey), bad);
    reopen();
    EXPECT_EQ(store().getStringUtf8(kKey), bad);
    EXPECT_EQ(rowsOnDisk(), 0);
    {
        RawDatabase raw(path());
        EXPECT_EQ(raw.column("SELECT type FROM preferences"), QList<QByteArray>{"string"});
        EXPECT_EQ(raw.column("PRAGMA integrity_check"), QList<QByteArray>{"ok"});
    }

    store().declareCollection(kKey, kObjectLayout);
    restored.last().text = R"({"n":[1]})";
    EXPECT_TRUE(QCoro::waitFor(
        store().setStringUtf8(kKey, PreferenceCollection(CollectionShape::object, restored).toText())));
    reopen();
    EXPECT_EQ(stored(), restored);
    EXPECT_EQ(rowsOnDisk(), 3000);
}

TEST_F(CollectionStoreTest, AFailedSaveLeavesTheStoredEntriesAndTheNextSaveWritesThem) {
    QList<CollectionEntry> entries = numberedEntries(10);
    write(entries);
    RawDatabase(path()).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON collection_entries WHEN NEW.entry = 'doomed'"
        " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    DebugLogCapture log;
    QList<CollectionEntry> next = entries;
    next[0].text = "{}";
    next.removeAt(5);
    next.append({QStringLiteral("doomed"), "{}"});
    const std::optional<QString> failure =
        failureOf(store().setCollection(kKey, PreferenceCollection(CollectionShape::object, next)));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("disk on fire")));
    EXPECT_EQ(stored(), next); // what readers see until the key is written again
    {
        // Nothing of the failed save reached the file.
        m_store->flush();
        const auto second = SqlitePreferenceStore::open(path());
        EXPECT_EQ(second->getCollection(kKey, CollectionShape::object)->entries(), entries);
    }
    RawDatabase(path()).exec("DROP TRIGGER refuse");
    next.append({QStringLiteral("later"), "{}"});
    write(next);
    reopen();
    EXPECT_EQ(stored(), next);
}

// ---- the conversion of a value stored whole by an earlier version ----

class CollectionConversionTest : public CollectionStoreTest {
protected:
    // The key as an earlier version left it: one text row.
    void storeWhole(const QByteArray& text) {
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path());
        EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, text)));
        reopen();
    }
    QList<QByteArray> rowsOf(const QString& key) {
        return RawDatabase(path()).column(
            QStringLiteral("SELECT type || ':' || CAST(value AS TEXT) FROM preferences WHERE key = '%1'")
                .arg(key)
                .toUtf8()
                .constData());
    }

    // The writer's log lines reach the UI thread on a later turn of its event loop.
    static bool logged(const DebugLogCapture& log, const QString& line) {
        return QTest::qWaitFor([&] { return log.contains(line); }, 60000);
    }

    const QByteArray kWhole = R"({"a":{"x":1},"b":[2.50],"c":"three"})";
};

TEST_F(CollectionConversionTest, AWholeValueBecomesItsEntriesInOneTransaction) {
    storeWhole(kWhole);
    ASSERT_EQ(rowsOf(kKey), QList<QByteArray>{"string:" + kWhole});
    const quint64 transactionsBefore = store().writeCounters().transactions;

    DebugLogCapture log;
    store().declareCollection(kKey, kObjectLayout);
    EXPECT_EQ(store().getStringUtf8(kKey), kWhole); // readers go on with the value meanwhile
    EXPECT_TRUE(
        logged(log, QStringLiteral("[Preferences] \"big_collection\" is now stored entry by entry (3)")));
    EXPECT_EQ(store().writeCounters().transactions, transactionsBefore + 1);
    EXPECT_EQ(rowsOf(kKey), QList<QByteArray>{"collection:object"});
    EXPECT_EQ(rowsOnDisk(), 3);

    reopen();
    EXPECT_EQ(entryIdsOf(stored()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(store().getStringUtf8(kKey), kWhole);
    EXPECT_EQ(store().keys(), QStringList{kKey});
}

TEST_F(CollectionConversionTest, AFailedConversionLeavesTheFileAsItWas) {
    storeWhole(kWhole);
    // Fails at the last entry: everything before it was written in the same transaction.
    RawDatabase(path()).exec("CREATE TRIGGER refuse BEFORE INSERT ON collection_entries WHEN NEW.entry = 'c'"
                             " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    DebugLogCapture log;
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    store().declareCollection(kKey, kObjectLayout);
    EXPECT_TRUE(logged(
        log, QStringLiteral(
                 "[Preferences] Could not convert \"big_collection\" to entries, it stays one value: ")));
    ASSERT_TRUE(finished.size() > 0 || finished.wait(60000));
    EXPECT_FALSE(store().isConverting());
    EXPECT_EQ(rowsOf(kKey), QList<QByteArray>{"string:" + kWhole});
    EXPECT_EQ(rowsOnDisk(), 0);
    EXPECT_EQ(store().getStringUtf8(kKey), kWhole); // the program goes on with the value

    // The next start converts it.
    RawDatabase(path()).exec("DROP TRIGGER refuse");
    reopen();
    store().declareCollection(kKey, kObjectLayout);
    reopen();
    EXPECT_EQ(entryIdsOf(stored()), (QStringList{"a", "b", "c"}));
}

// The conversion says how far it got and ends with the entries it wrote, which readers then hold
// as the file does: a save of the same entries afterwards writes nothing.
TEST_F(CollectionConversionTest, TheConversionCountsItsEntriesAndHandsThemToReaders) {
    const QList<CollectionEntry> entries = numberedEntries(1000);
    storeWhole(PreferenceCollection(CollectionShape::object, entries).toText());
    QSignalSpy progress(&store(), &PreferenceStore::conversionProgress);
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    EXPECT_FALSE(store().isConverting());
    store().declareCollection(kKey, kObjectLayout);
    EXPECT_TRUE(store().isConverting());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(store().isConverting());
    ASSERT_GE(progress.size(), 1); // reports that reach the UI thread together are told once
    qint64 done = -1;
    for (const QList<QVariant>& report : std::as_const(progress)) {
        EXPECT_GE(report.at(0).toLongLong(), done);
        EXPECT_EQ(report.at(1).toLongLong(), 1000);
        done = report.at(0).toLongLong();
    }
    EXPECT_GT(done, 0);
    EXPECT_EQ(stored(), entries);
    m_last = store().writeCounters();
    write(entries);
    expectWritten(sinceLast(), 0, 0, 0, 0);
    reopen();
    EXPECT_EQ(stored(), entries);
}

// A write of the key while its conversion runs is newer than anything the conversion read.
TEST_F(CollectionConversionTest, AWriteDuringTheConversionWins) {
    storeWhole(PreferenceCollection(CollectionShape::object, numberedEntries(1000)).toText());
    QSignalSpy finished(&store(), &PreferenceStore::conversionsFinished);
    store().declareCollection(kKey, kObjectLayout);
    const QList<CollectionEntry> mine = numberedEntries(3, "mine");
    write(mine);
    ASSERT_TRUE(finished.size() > 0 || finished.wait(60000));
    EXPECT_EQ(stored(), mine);
    reopen();
    EXPECT_EQ(stored(), mine);
}

TEST_F(CollectionConversionTest, TextOfAnotherShapeStaysOneValue) {
    for (const QByteArray& text : {QByteArray("{not json"), QByteArray("[1,2]")}) {
        SCOPED_TRACE(text.toStdString());
        storeWhole(text);
        DebugLogCapture log;
        store().declareCollection(kKey, kObjectLayout);
        EXPECT_TRUE(logged(log, QStringLiteral("[Preferences] \"big_collection\" stays one value: ")));
        EXPECT_EQ(rowsOf(kKey), QList<QByteArray>{"string:" + text});
        reopen();
        EXPECT_EQ(store().getStringUtf8(kKey), text);
    }
}

// ---- crash safety ----

// A save handing entries, a restore writing the collection as one text, and a save handing on the
// tokens of unchanged entries, each of one transaction: a kill at any point leaves the entries of
// one whole generation.
TEST_F(CollectionStoreTest, KilledWriterLeavesTheCollectionOfOneSaveWhole) {
    constexpr qsizetype kFill = 512 * 1024; // half the entries of a save are more than the page cache
    const auto storedGeneration = [&] {
        {
            RawDatabase raw(path());
            EXPECT_EQ(raw.column("PRAGMA integrity_check"), QList<QByteArray>{"ok"});
        }
        const auto reopened = SqlitePreferenceStore::open(path());
        const std::optional<PreferenceCollection> value =
            reopened->getCollection(kKey, CollectionShape::object);
        const std::optional<int> generation =
            value ? GenerationCollection::generationOf(value->entries(), kFill) : std::nullopt;
        EXPECT_TRUE(generation) << "the stored entries are no whole generation";
        return generation.value_or(-1);
    };

    // "tokens": saves that hand on, for the entries they leave as they were, the tokens the store
    // holds for their texts; a token written in a text's place would be no entry of a generation.
    for (const QString& mode : {QStringLiteral("collection"), QStringLiteral("restore"), QStringLiteral("tokens")}) {
        SCOPED_TRACE(mode.toStdString());
        reopen();
        write(GenerationCollection::of(0, kFill));
        m_store.reset();
        // The new entry is written after every other change of a save, so a slow trigger on it
        // holds the transaction open with half the entries (more than SQLite's page cache) changed.
        killWriterAtEveryPoint(path(), kFill,
                               "CREATE TRIGGER slow AFTER INSERT ON collection_entries"
                               " BEGIN SELECT count(*) FROM burn a, burn b; END",
                               4 * 1024 * 1024, mode, storedGeneration);
        RawDatabase(path()).exec("DROP TABLE burn");
        m_store = SqlitePreferenceStore::open(path());
    }
}

// A restore (or a pull) writes the key as one text: the store keeps it as entries that read back
// as that very text, across a reopen, and a later save of the same entries (or of the same text)
// writes nothing; a restore of another library replaces what changed, in one transaction.
TEST_F(CollectionStoreTest, ATextWrittenWholeIsStoredAsTheSameLogicalValue) {
    store().declareCollection(kKey, kObjectLayout);
    QList<CollectionEntry> entries = numberedEntries(600);
    entries[7].text = R"({"n":7,"values":[0.1,1e-7,-3,12345678901234567890,2.50]})";
    const QByteArray text = PreferenceCollection(CollectionShape::object, entries).toText();
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, text)));
    expectWritten(sinceLast(), 600, 0, 0, 0);
    EXPECT_EQ(store().getStringUtf8(kKey), text);

    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, QByteArray(text.constData(), text.size()))));
    write(entries);
    expectWritten(sinceLast(), 0, 0, 0, 0);

    QList<CollectionEntry> other = entries;
    other.removeAt(3);
    other[0].text = R"({"n":0,"text":"restored"})";
    const QByteArray otherText = PreferenceCollection(CollectionShape::object, other).toText();
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, otherText)));
    const SqlitePreferenceStore::WriteCounters restored = sinceLast();
    expectWritten(restored, 0, 1, 0, 1);
    EXPECT_EQ(restored.transactions, 1u);
    reopen();
    EXPECT_EQ(stored(), other);
    EXPECT_EQ(store().getStringUtf8(kKey), otherText);
}

} // namespace

namespace {

// ---- collections kept on disk ----

class OnDiskCollectionTest : public CollectionStoreTest {
protected:
    OnDiskCollectionTest() { reopenOnDisk(); }
    void reopenOnDisk() {
        m_store->flush();
        m_store.reset();
        SqlitePreferenceStore::Options options;
        options.onDiskCollections = {kKey};
        m_store = SqlitePreferenceStore::open(path(), options);
    }
    QHash<QString, QByteArray> read(const QStringList& ids) {
        return QCoro::waitFor(store().readEntries(kKey, ids));
    }
    // Every way of reading the whole value gives `text`.
    void expectWhole(const std::optional<QByteArray>& text) {
        EXPECT_EQ(store().getStringUtf8(kKey), text);
        EXPECT_EQ(QCoro::waitFor(store().readStringUtf8(kKey)), text);
        EXPECT_EQ(store().containsKey(kKey), text.has_value());
        EXPECT_EQ(store().keys().contains(kKey), text.has_value());
        const std::optional<PreferenceCollection> value = store().getCollection(kKey, CollectionShape::object);
        EXPECT_EQ(value ? std::optional<QByteArray>(value->toText()) : std::nullopt, text);
    }
};

// The entries reach readers at once, before they are stored, and from the file after a reopen:
// an entry set again keeps its place, an added one goes last, a removed one is gone.
TEST_F(OnDiskCollectionTest, EntriesReadTheSameBeforeAndAfterTheyAreStored) {
    expectWhole(std::nullopt);
    struct Step {
        const char* id;
        std::optional<QByteArray> text;
        QByteArray whole; // the value's text after the step
    };
    const std::vector<Step> steps{
        {"a", "[1,2]", R"({"a":[1,2]})"},
        {"b", R"({"p":[0.5]})", R"({"a":[1,2],"b":{"p":[0.5]}})"},
        {"c", "3", R"({"a":[1,2],"b":{"p":[0.5]},"c":3})"},
        {"a", "[9]", R"({"a":[9],"b":{"p":[0.5]},"c":3})"},
        {"b", std::nullopt, R"({"a":[9],"c":3})"},
        {"d", "4", R"({"a":[9],"c":3,"d":4})"},
    };
    for (const bool waitForEach : {false, true}) {
        SCOPED_TRACE(waitForEach ? "each stored before the next" : "all written before any is stored");
        EXPECT_TRUE(QCoro::waitFor(store().remove(kKey)));
        std::vector<QCoro::Task<bool>> writes;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.id);
            writes.push_back(store().setEntry(kKey, QString::fromLatin1(step.id), step.text));
            if (waitForEach) {
                EXPECT_TRUE(QCoro::waitFor(std::move(writes.back())));
            }
            expectWhole(step.whole);
        }
        for (QCoro::Task<bool>& write : writes) {
            if (!waitForEach) {
                EXPECT_TRUE(QCoro::waitFor(std::move(write)));
            }
        }
        reopenOnDisk();
        expectWhole(steps.back().whole);
        const QHash<QString, QByteArray> expected{{QStringLiteral("a"), "[9]"}, {QStringLiteral("d"), "4"}};
        EXPECT_EQ(read({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("zz")}),
                  expected);
    }
    EXPECT_EQ(RawDatabase(path()).column("SELECT type FROM preferences WHERE key = 'big_collection'"),
              QList<QByteArray>{"collection"});
}

// Opening the store does not read a collection kept on disk, which the others still are: what a
// second connection changes in the file is what the next read finds.
TEST_F(OnDiskCollectionTest, OpeningLeavesTheEntriesOnDisk) {
    const QString other = QStringLiteral("small_collection");
    EXPECT_TRUE(QCoro::waitFor(store().setEntry(kKey, QStringLiteral("t1"), QByteArray("1"))));
    EXPECT_TRUE(QCoro::waitFor(store().setCollection(other, PreferenceCollection(CollectionShape::object,
                                                                                  numberedEntries(2)))));
    reopenOnDisk();
    RawDatabase(path()).exec("UPDATE collection_entries SET value = CAST('2' AS BLOB)");
    EXPECT_EQ(read({QStringLiteral("t1")}), (QHash<QString, QByteArray>{{QStringLiteral("t1"), "2"}}));
    EXPECT_EQ(store().getCollection(other, CollectionShape::object)->entries(), numberedEntries(2));
}

TEST_F(OnDiskCollectionTest, AWholeWriteReplacesEveryEntryAndRemovalRemovesTheKey) {
    EXPECT_TRUE(QCoro::waitFor(store().setEntry(kKey, QStringLiteral("old"), QByteArray("0"))));
    const QByteArray whole = PreferenceCollection(CollectionShape::object, numberedEntries(3)).toText();
    EXPECT_TRUE(QCoro::waitFor(store().setStringUtf8(kKey, whole)));
    expectWhole(whole);
    reopenOnDisk();
    expectWhole(whole);
    EXPECT_EQ(rowsOnDisk(), 3);

    // A text that is no JSON object is refused, and the value stays as it was.
    EXPECT_TRUE(failureOf(store().setStringUtf8(kKey, "[1,2]")));
    EXPECT_TRUE(failureOf(store().setBool(kKey, true)));
    expectWhole(whole);

    EXPECT_TRUE(QCoro::waitFor(store().remove(kKey)));
    expectWhole(std::nullopt);
    reopenOnDisk();
    expectWhole(std::nullopt);
    EXPECT_EQ(rowsOnDisk(), 0);
    EXPECT_TRUE(read({QStringLiteral("t1")}).isEmpty());
}

// An entry that could not be stored stays what readers see and is written with the next write
// that gets through.
TEST_F(OnDiskCollectionTest, AFailedEntryStaysVisibleAndIsStoredLater) {
    RawDatabase(path()).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON collection_entries WHEN NEW.entry = 'doomed'"
        " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    const std::optional<QString> failure =
        failureOf(store().setEntry(kKey, QStringLiteral("doomed"), QByteArray("[1]")));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("disk on fire")));
    EXPECT_EQ(store().unsaved().count, 1);
    EXPECT_EQ(read({QStringLiteral("doomed")}), (QHash<QString, QByteArray>{{QStringLiteral("doomed"), "[1]"}}));

    RawDatabase(path()).exec("DROP TRIGGER refuse");
    EXPECT_TRUE(QCoro::waitFor(store().setEntry(kKey, QStringLiteral("later"), QByteArray("2"))));
    EXPECT_EQ(store().unsaved().count, 0);
    reopenOnDisk();
    expectWhole(QByteArray(R"({"doomed":[1],"later":2})"));
}

} // namespace
