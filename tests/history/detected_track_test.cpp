/*
 * Checks how detections and plays are read from JSON and written back, comparing single fields and
 * the exact text produced. The helpers parse a literal and pass its root to the stored or the
 * cloud reader with one fixed reading time, so a fallback to that time shows as an exact value.
 * The two readers differ in strictness: the stored form throws JsonError for an unreadable time or
 * a wrongly typed flag, where the cloud form falls back.
 */
#include "models/detected_track.h"
#include "models/play_history_entry.h"
#include "models/track_meta.h"
#include "platform/json.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

namespace {

// No input below carries this time, so a result equal to it can only come from the fallback.
const Timestamp kReadAt = isoTime("2025-03-10T18:00:00");

DetectedTrack stored(const char* json) {
    const JsonDocument document = JsonDocument::parse(json);
    return DetectedTrack::fromJson(document.root(), kReadAt);
}

DetectedTrack cloud(const char* json) {
    const JsonDocument document = JsonDocument::parse(json);
    return DetectedTrack::fromCloudJson(document.root(), kReadAt);
}

bool storedFails(const char* json) {
    try {
        stored(json);
        return false;
    } catch (const JsonError&) {
        return true;
    }
}

bool cloudFails(const char* json) {
    try {
        cloud(json);
        return false;
    } catch (const JsonError&) {
        return true;
    }
}

// Gives the member's value as it stands in the text, so quotes stay on strings and 128.0 can be
// told from 128.
QString member(const QByteArray& json, const char* key) {
    const JsonDocument document = JsonDocument::parse(json);
    return QString::fromUtf8(document.root().member(key).raw());
}

} // namespace

TEST(DetectedTrackStoredForm, ReadsTheTableOfEdgeCases) {
    // Time: "timestamp", else "detectedAt", else the time of reading.
    EXPECT_EQ(stored(R"({"artist":"A","title":"T"})").timestamp, kReadAt);
    EXPECT_EQ(stored(R"({"detectedAt":"2025-03-01T10:00:00"})").timestamp, isoTime("2025-03-01T10:00:00"));
    // A null counts as missing here, so the reader moves on to the next key instead of failing.
    EXPECT_EQ(stored(R"({"timestamp":null,"detectedAt":"2025-03-01T10:00:00"})").timestamp,
              isoTime("2025-03-01T10:00:00"));
    EXPECT_TRUE(stored(R"({"timestamp":"2025-03-01T10:00:00Z"})").timestampIsUtc);
    EXPECT_FALSE(stored(R"({"timestamp":"2025-03-01T10:00:00"})").timestampIsUtc);
    // Camel-case keys first for the three service fields; releaseDate only second.
    const DetectedTrack both = stored(
        R"({"spotifyUrl":"https://a","spotify_url":"https://b","deezerUrl":null,"deezer_url":"https://d",)"
        R"("spotifyPopularity":70,"spotify_popularity":5,"release_date":null,"releaseDate":"2020"})");
    // With both spellings filled the camel-case one wins, 70 over 5. A null in the preferred
    // spelling gives way to the other one.
    EXPECT_EQ(both.spotifyUrl, QStringLiteral("https://a"));
    EXPECT_EQ(both.deezerUrl, QStringLiteral("https://d"));
    EXPECT_EQ(both.spotifyPopularity, 70);
    EXPECT_EQ(both.releaseDate, QStringLiteral("2020"));
    // Integers and reals.
    EXPECT_EQ(stored(R"({"energy_dj":7})").energyDj, 7);
    // A real field takes an integer, while an integer field does not take a real, not even 7.0.
    EXPECT_EQ(stored(R"({"bpm":128})").bpm, 128.0);
    const DetectedTrack empty = stored(R"({"artist":null})");
    EXPECT_EQ(empty.artist, QString());
    EXPECT_FALSE(empty.hadAnalysis);

    // Each row breaks one rule: a real for an integer field, text that is no time, a string for a
    // flag, number or service object, a number for text or time, and an array as the root.
    const char* failing[] = {
        R"({"energy_dj":7.5})",       R"({"energy_dj":7.0})",         R"({"timestamp":"yesterday"})",
        R"({"had_analysis":"yes"})",  R"({"artist":12})",             R"({"bpm":"128"})",
        R"({"spotify":"x"})",         R"({"spotify_popularity":1.5})", R"({"timestamp":5})",
        R"([1,2])",
    };
    for (const char* json : failing) {
        EXPECT_TRUE(storedFails(json)) << json;
    }
}

TEST(DetectedTrackStoredForm, WritesAllKeysInOrderAndReadsBack) {
    const DetectedTrack t = stored(
        R"({"artist":"Artist X","title":"Track","bpm":128,"energy_dj":7,"had_analysis":true,)"
        R"("spotify":{"external_urls":{"spotify":"https://open.example/track/1"},"id":"1"},)"
        R"("timestamp":"2025-03-01T10:00:00.123Z"})");
    const QByteArray json = t.toJson();
    const JsonDocument document = JsonDocument::parse(json);
    QStringList keys;
    for (const JsonMember m : document.root().members()) {
        keys.append(m.key);
    }
    // The pieces are joined by the compiler without a separator, so each piece before the last has
    // to end in a space. undated_id is not in the list because this track has a time of its own.
    const QStringList expected = QStringLiteral(
        "artist title album label release_date artwork_url timestamp had_analysis bpm key camelot energy_dj genre "
        "subgenre track_type duration has_vocals has_drop has_intro has_outro has_breakdown has_heavy_bass "
        "bpm_source key_source genre_source spotify deezer apple_music isrc spotify_id spotify_url deezer_url "
        "spotify_popularity").split(QLatin1Char(' '));
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(member(json, "album"), QStringLiteral("null"));
    EXPECT_EQ(member(json, "bpm"), QStringLiteral("128.0"));
    EXPECT_EQ(member(json, "timestamp"), QStringLiteral("\"2025-03-01T10:00:00.123Z\""));
    // The service object comes back as the same text it was read from, and the page address is
    // found inside it since no spotify_url was given.
    EXPECT_EQ(member(json, "spotify"), QStringLiteral(R"({"external_urls":{"spotify":"https://open.example/track/1"},"id":"1"})"));
    EXPECT_EQ(t.spotifyPage(), QStringLiteral("https://open.example/track/1"));

    // A time taken at reading is written from then on; a local one without a zone.
    const QByteArray undated = stored(R"({"detectedAt":"2025-03-01T10:00:00"})").toJson();
    EXPECT_EQ(member(undated, "timestamp"), QStringLiteral("\"2025-03-01T10:00:00.000\""));
    const DetectedTrack again = DetectedTrack::fromJson(JsonDocument::parse(json).root(), kReadAt);
    // Reading the output and writing it again must give the same bytes, so repeated saves do not
    // alter a record.
    EXPECT_EQ(again.toJson(), json);
}

TEST(DetectedTrackCloudForm, ReadsPayloadTopLevelAndLenientTimes) {
    const DetectedTrack withPayload = cloud(
        R"({"detected_at":"2025-03-02T21:30:00Z","artist":"Outer","payload":{"title":"Inner","timestamp":"2020-01-01T00:00:00","had_analysis":true,"bpm":126}})");
    // A field absent from the payload is taken from the top level: the artist comes from outside,
    // the title from inside. detected_at beats the payload's own timestamp of 2020.
    EXPECT_EQ(withPayload.artist, QStringLiteral("Outer"));
    EXPECT_EQ(withPayload.title, QStringLiteral("Inner"));
    EXPECT_EQ(withPayload.timestamp, isoTime("2025-03-02T21:30:00Z"));
    EXPECT_TRUE(withPayload.timestampIsUtc);
    EXPECT_TRUE(withPayload.hadAnalysis);
    EXPECT_EQ(withPayload.bpm, 126.0);

    // Without a payload the top level supplies the fields. The camel-case releaseDate, accepted in
    // the stored form, is ignored here.
    const DetectedTrack flat = cloud(R"({"artist":"A","title":"T","timestamp":"2025-03-01T10:00:00","releaseDate":"x"})");
    EXPECT_EQ(flat.timestamp, isoTime("2025-03-01T10:00:00"));
    EXPECT_FALSE(flat.releaseDate.has_value());
    EXPECT_EQ(cloud(R"({"detected_at":"not a date"})").timestamp, kReadAt);
    EXPECT_FALSE(cloud(R"({"had_analysis":"yes"})").hadAnalysis);
    EXPECT_EQ(DetectedTrack::cloudDetectionKey(JsonDocument::parse(R"({"artist":"DJ X","payload":{"title":"Song"}})").root()),
              QStringLiteral("dj x|song"));

    // Leniency ends at the shape of the data: a payload that is no object, a numeric detected_at,
    // a real energy and a textual service object still throw.
    for (const char* json : {R"({"payload":[1]})", R"({"detected_at":5})", R"({"energy_dj":7.5})",
                             R"({"payload":{"deezer":"x"}})"}) {
        EXPECT_TRUE(cloudFails(json)) << json;
    }
}

// A detection without a readable time is dated when read, anew each time: its identity (of its
// "id", else of the whole record) stays, is kept in the stored form and tells it from any other.
TEST(DetectedTrackCloudForm, AnUndatedDetectionKeepsOneIdentity) {
    const char* undated = R"({"artist":"A","title":"T","payload":{"bpm":126}})";
    const DetectedTrack first = cloud(undated);
    ASSERT_TRUE(first.undatedId.has_value());
    // The same record read months later must get the same identity, so the reading time must not
    // enter into it.
    EXPECT_EQ(
        DetectedTrack::fromCloudJson(JsonDocument::parse(undated).root(), isoTime("2026-01-01T00:00:00"))
            .undatedId,
        first.undatedId);
    // Only the payload's bpm differs, 127 against 126, and that is enough for another identity
    // when there is no id.
    EXPECT_NE(cloud(R"({"artist":"A","title":"T","payload":{"bpm":127}})").undatedId, first.undatedId);
    EXPECT_EQ(cloud(R"({"id":17,"artist":"A","title":"T","detected_at":"not a date"})").undatedId,
              cloud(R"({"id":17,"artist":"A","title":"T2"})").undatedId);
    EXPECT_FALSE(
        cloud(R"({"artist":"A","title":"T","detected_at":"2025-03-02T21:30:00Z"})").undatedId.has_value());

    const QByteArray json = first.toJson();
    EXPECT_EQ(member(json, "undated_id"), QLatin1Char('"') + *first.undatedId + QLatin1Char('"'));
    EXPECT_EQ(DetectedTrack::fromJson(JsonDocument::parse(json).root(), kReadAt).undatedId, first.undatedId);
}

TEST(DetectedTrackPages, ServiceObjectsOfOtherShapesCountAsNotGiven) {
    EXPECT_EQ(stored(R"({"deezer":{"link":"https://deezer.example/1"}})").deezerPage(),
              QStringLiteral("https://deezer.example/1"));
    // The wrong type sits inside the service object, so it yields no page; a service object that
    // is itself a string fails to read.
    EXPECT_FALSE(stored(R"({"deezer":{"link":5}})").deezerPage().has_value());
    EXPECT_FALSE(stored(R"({"spotify":{"external_urls":"x"}})").spotifyPage().has_value());
    EXPECT_EQ(stored(R"({"spotify_url":"https://s","spotify":{"external_urls":{"spotify":"https://t"}}})").spotifyPage(),
              QStringLiteral("https://s"));
}

TEST(PlayHistoryEntryForm, RecordsReadsAndWrites) {
    TrackMeta track(QStringLiteral("id1"), QStringLiteral("a.mp3"), QStringLiteral("Title"), QString(),
                    QStringLiteral("high"), QStringLiteral("80%"), std::chrono::milliseconds(1000));
    struct Case {
        std::optional<double> bpm;
        std::optional<double> recorded;
    };
    // Zero, negative and absent tempos are recorded as no tempo. The last case leaves 124.5 in the
    // track, which the JSON expected further down relies on, so it has to stay last.
    for (const Case c : {Case{0.0, std::nullopt}, Case{-3.0, std::nullopt}, Case{std::nullopt, std::nullopt},
                         Case{124.5, 124.5}}) {
        track.bpm = c.bpm;
        EXPECT_EQ(PlayHistoryEntry::fromTrack(track, kReadAt).bpm, c.recorded);
    }
    track.camelot = QString();
    const PlayHistoryEntry entry = PlayHistoryEntry::fromTrack(track, isoTime("2025-03-10T18:00:00.000001"));
    EXPECT_EQ(entry.artist, QStringLiteral("Unknown"));
    EXPECT_FALSE(entry.genre.has_value());
    EXPECT_FALSE(entry.camelot.has_value());
    EXPECT_EQ(entry.toJson(),
              QByteArray(R"({"trackId":"id1","title":"Title","artist":"Unknown","genre":null,"bpm":124.5,"camelot":null,)"
                         R"("energy":"high","trackType":null,"playedAt":"2025-03-10T18:00:00.000001"})"));

    const PlayHistoryEntry read = PlayHistoryEntry::fromJson(
        JsonDocument::parse(R"({"trackId":"x","bpm":128,"genre":"","playedAt":"garbage"})").root(), kReadAt);
    // Unknown is filled in when a play is recorded, not when it is read: a missing artist reads as
    // empty. An empty genre stays a present, empty value.
    EXPECT_EQ(read.title, QString());
    EXPECT_EQ(read.artist, QString());
    EXPECT_EQ(read.bpm, 128.0);
    EXPECT_EQ(read.genre, QString());
    EXPECT_EQ(read.playedAt, kReadAt);
    EXPECT_THROW(PlayHistoryEntry::fromJson(JsonDocument::parse(R"({"title":5})").root()), JsonError);
    EXPECT_THROW(PlayHistoryEntry::fromJson(JsonDocument::parse(R"({"bpm":"128"})").root()), JsonError);
}
