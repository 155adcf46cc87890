/*
 * Checks how a library folder is read from JSON, written back and copied. Two small helpers do the
 * conversion, so a test can compare either the exact text or the fields read from it. The round
 * trip starts from a folder at the top of its number ranges, and the rejection test then goes just
 * past those ranges. Reading fails by throwing JsonError, while a null optional value falls back
 * to its default.
 */
#include "models/library_folder.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

// The parsed document is a temporary that lives until the end of the full expression, so root()
// stays usable while fromJson runs. The folder is returned by value and can outlive the document.
LibraryFolder read(const char* json) {
    return LibraryFolder::fromJson(JsonDocument::parse(json).root());
}

QString written(const LibraryFolder& folder) {
    JsonWriter out;
    folder.writeJson(out);
    return out.toString();
}

TEST(LibraryFolder, ReadsWhatItWritesDownToTheMicrosecond) {
    LibraryFolder folder;
    folder.id = QStringLiteral("1718000000000");
    folder.name = QStringLiteral("Warm-up \"B2B\"");
    // Both numbers are the largest accepted: 0xFFFFFFFF is written as 4294967295 and 0x10FFFF, the
    // last Unicode code point, as 1114111. One more of either, 4294967296 or 1114112, is among the
    // rejected records below.
    folder.color = 0xFFFFFFFF;
    folder.icon = 0x10FFFF;
    folder.createdAt = *Timestamp::parseIso(QStringLiteral("2024-06-10T08:15:00.123456"));
    folder.parentId = QStringLiteral("1717000000000");

    const QString json = written(folder);
    EXPECT_EQ(json,
              QStringLiteral(
                  R"({"id":"1718000000000","name":"Warm-up \"B2B\"","color":4294967295,)"
                  R"("icon":1114111,"createdAt":"2024-06-10T08:15:00.123456","parentId":"1717000000000"})"));
    // The second text is compared instead of the folders themselves, because folder equality looks
    // at the id and would miss a lost name, colour or date.
    const LibraryFolder back = LibraryFolder::fromJson(JsonDocument::parse(json).root());
    EXPECT_EQ(written(back), json);
}

TEST(LibraryFolder, ReadsDatesWithThreeOrSixDigitsAndAnyZone) {
    EXPECT_EQ(read(R"({"id":"1","name":"n","createdAt":"2024-06-10T08:15:00.123"})").createdAt,
              *Timestamp::parseIso(QStringLiteral("2024-06-10T08:15:00.123")));
    // A zone offset is applied on reading: 08:15 at +02:00 is the same instant as 06:15 Z, so the
    // microsecond counts must match.
    EXPECT_EQ(
        read(R"({"id":"1","name":"n","createdAt":"2024-06-10T08:15:00.123456+02:00"})")
            .createdAt.usecSinceEpoch,
        read(R"({"id":"1","name":"n","createdAt":"2024-06-10T06:15:00.123456Z"})").createdAt.usecSinceEpoch);
}

TEST(LibraryFolder, RejectsRecordsItCannotRead) {
    // Apart from the first three rows, each record has a valid id and name and one bad value, so
    // the throw can only come from that value.
    const char* const unreadable[] = {
        R"([])",
        R"({"name":"no id"})",
        R"({"id":"1"})",
        R"({"id":1,"name":"numeric id"})",
        R"({"id":"1","name":"n","color":4284955319.0})", // a real, not an integer
        R"({"id":"1","name":"n","color":-1})",
        R"({"id":"1","name":"n","color":4294967296})",
        R"({"id":"1","name":"n","color":"0xFF673AB7"})",
        R"({"id":"1","name":"n","icon":1114112})",
        R"({"id":"1","name":"n","icon":63358.0})",
        R"({"id":"1","name":"n","createdAt":"yesterday"})",
        R"({"id":"1","name":"n","createdAt":1718000000000})",
        R"({"id":"1","name":"n","parentId":7})",
    };
    for (const char* json : unreadable) {
        EXPECT_THROW(read(json), JsonError) << json;
    }
    // Null reads as absent.
    const LibraryFolder nulls = read(R"({"id":"1","name":"n","color":null,"icon":null,"parentId":null})");
    EXPECT_EQ(nulls.color, LibraryFolder::kDefaultColor);
    EXPECT_EQ(nulls.icon, LibraryFolder::kDefaultIcon);
    EXPECT_FALSE(nulls.parentId.has_value());
}

TEST(LibraryFolder, IsIdentifiedByIdAndCopiesKeepIdentity) {
    LibraryFolder folder;
    folder.id = QStringLiteral("5");
    folder.name = QStringLiteral("Old");
    folder.parentId = QStringLiteral("4");
    // The arguments are colour, icon and name, in that order. The creation date and parent are
    // carried over, and calling copyWith with no arguments keeps the old name too.
    const LibraryFolder renamed = folder.copyWith(0xFF000000, 1, QStringLiteral("New"));
    EXPECT_EQ(renamed, folder);
    EXPECT_EQ(renamed.name, QStringLiteral("New"));
    EXPECT_EQ(renamed.color, 0xFF000000u);
    EXPECT_EQ(renamed.icon, 1);
    EXPECT_EQ(renamed.createdAt, folder.createdAt);
    EXPECT_EQ(renamed.parentId, folder.parentId);
    EXPECT_EQ(folder.copyWith().name, QStringLiteral("Old"));
}

} // namespace
