/*
 * Reads detections from two JSON forms into one struct and writes them back in a single form. The
 * stored form is read strictly, while a backend record may nest its track and may lack a usable
 * time, in which case it gets the current time and a hash as identity. Both readers share one
 * helper for the fields they have in common, so a new common field belongs there and in writeJson.
 * The services' objects stay unparsed JSON text until a page link is asked for.
 */
#include "models/detected_track.h"

#include "platform/json.h"

#include <QCryptographicHash>

#include <string>

namespace {

// The value under `first`, else (absent or null) the one under `second`.
JsonValue detectionMemberEither(const JsonValue& json, std::string_view first, std::string_view second) {
    JsonValue value = json.member(first);
    return value.isNull() ? json.member(second) : value;
}

// Takes the value already looked up, not a key, so that it also serves members found under either
// of two names. `what` is used only in the error message, which therefore shows the one name even
// if the value came from the other key.
std::optional<QString> detectionOptText(const JsonValue& value, const char* what) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw JsonError(std::string("\"") + what + "\": expected text");
    }
    return value.toString();
}

// A number with a fraction is refused here, not rounded, while null or absent simply means not
// given.
std::optional<int> detectionOptInt(const JsonValue& value, const char* what) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isInt()) {
        throw JsonError(std::string("\"") + what + "\": expected an integer");
    }
    return int(value.toInt64());
}

// Keeps the object's own JSON text instead of picking fields from it, so members this code knows
// nothing about survive a read and a write.
std::optional<QByteArray> detectionOptObject(const JsonValue& json, std::string_view key) {
    const JsonValue value = json.object(key);
    return value.isMissing() ? std::nullopt : std::optional<QByteArray>(value.raw());
}

// The fields both forms read the same way, from the object that holds the track.
void readDetectionFields(DetectedTrack& t, const JsonValue& data) {
    t.album = data.optString("album");
    t.label = data.optString("label");
    t.artworkUrl = data.optString("artwork_url");
    t.bpm = data.optNumber("bpm");
    t.key = data.optString("key");
    t.camelot = data.optString("camelot");
    t.energyDj = detectionOptInt(data.member("energy_dj"), "energy_dj");
    t.genre = data.optString("genre");
    t.subgenre = data.optString("subgenre");
    t.trackType = data.optString("track_type");
    t.duration = data.optNumber("duration");
    t.hasVocals = data.optBool("has_vocals");
    t.hasDrop = data.optBool("has_drop");
    t.hasIntro = data.optBool("has_intro");
    t.hasOutro = data.optBool("has_outro");
    t.hasBreakdown = data.optBool("has_breakdown");
    t.hasHeavyBass = data.optBool("has_heavy_bass");
    t.bpmSource = data.optString("bpm_source");
    t.keySource = data.optString("key_source");
    t.genreSource = data.optString("genre_source");
    t.spotify = detectionOptObject(data, "spotify");
    t.deezer = detectionOptObject(data, "deezer");
    t.appleMusic = detectionOptObject(data, "apple_music");
    t.isrc = data.optString("isrc");
    t.spotifyId = data.optString("spotify_id");
}

// The record's track object: "payload" when it is one, the record itself when there is none.
JsonValue cloudDetectionData(const JsonValue& record) {
    if (!record.isObject()) {
        throw JsonError("a detection must be a JSON object");
    }
    const JsonValue payload = record.member("payload");
    if (payload.isNull()) {
        return record;
    }
    if (!payload.isObject()) {
        throw JsonError("\"payload\": expected an object");
    }
    return payload;
}

// The payload's text wins over the record's own, and a text found in neither place becomes an
// empty one instead of an error. When the record has no payload, `data` is the record itself and
// both lookups see the same object.
QString cloudDetectionText(const JsonValue& record, const JsonValue& data, std::string_view key) {
    if (std::optional<QString> own = data.optString(key)) {
        return *own;
    }
    return record.optString(key).value_or(QString());
}

// Looks up a text in a service's stored JSON, one level down under `outer`, or at the top level
// when `outer` is empty. The text is parsed again at each call. Malformed JSON or a member of
// another kind gives no value instead of an exception, since a page link is optional and its
// absence must not fail the caller.
std::optional<QString> detectionNestedText(const std::optional<QByteArray>& object, std::string_view outer,
                                           std::string_view inner) {
    if (!object) {
        return std::nullopt;
    }
    try {
        const JsonDocument document = JsonDocument::parse(*object);
        JsonValue value = document.root();
        if (!outer.empty()) {
            value = value.member(outer);
        }
        const JsonValue text = value.isObject() ? value.member(inner) : JsonValue();
        return text.isString() ? std::optional<QString>(text.toString()) : std::nullopt;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

} // namespace

QString DetectedTrack::detectionKey(const QString& artist, const QString& title) {
    return artist.toLower() + QLatin1Char('|') + title.toLower();
}

// Compares the two parts separately, by the same lower-casing as detectionKey. Spaces are not
// trimmed, so "Intro" and "intro" match but "Intro " does not.
bool DetectedTrack::isSameTrack(const DetectedTrack& other) const {
    return artist.toLower() == other.artist.toLower() && title.toLower() == other.title.toLower();
}

DetectedTrack DetectedTrack::fromJson(const JsonValue& json, Timestamp now) {
    if (!json.isObject()) {
        throw JsonError("a detection must be a JSON object");
    }
    DetectedTrack t;
    // When both keys hold a value, "timestamp" decides and "detectedAt" is not looked at.
    const JsonValue time = detectionMemberEither(json, "timestamp", "detectedAt");
    if (time.isNull()) {
        t.timestamp = now;
    } else {
        if (!time.isString()) {
            throw JsonError("\"timestamp\": expected text");
        }
        const QString text = time.toString();
        const std::optional<Timestamp> parsed = Timestamp::parseIso(text);
        if (!parsed) {
            throw JsonError("\"timestamp\": not a date: " + text.toStdString());
        }
        t.timestamp = *parsed;
        // Remembers whether the text named a zone, because writeJson picks the UTC or the plain
        // form by this flag. It stays false for a detection dated `now`.
        t.timestampIsUtc = Timestamp::isoTextHasZone(text);
    }
    t.artist = json.string("artist");
    t.title = json.string("title");
    t.releaseDate = detectionOptText(detectionMemberEither(json, "release_date", "releaseDate"), "release_date");
    t.hadAnalysis = json.boolean("had_analysis");
    readDetectionFields(t, json);
    // For the links and the popularity the camel-case key is tried first, the reverse of the
    // release date above. writeJson writes only the underscore names, so a detection read from the
    // older keys changes to the newer ones when it is next stored.
    t.spotifyUrl = detectionOptText(detectionMemberEither(json, "spotifyUrl", "spotify_url"), "spotify_url");
    t.deezerUrl = detectionOptText(detectionMemberEither(json, "deezerUrl", "deezer_url"), "deezer_url");
    t.spotifyPopularity =
        detectionOptInt(detectionMemberEither(json, "spotifyPopularity", "spotify_popularity"), "spotify_popularity");
    t.undatedId = detectionOptText(json.member("undated_id"), "undated_id");
    return t;
}

// Artist and title prefer the payload, but the time prefers the record: "detected_at" first, the
// payload's "timestamp" only when that is absent. A time that does not parse is no error here,
// unlike in fromJson; the detection is dated `now` and given an undatedId.
DetectedTrack DetectedTrack::fromCloudJson(const JsonValue& record, Timestamp now) {
    const JsonValue data = cloudDetectionData(record);
    DetectedTrack t;
    t.artist = cloudDetectionText(record, data, "artist");
    t.title = cloudDetectionText(record, data, "title");
    std::optional<QString> time = record.optString("detected_at");
    if (!time) {
        time = data.optString("timestamp");
    }
    const std::optional<Timestamp> parsed = time ? Timestamp::parseIso(*time) : std::nullopt;
    t.timestamp = parsed.value_or(now);
    t.timestampIsUtc = parsed && Timestamp::isoTextHasZone(*time);
    if (!parsed) {
        // Dated anew at every pull: only its identity tells whether it was removed here.
        const JsonValue id = record.member("id");
        // An id of 42 is hashed as the bytes "id:42", so the identity stays the same at each pull
        // even if other members of the record change. Without a text or number as id the whole
        // record is hashed, and a change to a single byte of it makes a new identity.
        const QByteArray identity = id.isString() || id.isNumber() ? "id:" + id.raw() : record.raw();
        t.undatedId =
            QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Md5).toHex());
    }
    // A "had_analysis" of another kind counts as false instead of failing the whole record.
    const JsonValue analysed = data.member("had_analysis");
    t.hadAnalysis = analysed.isBool() && analysed.toBool();
    t.releaseDate = data.optString("release_date");
    readDetectionFields(t, data);
    t.spotifyUrl = data.optString("spotify_url");
    t.deezerUrl = data.optString("deezer_url");
    t.spotifyPopularity = detectionOptInt(data.member("spotify_popularity"), "spotify_popularity");
    return t;
}

// Uses the same lookups as fromCloudJson, so the result equals the detectionKey() of the track
// read from that record. It skips the other fields, so a record with a bad tempo, which
// fromCloudJson would refuse, still gets its key.
QString DetectedTrack::cloudDetectionKey(const JsonValue& record) {
    const JsonValue data = cloudDetectionData(record);
    return detectionKey(cloudDetectionText(record, data, "artist"), cloudDetectionText(record, data, "title"));
}

void DetectedTrack::writeJson(JsonWriter& w) const {
    // The stored text is already JSON and must go out raw; written as a field it would become a
    // quoted string, which the object lookup in readDetectionFields does not expect.
    const auto object = [&w](const char* name, const std::optional<QByteArray>& raw) {
        w.key(name);
        if (raw) {
            w.raw(*raw);
        } else {
            w.null();
        }
    };
    w.beginObject();
    w.field("artist", artist);
    w.field("title", title);
    w.field("album", album);
    w.field("label", label);
    w.field("release_date", releaseDate);
    w.field("artwork_url", artworkUrl);
    w.field("timestamp", timestampIsUtc ? timestamp.toUtcIso() : timestamp.toIso());
    w.field("had_analysis", hadAnalysis);
    w.field("bpm", bpm);
    w.field("key", key);
    w.field("camelot", camelot);
    w.field("energy_dj", energyDj);
    w.field("genre", genre);
    w.field("subgenre", subgenre);
    w.field("track_type", trackType);
    w.field("duration", duration);
    w.field("has_vocals", hasVocals);
    w.field("has_drop", hasDrop);
    w.field("has_intro", hasIntro);
    w.field("has_outro", hasOutro);
    w.field("has_breakdown", hasBreakdown);
    w.field("has_heavy_bass", hasHeavyBass);
    w.field("bpm_source", bpmSource);
    w.field("key_source", keySource);
    w.field("genre_source", genreSource);
    object("spotify", spotify);
    object("deezer", deezer);
    object("apple_music", appleMusic);
    w.field("isrc", isrc);
    w.field("spotify_id", spotifyId);
    w.field("spotify_url", spotifyUrl);
    w.field("deezer_url", deezerUrl);
    w.field("spotify_popularity", spotifyPopularity);
    if (undatedId) {
        w.field("undated_id", undatedId);
    }
    w.endObject();
}

QByteArray DetectedTrack::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

// The link given directly wins and saves parsing the stored object.
std::optional<QString> DetectedTrack::spotifyPage() const {
    if (spotifyUrl) {
        return spotifyUrl;
    }
    return detectionNestedText(spotify, "external_urls", "spotify");
}

std::optional<QString> DetectedTrack::deezerPage() const {
    if (deezerUrl) {
        return deezerUrl;
    }
    // The empty outer name makes the lookup start at the top of the object, where "link" lies.
    return detectionNestedText(deezer, {}, "link");
}
