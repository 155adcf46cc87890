/*
 * Turns a track's analysis record into its stored JSON and back, and builds a fresh record from
 * the engine's flat reply. Both readers start from a default record, fill it key by key and leave
 * nested values to the readers of the parts, so a JsonError from a part passes straight to the
 * caller and no half-filled record is returned. The stored form nests its parts under camelCase
 * keys, while the reply is flat with mostly snake_case keys; the two share the cue point reader.
 * The remaining methods work on a finished record: an edited copy, pooling of repeated texts, and
 * the lookup of the first drop.
 */
#include "models/audio_analysis.h"

#include <algorithm>
#include <limits>

namespace {

// Null gives an empty list, but one bad cue point throws and the whole record is refused, unlike a
// bad section, which costs only the sections. The order of the list is kept, and mainDrop depends
// on it.
QList<CuePoint> readCuePoints(const JsonValue& list) {
    QList<CuePoint> result;
    if (list.isNull()) {
        return result;
    }
    if (!list.isArray()) {
        throw JsonError("cue points: expected a list");
    }
    result.reserve(list.size());
    for (const JsonValue element : list.elements()) {
        result.append(CuePoint::fromJson(element));
    }
    return result;
}

// The engine's level must be an integer; a huge one is held within int rather than overflow.
int replyLevel(const JsonValue& reply) {
    const JsonValue value = reply.member("energy_dj");
    if (value.isNull()) {
        return 5;
    }
    if (!value.isInt()) {
        value.toInt64(); // throws naming the kind found
    }
    const rapidjson::Value& raw = *value.rapid();
    // An integer such as 9223372036854775808 fits only the unsigned 64-bit type, so GetInt64 must
    // not be called on it; it becomes 2147483647 here.
    if (!raw.IsInt64()) {
        return std::numeric_limits<int>::max(); // above the signed 64-bit range
    }
    // The clamp comes before the narrowing, so 3000000000 becomes 2147483647 instead of wrapping.
    // The 1 to 10 scale is not applied here: 12 stays 12.
    return int(
        std::clamp<qint64>(raw.GetInt64(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// fromFullJson looks values up by these same key names. A key renamed only here would read back as
// missing and, for the plain fields, quietly take its default.
void AudioAnalysis::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("track");
    track.writeJson(w);
    w.key("tempo");
    tempo.writeJson(w);
    w.key("energy");
    energy.writeJson(w);
    w.key("key");
    key.writeJson(w);
    w.key("structure");
    structure.writeJson(w);
    w.field("analyzedAt", analyzedAt.toIso());
    w.field("analyzerVersion", analyzerVersion);
    w.field("duration", duration);
    w.field("trackType", trackType);
    w.field("trackTypeSource", trackTypeSource);
    w.field("genre", genre);
    w.field("subgenre", subgenre);
    w.field("genreSource", genreSource);
    w.field("label", label);
    w.field("year", year);
    w.field("album", album);
    w.field("isrc", isrc);
    w.field("bpmSource", bpmSource);
    w.field("keySource", keySource);
    w.field("hasVocals", hasVocals);
    w.field("hasHeavyBass", hasHeavyBass);
    w.field("hasPads", hasPads);
    w.field("percussionDensity", percussionDensity);
    w.field("mixEnergyStart", mixEnergyStart);
    w.field("mixEnergyEnd", mixEnergyEnd);
    w.field("dropTimestamp", dropTimestamp);
    w.key("cuePoints");
    w.beginArray();
    for (const CuePoint& c : cuePoints) {
        c.writeJson(w);
    }
    w.endArray();
    w.field("firstBeat", firstBeat);
    w.field("beatInterval", beatInterval);
    w.field("hasArtworkEmbedded", hasArtworkEmbedded);
    w.field("artworkUrl", artworkUrl);
    w.key("waveformData");
    // Points kept apart are written as their marker text, so saving a record never needs the
    // points themselves.
    waveformData.writeJson(w);
    w.field("fingerprint", fingerprint);
    w.field("analysisSource", analysisSource);
    w.endObject();
}

QByteArray AudioAnalysis::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

AudioAnalysis AudioAnalysis::fromFullJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("analysis: expected an object");
    }
    AudioAnalysis a;
    a.track = TrackInfo::fromJson(json.requireObject("track"));
    a.tempo = TempoAnalysis::fromJson(json.requireObject("tempo"));
    a.energy = EnergyAnalysis::fromJson(json.requireObject("energy"));
    a.key = KeyAnalysis::fromJson(json.requireObject("key"));
    a.structure = StructureAnalysis::fromJson(json.requireObject("structure"));
    // An unreadable date is not worth losing the record over.
    const JsonValue analyzedAt = json.member("analyzedAt");
    // Stays empty when the date is missing, is not a string or cannot be parsed; these cases all
    // end in the same fallback below.
    std::optional<Timestamp> parsed;
    if (analyzedAt.isString()) {
        parsed = Timestamp::parseIso(analyzedAt.toString());
    }
    // The fallback is the moment of reading, so reading the same undated text twice can give
    // records that compare unequal.
    a.analyzedAt = parsed ? *parsed : Timestamp::now();
    a.analyzerVersion = json.string("analyzerVersion", QStringLiteral("unknown"));
    a.duration = json.number("duration", 0);
    a.trackType = json.string("trackType", QStringLiteral("peak"));
    a.trackTypeSource = json.string("trackTypeSource", QStringLiteral("waveform"));
    a.genre = json.string("genre", QStringLiteral("techno"));
    a.subgenre = json.optString("subgenre");
    a.genreSource = json.optString("genreSource");
    a.label = json.optString("label");
    a.year = json.optString("year");
    a.album = json.optString("album");
    a.isrc = json.optString("isrc");
    a.bpmSource = json.string("bpmSource", QStringLiteral("analysis"));
    a.keySource = json.string("keySource", QStringLiteral("analysis"));
    a.hasVocals = json.boolean("hasVocals", false);
    a.hasHeavyBass = json.boolean("hasHeavyBass", false);
    a.hasPads = json.boolean("hasPads", false);
    a.percussionDensity = json.number("percussionDensity", 0);
    a.mixEnergyStart = json.number("mixEnergyStart", 0);
    a.mixEnergyEnd = json.number("mixEnergyEnd", 0);
    a.dropTimestamp = json.number("dropTimestamp", 30);
    a.cuePoints = readCuePoints(json.member("cuePoints"));
    a.firstBeat = json.number("firstBeat", 0);
    a.beatInterval = json.number("beatInterval", 0.5);
    a.hasArtworkEmbedded = json.boolean("hasArtworkEmbedded", false);
    a.artworkUrl = json.optString("artworkUrl");
    // A marker text is accepted here, since the store may keep the points apart; fromJson refuses
    // one.
    a.waveformData = WaveformData::fromJson(json.member("waveformData"));
    a.fingerprint = json.optString("fingerprint");
    a.analysisSource = json.string("analysisSource", QStringLiteral("desktop"));
    return a;
}

// The file facts come from the caller and replace nothing in the reply, which is not asked for
// them. The time of analysis is likewise the moment of this call, not a value of the reply.
AudioAnalysis AudioAnalysis::fromJson(const JsonValue& reply, const TrackInfo& track,
                                      const std::optional<QString>& defaultSource) {
    if (!reply.isObject()) {
        throw JsonError("analysis reply: expected an object");
    }
    AudioAnalysis a;
    a.track = track;
    a.analyzedAt = Timestamp::now();

    const double bpm = reply.number("bpm", 0);
    // Half and double tempo are computed, not read: 128 gives 64 and 256. A reply without a tempo
    // gives 0 for all three, not the 120, 60 and 240 of a default TempoAnalysis. Designated
    // initializers must stay in the order the struct declares its members.
    a.tempo = TempoAnalysis{.bpm = bpm,
                            .bpmConfidence = reply.number("bpm_confidence", 0),
                            .bpmHalf = bpm / 2,
                            .bpmDouble = bpm * 2,
                            .isStable = true,
                            .grooveScore = reply.number("groove_score", 0),
                            .swingFactor = reply.number("swing_factor", 0.5)};

    const double energyRaw = reply.number("energy_raw", 0);
    // The one raw energy value fills both rms and energyRaw. The three zeros are measures this
    // reader takes no value for.
    a.energy = EnergyAnalysis{.rms = energyRaw,
                              .dynamicRange = 0,
                              .spectralFlux = 0,
                              .rhythmDensity = 0,
                              .energyRaw = energyRaw,
                              .energyNormalized = reply.number("energy_normalized", 0),
                              .energyDJ = replyLevel(reply)};

    a.key.key = reply.optString("key");
    a.key.camelot = reply.optString("camelot");
    // Derived from the key text just read, so it must follow that line: "Am" holds a lowercase "m"
    // and is minor, "C" is not.
    a.key.isMinor = KeyAnalysis::keyTextIsMinor(a.key.key);
    a.key.confidence = reply.number("key_confidence", 0);
    a.key.isStable = true;

    a.structure.hasIntro = reply.boolean("has_intro", false);
    a.structure.hasBuildup = reply.boolean("has_buildup", false);
    a.structure.hasDrop = reply.boolean("has_drop", false);
    a.structure.hasBreakdown = reply.boolean("has_breakdown", false);
    a.structure.hasOutro = reply.boolean("has_outro", false);
    // Bad sections do not throw here but leave the list empty and log a line, so a worker thread
    // reading replies needs a live ReadLogCollector.
    a.structure.sections = StructureAnalysis::readSections(reply.member("structure_sections"));

    a.cuePoints = readCuePoints(reply.member("cue_points"));

    a.analyzerVersion = reply.string("analyzerVersion", QStringLiteral("backend_v2.3"));
    a.duration = reply.number("duration", 0);
    a.trackType = reply.string("track_type", QStringLiteral("peak"));
    a.trackTypeSource = reply.string("track_type_source", QStringLiteral("waveform"));
    a.genre = reply.string("genre", QStringLiteral("techno"));
    a.subgenre = reply.optString("subgenre");
    a.genreSource = reply.optString("genre_source");
    a.label = reply.optString("label");
    a.year = reply.optString("year");
    a.album = reply.optString("album");
    a.isrc = reply.optString("isrc");
    a.bpmSource = reply.string("bpm_source", QStringLiteral("analysis"));
    a.keySource = reply.string("key_source", QStringLiteral("analysis"));
    a.hasVocals = reply.boolean("has_vocals", false);
    a.hasHeavyBass = reply.boolean("has_heavy_bass", false);
    a.hasPads = reply.boolean("has_pads", false);
    a.percussionDensity = reply.number("percussion_density", 0);
    a.mixEnergyStart = reply.number("mix_energy_start", 0);
    a.mixEnergyEnd = reply.number("mix_energy_end", 0);
    a.dropTimestamp = reply.number("drop_timestamp", 30);
    a.firstBeat = reply.number("first_beat", 0);
    a.beatInterval = reply.number("beat_interval", 0.5);
    a.hasArtworkEmbedded = reply.boolean("artwork_embedded", false);
    a.artworkUrl = reply.optString("artwork_url");
    // Only a record of the library may have its points kept apart; the engine sends them.
    const JsonValue points = reply.member("waveform_data");
    // WaveformData::fromJson would accept a well-formed marker string, and the new record would
    // then claim points in the store that this reply never delivered. Strings are therefore
    // refused before it is called.
    if (points.isString()) {
        throw JsonError("waveform data: expected a list");
    }
    a.waveformData = WaveformData::fromJson(points);
    a.fingerprint = reply.optString("fingerprint");
    // The reply's own source wins, then the caller's default, then "desktop".
    a.analysisSource = reply.string("analysis_source", defaultSource.value_or(QStringLiteral("desktop")));
    return a;
}

// An empty text that is given still replaces the old one; only nullopt means "keep". A new track
// type leaves trackTypeSource as it was, so hasTrustedTrackType answers as before.
AudioAnalysis AudioAnalysis::copyWith(std::optional<TrackInfo> newTrack, std::optional<QString> newTrackType,
                                      std::optional<bool> newHasHeavyBass) const {
    AudioAnalysis copy = *this;
    if (newTrack) {
        copy.track = *std::move(newTrack);
    }
    if (newTrackType) {
        copy.trackType = *std::move(newTrackType);
    }
    if (newHasHeavyBass) {
        copy.hasHeavyBass = *newHasHeavyBass;
    }
    return copy;
}

// Changes the record in place, so it has to run before makeAnalysisPtr makes the record const.
// Texts that tend to differ per track, such as path, title, ISRC and fingerprint, are left out
// because pooling them would save little.
void AudioAnalysis::shareTexts(TextPool& pool) {
    pool.share(track.artist);
    pool.share(track.album);
    pool.share(key.key);
    pool.share(key.camelot);
    // Looping by non-const reference detaches a list that another record still shares, so pooling
    // before copying avoids duplicating the sections; the cue points below behave the same.
    for (TrackSection& section : structure.sections) {
        pool.share(section.type);
    }
    pool.share(analyzerVersion);
    pool.share(trackType);
    pool.share(trackTypeSource);
    pool.share(genre);
    pool.share(subgenre);
    pool.share(genreSource);
    pool.share(label);
    pool.share(year);
    pool.share(album);
    pool.share(bpmSource);
    pool.share(keySource);
    for (CuePoint& cue : cuePoints) {
        pool.share(cue.type);
        pool.share(cue.name);
    }
    pool.share(analysisSource);
}

// First means first in the list, not earliest in time: drops stored at 90 and then 60 seconds give
// the one at 90. The match is case-sensitive, and dropTimestamp plays no part.
std::optional<CuePoint> AudioAnalysis::mainDrop() const {
    for (const CuePoint& c : cuePoints) {
        if (c.type == QLatin1String("drop")) {
            return c;
        }
    }
    return std::nullopt;
}
