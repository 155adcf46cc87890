/*
 * Pins down the stored form and the behaviour of cue points and of the pairs that join two of
 * them. The tests feed JSON text through the two read helpers, or build a cue in code, and compare
 * fields, exact bytes or a thrown JsonError. Reading fills in what is absent or null, apart from
 * the ids, but refuses a value of the wrong kind. Further tests cover what is derived from a cue:
 * its time text, colour, name, changed copies and the pads given to a list of cues.
 */
#include "models/cue_pair.h"
#include "models/track_cue.h"
#include "platform/json.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TrackCue readCue(const char* json) {
    return TrackCue::fromJson(JsonDocument::parse(json).root());
}
CuePair readPair(const char* json) {
    return CuePair::fromJson(JsonDocument::parse(json).root());
}

TrackCue cueAt(qint64 positionMs) {
    TrackCue cue;
    cue.id = QStringLiteral("cue_1_1");
    cue.trackId = QStringLiteral("t");
    cue.positionMs = positionMs;
    return cue;
}

TEST(TrackCue, WritesTwelveKeysInOrderWithNullsAndReadsThemBackToTheMicrosecond) {
    TrackCue cue;
    cue.id = QStringLiteral("cue_1718000000000_7");
    cue.trackId = QStringLiteral("abc123");
    cue.type = CueType::buildup;
    cue.positionMs = 95430;
    cue.snapMode = CueSnapMode::bar;
    cue.label = QStringLiteral("Riser \"big\"");
    cue.isPublic = true;
    cue.createdAt = isoTime("2024-05-01T12:00:00.123456");
    cue.updatedAt = isoTime("2024-05-01T12:00:01.500");

    // Exact bytes are compared, so key order matters and the unset optionals must appear as null.
    // The two times show both precisions: six digits where there are microseconds, three for .500.
    const QByteArray json = cue.toJson();
    EXPECT_EQ(
        json,
        QByteArray(R"({"id":"cue_1718000000000_7","trackId":"abc123","type":"buildup",)"
                   R"("positionMs":95430,"endPositionMs":null,"snapMode":"bar",)"
                   R"("label":"Riser \"big\"","note":null,"customColor":null,"isPublic":true,)"
                   R"("createdAt":"2024-05-01T12:00:00.123456","updatedAt":"2024-05-01T12:00:01.500"})"));

    const TrackCue back = TrackCue::fromJson(JsonDocument::parse(json).root());
    EXPECT_EQ(back.toJson(), json);
    EXPECT_EQ(back.createdAt, cue.createdAt);

    cue.endPositionMs = 99000;
    cue.note = QStringLiteral("n");
    cue.customColor = QStringLiteral("#ff0000");
    const TrackCue withOptionals = TrackCue::fromJson(JsonDocument::parse(cue.toJson()).root());
    EXPECT_EQ(withOptionals.endPositionMs, 99000);
    EXPECT_EQ(withOptionals.note, QStringLiteral("n"));
    EXPECT_EQ(withOptionals.customColor, QStringLiteral("#ff0000"));
}

TEST(TrackCue, AnObjectWithOnlyItsIdsReadsAsACustomCueAtZeroCreatedNow) {
    // Taken before the read, so a default time stamped during the read can't lie earlier.
    const Timestamp before = Timestamp::now();
    const TrackCue cue = readCue(R"({"id":"c","trackId":"t"})");
    EXPECT_EQ(cue.type, CueType::custom);
    EXPECT_EQ(cue.positionMs, 0);
    EXPECT_EQ(cue.endPositionMs, std::nullopt);
    EXPECT_EQ(cue.snapMode, CueSnapMode::free);
    EXPECT_FALSE(cue.isPublic);
    EXPECT_EQ(cue.label, std::nullopt);
    EXPECT_GE(cue.createdAt, before);
    EXPECT_GE(cue.updatedAt, before);
}

TEST(TrackCue, KnowsOnlyTheExactTypeAndSnapIds) {
    // The two fields fall back separately: "DROP" becomes custom while its "bar" is still taken.
    // Matching is by exact case and spelling, so mix_in is known and mixIn is not.
    const struct {
        const char* json;
        CueType type;
        CueSnapMode snap;
    } cases[] = {
        {R"({"id":"c","trackId":"t","type":"mix_in","snapMode":"beat"})", CueType::mixIn, CueSnapMode::beat},
        {R"({"id":"c","trackId":"t","type":"mixIn","snapMode":"Beat"})", CueType::custom, CueSnapMode::free},
        {R"({"id":"c","trackId":"t","type":"DROP","snapMode":"bar"})", CueType::custom, CueSnapMode::bar},
        {R"({"id":"c","trackId":"t","type":"loop","snapMode":"BAR"})", CueType::loop, CueSnapMode::free},
        {R"({"id":"c","trackId":"t","type":null,"snapMode":null})", CueType::custom, CueSnapMode::free},
    };
    for (const auto& c : cases) {
        const TrackCue cue = readCue(c.json);
        EXPECT_EQ(cue.type, c.type) << c.json;
        EXPECT_EQ(cue.snapMode, c.snap) << c.json;
    }
    // Going through the whole list catches a type whose written id reads back as another type,
    // which would change stored cues on the next load.
    for (const CueType type : kAllCueTypes) {
        EXPECT_EQ(cueTypeFromId(cueTypeId(type)), type);
    }
}

TEST(TrackCue, ValuesOfTheWrongKindMakeTheRecordUnreadable) {
    const char* unreadable[] = {
        R"({"trackId":"t"})",
        R"({"id":"c"})",
        R"({"id":7,"trackId":"t"})",
        R"({"id":"c","trackId":"t","positionMs":1.5})",
        R"({"id":"c","trackId":"t","positionMs":1000.0})",
        R"({"id":"c","trackId":"t","positionMs":"1000"})",
        R"({"id":"c","trackId":"t","endPositionMs":2.5})",
        R"({"id":"c","trackId":"t","isPublic":"true"})",
        R"({"id":"c","trackId":"t","label":3})",
        R"({"id":"c","trackId":"t","createdAt":"yesterday"})",
        R"({"id":"c","trackId":"t","updatedAt":12})",
        R"(["c","t"])",
        R"(null)",
    };
    // 1000.0 is refused although its value is whole: a position must be written as an integer.
    // Apart from the two rows without an id, the rows fail because of a value that is there but
    // can't be read as its kind.
    for (const char* json : unreadable) {
        EXPECT_THROW(readCue(json), JsonError) << json;
    }
}

TEST(TrackCue, FormatsItsPositionAsMinutesSecondsAndTruncatedHundredths) {
    const struct {
        qint64 ms;
        const char* full;
        const char* shortForm;
    } cases[] = {
        {0, "00:00.00", "00:00"},
        {59999, "00:59.99", "00:59"},
        {83456, "01:23.45", "01:23"},
        {95430, "01:35.43", "01:35"},
        {62 * 60000 + 3010, "62:03.01", "62:03"},
        {100 * 60000 + 5, "100:00.00", "100:00"},
    };
    // Digits past the hundredth are cut, not rounded: 83456 ms is 1 min 23.456 s and shows
    // 01:23.45. Minutes run on past 59 instead of becoming hours, so 100 min and 5 ms gives
    // 100:00.00.
    for (const auto& c : cases) {
        EXPECT_EQ(cueAt(c.ms).formattedTime(), QString::fromLatin1(c.full)) << c.ms;
        EXPECT_EQ(cueAt(c.ms).formattedTimeShort(), QString::fromLatin1(c.shortForm)) << c.ms;
    }
}

TEST(TrackCue, TakesACustomColourWhenItReadsAsHexadecimal) {
    const struct {
        std::optional<const char*> custom;
        quint32 color;
    } cases[] = {
        {"#FF8800", 0xFFFF8800},    {"#ff8800", 0xFFFF8800}, {"ff8800", 0xFFFF8800},
        {"#80FF8800", 0x80FF8800},  {"orange", 0xFFF59E0B},  {"", 0xFFF59E0B},
        {std::nullopt, 0xFFF59E0B},
    };
    // Six digits get full opacity in front, FF8800 giving 0xFFFF8800; eight digits carry their own
    // alpha first. The # is optional and letter case doesn't matter. A text that is no colour, an
    // empty one and none at all fall back to 0xFFF59E0B, the colour of a drop.
    for (const auto& c : cases) {
        TrackCue cue = cueAt(0);
        cue.type = CueType::drop;
        if (c.custom) {
            cue.customColor = QString::fromLatin1(*c.custom);
        }
        EXPECT_EQ(cue.color(), c.color) << c.custom.value_or("none");
    }
}

TEST(TrackCue, ShowsItsLabelUnlessEmpty) {
    TrackCue cue = cueAt(0);
    cue.type = CueType::buildup;
    EXPECT_EQ(cue.displayName(), QStringLiteral("Build-up"));
    // A label that is set but empty counts like none, while a single space is a text and is shown.
    cue.label = QString();
    EXPECT_EQ(cue.displayName(), QStringLiteral("Build-up"));
    cue.label = QStringLiteral(" ");
    EXPECT_EQ(cue.displayName(), QStringLiteral(" "));
}

TEST(TrackCue, CopiesStampTheChangeAndClearTheNoteOnRequest) {
    TrackCue cue = cueAt(1000);
    cue.note = QStringLiteral("old");
    cue.updatedAt = isoTime("2020-01-01T00:00:00.000");
    const Timestamp before = Timestamp::now();

    // With no time passed the copy is stamped with the current one, hence the comparison with the
    // moment taken before; createdAt stays that of the source cue.
    const TrackCue moved = cue.copyWith(2000);
    EXPECT_EQ(moved.positionMs, 2000);
    EXPECT_EQ(moved.note, QStringLiteral("old"));
    EXPECT_GE(moved.updatedAt, before);
    EXPECT_EQ(moved.createdAt, cue.createdAt);

    // The third argument clears the note and wins over the new text passed beside it. An unset
    // position keeps 1000, and a time given explicitly replaces the current one.
    const TrackCue cleared =
        cue.copyWith(std::nullopt, QStringLiteral("new"), true, isoTime("2021-01-01T00:00:00.000"));
    EXPECT_EQ(cleared.note, std::nullopt);
    EXPECT_EQ(cleared.positionMs, 1000);
    EXPECT_EQ(cleared.updatedAt, isoTime("2021-01-01T00:00:00.000"));
    EXPECT_EQ(cue.copyWith(std::nullopt, QStringLiteral("new")).note, QStringLiteral("new"));
}

// A cue imported from a DJ program keeps its pad and its kind in the store; a cue stored before
// either existed, or placed here, is written exactly as before.
TEST(TrackCue, KeepsItsPadAndForeignKindOnlyWhereItHasThem) {
    TrackCue cue = cueAt(250);
    cue.createdAt = isoTime("2024-05-01T12:00:00.000");
    cue.updatedAt = cue.createdAt;
    // These two keys are left out when unset, unlike the other optionals, which are written as
    // null. That keeps a cue without them byte for byte as it was stored before.
    const QByteArray plain = cue.toJson();
    EXPECT_FALSE(plain.contains("hotCue"));
    EXPECT_FALSE(plain.contains("foreignKind"));
    const TrackCue stored = TrackCue::fromJson(JsonDocument::parse(plain).root());
    EXPECT_EQ(stored.hotCue, std::nullopt);
    EXPECT_EQ(stored.foreignKind, std::nullopt);
    EXPECT_EQ(stored.toJson(), plain);

    cue.hotCue = 7;
    cue.foreignKind = QStringLiteral("load");
    const QByteArray json = cue.toJson();
    EXPECT_TRUE(json.endsWith(R"("hotCue":7,"foreignKind":"load"})")) << json.toStdString();
    const TrackCue back = TrackCue::fromJson(JsonDocument::parse(json).root());
    EXPECT_EQ(back.hotCue, 7);
    EXPECT_EQ(back.foreignKind, QStringLiteral("load"));
    EXPECT_EQ(back.toJson(), json);

    // -1 is a memory cue; any other number is no pad this program knows, and the exports choose.
    const std::pair<const char*, std::optional<int>> pads[] = {
        {"-1", -1}, {"0", 0}, {"7", 7}, {"8", std::nullopt}, {"-2", std::nullopt}};
    // An unknown pad number reads as unset and doesn't throw, so the rest of the cue stays usable.
    for (const auto& [text, pad] : pads) {
        const std::string stored = std::string(R"({"id":"c","trackId":"t","hotCue":)") + text + "}";
        EXPECT_EQ(readCue(stored.c_str()).hotCue, pad) << text;
    }
}

// The pads an export gives a track's cues (sorted by position): their own first, the memory cues
// none, then the free pads in order, and the cues past the eighth pad none.
TEST(TrackCue, CuesKeepTheirPadsAndTheOthersFillTheFreeOnes) {
    struct Case {
        const char* name;
        QList<std::optional<int>> own; // per cue, in order of position
        QList<int> pads;
    };
    const std::optional<int> none;
    const Case cases[] = {
        {"placed here: by position", {none, none, none}, {0, 1, 2}},
        {"own pads out of order", {7, 0, 3}, {7, 0, 3}},
        {"a memory cue takes no pad", {-1, none, 2}, {-1, 0, 2}},
        {"a placed cue does not push an own pad off", {none, 0, none}, {1, 0, 2}},
        {"the later of two on one pad takes a free one", {4, 4, none}, {4, 0, 1}},
        {"past eight pads: memory cues",
         {none, none, none, none, none, none, none, 5, none, none},
         {0, 1, 2, 3, 4, 6, 7, 5, -1, -1}},
        {"an unknown pad number counts as none", {9, none}, {0, 1}},
    };
    // Own pads are settled before a free one is handed out. For {none, 0, none} the second cue
    // holds 0, so the first gets 1 and the third 2. For {4, 4, none} the first keeps 4, the second
    // falls back to the lowest free pad, 0, and the last gets 1. A -1 in the result means no pad.
    for (const Case& c : cases) {
        QList<TrackCue> cues;
        for (qsizetype i = 0; i < c.own.size(); ++i) {
            // Positions 0, 1000, 2000 and so on give the ascending order in which the expected
            // pads are listed.
            TrackCue cue = cueAt(1000 * i);
            cue.hotCue = c.own[i];
            cues.append(cue);
        }
        EXPECT_EQ(hotCuePads(cues), c.pads) << c.name;
    }
}

TEST(CuePair, WritesItsKeysInOrderAndReadsThemBack) {
    const QByteArray json(
        R"({"id":"p1","trackOutId":"a","cueOutId":"cue_1_1","trackInId":"b","cueInId":"cue_1_2",)"
        R"("crossfadeBeats":32,"rating":4,"notes":null,)"
        R"("createdAt":"2024-05-01T12:00:00.123456","updatedAt":"2024-05-01T12:00:00.123"})");
    const CuePair pair = readPair(json.constData());
    EXPECT_EQ(pair.toJson(), json);
}

TEST(CuePair, FillsDefaultsAndBringsTheRatingIntoRange) {
    const struct {
        const char* extra;
        int crossfadeBeats;
        int rating;
    } cases[] = {
        {"", 16, 3},
        {R"(,"rating":0)", 16, 1},
        {R"(,"rating":7)", 16, 5},
        {R"(,"rating":-99999999999)", 16, 1},
        {R"(,"crossfadeBeats":null,"rating":null)", 16, 3},
        {R"(,"crossfadeBeats":8,"rating":2)", 8, 2},
    };
    // A rating outside 1 to 5 moves to the nearer end: 0 becomes 1 and 7 becomes 5. -99999999999
    // doesn't fit a 32-bit int and must still end at 1 rather than be refused. Null counts as
    // absent and gives 16 beats and rating 3.
    for (const auto& c : cases) {
        const std::string json =
            std::string(R"({"id":"p","trackOutId":"a","cueOutId":"x","trackInId":"b","cueInId":"y")") +
            c.extra + "}";
        const CuePair pair = readPair(json.c_str());
        EXPECT_EQ(pair.crossfadeBeats, c.crossfadeBeats) << json;
        EXPECT_EQ(pair.rating, c.rating) << json;
    }
    // Only numbers are brought into range: a missing id or a rating stored as text makes the pair
    // unreadable.
    EXPECT_THROW(readPair(R"({"id":"p","trackOutId":"a","cueOutId":"x","trackInId":"b"})"), JsonError);
    EXPECT_THROW(
        readPair(R"({"id":"p","trackOutId":"a","cueOutId":"x","trackInId":"b","cueInId":"y","rating":"5"})"),
        JsonError);
}

} // namespace
