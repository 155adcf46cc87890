/*
 * Stores one suggestion verdict as JSON and reads it back. Reading is strict: a key that is
 * missing or holds no text, or a timestamp that does not parse, throws JsonError, so a partly
 * filled entry is never returned. The text of `action` is not compared with the known words.
 */
#include "models/suggest_history_entry.h"

#include <string>

void SuggestHistoryEntry::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("sourceTrackId", sourceTrackId);
    w.field("suggestedTrackId", suggestedTrackId);
    w.field("action", action);
    w.field("timestamp", timestamp.toIso());
    w.endObject();
}

QByteArray SuggestHistoryEntry::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

SuggestHistoryEntry SuggestHistoryEntry::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("suggestion history entry: expected an object");
    }
    // Missing keys and values of another kind take the same path, since neither is a string; the
    // key is named in the error.
    const auto requireText = [&json](const char* key) {
        const JsonValue value = json.member(key);
        if (!value.isString()) {
            throw JsonError("\"" + std::string(key) + "\": expected text");
        }
        return value.toString();
    };
    SuggestHistoryEntry entry;
    entry.sourceTrackId = requireText("sourceTrackId");
    entry.suggestedTrackId = requireText("suggestedTrackId");
    entry.action = requireText("action");
    const QString timestamp = requireText("timestamp");
    const std::optional<Timestamp> parsed = Timestamp::parseIso(timestamp);
    // No fallback to the current time here, unlike the dates of a smart collection.
    if (!parsed) {
        throw JsonError("\"timestamp\": not a date: " + timestamp.toStdString());
    }
    entry.timestamp = *parsed;
    return entry;
}
