/*
 * Checks how a suggestion's outcome is read from and written to its stored JSON: the helper parses
 * a text and builds an entry, and the tests compare the result with exact bytes, a known instant
 * or an expected JsonError.
 */
#include "models/suggest_history_entry.h"

#include "platform/json.h"

#include <gtest/gtest.h>

namespace {
SuggestHistoryEntry readEntry(const QByteArray& json) {
    const JsonDocument document = JsonDocument::parse(json);
    return SuggestHistoryEntry::fromJson(document.root());
}
} // namespace

TEST(SuggestHistoryEntryTest, RoundTripsItsStoredFormToTheMicrosecond) {
    const char* cases[] = {
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted","timestamp":"2025-03-01T21:04:05.123"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"rejected","timestamp":"2025-03-01T21:04:05.123456"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"maybe","timestamp":"2025-03-01T21:04:05.000001"})",
    };
    // The texts must come back byte for byte: plain milliseconds stay at three digits, while a
    // microsecond part gives six, as in .000001. The action "maybe" survives too, so reading must
    // not restrict it to accepted and rejected.
    for (const char* json : cases) {
        const SuggestHistoryEntry entry = readEntry(json);
        EXPECT_EQ(entry.toJson(), QByteArray(json));
        EXPECT_EQ(readEntry(entry.toJson()), entry);
    }
}

TEST(SuggestHistoryEntryTest, AZoneDesignatorGivesThatInstant) {
    const SuggestHistoryEntry utc = readEntry(
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted","timestamp":"2025-03-01T21:04:05.5Z"})");
    const SuggestHistoryEntry offset = readEntry(
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted","timestamp":"2025-03-01T23:04:05.500+02:00"})");
    // 21:04:05.5Z is 1740863045 whole seconds after the epoch plus 500 ms; 23:04:05.500 two hours
    // ahead of UTC is the same instant.
    EXPECT_EQ(utc.timestamp.msecSinceEpoch(), 1740863045500);
    EXPECT_EQ(offset.timestamp, utc.timestamp);
}

TEST(SuggestHistoryEntryTest, EveryKeyMustBeAText) {
    const char* cases[] = {
        R"({"suggestedTrackId":"b","action":"accepted","timestamp":"2025-03-01T21:04:05.123"})",
        R"({"sourceTrackId":"a","suggestedTrackId":7,"action":"accepted","timestamp":"2025-03-01T21:04:05.123"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":null,"timestamp":"2025-03-01T21:04:05.123"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted","timestamp":"last tuesday"})",
        R"("accepted")",
    };
    // A missing key, a number, a null, an unreadable time and a root that is no object each have
    // to throw instead of yielding a default.
    for (const char* json : cases) {
        EXPECT_THROW(readEntry(json), JsonError) << json;
    }
}
