#pragma once

#include <QByteArray>
#include <QString>

#include "utils/timestamp.h"

#include <optional>

class JsonValue;
class JsonWriter;
struct TrackMeta;

// One local playback the main player started: the track's facts as it was played, and when.
struct PlayHistoryEntry {
    QString trackId;
    QString title;
    QString artist;
    std::optional<QString> genre;
    std::optional<double> bpm;
    std::optional<QString> camelot;
    std::optional<QString> energy;
    std::optional<QString> trackType;
    Timestamp playedAt;

    // The entry of a playback started at `playedAt`: "Unknown" for a track without artist,
    // empty texts and a tempo that is not above 0 as none.
    static PlayHistoryEntry fromTrack(const TrackMeta& track, Timestamp playedAt);

    // Nine keys in order, nulls included; "playedAt" local time without a zone.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // Missing or null texts read as empty (none for the optional ones), a missing or unreadable
    // time as `now`; a value of another kind throws JsonError.
    static PlayHistoryEntry fromJson(const JsonValue& json, Timestamp now = Timestamp::now());

    bool operator==(const PlayHistoryEntry&) const = default;
};
