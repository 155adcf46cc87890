/*
 * Captures a track's facts at the moment it is played and carries them to and from JSON. fromTrack
 * is where empty optional texts and unusable tempos become none; fromJson takes the stored values
 * as they come and does not repeat that step. toJson runs writeJson on a writer of its own, so
 * both give the same object.
 */
#include "models/play_history_entry.h"

#include "models/track_meta.h"
#include "platform/json.h"


namespace {
// Folds an empty text into none, so a fact the track lacks has one form in the entry.
std::optional<QString> playHistoryNonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty() ? text : std::nullopt;
}
} // namespace

PlayHistoryEntry PlayHistoryEntry::fromTrack(const TrackMeta& track, Timestamp playedAt) {
    PlayHistoryEntry entry;
    entry.trackId = track.id;
    entry.title = track.title;
    entry.artist = track.artist.value_or(QStringLiteral("Unknown"));
    entry.genre = playHistoryNonEmpty(track.displayStyle);
    // Without a usable tempo the entry's bpm stays unset instead of keeping a number such as 0.
    if (TrackMeta::hasTempo(track.bpm)) {
        entry.bpm = track.bpm;
    }
    entry.camelot = playHistoryNonEmpty(track.camelot);
    entry.energy = playHistoryNonEmpty(track.displayEnergy);
    entry.trackType = playHistoryNonEmpty(track.trackType);
    entry.playedAt = playedAt;
    return entry;
}

void PlayHistoryEntry::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("trackId", trackId);
    w.field("title", title);
    w.field("artist", artist);
    w.field("genre", genre);
    w.field("bpm", bpm);
    w.field("camelot", camelot);
    w.field("energy", energy);
    w.field("trackType", trackType);
    w.field("playedAt", playedAt.toIso());
    w.endObject();
}

QByteArray PlayHistoryEntry::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

PlayHistoryEntry PlayHistoryEntry::fromJson(const JsonValue& json, Timestamp now) {
    if (!json.isObject()) {
        throw JsonError("a play history entry must be a JSON object");
    }
    PlayHistoryEntry entry;
    entry.trackId = json.string("trackId");
    entry.title = json.string("title");
    entry.artist = json.string("artist");
    entry.genre = json.optString("genre");
    entry.bpm = json.optNumber("bpm");
    entry.camelot = json.optString("camelot");
    entry.energy = json.optString("energy");
    entry.trackType = json.optString("trackType");
    const std::optional<QString> playedAt = json.optString("playedAt");
    // An absent time and one that parseIso rejects both arrive here as nullopt, so one fallback
    // covers them: a bad date costs the entry its time, not the whole entry.
    entry.playedAt = (playedAt ? Timestamp::parseIso(*playedAt) : std::nullopt).value_or(now);
    return entry;
}
