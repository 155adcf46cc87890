/*
 * Exercises the two ways an AudioAnalysis is built from JSON, and the text it is written back as.
 * fromFullJson reads the stored form, with nested parts and mostly camelCase keys, while fromJson
 * reads an engine reply, flat and mostly snake_case, together with a TrackInfo and an optional
 * source given by the caller. The helpers parse a text, run one reader and return the result after
 * the document is gone, so a result must not depend on the document it came from. The two readers
 * differ in defaults and in strictness, so an expectation that holds for one need not hold for the
 * other.
 */
#include "models/audio_analysis.h"
#include "platform/debug_console.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

// A stored entry with its five required parts and whatever the case adds or replaces.
std::string storedEntry(const std::string& extra = {},
                        const std::string& track = R"({"filePath":"/m/a.mp3","fileName":"a.mp3"})") {
    // The extra text is a bare member such as "year":2021, with no comma of its own. It is
    // appended without looking for a key already there, so naming one of the five parts would give
    // a duplicate key.
    std::string text = R"({"track":)" + track + R"(,"tempo":{},"energy":{},"key":{},"structure":{})";
    // No comma is added for an empty extra, because a trailing comma before the closing brace is
    // not valid JSON.
    if (!extra.empty()) {
        text += "," + extra;
    }
    return text + "}";
}

// Parsing and reading happen in one call, so a test that expects JsonError here should pass
// well-formed JSON. Otherwise the throw may come from the parse and say nothing about the reader.
AudioAnalysis readStored(const std::string& json) {
    const JsonDocument doc = JsonDocument::parse(json);
    return AudioAnalysis::fromFullJson(doc.root());
}

// The track comes from the caller, never from the reply text. The source is used when the reply
// has no analysis_source of its own, and "desktop" stands in when neither is given.
AudioAnalysis readReply(const std::string& json, const std::optional<QString>& source = std::nullopt) {
    const JsonDocument doc = JsonDocument::parse(json);
    return AudioAnalysis::fromJson(
        doc.root(), TrackInfo{.filePath = QStringLiteral("/m/x.mp3"), .fileName = QStringLiteral("x.mp3")},
        source);
}

// A record for round trips. Artist and subgenre stay unset so that null optionals are covered
// beside filled ones, the path holds a non-ASCII letter, and the date has microseconds that a
// millisecond format would lose.
AudioAnalysis richAnalysis() {
    AudioAnalysis a;
    a.track = TrackInfo{.filePath = QStringLiteral("/music/ü/Intro.mp3"),
                        .fileName = QStringLiteral("Intro.mp3"),
                        .title = QStringLiteral("Intro"),
                        .artist = std::nullopt,
                        .album = QStringLiteral("LP"),
                        .duration = 301.25};
    a.tempo.bpm = 128;
    a.tempo.bpmHalf = 64;
    a.tempo.bpmDouble = 256;
    a.energy.energyDJ = 8;
    a.key = KeyAnalysis{.key = QStringLiteral("Am"),
                        .camelot = QStringLiteral("8A"),
                        .isMinor = true,
                        .confidence = 0.875,
                        .isStable = false};
    a.structure.sections = {
        TrackSection{.type = QStringLiteral("intro"), .start = 0, .end = 32.5, .energy = 0.3}};
    a.structure.hasDrop = true;
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-03-01T21:07:45.123456"));
    a.year = QStringLiteral("2021");
    a.cuePoints = {CuePoint{.timestamp = 12.5,
                            .type = QStringLiteral("drop"),
                            .name = QStringLiteral("Drop"),
                            .energy = 0.9,
                            .confidence = 0.7}};
    // The two points differ in shape on purpose: the second has no "m" and puts "t" before "b".
    // Writing them back unchanged therefore needs the text as it stood, not one rebuilt in a fixed
    // key order.
    a.waveformData = WaveformData::fromJsonText(R"([{"b":1,"m":0.5,"t":2.0},{"t":0.25,"b":3}])");
    a.fingerprint = QStringLiteral("fp1");
    return a;
}

} // namespace

TEST(AudioAnalysisStoredForm, WritesAllKeysInOrderAndReadsBackEqual) {
    const AudioAnalysis a = richAnalysis();
    const QByteArray json = a.toJson();
    const JsonDocument doc = JsonDocument::parse(json);
    QStringList keys;
    for (const JsonMember m : doc.root().members()) {
        keys.append(m.key);
    }
    // Joining the keys checks presence, absence and order in one comparison. A key added to the
    // stored form, removed or moved has to be changed here as well.
    EXPECT_EQ(keys.join(','),
              "track,tempo,energy,key,structure,analyzedAt,analyzerVersion,duration,trackType,"
              "trackTypeSource,genre,subgenre,genreSource,label,year,album,isrc,bpmSource,keySource,"
              "hasVocals,hasHeavyBass,hasPads,percussionDensity,mixEnergyStart,mixEnergyEnd,dropTimestamp,"
              "cuePoints,firstBeat,beatInterval,hasArtworkEmbedded,artworkUrl,waveformData,fingerprint,"
              "analysisSource");
    // Nulls are written, the level stays an integer, reals stay reals, the date keeps its µs.
    EXPECT_TRUE(json.contains(R"("subgenre":null)"));
    // The closing brace in the pattern pins the level as the last member of its object and also
    // rules out 8.0.
    EXPECT_TRUE(json.contains(R"("energyDJ":8})"));
    EXPECT_TRUE(json.contains(R"("bpm":128.0)"));
    EXPECT_TRUE(json.contains(R"("analyzedAt":"2025-03-01T21:07:45.123456")"));
    EXPECT_TRUE(json.contains(R"("waveformData":[{"b":1,"m":0.5,"t":2.0},{"t":0.25,"b":3}])"));
    EXPECT_TRUE(json.contains(
        R"("structure":{"sections":[{"type":"intro","start":0.0,"end":32.5,"energy":0.3}],"has_intro":false)"));

    const AudioAnalysis back = readStored(json.toStdString());
    EXPECT_EQ(back, a);
    EXPECT_FALSE(back.track.artist.has_value());
    EXPECT_FALSE(back.subgenre.has_value());
    // Encoding the read record again compares byte for byte, which would show a difference that
    // operator== does not look at.
    EXPECT_EQ(back.toJson(), json);
}

TEST(AudioAnalysisStoredForm, MissingKeysTakeTheStoredDefaults) {
    // The time is taken before the read because a missing analyzedAt becomes the current time. The
    // check below allows equality, since both clock readings can fall on the same tick.
    const Timestamp before = Timestamp::now();
    // The track members are present but null, while the other parts are empty objects. Both must
    // end in defaults, so null counts as missing here.
    const AudioAnalysis a = readStored(storedEntry({}, R"({"filePath":null,"fileName":null})"));
    EXPECT_EQ(a.track.filePath, "");
    EXPECT_EQ(a.track.fileName, "unknown");
    // Half and double follow from the default tempo: 120 gives 60 and 240.
    EXPECT_EQ(a.tempo, (TempoAnalysis{120, 0.5, 60, 240, true, 0, 0.5}));
    EXPECT_EQ(a.energy.energyDJ, 5);
    EXPECT_EQ(a.energy.rms, 0.5);
    EXPECT_FALSE(a.key.key.has_value());
    EXPECT_FALSE(a.key.isMinor);
    EXPECT_EQ(a.key.confidence, 0.5);
    EXPECT_GE(a.analyzedAt, before);
    EXPECT_EQ(a.analyzerVersion, "unknown");
    EXPECT_EQ(a.trackType, "peak");
    EXPECT_EQ(a.trackTypeSource, "waveform");
    EXPECT_EQ(a.genre, "techno");
    EXPECT_EQ(a.bpmSource, "analysis");
    EXPECT_EQ(a.dropTimestamp, 30);
    EXPECT_EQ(a.beatInterval, 0.5);
    EXPECT_EQ(a.analysisSource, "desktop");
    EXPECT_TRUE(a.cuePoints.isEmpty());
    EXPECT_TRUE(a.waveformData.isEmpty());
}

TEST(AudioAnalysisStoredForm, PartValuesAndDerivedDefaults) {
    // Each extra is one member that begins with its quoted key and a colon, because the loop below
    // cuts the key out of it to decide where the member goes.
    struct Case {
        const char* name;
        std::string extra;
        std::function<void(const AudioAnalysis&)> check;
    };
    // The level cases cover conversion to int: 7.9 becomes 7, and -2.5 becomes -2, where rounding
    // down would give -3. The values 1e300 and 18446744073709551615 do not fit and are held at the
    // largest int.
    const Case cases[] = {
        {"bpm derives half and double", R"("tempo":{"bpm":128})",
         [](const AudioAnalysis& a) {
             // Only bpm is stored, so the reader fills in 128 / 2 = 64 and 128 * 2 = 256.
             EXPECT_EQ(a.tempo.bpmHalf, 64);
             EXPECT_EQ(a.tempo.bpmDouble, 256);
         }},
        {"level truncates a real", R"("energy":{"energyDJ":7.9})",
         [](const AudioAnalysis& a) { EXPECT_EQ(a.energy.energyDJ, 7); }},
        {"level truncates towards zero", R"("energy":{"energyDJ":-2.5})",
         [](const AudioAnalysis& a) { EXPECT_EQ(a.energy.energyDJ, -2); }},
        {"huge level is held", R"("energy":{"energyDJ":1e300})",
         [](const AudioAnalysis& a) { EXPECT_EQ(a.energy.energyDJ, std::numeric_limits<int>::max()); }},
        {"huge integer level is held", R"("energy":{"energyDJ":18446744073709551615})",
         [](const AudioAnalysis& a) { EXPECT_EQ(a.energy.energyDJ, std::numeric_limits<int>::max()); }},
        {"Am is minor", R"("key":{"key":"Am"})", [](const AudioAnalysis& a) { EXPECT_TRUE(a.key.isMinor); }},
        {"A is major", R"("key":{"key":"A"})", [](const AudioAnalysis& a) { EXPECT_FALSE(a.key.isMinor); }},
        {"stored flag wins", R"("key":{"key":"Fm","isMinor":false})",
         [](const AudioAnalysis& a) { EXPECT_FALSE(a.key.isMinor); }},
        {"cue fallbacks", R"("cuePoints":[{"time":12.5,"label":"Intro"},{}])",
         [](const AudioAnalysis& a) {
             // The size is asserted before indexing. A failed assertion leaves only this lambda,
             // so the loop goes on to the next case.
             ASSERT_EQ(a.cuePoints.size(), 2);
             EXPECT_EQ(a.cuePoints[0].timestamp, 12.5);
             EXPECT_EQ(a.cuePoints[0].name, "Intro");
             // An empty cue object is kept as a cue made of defaults, not skipped. The first cue
             // shows the fallbacks: "time" stands in for the timestamp and "label" for the name.
             EXPECT_EQ(a.cuePoints[1], (CuePoint{0, QStringLiteral("unknown"), QStringLiteral("Cue"), 0, 0}));
         }},
        {"timestamp wins over time", R"("cuePoints":[{"timestamp":3,"time":9,"name":"N","label":"L"}])",
         [](const AudioAnalysis& a) {
             EXPECT_EQ(a.cuePoints[0].timestamp, 3);
             EXPECT_EQ(a.cuePoints[0].name, "N");
         }},
        {"unparsable date is now", R"("analyzedAt":"yesterday")",
         [](const AudioAnalysis& a) { EXPECT_GT(a.analyzedAt.usecSinceEpoch, 0); }},
        {"zoned date is read", R"("analyzedAt":"2025-03-01T20:07:45.123Z")",
         [](const AudioAnalysis& a) {
             // Both sides are compared as milliseconds since the epoch, so the result does not
             // depend on the time zone of the machine running the test.
             EXPECT_EQ(
                 a.analyzedAt.msecSinceEpoch(),
                 QDateTime::fromString("2025-03-01T20:07:45.123Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string json = R"({"track":{},"tempo":{},"energy":{},"key":{},"structure":{}})";
        // A later duplicate key is not what we want: replace the part instead.
        const std::string part = c.extra.substr(0, c.extra.find(':'));
        if (const auto at = json.find(part + ":{}"); at != std::string::npos) {
            // For "tempo":{"bpm":128} the part is "tempo" with its quotes, 7 characters, and the 3
            // added cover the :{} after it, so exactly "tempo":{} is replaced. The quotes keep a
            // key from matching inside a longer one.
            json.replace(at, part.size() + 3, c.extra);
        } else {
            // Keys outside the five parts, such as cuePoints, are inserted just before the final
            // brace. The object is never empty, so the leading comma is always right.
            json.insert(json.size() - 1, "," + c.extra);
        }
        // An exception is turned into a failure that shows the JSON, so one unreadable case does
        // not stop those after it.
        try {
            c.check(readStored(json));
        } catch (const std::exception& e) {
            ADD_FAILURE() << json << ": " << e.what();
        }
    }
}

TEST(AudioAnalysisStoredForm, WrongKindsMakeTheEntryUnreadable) {
    // A value of the wrong kind is not converted: the number 2021 is no year text and 1 is no
    // flag. This reaches into nested parts and list elements too, and a missing track is refused
    // although an empty one is accepted.
    const std::string cases[] = {
        R"({"tempo":{},"energy":{},"key":{},"structure":{}})",            // no track
        R"({"track":[],"tempo":{},"energy":{},"key":{},"structure":{}})", // track not an object
        storedEntry(R"("year":2021)"),
        storedEntry(R"("hasVocals":"yes")"),
        storedEntry(R"("cuePoints":{})"),
        storedEntry(R"("cuePoints":[null])"),
        storedEntry(R"("waveformData":[1,2])"),
        storedEntry(R"("waveformData":{"b":1})"),
        R"({"track":{"fileName":3},"tempo":{},"energy":{},"key":{},"structure":{}})",
        R"({"track":{},"tempo":{"bpm":"fast"},"energy":{},"key":{},"structure":{}})",
        R"({"track":{},"tempo":{},"energy":{},"key":{},"structure":{"has_drop":1}})",
    };
    for (const std::string& json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW(readStored(json), JsonError);
    }
}

// The capture is made before the first read, and its counts add up over the whole test.
TEST(AudioAnalysisStoredForm, OnlyTheSectionsAreProtected) {
    DebugLogCapture log;
    const AudioAnalysis asObject = readStored(
        R"({"track":{},"tempo":{},"energy":{},"key":{},"structure":{"sections":{"a":1},"has_drop":true}})");
    // An object in place of the list gives no sections and logs nothing, and has_drop, which
    // follows it, is still read.
    EXPECT_TRUE(asObject.structure.sections.isEmpty());
    EXPECT_TRUE(asObject.structure.hasDrop);
    EXPECT_EQ(log.count("Error parseando sections: "), 0);

    const AudioAnalysis badElement = readStored(
        R"({"track":{},"tempo":{},"energy":{},"key":{},"structure":{"sections":[{"type":"intro"},5],"has_outro":true}})");
    // One bad element discards the whole list, including the valid intro before it, but the rest
    // of the structure survives.
    EXPECT_TRUE(badElement.structure.sections.isEmpty());
    EXPECT_TRUE(badElement.structure.hasOutro);
    // The count was 0 after the first read, so this single message belongs to the second.
    EXPECT_EQ(log.count("Error parseando sections: "), 1);
}

TEST(AudioAnalysisDerived, MainDropCopyWithAndTrust) {
    AudioAnalysis a = richAnalysis();
    // Two drops follow a buildup, so the result must be the first cue of type "drop", at 2, not
    // the first cue or the last drop. The match is case-sensitive: "Drop" below yields none.
    a.cuePoints = {CuePoint{.timestamp = 1, .type = QStringLiteral("buildup")},
                   CuePoint{.timestamp = 2, .type = QStringLiteral("drop")},
                   CuePoint{.timestamp = 3, .type = QStringLiteral("drop")}};
    ASSERT_TRUE(a.mainDrop());
    EXPECT_EQ(a.mainDrop()->timestamp, 2);
    a.cuePoints = {CuePoint{.timestamp = 1, .type = QStringLiteral("Drop")}};
    EXPECT_FALSE(a.mainDrop());
    EXPECT_TRUE(a.hasCuePoints());

    // A nullopt argument leaves its field as it was; only the track type is replaced.
    const AudioAnalysis copy = a.copyWith(std::nullopt, QStringLiteral("opener"));
    EXPECT_EQ(copy.trackType, "opener");
    EXPECT_EQ(copy.track, a.track);
    EXPECT_EQ(copy.hasHeavyBass, a.hasHeavyBass);
    // The parts not replaced are shared, not copied.
    EXPECT_EQ(copy.cuePoints.constData(), a.cuePoints.constData());
    // Addresses are compared because equal text could not tell sharing from copying. constData
    // matters, since a non-const data() call may detach a shared Qt container.
    EXPECT_EQ(copy.waveformData.json().constData(), a.waveformData.json().constData());
    // Comparing with a copy that has just this one field changed catches any other field copyWith
    // might lose.
    AudioAnalysis expected = a;
    expected.trackType = QStringLiteral("opener");
    EXPECT_EQ(copy, expected);

    // Trust depends on the exact source text, so "Beatport" with a capital is refused below.
    a.trackTypeSource = QStringLiteral("beatport");
    a.bpmSource = QStringLiteral("id3");
    EXPECT_TRUE(a.hasTrustedTrackType());
    EXPECT_TRUE(a.hasTrustedBpm());
    a.trackTypeSource = QStringLiteral("Beatport");
    EXPECT_FALSE(a.hasTrustedTrackType());
}

TEST(AudioAnalysisReply, MinimalReplyFillsTheReplyDefaults) {
    const AudioAnalysis a = readReply(R"({"bpm":126,"key":"Am","camelot":"8A","energy_dj":7})");
    EXPECT_EQ(a.track.fileName, "x.mp3");
    // The reply defaults differ from the stored ones: the second value is 0 here and 0.5 there.
    // Half and double are derived in the same way, 126 giving 63 and 252.
    EXPECT_EQ(a.tempo, (TempoAnalysis{126, 0, 63, 252, true, 0, 0.5}));
    // The reply carries no minor flag, so this comes from the key name "Am".
    EXPECT_TRUE(a.key.isMinor);
    EXPECT_EQ(a.key.camelot, "8A");
    EXPECT_EQ(a.key.confidence, 0);
    EXPECT_EQ(a.energy.energyDJ, 7);
    EXPECT_EQ(a.energy.energyRaw, 0);
    EXPECT_EQ(a.dropTimestamp, 30);
    EXPECT_EQ(a.beatInterval, 0.5);
    EXPECT_EQ(a.analysisSource, "desktop");
    EXPECT_EQ(a.trackTypeSource, "waveform");
    EXPECT_EQ(a.analyzerVersion, "backend_v2.3");

    // With no bpm the tempo is 0, not the 120 of the stored form, and its half is 0 too. The
    // level, track type and genre do share the stored defaults.
    const AudioAnalysis empty = readReply("{}");
    EXPECT_EQ(empty.tempo.bpm, 0);
    EXPECT_EQ(empty.tempo.bpmHalf, 0);
    EXPECT_EQ(empty.energy.energyDJ, 5);
    EXPECT_FALSE(empty.key.key);
    EXPECT_FALSE(empty.key.isMinor);
    EXPECT_EQ(empty.trackType, "peak");
    EXPECT_EQ(empty.genre, "techno");
}

TEST(AudioAnalysisReply, MapsEveryReplyKey) {
    const AudioAnalysis a = readReply(R"({
        "bpm":124.5,"bpm_confidence":0.9,"groove_score":0.4,"swing_factor":0.6,
        "energy_raw":0.42,"energy_normalized":0.7,"energy_dj":9,"key":"C","camelot":"8B","key_confidence":0.8,
        "has_intro":true,"has_buildup":false,"has_drop":true,"has_breakdown":null,"has_outro":true,
        "structure_sections":[{"type":"drop","start":60,"end":90,"energy":0.9}],
        "analyzerVersion":"v9","duration":300.5,"track_type":"closer","track_type_source":"beatport",
        "genre":"house","subgenre":"deep","genre_source":"id3","label":"L","year":"2021","album":"A","isrc":"I",
        "bpm_source":"id3","key_source":"id3","has_vocals":true,"has_heavy_bass":true,"has_pads":true,
        "percussion_density":0.3,"mix_energy_start":0.2,"mix_energy_end":0.8,"drop_timestamp":61,
        "cue_points":[{"timestamp":61,"type":"drop","name":"Drop","energy":1,"confidence":0.5}],
        "first_beat":0.12,"beat_interval":0.48,"artwork_embedded":true,"artwork_url":"http://a/b.jpg",
        "waveform_data":[{"b":0.1,"m":0.2,"t":0.3}],"fingerprint":"f","analysis_source":"cloud"})",
                                      QStringLiteral("ignored"));
    // The reply has no key for rms: energy_raw fills both this and energyRaw. dynamicRange has no
    // source either and stays 0.
    EXPECT_EQ(a.energy.rms, 0.42);
    EXPECT_EQ(a.energy.energyRaw, 0.42);
    EXPECT_EQ(a.energy.energyNormalized, 0.7);
    EXPECT_EQ(a.energy.dynamicRange, 0);
    EXPECT_FALSE(a.key.isMinor);
    EXPECT_EQ(a.key.confidence, 0.8);
    EXPECT_TRUE(a.key.isStable);
    EXPECT_TRUE(a.structure.hasIntro && a.structure.hasDrop && a.structure.hasOutro);
    // has_breakdown is null in the reply, which reads as false and not as an error.
    EXPECT_FALSE(a.structure.hasBreakdown);
    ASSERT_EQ(a.structure.sections.size(), 1);
    EXPECT_EQ(a.structure.sections[0].type, "drop");
    EXPECT_EQ(a.duration, 300.5);
    EXPECT_EQ(a.trackType, "closer");
    EXPECT_TRUE(a.hasTrustedTrackType());
    EXPECT_EQ(a.subgenre, "deep");
    EXPECT_EQ(a.year, "2021");
    EXPECT_TRUE(a.hasVocals && a.hasHeavyBass && a.hasPads && a.hasArtworkEmbedded);
    EXPECT_EQ(a.cuePoints.size(), 1);
    EXPECT_EQ(a.firstBeat, 0.12);
    EXPECT_EQ(a.beatInterval, 0.48);
    EXPECT_EQ(a.artworkUrl, "http://a/b.jpg");
    EXPECT_EQ(a.waveformData.size(), 1);
    // The reply's own analysis_source wins over the source passed by the caller.
    EXPECT_EQ(a.analysisSource, "cloud");
}

TEST(AudioAnalysisReply, SourceSectionsAndErrors) {
    EXPECT_EQ(readReply("{}", QStringLiteral("import")).analysisSource, "import");
    EXPECT_EQ(readReply(R"({"year":"2021"})").year, "2021");

    DebugLogCapture log;
    EXPECT_TRUE(readReply(R"({"structure_sections":{"a":1}})").structure.sections.isEmpty());
    EXPECT_EQ(log.count("Error parseando sections: "), 0);
    EXPECT_TRUE(readReply(R"({"structure_sections":["intro"]})").structure.sections.isEmpty());
    EXPECT_EQ(log.count("Error parseando sections: "), 1);

    // The reply is stricter than the stored form on the level: 7.0 is refused here, while a stored
    // 7.9 is truncated. A cue list of the wrong kind is an error, unlike the sections above.
    const char* errors[] = {
        R"({"energy_dj":7.0})", R"({"year":2021})",     R"({"has_vocals":"no"})",
        R"({"has_drop":1})",    R"({"cue_points":{}})", R"({"waveform_data":[[1]]})",
        R"({"key":5})",         R"({"bpm":"126"})",     R"([])",
    };
    for (const char* json : errors) {
        SCOPED_TRACE(json);
        EXPECT_THROW(readReply(json), JsonError);
    }
    // A huge integer level is held within int instead of overflowing.
    EXPECT_EQ(readReply(R"({"energy_dj":9223372036854775807})").energy.energyDJ,
              std::numeric_limits<int>::max());
    // This value is beyond the signed 64-bit range, while the one before it is the largest that
    // fits, so both sizes of integer must be held.
    EXPECT_EQ(readReply(R"({"energy_dj":18446744073709551615})").energy.energyDJ,
              std::numeric_limits<int>::max());
}
