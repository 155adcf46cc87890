/*
 * Reads JSON lists that mix readable numbers with elements the reader has to keep as raw text,
 * edits the numbers and compares the list written back, character for character. The kept elements
 * know their place only relative to the readable ones, so each change to the list of numbers is
 * followed by the matching call on the kept elements; without it the two would no longer line up.
 */
#include "platform/json.h"
#include "providers/unreadable_store_text.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Readable elements are numbers, kept ones texts: the written list shows where each one landed.
QByteArray written(const UnreadableListElements& kept, const QList<int>& readable) {
    JsonWriter out;
    kept.writeList(out, readable.size(), [&](qsizetype i) { out.value(readable[i]); });
    return out.toUtf8();
}

UnreadableListElements read(const char* text, QList<int>& readable) {
    UnreadableListElements kept;
    const bool isList = readJsonListElements(
        QString::fromUtf8(text), QStringLiteral("test: "),
        [&](const JsonValue& element) { readable.append(int(element.toInt64())); }, kept);
    EXPECT_TRUE(isList);
    return kept;
}

TEST(UnreadableListElements, WritesKeptElementsBackWhereTheyStood) {
    QList<int> readable;
    UnreadableListElements kept = read(R"(["x",0,1,"y",2,"z"])", readable);
    ASSERT_EQ(readable, (QList<int>{0, 1, 2}));
    EXPECT_EQ(kept.texts(), (QList<QByteArray>{"\"x\"", "\"y\"", "\"z\""}));
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x",0,1,"y",2,"z"])"));

    // What followed a removed element follows the one before it.
    readable.removeAt(1);
    kept.readableRemoved(1);
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x",0,"y",2,"z"])"));
    readable.removeAt(0);
    kept.readableRemoved(0);
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x","y",2,"z"])"));

    // An element inserted right after another comes after what stood there.
    readable.insert(1, 5);
    kept.readableInserted(1);
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x","y",2,"z",5])"));
    // Index 0 has no readable element before it, yet the same rule holds: 7 lands behind "x" and
    // "y" and directly before 2.
    readable.insert(0, 7);
    kept.readableInserted(0);
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x","y",7,2,"z",5])"));

    readable.clear();
    // Each removal moves the rest down by one, so three calls with index 0 cover the three numbers
    // 7, 2 and 5.
    kept.readableRemoved(0);
    kept.readableRemoved(0);
    kept.readableRemoved(0);
    EXPECT_EQ(written(kept, readable), QByteArray(R"(["x","y","z"])"));
}

TEST(UnreadableListElements, ReadsNothingFromATextThatIsNoList) {
    for (const char* text : {"{\"a\":1}", "[1,", "", "null"}) {
        QList<int> readable;
        UnreadableListElements kept;
        // One element is kept beforehand, so a failed read that cleared or extended the list would
        // show. The cut-off "[1," begins with a readable number, which must not be handed over
        // either.
        kept.append(0, "\"before\"");
        EXPECT_FALSE(readJsonListElements(
            QString::fromUtf8(text), QStringLiteral("test: "),
            [&](const JsonValue& element) { readable.append(int(element.toInt64())); }, kept))
            << text;
        EXPECT_TRUE(readable.isEmpty());
        EXPECT_EQ(kept.size(), 1); // left as it was
    }
}

} // namespace
