/*
 * Exercises an insertion-ordered map that stores its entries in chunks and shares those chunks
 * between copies. The tests build maps whose sizes straddle chunk boundaries, edit them, and
 * compare them with a plain list of expected pairs through one common check. That check reads the
 * same contents by position, by key and by iteration, so an index that drifts away from the
 * entries shows up. Copies are compared with their source both for contents and for the chunks
 * they still share.
 */
#include "models/ordered_map.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Map = OrderedMap<int>;
// Sizes and positions below are derived from the map's own chunk size, so the boundary cases stay
// on the boundaries if that size changes.
constexpr qsizetype kChunk = Map::kChunkSize;

QString key(qsizetype i) {
    return QStringLiteral("k%1").arg(i);
}

// Key and value both come from the position, so entry i is always the pair "k" plus i and i.
// entriesOf builds the matching expected list and must follow the same pattern.
Map mapOf(qsizetype n) {
    Map map;
    for (qsizetype i = 0; i < n; ++i) {
        map.insert(key(i), int(i));
    }
    return map;
}

// Every way of reading the map agrees with the expected keys and values, in order.
void expectContents(const Map& map, const QList<std::pair<QString, int>>& expected) {
    // The sizes have to agree before the loops index into the expected list. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    ASSERT_EQ(map.size(), expected.size());
    QStringList keys;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto& [k, v] = expected.at(i);
        keys.append(k);
        EXPECT_EQ(map.keyAt(i), k);
        EXPECT_EQ(map.valueAt(i), v);
        EXPECT_EQ(map.indexOf(k), i) << k.toStdString();
        // Stops before the next line would dereference a null result for a key that was not found.
        ASSERT_NE(map.find(k), nullptr);
        EXPECT_EQ(*map.find(k), v);
    }
    EXPECT_EQ(map.keys(), keys);
    qsizetype i = 0;
    for (const Map::Entry& entry : map) {
        // The counter advances with the iterator, so the check after the loop also catches an
        // iteration that ends early.
        EXPECT_EQ(entry.key, expected.at(i++).first);
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(map.end() - map.begin(), expected.size());
}

QList<std::pair<QString, int>> entriesOf(qsizetype n) {
    QList<std::pair<QString, int>> entries;
    for (qsizetype i = 0; i < n; ++i) {
        entries.append({key(i), int(i)});
    }
    return entries;
}

TEST(OrderedMapTest, KeepsFirstInsertionOrderAcrossChunks) {
    // Three full chunks and a fourth holding 7 entries, so lookups cross full and partly filled
    // chunks.
    const qsizetype n = 3 * kChunk + 7;
    Map map = mapOf(n);
    map.insert(key(kChunk + 1), -1); // a present key keeps its place
    QList<std::pair<QString, int>> expected = entriesOf(n);
    expected[kChunk + 1].second = -1;
    expectContents(map, expected);
    EXPECT_FALSE(map.contains(QStringLiteral("absent")));
    EXPECT_EQ(map.value(QStringLiteral("absent"), 42), 42);
    EXPECT_EQ(map.indexOf(QStringLiteral("absent")), -1);
    EXPECT_TRUE(Map().isEmpty());
    EXPECT_EQ(Map().indexOf(QStringLiteral("absent")), -1);
}

// A reader's map stays as it was whatever is done to a copy of it, and the copy only pays for
// the chunks it changed: the others stay shared.
TEST(OrderedMapTest, EditsOfACopyLeaveTheOriginalAndShareWhatTheyDidNotTouch) {
    const qsizetype n = 4 * kChunk + 10;
    const Map original = mapOf(n);
    // Each case lists the chunks its edit may change, counted from 0. With 4 * kChunk + 10
    // entries, the last chunk is number 4 and holds 10, so the appended entries land there.
    // Removing an entry from chunk 1 moves every later entry one place forward, which changes
    // chunks 1 to 4 and leaves only chunk 0 shared.
    const struct {
        const char* name;
        std::function<void(Map&)> edit;
        QList<qsizetype> changedChunks;
    } cases[] = {
        {"replace one value", [](Map& m) { m.insert(key(2 * kChunk + 3), -1); }, {2}},
        {"append five", [](Map& m) {
             for (int i = 0; i < 5; ++i) {
                 m.insert(QStringLiteral("new%1").arg(i), i);
             }
         }, {4}},
        {"remove from the middle", [](Map& m) { m.remove(key(kChunk + 5)); }, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map copy = original;
        EXPECT_TRUE(copy.sharesStorageWith(original));
        c.edit(copy);
        EXPECT_FALSE(copy.sharesStorageWith(original));
        expectContents(original, entriesOf(n));
        // A removal makes the copy shorter, so the loop stops at the smaller size. Sharing is
        // asked for by entry position, here the first position of each chunk, and not by chunk
        // number.
        for (qsizetype chunk = 0; chunk * kChunk < std::min(copy.size(), original.size()); ++chunk) {
            EXPECT_EQ(copy.sharesChunkWith(original, chunk * kChunk), !c.changedChunks.contains(chunk))
                << "chunk " << chunk;
        }
        EXPECT_FALSE(copy == original);
    }
}

TEST(OrderedMapTest, RemovalShiftsTheRestAndKeepsTheIndexRight) {
    const qsizetype n = 2 * kChunk + 1;
    // These are the first entry, both sides of the first chunk boundary, and the last entry. With
    // 2 * kChunk + 1 entries the last one sits alone in the third chunk, so removing it empties
    // that chunk.
    for (const qsizetype removed : {qsizetype(0), kChunk - 1, kChunk, n - 1}) {
        SCOPED_TRACE(removed);
        Map map = mapOf(n);
        EXPECT_TRUE(map.remove(key(removed)));
        EXPECT_FALSE(map.remove(key(removed)));
        QList<std::pair<QString, int>> expected = entriesOf(n);
        expected.removeAt(removed);
        expectContents(map, expected);
        // A removed key that comes back goes last.
        map.insert(key(removed), 7);
        expected.append({key(removed), 7});
        expectContents(map, expected);
    }
    Map single = mapOf(1);
    EXPECT_TRUE(single.remove(key(0)));
    // A map emptied by removal must still read as empty and accept new entries, with the next key
    // starting again at position 0.
    expectContents(single, {});
    single.insert(key(5), 5);
    expectContents(single, {{key(5), 5}});
}

TEST(OrderedMapTest, EqualityIsSameKeysInSameOrderWithEqualValues) {
    const Map a = mapOf(kChunk + 2);
    // Filled separately, not copied, so equality has to come from comparing the entries and cannot
    // rest on shared storage.
    Map sameBuiltApart = mapOf(kChunk + 2);
    EXPECT_TRUE(a == sameBuiltApart);
    // Changes the value of the last entry, which lies in the second chunk, so a comparison that
    // stopped after the first chunk would miss it.
    sameBuiltApart.insert(key(kChunk + 1), 0);
    EXPECT_FALSE(a == sameBuiltApart);
    Map otherOrder;
    otherOrder.insert(key(1), 1);
    otherOrder.insert(key(0), 0);
    EXPECT_FALSE(mapOf(2) == otherOrder);
    EXPECT_TRUE(Map() == Map());
}

} // namespace

namespace {

TEST(OrderedMapTest, RemovingManyKeysInOnePassKeepsTheOthersInOrderAndLeavesCopiesAlone) {
    const qsizetype n = 3 * kChunk + 17;
    struct Case {
        const char* name;
        std::function<bool(qsizetype)> removed;
    };
    // The predicates take the original position of an entry. They cover gaps in each chunk, a
    // removal spanning two chunks, an untouched front, an emptied map and a call that removes
    // nothing.
    const Case cases[] = {
        {"every third", [](qsizetype i) { return i % 3 == 0; }},
        {"a chunk boundary", [](qsizetype i) { return i >= kChunk - 1 && i <= kChunk; }},
        {"the tail only", [&](qsizetype i) { return i >= n - 5; }},
        {"all", [](qsizetype) { return true; }},
        {"none", [](qsizetype) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Map original = mapOf(n);
        Map map = original;
        // A key the map does not hold is always in the set. It must not be counted, so removeAll
        // returns n less the kept entries, which is 0 in the last case.
        QSet<QString> keys{QStringLiteral("not there")};
        QList<std::pair<QString, int>> kept;
        for (qsizetype i = 0; i < n; ++i) {
            if (c.removed(i)) {
                keys.insert(key(i));
            } else {
                kept.append({key(i), int(i)});
            }
        }
        EXPECT_EQ(map.removeAll(keys), n - kept.size());
        expectContents(map, kept);
        expectContents(original, entriesOf(n));
        for (const QString& k : keys) {
            EXPECT_FALSE(map.contains(k));
        }
        // A new key must go right after the kept entries, at position 0 when all were removed,
        // which shows that the key index was rebuilt to the new size.
        map.insert(QStringLiteral("new"), -1);
        EXPECT_EQ(map.indexOf(QStringLiteral("new")), kept.size());
    }
}

} // namespace
