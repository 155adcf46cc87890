/*
 * Checks how the record of a track is derived from its analysis and the DJ's edits, and how that
 * record and the edits are stored as JSON. A helper builds a filled analysis that the tests alter;
 * fromAnalysis turns it, with an optional override laid on top, into a TrackMeta. The JSON tests
 * write a value, compare the bytes and read it back, then feed texts that must throw JsonError. An
 * unset override field leaves the analysed value in place and is left out of the stored text.
 */
#include "models/track_meta.h"
#include "models/track_override.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

// The title stays unset here, so a test that doesn't set one sees it derived from the file name.
AudioAnalysis analysisNamed(const QString& fileName) {
    AudioAnalysis a;
    a.track.fileName = fileName;
    a.track.filePath = QStringLiteral("/music/") + fileName;
    a.track.artist = QStringLiteral("Analysed Artist");
    a.tempo.bpm = 126;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("8A");
    a.genre = QStringLiteral("house");
    a.trackType = QStringLiteral("peak");
    a.analysisSource = QStringLiteral("cloud");
    a.fingerprint = QStringLiteral("fp");
    a.year = QStringLiteral("2020");
    return a;
}

TrackMeta readMeta(const char* json) {
    const JsonDocument doc = JsonDocument::parse(json);
    return TrackMeta::fromJson(doc.root());
}

} // namespace

TEST(TrackMetaFromAnalysis, EnergyWordsTitlesConfidenceAndDuration) {
    const std::pair<int, const char*> words[] = {{10, "very_high"}, {8, "very_high"}, {7, "high"},
                                                 {6, "high"},       {5, "medium"},    {4, "medium"},
                                                 {3, "low"},        {1, "low"}};
    // The steps lie at 8, 6 and 4: 7 is still high, 5 still medium, and 3 is already low.
    for (const auto& [level, word] : words) {
        AudioAnalysis a = analysisNamed(QStringLiteral("a.mp3"));
        a.energy.energyDJ = level;
        EXPECT_EQ(TrackMeta::fromAnalysis("id", a).displayEnergy, word) << level;
    }

    const std::pair<const char*, const char*> titles[] = {{"Intro Mix.final.mp3", "Intro Mix.final"},
                                                          {"README", "README"},
                                                          {"name.", "name."},
                                                          {".hidden", ""}};
    // Only a last dot with something after it starts an extension: "name." keeps its dot, and the
    // inner dot of "Intro Mix.final.mp3" stays. ".hidden" is all extension, which leaves an empty
    // title.
    for (const auto& [file, title] : titles) {
        EXPECT_EQ(TrackMeta::fromAnalysis("id", analysisNamed(file)).title, title) << file;
    }

    const std::pair<double, const char*> confidences[] = {{0.875, "88%"}, {0.004, "0%"},  {0.995, "100%"},
                                                          {1.2, "120%"},  {-0.004, "0%"}, {0.005, "1%"},
                                                          {-0.5, "-50%"}};
    // The fraction is rounded to a whole percentage, 0.875 giving 88%, and isn't clamped, so 1.2
    // shows 120%. -0.004 must show 0% without a minus sign. The constData() comparison is of
    // addresses: both records live until the expression ends, so equal addresses mean one shared
    // text, expected exactly where the rounded value lies in 0 to 100.
    for (const auto& [confidence, text] : confidences) {
        AudioAnalysis a = analysisNamed(QStringLiteral("a.mp3"));
        a.key.confidence = confidence;
        EXPECT_EQ(TrackMeta::fromAnalysis("id", a).confidence, text) << confidence;
        // A library's records share the few texts of whole percentages instead of one each.
        EXPECT_EQ(TrackMeta::fromAnalysis("id", a).confidence.constData() ==
                      TrackMeta::fromAnalysis("other", a).confidence.constData(),
                  confidence >= -0.005 && confidence < 1.005)
            << confidence;
    }

    AudioAnalysis a = analysisNamed(QStringLiteral("a.mp3"));
    // The length is rounded to whole seconds before it becomes milliseconds: 245.5 s gives 246 s,
    // stored as 246000.
    a.duration = 245.5;
    const TrackMeta meta = TrackMeta::fromAnalysis("id", a);
    EXPECT_EQ(meta.duration.count(), 246'000);
    EXPECT_TRUE(meta.toJson().contains(R"("durationMs":246000,)"));
    a.duration = 1e300; // held, not overflowed
    EXPECT_GT(TrackMeta::fromAnalysis("id", a).duration.count(), 0);
}

TEST(TrackMetaFromAnalysis, OverrideWinsWhereItHasAValue) {
    AudioAnalysis a = analysisNamed(QStringLiteral("Song.mp3"));
    a.track.title = QStringLiteral("Analysed Title");
    a.energy.energyDJ = 4;
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-01-02T03:04:05.006"));

    // Without an override the style comes from the genre, the origin from analysisSource and
    // addedAt from the time of analysis; energy 4 reads as medium.
    const TrackMeta plain = TrackMeta::fromAnalysis("t1", a);
    EXPECT_EQ(plain.id, "t1");
    EXPECT_EQ(plain.fileName, "Song.mp3");
    EXPECT_EQ(plain.path, "/music/Song.mp3");
    EXPECT_EQ(plain.artist, "Analysed Artist");
    EXPECT_EQ(plain.title, "Analysed Title");
    EXPECT_EQ(plain.displayStyle, "house");
    EXPECT_EQ(plain.displayEnergy, "medium");
    EXPECT_EQ(plain.trackType, "peak");
    EXPECT_EQ(plain.bpm, 126);
    EXPECT_EQ(plain.camelot, "8A");
    EXPECT_EQ(plain.addedAt, a.analyzedAt);
    EXPECT_EQ(plain.origin, "cloud");
    EXPECT_EQ(plain.year, "2020");
    EXPECT_EQ(plain.fingerprint, "fp");

    TrackOverride o;
    o.title = QString(); // an empty text wins and shows empty
    o.style = QStringLiteral("techno");
    o.energy = QStringLiteral("alta");
    o.artist = QStringLiteral("Me");
    o.trackType = QStringLiteral("opener");
    o.bpmAdjust = 1.5;
    o.notes = QStringLiteral("n");
    // The correction is added to the analysed tempo, 126 + 1.5 = 127.5, while the texts replace
    // theirs outright. The energy word "alta" is taken as it is, not mapped to one of the words
    // derived from a level.
    const TrackMeta edited = TrackMeta::fromAnalysis("t1", a, o);
    EXPECT_EQ(edited.title, "");
    EXPECT_EQ(edited.displayStyle, "techno");
    EXPECT_EQ(edited.displayEnergy, "alta");
    EXPECT_EQ(edited.artist, "Me");
    EXPECT_EQ(edited.trackType, "opener");
    EXPECT_EQ(edited.bpm, 127.5); // the tempo the DJ set is the track's tempo

    // Without an analysed tempo the DJ's is the track's tempo all the same (kept as the
    // correction of 0); without the DJ's either, there is none.
    AudioAnalysis untimed = a;
    untimed.tempo.bpm = 0;
    EXPECT_EQ(TrackMeta::fromAnalysis("t1", untimed, o).bpm, 1.5);
    EXPECT_EQ(TrackMeta::fromAnalysis("t1", untimed, TrackOverride{}).bpm, 0);

    // An empty override changes nothing.
    EXPECT_EQ(TrackMeta::fromAnalysis("t1", a, TrackOverride{}), plain);
}

TEST(TrackMetaJson, RoundTripAndStrictReading) {
    AudioAnalysis a = analysisNamed(QStringLiteral("Song.mp3"));
    a.duration = 200;
    // Seven microseconds need the six-digit form; cut to milliseconds they would be lost, and the
    // comparison of whole records below would fail.
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-01-02T03:04:05.000007"));
    const TrackMeta meta = TrackMeta::fromAnalysis("t1", a);
    const QByteArray json = meta.toJson();
    EXPECT_TRUE(json.startsWith(
        R"({"id":"t1","fileName":"Song.mp3","path":"/music/Song.mp3","artist":"Analysed Artist",)"));
    EXPECT_TRUE(json.contains(
        R"("durationMs":200000,"addedAt":"2025-01-02T03:04:05.000007","year":"2020","origin":"cloud","fingerprint":"fp"})"));
    EXPECT_EQ(readMeta(json.constData()), meta);

    const Timestamp before = Timestamp::now();
    // Absent fields take defaults, addedAt the moment of reading, and path stays unset. The tempo
    // is stored as the integer 120 yet read as a floating-point number.
    const TrackMeta minimal =
        readMeta(R"({"id":"a","fileName":"f.mp3","title":"T","bpm":120,"durationMs":1500})");
    EXPECT_EQ(minimal.displayStyle, "techno");
    EXPECT_EQ(minimal.displayEnergy, "medium");
    EXPECT_EQ(minimal.confidence, "0%");
    EXPECT_EQ(minimal.origin, "desktop");
    EXPECT_EQ(minimal.bpm, 120.0);
    EXPECT_EQ(minimal.duration.count(), 1500);
    EXPECT_GE(minimal.addedAt, before);
    EXPECT_FALSE(minimal.path);

    const char* bad[] = {
        R"({"fileName":"f","title":"T"})",
        R"({"id":"a","fileName":"f"})",
        R"({"id":1,"fileName":"f","title":"T"})",
        R"({"id":"a","fileName":"f","title":"T","durationMs":1500.0})",
        R"({"id":"a","fileName":"f","title":"T","addedAt":5})",
        R"({"id":"a","fileName":"f","title":"T","key":8})",
        R"({"id":"a","fileName":"f","title":"T","bpm":"120"})",
    };
    // The id and the title are required, and durationMs must be written as an integer: 1500.0 is
    // refused even though its value is whole.
    for (const char* json : bad) {
        EXPECT_THROW(readMeta(json), JsonError) << json;
    }
}

TEST(TrackOverrideJson, KeysTagsAndStrictReading) {
    // An unset field gets no member: stored as null it would count as an edit to a sync peer.
    EXPECT_EQ(TrackOverride{}.toJson(), "{}");
    TrackOverride tagged;
    tagged.tags = QStringList{QStringLiteral("warmup")};
    tagged.beatOffset = 0.05;
    tagged.energy = QStringLiteral("low");
    // The members follow a fixed order, energy before beatOffset before tags, although the tags
    // were set first.
    EXPECT_EQ(tagged.toJson(), R"({"energy":"low","beatOffset":0.05,"tags":["warmup"]})");
    EXPECT_EQ(TrackOverride::fromJsonText(tagged.toJson()), tagged);
    // Written by earlier versions with every field, null where unset: read as the same override.
    EXPECT_EQ(TrackOverride::fromJsonText(
                  R"({"style":null,"energy":"low","artist":null,"title":null,"notes":null,)"
                  R"("artworkUrl":null,"trackType":null,"beatOffset":0.05,"bpmAdjust":null,)"
                  R"("tags":["warmup"]})"),
              tagged);

    // Whole numbers are accepted for the two decimal fields. An empty tag list is a value of its
    // own and must not read as unset.
    const TrackOverride ints = TrackOverride::fromJsonText(R"({"beatOffset":1,"bpmAdjust":-2,"tags":[]})");
    EXPECT_EQ(ints.beatOffset, 1.0);
    EXPECT_EQ(ints.bpmAdjust, -2.0);
    EXPECT_EQ(ints.tags, QStringList{});
    EXPECT_TRUE(TrackOverride::fromJsonText("{}").isEmpty());

    const char* bad[] = {R"({"style":3})", R"({"tags":["a",1]})", R"({"tags":"a"})", R"({"bpmAdjust":"1"})",
                         "[]"};
    // One wrong element spoils the whole list: ["a",1] throws instead of dropping the 1.
    for (const char* json : bad) {
        EXPECT_THROW(TrackOverride::fromJsonText(json), JsonError) << json;
    }
}

// The grid markers kept from a DJ program are stored with the override and read back exactly; a
// store written before them (no member) reads as none, and a marker that does not read fails as
// any other field does.
TEST(TrackOverrideJson, GridMarkersAreStoredOnlyWhereKept) {
    TrackOverride kept;
    kept.beatOffset = 0.0001185;
    GridMarker first;
    first.positionMs = 50.1185;
    first.hotCue = 0;
    first.name = QStringLiteral("(c) first kick");
    GridMarker entry;
    entry.positionMs = 30527;
    entry.bpm = 126.4;
    entry.meter = QStringLiteral("4/4");
    entry.beat = 2;
    kept.gridMarkers = QList<GridMarker>{first, entry};
    // Each marker writes only the fields it has, and a whole position gets a decimal point, 30527
    // becoming 30527.0. The digits of 50.1185 and 0.0001185 must be complete, because reading has
    // to return the same doubles.
    EXPECT_EQ(kept.toJson(),
              R"({"beatOffset":0.0001185,"gridMarkers":[{"positionMs":50.1185,"hotCue":0,"name":"(c) first kick"},)"
              R"({"positionMs":30527.0,"bpm":126.4,"meter":"4/4","beat":2}]})");
    EXPECT_EQ(TrackOverride::fromJsonText(kept.toJson()), kept);
    // Absent and null both leave the list unset, not empty.
    EXPECT_FALSE(TrackOverride::fromJsonText(R"({"beatOffset":0.05})").gridMarkers);
    EXPECT_FALSE(TrackOverride::fromJsonText(R"({"gridMarkers":null})").gridMarkers);
    for (const char* json : {R"({"gridMarkers":{}})", R"({"gridMarkers":[1]})",
                             R"({"gridMarkers":[{"positionMs":"50"}]})", R"({"gridMarkers":[{"hotCue":0.5}]})"}) {
        EXPECT_THROW(TrackOverride::fromJsonText(json), JsonError) << json;
    }
}
