#include "models/analysis_parts.h"
#include "models/audio_analysis.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr const char* kPoints = R"([{"b":1,"m":0.5,"t":2.0},{"t":0.25,"b":3}])";

// A stored record whose "waveformData" member holds `value` (its JSON text), as the library
// writes one.
QByteArray recordWith(const QByteArray& value) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("a.mp3");
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-03-01T21:07:45.123456"));
    QByteArray text = a.toJson();
    text.replace(R"("waveformData":[])", "\"waveformData\":" + value);
    return text;
}

// Each way a record's points are read: the record read plainly, on its own as the library reads
// an entry, as a member of the library read whole, and the points alone.
using PointsReader = std::function<WaveformData(const QByteArray& value)>;

std::vector<std::pair<const char*, PointsReader>> pointsReaders() {
    return {
        {"plain record",
         [](const QByteArray& value) {
             return AudioAnalysis::fromFullJson(JsonDocument::parse(recordWith(value)).root()).waveformData;
         }},
        {"record read on its own",
         [](const QByteArray& value) {
             const JsonDocument doc = JsonDocument::parseRecord(recordWith(value), "waveformData");
             return AudioAnalysis::fromFullJson(doc.root()).waveformData;
         }},
        {"member of a library",
         [](const QByteArray& value) {
             const QByteArray library = "{\"t1\":" + recordWith(value) + "}";
             const JsonDocument doc =
                 JsonDocument::parseObjectPart(library, 0, library.size(), true, true, "waveformData");
             return AudioAnalysis::fromFullJson(doc.root().member("t1")).waveformData;
         }},
        {"points alone", [](const QByteArray& value) { return WaveformData::fromJsonText(value); }},
    };
}

} // namespace

TEST(WaveformPointsKeptApart, MarkersAreReadByEveryReaderAndWrittenBackAsTheyStood) {
    const QByteArray marker = "analysis_waveforms_v1:0123456789abcdef";
    const QByteArray value = '"' + marker + '"';
    for (const auto& [name, read] : pointsReaders()) {
        SCOPED_TRACE(name);
        const WaveformData points = read(value);
        EXPECT_TRUE(points.isKeptApart());
        EXPECT_FALSE(points.isEmpty());
        EXPECT_EQ(points.apartHash(), 0x0123456789abcdefULL);
        // Nothing to draw here: the points are fetched from where they are kept.
        EXPECT_EQ(points.size(), 0);
        EXPECT_EQ(points.json(), "[]");
        EXPECT_EQ(points.document().root().size(), 0);
    }
    // A record read and encoded again holds the marker in the same place, byte for byte.
    const QByteArray stored = recordWith(value);
    const AudioAnalysis record = AudioAnalysis::fromFullJson(JsonDocument::parse(stored).root());
    EXPECT_EQ(record.toJson(), stored);
    // So does a copy with a field changed, as an edit makes one.
    const AudioAnalysis edited = record.copyWith(std::nullopt, QStringLiteral("opener"));
    EXPECT_TRUE(edited.toJson().contains("\"waveformData\":" + value));
    EXPECT_EQ(WaveformData::apartMarker(0x0123456789abcdefULL), marker);
    EXPECT_EQ(WaveformData::apartMarker(0xaULL), "analysis_waveforms_v1:000000000000000a");
}

// A marker not written the one way markers are is as unreadable as any other wrong value: the
// whole record is (the library keeps its text aside, unchanged).
TEST(WaveformPointsKeptApart, AMalformedMarkerMakesTheRecordUnreadable) {
    const char* cases[] = {
        R"("analysis_waveforms_v1:0123456789ABCDEF")",  // uppercase digits
        R"("analysis_waveforms_v1:0123456789abcde")",   // 15 digits
        R"("analysis_waveforms_v1:0123456789abcdef0")", // 17 digits
        R"("analysis_waveforms_v1:0123456789abcdeg")",  // not a hex digit
        R"("analysis_waveforms_v1:-123456789abcdef")",
        R"("analysis_waveforms_v2:0123456789abcdef")", // another collection
        R"("analysis_waveforms_v1 0123456789abcdef")",  R"("analysis_waveforms_v1:")", R"("")", R"("[]")",
    };
    for (const char* value : cases) {
        for (const auto& [name, read] : pointsReaders()) {
            SCOPED_TRACE(std::string(value) + " / " + name);
            EXPECT_THROW(read(value), JsonError);
        }
    }
    EXPECT_FALSE(WaveformData::parseApartMarker("analysis_waveforms_v1:0123456789abcdeF"));
    EXPECT_EQ(WaveformData::parseApartMarker("analysis_waveforms_v1:ffffffffffffffff"), ~0ULL);
}

// The engine sends points; a marker only ever comes from the library's own store.
TEST(WaveformPointsKeptApart, AnEngineReplyCannotHoldAMarker) {
    const JsonDocument reply =
        JsonDocument::parse(R"({"waveform_data":"analysis_waveforms_v1:0123456789abcdef"})");
    EXPECT_THROW(AudioAnalysis::fromJson(reply.root(), TrackInfo{}), JsonError);
}

// The hash is FNV-1a of 64 bits over the bytes as they stand: known values of the algorithm,
// and any change of the bytes (spacing included) gives another.
TEST(WaveformPointsKeptApart, PointsAreNamedByTheHashOfTheirText) {
    EXPECT_EQ(WaveformData::pointsHash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(WaveformData::pointsHash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(WaveformData::pointsHash("foobar"), 0x85944171f73967e8ULL);
    EXPECT_NE(WaveformData::pointsHash(R"([{"b":1}])"), WaveformData::pointsHash(R"([{"b": 1}])"));
}

// Points are equal wherever they are: held points equal the kept-apart ones their text names, so
// a record whose points went apart equals the record it was.
TEST(WaveformPointsKeptApart, EqualityComparesThePointsWhereverTheyAre) {
    const WaveformData held = WaveformData::fromJsonText(kPoints);
    const quint64 hash = WaveformData::pointsHash(kPoints);
    const WaveformData apart = WaveformData::keptApart(hash);
    const WaveformData other = WaveformData::fromJsonText(R"([{"b":2}])");
    struct Case {
        const char* name;
        WaveformData a;
        WaveformData b;
        bool equal;
    };
    const Case cases[] = {
        {"held, same text", held, WaveformData::fromJsonText(kPoints), true},
        {"held, other text", held, other, false},
        {"apart, same hash", apart, WaveformData::keptApart(hash), true},
        {"apart, other hash", apart, WaveformData::keptApart(hash + 1), false},
        {"held and apart under their hash", held, apart, true},
        {"apart and held under another hash", apart, other, false},
        {"apart and none", apart, WaveformData{}, false},
        {"apart under the empty list's hash and none",
         WaveformData::keptApart(WaveformData::pointsHash("[]")), WaveformData{}, false},
        {"none and none", WaveformData{}, WaveformData::fromJsonText("[]"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    AudioAnalysis record;
    record.waveformData = held;
    AudioAnalysis keptApart = record;
    keptApart.waveformData = apart;
    EXPECT_EQ(record, keptApart);
}
