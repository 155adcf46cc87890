/*
 * Converts a planned transition between CuePair and JSON and words it for display and logs.
 * Reading goes through two helpers that turn a missing id or an oversized number into a JsonError,
 * so the caller gets a whole pair or none. writeJson uses the same key names that fromJson looks
 * up; change them together, or stored pairs lose the field.
 */
#include "models/cue_pair.h"

#include "models/track_cue.h"
#include "platform/json.h"

#include <algorithm>
#include <limits>

namespace {

// optString reports an absent text only as an empty optional; throwing here puts the missing key
// into the message.
QString requiredText(const JsonValue& json, std::string_view key) {
    const std::optional<QString> text = json.optString(key);
    if (!text) {
        throw JsonError("a cue pair needs the text \"" + std::string(key) + "\"");
    }
    return *text;
}

// The range is checked on the 64-bit value before the cast: 4294967312 would otherwise shrink to
// 16 and pass for a normal count.
int readInt(const JsonValue& json, std::string_view key, int fallback) {
    const qint64 value = json.integer(key, fallback);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw JsonError("\"" + std::string(key) + "\" is out of range");
    }
    return int(value);
}

} // namespace

void CuePair::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("id", id);
    out.field("trackOutId", trackOutId);
    out.field("cueOutId", cueOutId);
    out.field("trackInId", trackInId);
    out.field("cueInId", cueInId);
    out.field("crossfadeBeats", crossfadeBeats);
    out.field("rating", rating);
    out.field("notes", notes);
    out.field("createdAt", createdAt.toIso());
    out.field("updatedAt", updatedAt.toIso());
    out.endObject();
}

QByteArray CuePair::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}

CuePair CuePair::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a cue pair is not a JSON object");
    }
    CuePair pair;
    pair.id = requiredText(json, "id");
    pair.trackOutId = requiredText(json, "trackOutId");
    pair.cueOutId = requiredText(json, "cueOutId");
    pair.trackInId = requiredText(json, "trackInId");
    pair.cueInId = requiredText(json, "cueInId");
    pair.crossfadeBeats = readInt(json, "crossfadeBeats", kDefaultCrossfadeBeats);
    // Unlike the crossfade, a rating out of range is clamped, not refused, and still in 64 bits: 9
    // becomes 5, -2 becomes 1.
    pair.rating = int(std::clamp<qint64>(json.integer("rating", kDefaultRating), 1, 5));
    pair.notes = json.optString("notes");
    pair.createdAt = readCueRecordTime(json, "createdAt");
    pair.updatedAt = readCueRecordTime(json, "updatedAt");
    return pair;
}

QString CuePair::crossfadeLabel() const {
    return QString::number(crossfadeBeats) + QStringLiteral(" beats");
}

QString CuePair::ratingStars() const {
    // rating is a plain field that can be set past 5; unclamped, a 7 would ask for -2 empty stars.
    const int filled = std::clamp(rating, 0, 5);
    return QString(filled, QChar(0x2605)) + QString(5 - filled, QChar(0x2606));
}

QString CuePair::toString() const {
    return QStringLiteral("CuePair(") + trackOutId + QStringLiteral(" -> ") + trackInId +
           QStringLiteral(", ") + crossfadeLabel() + QStringLiteral(", ") + ratingStars() + QLatin1Char(')');
}
