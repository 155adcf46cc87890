/*
 * Checks how a saved session is stored as JSON, how it estimates its playing time, and how it
 * treats stored tracks it cannot read. Helpers build fixed tracks and raw stored text, which the
 * tests read into a session and write again. The central rule is that an entry that is no readable
 * track stays out of the track list but is written back at its place, even after other tracks are
 * removed. The last test repeats this on a set of thousands of tracks.
 */
#include "models/saved_session.h"

#include "platform/debug_console.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Named apart from the other tests' helpers: in a unity batch they share one unnamed namespace.
TrackMeta sessionTrack(const QString& id) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), id, QStringLiteral("techno"), QStringLiteral("high"),
                QStringLiteral("88%"), std::chrono::milliseconds(300000));
    // A fixed date makes separate calls with the same id write the same bytes. The expected texts
    // below rely on this, since they call sessionTrack again instead of keeping the first result.
    t.addedAt = *Timestamp::parseIso(QStringLiteral("2024-05-01T12:00:00.123456"));
    t.bpm = 128.0;
    return t;
}

SavedSession readSession(const QByteArray& json) {
    // The document is held in a local so that it outlives the reading of its root.
    const JsonDocument document = JsonDocument::parse(json);
    return SavedSession::fromJson(document.root());
}

// A stored session with a readable track "a", then `middle` (raw JSON), then a readable "b".
QByteArray storedWithMiddleTrack(const QByteArray& middle) {
    // The keys are in the order the session writes them and the date has three fraction digits, so
    // a session read from this text can be compared byte for byte with it after writing.
    return "{\"id\":\"1\",\"name\":\"Friday\",\"createdAt\":\"2024-05-01T12:00:00.000\",\"tracks\":[" +
           sessionTrack("a").toJson() + "," + middle + "," + sessionTrack("b").toJson() + "]}";
}

} // namespace

TEST(SavedSessionTest, WritesItsKeysInOrderAndOnlyTheOptionalOnesItHas) {
    const Timestamp created = *Timestamp::parseIso(QStringLiteral("2024-05-01T12:00:00.123456"));
    const SavedSession plain(QStringLiteral("1714564800123"), QStringLiteral("Friday"), created,
                             {sessionTrack("a")});
    // The text ends right after the track list: sortMode and templateId are left out when unset,
    // not written as null.
    EXPECT_EQ(plain.toJson(), "{\"id\":\"1714564800123\",\"name\":\"Friday\",\"createdAt\":"
                              "\"2024-05-01T12:00:00.123456\",\"tracks\":[" +
                                  sessionTrack("a").toJson() + "]}");
    const SavedSession readBack = readSession(plain.toJson());
    EXPECT_EQ(readBack, plain);
    EXPECT_FALSE(readBack.sortMode);
    EXPECT_FALSE(readBack.templateId);

    // With no tracks the list is still written, as [], and the two optional keys follow it in this
    // order.
    const SavedSession full(QStringLiteral("2"), QStringLiteral("Set"), created, {},
                            QStringLiteral("harmonic"), QStringLiteral("warmup"));
    EXPECT_TRUE(full.toJson().endsWith("\"tracks\":[],\"sortMode\":\"harmonic\",\"templateId\":\"warmup\"}"));
    EXPECT_EQ(readSession(full.toJson()), full);
}

TEST(SavedSessionTest, EstimatedDurationIsSixAndAHalfMinutesPerTrackOfUnknownLengthRoundedUp) {
    const struct {
        int tracks;
        int minutes;
    } cases[] = {{0, 0}, {1, 7}, {2, 13}, {3, 20}, {10, 65}};
    // Rounding is applied to the total and not to each track: three tracks make 19.5 minutes and
    // give 20, where rounding each to 7 first would give 21. Ten tracks give exactly 65.
    for (const auto& c : cases) {
        SavedSession session;
        for (int i = 0; i < c.tracks; ++i) {
            TrackMeta unknown = sessionTrack(QString::number(i));
            // A duration of zero stands for an unknown length and is what makes the estimate
            // apply.
            unknown.duration = std::chrono::milliseconds(0);
            session.tracks.append(unknown);
        }
        EXPECT_EQ(session.estimatedDuration(), std::chrono::minutes(c.minutes)) << c.tracks << " tracks";
    }
}

TEST(SavedSessionTest, EstimatedDurationAddsTheKnownLengths) {
    using std::chrono::milliseconds;
    // The total goes to the nearest minute with halves going up: 89,999 ms is just under a minute
    // and a half and gives 1, while 90,000 ms gives 2. Known lengths are taken as they are, so
    // nine one-minute tracks give 9 and not nine times the estimate.
    const struct {
        QList<qint64> lengthsMs; // 0: unknown
        int minutes;
    } cases[] = {
        {{60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000}, 9}, // nine one-minute tracks
        {{200'000, 0}, 10},                                                          // 3:20 + 6:30 = 9:50
        {{89'999}, 1},
        {{90'000}, 2},
    };
    for (const auto& c : cases) {
        SavedSession session;
        for (qsizetype i = 0; i < c.lengthsMs.size(); ++i) {
            TrackMeta t = sessionTrack(QString::number(i));
            t.duration = milliseconds(c.lengthsMs.at(i));
            session.tracks.append(t);
        }
        EXPECT_EQ(session.estimatedDuration(), std::chrono::minutes(c.minutes)) << c.lengthsMs.size() << " tracks";
    }
}

TEST(SavedSessionTest, RejectsASessionWithoutItsRequiredTexts) {
    // Covers missing, null and wrongly typed texts, a date that does not parse, and a root that is
    // no object. The optional texts may be absent, but a number or a boolean in their place is
    // refused.
    const char* cases[] = {
        R"({"name":"x","createdAt":"2024-05-01T12:00:00.000","tracks":[]})",
        R"({"id":1,"name":"x","createdAt":"2024-05-01T12:00:00.000","tracks":[]})",
        R"({"id":"1","name":null,"createdAt":"2024-05-01T12:00:00.000","tracks":[]})",
        R"({"id":"1","name":"x","createdAt":"yesterday","tracks":[]})",
        R"({"id":"1","name":"x","tracks":[]})",
        R"({"id":"1","name":"x","createdAt":"2024-05-01T12:00:00.000","tracks":[],"sortMode":3})",
        R"({"id":"1","name":"x","createdAt":"2024-05-01T12:00:00.000","tracks":[],"templateId":true})",
        R"(["not","an","object"])",
    };
    for (const char* json : cases) {
        EXPECT_THROW(readSession(json), JsonError) << json;
    }
}

TEST(SavedSessionTest, ToleratesAMissingTrackListAndNullOptionals) {
    // A track list of the wrong kind, here a string, reads as an empty list instead of throwing,
    // unlike the required texts. The Z in the date fixes the instant, so the epoch value checked
    // below does not depend on the local zone.
    const SavedSession session = readSession(
        R"({"id":"1","name":"x","createdAt":"2024-05-01T12:00:00Z","tracks":"none","sortMode":null})");
    EXPECT_TRUE(session.tracks.isEmpty());
    EXPECT_FALSE(session.sortMode);
    EXPECT_EQ(session.createdAt.msecSinceEpoch(), 1714564800000);
}

TEST(SavedSessionTest, AnUnreadableTrackIsLoggedAndWrittenBackInItsPlace) {
    const struct {
        const char* middle;
        int errorLines;
    } cases[] = {
        {R"({"fileName":"x.mp3","title":"No id"})", 1}, // an object that is no track: logged
        {R"(42)", 0},                                   // not an object at all: silently kept
    };
    for (const auto& c : cases) {
        // Has to exist before the session is read, since the error is logged during reading. A new
        // capture for each case keeps the counts apart.
        DebugLogCapture log;
        const QByteArray stored = storedWithMiddleTrack(c.middle);
        const SavedSession session = readSession(stored);
        // The unreadable entry is not counted among the tracks. The assertion also protects the
        // at(1) call below.
        ASSERT_EQ(session.tracks.size(), 2) << c.middle;
        EXPECT_EQ(session.tracks.at(0).id, "a");
        EXPECT_EQ(session.tracks.at(1).id, "b");
        EXPECT_EQ(log.count(QStringLiteral("Error parseando track: ")), c.errorLines) << c.middle;
        // The bytes match only if the kept entry returns between "a" and "b", in its original
        // form.
        EXPECT_EQ(session.toJson(), stored) << c.middle;
    }
}

TEST(SavedSessionTest, RemoveTrackDropsEveryCopyAndKeepsUnreadableTracksInPlace) {
    const QByteArray middle = R"({"title":"No id"})";
    SavedSession session = readSession(storedWithMiddleTrack(middle));
    // The id "b" now occurs twice, once on each side of the end of the stored list, so removing
    // only the first match would leave two tracks instead of one.
    session.tracks.append(sessionTrack("b"));
    session.removeTrack(QStringLiteral("b"));
    ASSERT_EQ(session.tracks.size(), 1);
    EXPECT_EQ(session.tracks.at(0).id, "a");
    // The closing bracket right after the kept entry shows that no "b" remains behind it.
    EXPECT_TRUE(session.toJson().contains("\"tracks\":[" + sessionTrack("a").toJson() + "," + middle + "]"));

    // With its neighbour gone the unreadable entry moves to the front of the list and is still
    // written.
    session.removeTrack(QStringLiteral("a"));
    EXPECT_TRUE(session.toJson().contains("\"tracks\":[" + middle + "]"));
}

// A set of thousands of tracks, with unreadable ones among them, its text moved out of the writer
// in pieces: the same bytes as the set written whole in one document.
TEST(SavedSessionTest, ALargeSetWritesTheBytesOfOneWholeDocument) {
    QByteArray stored = "{\"id\":\"1\",\"name\":\"Everything \xe2\x99\xab\",\"createdAt\":\"2024-05-01T12:00:00.000\",\"tracks\":[";
    for (int i = 0; i < 6000; ++i) {
        // One entry in each thousand is unreadable, at 500, 1500 and so on up to 5500. That makes
        // 6 of 6000 and leaves the 5994 tracks expected below. The other ids contain non-ASCII
        // letters, so multi-byte characters run through the whole text.
        stored += (i % 1000 == 500 ? QByteArray(R"({"title":"No id"})")
                                   : sessionTrack(QStringLiteral("t%1 ünïcode").arg(i)).toJson()) + ",";
    }
    // The 42 takes up the comma left by the loop and puts another unreadable entry at the very end
    // of the list, where no track follows it.
    stored += "42],\"sortMode\":\"harmonic\",\"templateId\":\"warmup\"}";
    DebugLogCapture log;
    const SavedSession session = readSession(stored);
    ASSERT_EQ(session.tracks.size(), 5994);
    // The text must exceed 1,048,576 bytes, otherwise the test would not reach the writing in
    // pieces that it is meant to cover.
    ASSERT_GT(stored.size(), 1 << 20) << "more than one piece";
    JsonWriter whole;
    session.writeJson(whole);
    // The same session is written by two routes, into a single writer here and through toJson
    // below, and both must give back the stored bytes.
    EXPECT_EQ(whole.toUtf8(), stored);
    EXPECT_EQ(session.toJson(), stored);
}
