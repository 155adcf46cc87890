/*
 * Turns the parts of a track's analysis into JSON and back. The small parts write named fields
 * through writeJson, which toJson wraps for a standalone text, and their fromJson supplies
 * defaults for many fields. Waveform points work differently: their JSON text is carried along
 * unparsed, or a mark with its hash stands in when the points are kept apart. Section lists that
 * fail to read are reported through ReadLogCollector, which gathers lines per thread or passes
 * them to the debug log.
 */
#include "models/analysis_parts.h"

#include "platform/debug_console.h"
#include "platform/apart_mark.h"
#include "platform/fnv1a_hash.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One pointer per thread, so readers on different threads gather their own lines without a lock.
thread_local ReadLogCollector* t_collector = nullptr;

// Uses the part's own writeJson, so the standalone text and the nested form cannot drift apart.
template <class Part> QByteArray partToJson(const Part& part) {
    JsonWriter w;
    part.writeJson(w);
    return w.toUtf8();
}

// The caller's name for the part opens the error text, so a logged failure tells which kind of
// element was wrong.
void requireObject(const JsonValue& json, const char* what) {
    if (!json.isObject()) {
        throw JsonError(std::string(what) + ": expected an object");
    }
}

// Whole part towards zero, held within int so a huge stored level cannot overflow.
int clampedLevel(double value) {
    // Both int limits are exact in a double: 1e12 becomes 2147483647, 7.9 becomes 7 and -7.9
    // becomes -7.
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(value, kMin, kMax)));
}

} // namespace

// ---- ReadLogCollector ----

ReadLogCollector::ReadLogCollector() : m_outer(t_collector) {
    // Collectors nest like a stack: the new one hides the outer one until its destructor puts that
    // back. They must therefore be destroyed in reverse order, on the thread that made them.
    t_collector = this;
}

ReadLogCollector::~ReadLogCollector() {
    t_collector = m_outer;
}

void ReadLogCollector::log(const QString& line) {
    // Only the innermost collector gets the line; it is not copied to the outer ones.
    if (t_collector) {
        t_collector->m_lines.append(line);
    } else {
        debugLog(line);
    }
}

// ---- TrackInfo ----

void TrackInfo::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("filePath", filePath);
    w.field("fileName", fileName);
    w.field("title", title);
    w.field("artist", artist);
    w.field("album", album);
    w.field("duration", duration);
    w.endObject();
}

QByteArray TrackInfo::toJson() const {
    return partToJson(*this);
}

TrackInfo TrackInfo::fromJson(const JsonValue& json) {
    TrackInfo t;
    t.filePath = json.string("filePath", QString());
    t.fileName = json.string("fileName", QStringLiteral("unknown"));
    t.title = json.optString("title");
    t.artist = json.optString("artist");
    t.album = json.optString("album");
    t.duration = json.optNumber("duration");
    return t;
}

// ---- TempoAnalysis ----

void TempoAnalysis::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("bpm", bpm);
    w.field("bpmConfidence", bpmConfidence);
    w.field("bpmHalf", bpmHalf);
    w.field("bpmDouble", bpmDouble);
    w.field("isStable", isStable);
    w.field("grooveScore", grooveScore);
    w.field("swingFactor", swingFactor);
    w.endObject();
}

QByteArray TempoAnalysis::toJson() const {
    return partToJson(*this);
}

TempoAnalysis TempoAnalysis::fromJson(const JsonValue& json) {
    TempoAnalysis t;
    t.bpm = json.number("bpm", 120);
    t.bpmConfidence = json.number("bpmConfidence", 0.5);
    // Read after bpm because the fallbacks come from it: a bpm of 128 without these two fields
    // gives 64 and 256.
    t.bpmHalf = json.number("bpmHalf", t.bpm / 2);
    t.bpmDouble = json.number("bpmDouble", t.bpm * 2);
    t.isStable = json.boolean("isStable", true);
    t.grooveScore = json.number("grooveScore", 0);
    t.swingFactor = json.number("swingFactor", 0.5);
    return t;
}

// ---- EnergyAnalysis ----

void EnergyAnalysis::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("rms", rms);
    w.field("dynamicRange", dynamicRange);
    w.field("spectralFlux", spectralFlux);
    w.field("rhythmDensity", rhythmDensity);
    w.field("energyRaw", energyRaw);
    w.field("energyNormalized", energyNormalized);
    w.field("energyDJ", energyDJ);
    w.endObject();
}

QByteArray EnergyAnalysis::toJson() const {
    return partToJson(*this);
}

EnergyAnalysis EnergyAnalysis::fromJson(const JsonValue& json) {
    EnergyAnalysis e;
    e.rms = json.number("rms", 0.5);
    e.dynamicRange = json.number("dynamicRange", 0);
    e.spectralFlux = json.number("spectralFlux", 0);
    e.rhythmDensity = json.number("rhythmDensity", 0);
    e.energyRaw = json.number("energyRaw", 0.5);
    e.energyNormalized = json.number("energyNormalized", 0.5);
    e.energyDJ = clampedLevel(json.number("energyDJ", 5));
    return e;
}

// ---- KeyAnalysis ----

void KeyAnalysis::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("key", key);
    w.field("camelot", camelot);
    w.field("isMinor", isMinor);
    w.field("confidence", confidence);
    w.field("isStable", isStable);
    w.endObject();
}

QByteArray KeyAnalysis::toJson() const {
    return partToJson(*this);
}

bool KeyAnalysis::keyTextIsMinor(const std::optional<QString>& key) {
    return key && key->contains(QLatin1Char('m'));
}

KeyAnalysis KeyAnalysis::fromJson(const JsonValue& json) {
    KeyAnalysis k;
    k.key = json.optString("key");
    k.camelot = json.optString("camelot");
    // A stored isMinor wins over the key text. Without it, Am gives minor, while C or no key gives
    // not minor, so the key has to be read first.
    k.isMinor = json.optBool("isMinor").value_or(keyTextIsMinor(k.key));
    k.confidence = json.number("confidence", 0.5);
    k.isStable = json.boolean("isStable", true);
    return k;
}

// ---- TrackSection ----

void TrackSection::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("type", type);
    w.field("start", start);
    w.field("end", end);
    w.field("energy", energy);
    w.endObject();
}

QByteArray TrackSection::toJson() const {
    return partToJson(*this);
}

TrackSection TrackSection::fromJson(const JsonValue& json) {
    requireObject(json, "section");
    TrackSection s;
    s.type = json.string("type", QStringLiteral("main"));
    s.start = json.number("start", 0);
    s.end = json.number("end", 0);
    s.energy = json.number("energy", 0.5);
    return s;
}

// ---- StructureAnalysis ----

void StructureAnalysis::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("sections");
    w.beginArray();
    for (const TrackSection& s : sections) {
        s.writeJson(w);
    }
    w.endArray();
    // These names use underscores, unlike the camel-case ones of the other parts; fromJson reads
    // the same spelling, so both must change together.
    w.field("has_intro", hasIntro);
    w.field("has_buildup", hasBuildup);
    w.field("has_drop", hasDrop);
    w.field("has_breakdown", hasBreakdown);
    w.field("has_outro", hasOutro);
    w.endObject();
}

QByteArray StructureAnalysis::toJson() const {
    return partToJson(*this);
}

// All or nothing: one element that fails to read empties the whole list, including the sections
// already read, and leaves a log line instead of an exception. The rest of the structure can still
// be read. Anything but an array gives an empty list without a log line.
QList<TrackSection> StructureAnalysis::readSections(const JsonValue& sections) {
    QList<TrackSection> result;
    if (!sections.isArray()) {
        return result;
    }
    try {
        result.reserve(sections.size());
        for (const JsonValue element : sections.elements()) {
            result.append(TrackSection::fromJson(element));
        }
    } catch (const JsonError& e) {
        ReadLogCollector::log(QStringLiteral("Error parseando sections: ") + QString::fromUtf8(e.what()));
        result.clear();
    }
    return result;
}

StructureAnalysis StructureAnalysis::fromJson(const JsonValue& json) {
    StructureAnalysis s;
    s.sections = readSections(json.member("sections"));
    s.hasIntro = json.boolean("has_intro", false);
    s.hasBuildup = json.boolean("has_buildup", false);
    s.hasDrop = json.boolean("has_drop", false);
    s.hasBreakdown = json.boolean("has_breakdown", false);
    s.hasOutro = json.boolean("has_outro", false);
    return s;
}

// ---- CuePoint ----

void CuePoint::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("timestamp", timestamp);
    w.field("type", type);
    w.field("name", name);
    w.field("energy", energy);
    w.field("confidence", confidence);
    w.endObject();
}

QByteArray CuePoint::toJson() const {
    return partToJson(*this);
}

CuePoint CuePoint::fromJson(const JsonValue& json) {
    requireObject(json, "cue point");
    CuePoint c;
    // timestamp wins over time, and name over label below. The test is for presence, so a stored
    // timestamp of 0 is used and time is ignored; with neither key the cue sits at 0.
    std::optional<double> timestamp = json.optNumber("timestamp");
    c.timestamp = timestamp ? *timestamp : json.number("time", 0);
    c.type = json.string("type", QStringLiteral("unknown"));
    std::optional<QString> name = json.optString("name");
    c.name = name ? *std::move(name) : json.string("label", QStringLiteral("Cue"));
    c.energy = json.number("energy", 0);
    c.confidence = json.number("confidence", 0);
    return c;
}

// ---- WaveformData ----

namespace {

// Making and parsing a mark share this key, so a mark written here is recognised when read back.
QByteArrayView apartKey() {
    return QByteArrayView(WaveformData::kApartCollection.data(),
                          qsizetype(WaveformData::kApartCollection.size()));
}

} // namespace

// Hashes the exact JSON text, so the same points with other spacing or number spelling give
// another hash.
quint64 WaveformData::pointsHash(QByteArrayView text) {
    return fnv1aHash(text);
}

QByteArray WaveformData::apartMarker(quint64 hash) {
    return apart_mark::of(apartKey(), hash);
}

std::optional<quint64> WaveformData::parseApartMarker(QByteArrayView text) {
    return apart_mark::parse(apartKey(), text);
}

WaveformData WaveformData::keptApart(quint64 hash) {
    WaveformData data;
    // A count of -1 says that points exist but are not held here, which sets this value apart from
    // an empty list with count 0.
    data.m_count = -1;
    data.m_apartHash = hash;
    return data;
}

// Tries the shapes in turn: a list the parser kept as text, null, the mark string, then an
// ordinary array; anything else throws. Null gives the same empty value as an empty list.
WaveformData WaveformData::fromJson(const JsonValue& list) {
    WaveformData data;
    if (std::optional<JsonKeptList> kept = list.keptList()) {
        if (!kept->objectsOnly) {
            throw JsonError("waveform data: expected a list of objects");
        }
        data.m_count = kept->count;
        // The text is a view into the buffer that the owner keeps alive, so both are set together.
        // An empty list takes neither and does not hold on to the buffer.
        if (data.m_count > 0) {
            data.m_owner = std::move(kept->owner);
            data.m_text = kept->text;
        }
        return data;
    }
    if (list.isNull()) {
        return data;
    }
    if (list.isString()) {
        const rapidjson::Value& text = *list.rapid();
        if (const std::optional<quint64> hash =
                parseApartMarker(QByteArrayView(text.GetString(), qsizetype(text.GetStringLength())))) {
            return keptApart(*hash);
        }
        throw JsonError("waveform data: expected a list or the mark of points kept apart");
    }
    if (!list.isArray()) {
        throw JsonError("waveform data: expected a list");
    }
    // Checks only that each element is an object. The fields inside are not looked at, so a wrong
    // level goes unnoticed until the points are read.
    for (const JsonValue element : list.elements()) {
        if (!element.isObject()) {
            throw JsonError("waveform data: expected a list of objects");
        }
    }
    data.m_count = list.size();
    if (data.m_count > 0) {
        data.m_owner = list.raw();
        // Here the view spans the whole owner, which lets json() return it without a copy.
        data.m_text = data.m_owner;
    }
    return data;
}

WaveformData WaveformData::fromJsonText(const QByteArray& json) {
    const JsonDocument document = JsonDocument::parse(json);
    return fromJson(document.root());
}

QByteArray WaveformData::json() const {
    // Points kept apart also come out as an empty list here; only writeJson writes their mark.
    if (m_count <= 0) {
        return QByteArrayLiteral("[]");
    }
    // Returning the array shares its bytes, which works only when the view covers all of it; a
    // slice of a larger text has to be copied out.
    if (m_text.data() == m_owner.constData() && m_text.size() == m_owner.size()) {
        return m_owner;
    }
    return m_text.toByteArray();
}

JsonDocument WaveformData::document() const {
    if (m_count <= 0) {
        return JsonDocument::parse("[]");
    }
    // Parses the text again on each call and keeps no result, so a caller needing the points
    // repeatedly does better to hold the document.
    return JsonDocument::parse(std::string_view(m_text.data(), size_t(m_text.size())));
}

void WaveformData::writeJson(JsonWriter& w) const {
    // The mark is tried first: a count of -1 is not 0, so it would otherwise reach the last branch
    // and write an empty text.
    if (isKeptApart()) {
        const QByteArray marker = apartMarker(m_apartHash);
        w.value(std::string_view(marker.constData(), size_t(marker.size())));
    } else if (m_count == 0) {
        w.beginArray();
        w.endArray();
    } else {
        // The text goes out as it is, without being parsed and written anew, so numbers keep their
        // spelling.
        w.raw(m_text);
    }
}

bool WaveformData::operator==(const WaveformData& other) const {
    // With a mark on either side the hashes decide, since the points behind it are not at hand. A
    // mark thus equals the points it was made from, or another mark with the same hash; an empty
    // side makes the two differ.
    if (isKeptApart() || other.isKeptApart()) {
        if (isEmpty() || other.isEmpty()) {
            return false;
        }
        const auto hashOf = [](const WaveformData& data) {
            return data.isKeptApart() ? data.m_apartHash : pointsHash(data.m_text);
        };
        return hashOf(*this) == hashOf(other);
    }
    // Plain lists compare by text, not by value: a level written 1 differs from one written 1.0.
    return m_count == other.m_count && m_text == other.m_text;
}
