/*
 * Measures how fast the project's JSON code writes, parses and reads a large generated cache.
 * makeRecord() builds each record from its number alone, records() keeps all of them, and
 * cacheText() turns them into one JSON text through writeRecord(). Both are built on first use and
 * then shared by the benchmarks, which either write the records again or parse the text.
 * readRecord() is the counterpart of writeRecord(): the two must agree on key names, nesting and
 * key order, because the order of lookups is itself one of the things measured.
 */
#include <QByteArray>
#include <QString>

#include "platform/json.h"

#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <vector>

// The analysis cache as the library loads and saves it: one object of 50,000 track ids in
// library order, each holding an analysis record of about thirty keys with nested parts.
namespace {

// The id formula in records() needs this number to share no factor with 7919.
constexpr int kTracks = 50'000;

// makeRecord() and readRecord() fill this by position, so the order of the fields matters:
// swapping start and end would still compile and would exchange the values.
struct Section {
    QString type;
    double start = 0;
    double end = 0;
    double energy = 0.5;
};

// Also filled by position, with two strings and three doubles that the compiler cannot tell apart
// if they are reordered.
struct Cue {
    double timestamp = 0;
    QString type;
    QString name;
    double energy = 0;
    double confidence = 0;
};

// A flat copy of what the JSON nests: trackDuration is the "duration" inside "track", while
// duration is the one at the top level of the record. The optional fields can be without a value,
// and go through the optional overloads and getters.
struct Record {
    QString filePath;
    QString fileName;
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<double> trackDuration;
    double bpm = 120;
    double bpmConfidence = 0.5;
    bool tempoStable = true;
    double rms = 0.5;
    double energyNormalized = 0.5;
    qint64 energyDJ = 5;
    std::optional<QString> key;
    std::optional<QString> camelot;
    double keyConfidence = 0.5;
    std::vector<Section> sections;
    std::array<bool, 5> structureFlags{};
    QString analyzedAt;
    QString analyzerVersion;
    double duration = 0;
    QString trackType;
    QString genre;
    std::optional<QString> label;
    std::optional<QString> year;
    bool hasVocals = false;
    bool hasHeavyBass = false;
    double percussionDensity = 0;
    double dropTimestamp = 30;
    std::vector<Cue> cues;
    double firstBeat = 0;
    double beatInterval = 0.5;
    std::vector<QByteArray> waveformData;
    std::optional<QString> fingerprint;
    QString analysisSource;
};

// Entry f names structureFlags[f], both when writing and when reading. The loops run to the size
// of structureFlags, so a flag added there without a name here would read past the end of this
// array.
const char* const kStructureKeys[] = {"has_intro", "has_buildup", "has_drop", "has_breakdown", "has_outro"};

// Uses no random numbers, so every run measures the same text. For i = 1000 the file name is "3 -
// Track 1000 (Original Mix).mp3", the track lasts 300 + 40 + 0.25 = 340.25 seconds, the tempo is
// 120.0 and energyDJ is 1.
Record makeRecord(int i) {
    Record r;
    r.fileName = QStringLiteral("%1 - Track %2 (Original Mix).mp3").arg(i % 997).arg(i);
    r.filePath = QStringLiteral("/home/dj/Music/Techno/") + r.fileName;
    r.title = QStringLiteral("Track %1").arg(i);
    r.artist = QStringLiteral("Artist %1").arg(i % 997);
    r.trackDuration = 300.0 + i % 240 + 0.25;
    r.bpm = 120.0 + (i % 200) / 10.0;
    r.bpmConfidence = 0.87;
    r.rms = 0.3127 + (i % 50) / 1000.0;
    r.energyNormalized = 0.61;
    r.energyDJ = 1 + i % 10;
    r.key = QStringLiteral("Am");
    r.camelot = QStringLiteral("8A");
    r.keyConfidence = 0.74;
    r.sections = {{"intro", 0.0, 32.0, 0.3}, {"drop", 64.5, 128.25, 0.9}, {"outro", 280.0, 312.0, 0.4}};
    r.structureFlags = {true, true, true, false, true};
    r.analyzedAt = QStringLiteral("2025-03-01T21:07:45.123");
    r.analyzerVersion = QStringLiteral("backend_v2.3");
    r.duration = *r.trackDuration;
    r.trackType = QStringLiteral("peak_time");
    r.genre = QStringLiteral("techno");
    // Two records in three keep label and year empty, so the text holds optional fields both with
    // and without a value.
    if (i % 3 == 0) {
        r.label = QStringLiteral("Label %1").arg(i % 41);
        r.year = QStringLiteral("2021");
    }
    r.hasVocals = i % 4 == 0;
    r.percussionDensity = 0.5625;
    r.dropTimestamp = 64.5;
    r.cues = {{32.0, "buildup", "Build", 0.6, 0.8}, {64.5, "drop", "Drop", 0.95, 0.9}};
    r.firstBeat = 0.128;
    // Seconds per beat, so bpm must be set first: 120.0 gives 0.5.
    r.beatInterval = 60.0 / r.bpm;
    // Each point is already a complete JSON object in text form; writeRecord() passes it to raw()
    // instead of building it field by field.
    r.waveformData = {R"({"t":0.0,"low":0.2,"mid":0.1,"high":0.05})",
                      R"({"t":1.0,"low":0.7,"mid":0.4,"high":0.2})"};
    r.analysisSource = QStringLiteral("desktop");
    return r;
}

// Each key() is followed by exactly one value, object or array, and each begin call has its
// matching end call. Moving or renaming a key here means doing the same in readRecord() and, for
// the top-level keys listed there, in BM_LookupRecordKeys.
void writeRecord(JsonWriter& w, const Record& r) {
    w.beginObject();
    w.key("track");
    w.beginObject();
    w.field("filePath", r.filePath);
    w.field("fileName", r.fileName);
    w.field("title", r.title);
    w.field("artist", r.artist);
    w.field("album", std::optional<QString>());
    w.field("duration", r.trackDuration);
    w.endObject();
    w.key("tempo");
    w.beginObject();
    w.field("bpm", r.bpm);
    w.field("bpmConfidence", r.bpmConfidence);
    w.field("bpmHalf", r.bpm / 2);
    w.field("bpmDouble", r.bpm * 2);
    w.field("isStable", r.tempoStable);
    w.endObject();
    w.key("energy");
    w.beginObject();
    w.field("rms", r.rms);
    w.field("energyNormalized", r.energyNormalized);
    w.field("energyDJ", r.energyDJ);
    w.endObject();
    w.key("key");
    w.beginObject();
    w.field("key", r.key);
    w.field("camelot", r.camelot);
    w.field("confidence", r.keyConfidence);
    w.endObject();
    w.key("structure");
    w.beginObject();
    w.key("sections");
    w.beginArray();
    for (const Section& s : r.sections) {
        w.beginObject();
        w.field("type", s.type);
        w.field("start", s.start);
        w.field("end", s.end);
        w.field("energy", s.energy);
        w.endObject();
    }
    w.endArray();
    for (size_t f = 0; f < r.structureFlags.size(); ++f) {
        w.field(kStructureKeys[f], r.structureFlags[f]);
    }
    w.endObject();
    w.field("analyzedAt", r.analyzedAt);
    w.field("analyzerVersion", r.analyzerVersion);
    w.field("duration", r.duration);
    w.field("trackType", r.trackType);
    w.field("genre", r.genre);
    w.field("label", r.label);
    w.field("year", r.year);
    w.field("hasVocals", r.hasVocals);
    w.field("hasHeavyBass", r.hasHeavyBass);
    w.field("percussionDensity", r.percussionDensity);
    w.field("dropTimestamp", r.dropTimestamp);
    w.key("cuePoints");
    w.beginArray();
    for (const Cue& c : r.cues) {
        w.beginObject();
        w.field("timestamp", c.timestamp);
        w.field("type", c.type);
        w.field("name", c.name);
        w.field("energy", c.energy);
        w.field("confidence", c.confidence);
        w.endObject();
    }
    w.endArray();
    w.field("firstBeat", r.firstBeat);
    w.field("beatInterval", r.beatInterval);
    w.key("waveformData");
    w.beginArray();
    for (const QByteArray& point : r.waveformData) {
        w.raw(point);
    }
    w.endArray();
    w.field("fingerprint", r.fingerprint);
    w.field("analysisSource", r.analysisSource);
    w.endObject();
}

// Asks for the keys in the order writeRecord() wrote them, so the timing reflects the usual case
// of lookups moving forward through the record. The second argument of a getter is its fallback
// value.
Record readRecord(JsonValue v) {
    Record r;
    JsonValue track = v.requireObject("track");
    r.filePath = track.string("filePath");
    r.fileName = track.string("fileName", QStringLiteral("unknown"));
    r.title = track.optString("title");
    r.artist = track.optString("artist");
    // Record has no album field, so the result is dropped, but the lookup still counts in the
    // timing.
    track.optString("album");
    r.trackDuration = track.optNumber("duration");
    JsonValue tempo = v.requireObject("tempo");
    r.bpm = tempo.number("bpm", 120);
    r.bpmConfidence = tempo.number("bpmConfidence", 0.5);
    // Read for their cost only, since both follow from bpm. The fallbacks use r.bpm, so bpm has to
    // be read before them.
    tempo.number("bpmHalf", r.bpm / 2);
    tempo.number("bpmDouble", r.bpm * 2);
    r.tempoStable = tempo.boolean("isStable", true);
    JsonValue energy = v.requireObject("energy");
    r.rms = energy.number("rms", 0.5);
    r.energyNormalized = energy.number("energyNormalized", 0.5);
    // Read as a double and cut to a whole number; the values 1 to 10 written here survive that
    // exactly.
    r.energyDJ = qint64(energy.number("energyDJ", 5));
    JsonValue key = v.requireObject("key");
    r.key = key.optString("key");
    r.camelot = key.optString("camelot");
    r.keyConfidence = key.number("confidence", 0.5);
    JsonValue structure = v.requireObject("structure");
    for (JsonValue s : structure.array("sections").elements()) {
        r.sections.push_back({s.string("type", QStringLiteral("main")), s.number("start"), s.number("end"),
                              s.number("energy", 0.5)});
    }
    for (size_t f = 0; f < r.structureFlags.size(); ++f) {
        r.structureFlags[f] = structure.boolean(kStructureKeys[f]);
    }
    r.analyzedAt = v.string("analyzedAt");
    r.analyzerVersion = v.string("analyzerVersion", QStringLiteral("unknown"));
    r.duration = v.number("duration");
    r.trackType = v.string("trackType", QStringLiteral("peak"));
    r.genre = v.string("genre", QStringLiteral("techno"));
    r.label = v.optString("label");
    r.year = v.optString("year");
    r.hasVocals = v.boolean("hasVocals");
    r.hasHeavyBass = v.boolean("hasHeavyBass");
    r.percussionDensity = v.number("percussionDensity");
    r.dropTimestamp = v.number("dropTimestamp", 30);
    for (JsonValue c : v.array("cuePoints").elements()) {
        r.cues.push_back({c.number("timestamp"), c.string("type", QStringLiteral("unknown")),
                          c.string("name", QStringLiteral("Cue")), c.number("energy"),
                          c.number("confidence")});
    }
    r.firstBeat = v.number("firstBeat");
    r.beatInterval = v.number("beatInterval", 0.5);
    // Points are kept as raw text, the same form in which makeRecord() supplies them, and are not
    // split into numbers.
    for (JsonValue point : v.array("waveformData").elements()) {
        r.waveformData.push_back(point.raw());
    }
    r.fingerprint = v.optString("fingerprint");
    r.analysisSource = v.string("analysisSource", QStringLiteral("desktop"));
    return r;
}

// The lambda runs on the first call only, and the returned reference stays valid until the program
// ends.
const std::vector<std::pair<QString, Record>>& records() {
    static const auto all = [] {
        std::vector<std::pair<QString, Record>> result;
        result.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i) {
            // Scatters the ids while keeping each one unique, since 7919 and 50,000 share no
            // factor: i = 1 gives track_7919 and i = 7 gives 55,433 % 50,000, track_5433. The
            // largest product, 395,942,081, fits an int; beyond about 271,000 tracks it would
            // overflow.
            result.emplace_back(QStringLiteral("track_%1").arg((i * 7919) % kTracks), makeRecord(i));
        }
        return result;
    }();
    return all;
}

void writeCache(JsonWriter& writer) {
    writer.beginObject();
    for (const auto& [id, record] : records()) {
        writer.key(id);
        writeRecord(writer, record);
    }
    writer.endObject();
}

// Made once by the same writer that BM_WriteCache measures; callers fetch it outside their timed
// loops so that building it is not counted.
const QByteArray& cacheText() {
    static const QByteArray text = [] {
        JsonWriter writer;
        writeCache(writer);
        return writer.toUtf8();
    }();
    return text;
}

// The preference store holds text, so a save ends in a QString and a load starts from one.
void BM_WriteCache(benchmark::State& state) {
    // Builds the records before the loop, otherwise the first iteration would include generating
    // them.
    records();
    for (auto _ : state) {
        JsonWriter writer;
        writeCache(writer);
        benchmark::DoNotOptimize(writer.toString());
    }
    // Throughput is counted in UTF-8 bytes, although the loop ends in a QString.
    state.SetBytesProcessed(qint64(state.iterations()) * cacheText().size());
    state.counters["MB"] = double(cacheText().size()) / 1e6;
}
BENCHMARK(BM_WriteCache)->Unit(benchmark::kMillisecond);

// Bytes as received from a peer: checked for valid UTF-8 on the way in.
void BM_ParseCacheBytes(benchmark::State& state) {
    const QByteArray& text = cacheText();
    for (auto _ : state) {
        JsonDocument document = JsonDocument::parse(text);
        benchmark::DoNotOptimize(document.root().size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseCacheBytes)->Unit(benchmark::kMillisecond);

void BM_ParseCacheText(benchmark::State& state) {
    // Converted before the loop, so only the parse from a QString is timed. The rate below still
    // counts UTF-8 bytes, which keeps it comparable with BM_ParseCacheBytes.
    const QString text = QString::fromUtf8(cacheText());
    for (auto _ : state) {
        JsonDocument document = JsonDocument::parse(text);
        benchmark::DoNotOptimize(document.root().size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * cacheText().size());
}
BENCHMARK(BM_ParseCacheText)->Unit(benchmark::kMillisecond);

// Parse and read every record with the typed getters, as loading the library does.
void BM_ParseAndReadCache(benchmark::State& state) {
    const QString text = QString::fromUtf8(cacheText());
    for (auto _ : state) {
        JsonDocument document = JsonDocument::parse(text);
        // Created inside the loop, so freeing the loaded records and the document is part of each
        // iteration's time.
        std::vector<std::pair<QString, Record>> loaded;
        loaded.reserve(kTracks);
        for (const auto& [id, value] : document.root().members()) {
            loaded.emplace_back(id, readRecord(value));
        }
        benchmark::DoNotOptimize(loaded.data());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * cacheText().size());
}
BENCHMARK(BM_ParseAndReadCache)->Unit(benchmark::kMillisecond);

// Key lookups over the parsed cache only: in write order (the usual case) against reverse
// order, where every lookup scans the record.
void BM_LookupRecordKeys(benchmark::State& state) {
    // Top-level keys in the order writeRecord() writes them; the nested objects and arrays are
    // left out. "Write order" below is true only while this list follows that function.
    static const char* const kKeys[] = {
        "analyzedAt",   "analyzerVersion", "duration",      "trackType",         "genre",         "label",
        "year",         "hasVocals",       "hasHeavyBass",  "percussionDensity", "dropTimestamp", "firstBeat",
        "beatInterval", "fingerprint",     "analysisSource"};
    constexpr int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
    const bool reverse = state.range(0) != 0;
    JsonDocument document = JsonDocument::parse(cacheText());
    for (auto _ : state) {
        int found = 0;
        for (const auto& member : document.root().members()) {
            // One value serves all fifteen lookups of a record, as readRecord() uses one for its
            // whole record.
            JsonValue record = member.value;
            for (int k = 0; k < kKeyCount; ++k) {
                // In reverse, k = 0 picks index 14, "analysisSource", and k = 14 picks index 0,
                // "analyzedAt". Summing the results gives every lookup an effect, so the compiler
                // cannot drop it.
                found += !record.member(kKeys[reverse ? kKeyCount - 1 - k : k]).isMissing();
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(reverse ? "reverse order" : "write order");
}
// Argument 0 runs the write order and 1 the reverse order.
BENCHMARK(BM_LookupRecordKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
