#pragma once

#include <QByteArray>
#include <QString>

#include "utils/timestamp.h"

#include <optional>

class JsonValue;
class JsonWriter;

// A planned transition from a cue of one track to a cue of another. Nothing here creates pairs:
// they come with the stored data, are written back and go when a cue they name is removed.
struct CuePair {
    static constexpr int kDefaultCrossfadeBeats = 16;
    static constexpr int kDefaultRating = 3;

    QString id;
    QString trackOutId;
    QString cueOutId; // a cue of the outgoing track
    QString trackInId;
    QString cueInId; // a cue of the incoming track
    int crossfadeBeats = kDefaultCrossfadeBeats;
    int rating = kDefaultRating; // 1 to 5
    std::optional<QString> notes;
    Timestamp createdAt = Timestamp::now();
    Timestamp updatedAt = Timestamp::now();

    // The ten keys in their fixed order; no notes are written as null.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
    // The five ids are required texts; a rating read is brought into 1..5. Throws JsonError for a
    // value of the wrong kind and a date that does not parse.
    static CuePair fromJson(const JsonValue& json);

    // "16 beats".
    QString crossfadeLabel() const;
    // "★★★☆☆": the rating's filled stars then the empty ones, each count kept within 0..5.
    QString ratingStars() const;
    // "CuePair(<out> -> <in>, 16 beats, ★★★☆☆)", for logs.
    QString toString() const;

    friend bool operator==(const CuePair& a, const CuePair& b) { return a.id == b.id; }
};
