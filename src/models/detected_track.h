#pragma once

#include <QByteArray>
#include <QString>

#include "utils/timestamp.h"

#include <optional>

class JsonValue;
class JsonWriter;

// One track the companion app recognised by listening, as the cloud backend hands it over: what
// the recognition and the backend's DJ analysis found, release facts and the streaming services'
// data. Nothing in it is an id: two detections are the same track when their artists and their
// titles are equal after lower-casing (detectionKey).
struct DetectedTrack {
    QString artist;
    QString title;
    std::optional<QString> album;
    std::optional<QString> label;
    std::optional<QString> releaseDate;
    std::optional<QString> artworkUrl;
    Timestamp timestamp;
    // The time was read with a zone, so it is shown and written as UTC.
    bool timestampIsUtc = false;
    bool hadAnalysis = false;
    std::optional<double> bpm;
    std::optional<QString> key;
    std::optional<QString> camelot;
    std::optional<int> energyDj;
    std::optional<QString> genre;
    std::optional<QString> subgenre;
    std::optional<QString> trackType;
    std::optional<double> duration; // seconds
    std::optional<bool> hasVocals;
    std::optional<bool> hasDrop;
    std::optional<bool> hasIntro;
    std::optional<bool> hasOutro;
    std::optional<bool> hasBreakdown;
    std::optional<bool> hasHeavyBass;
    std::optional<QString> bpmSource;
    std::optional<QString> keySource;
    std::optional<QString> genreSource;
    // The services' objects as delivered (JSON text), carried and written back unchanged.
    std::optional<QByteArray> spotify;
    std::optional<QByteArray> deezer;
    std::optional<QByteArray> appleMusic;
    std::optional<QString> isrc;
    std::optional<QString> spotifyId;
    std::optional<QString> spotifyUrl;
    std::optional<QString> deezerUrl;
    std::optional<int> spotifyPopularity;
    // Of a detection the backend sent without a readable time (dated when it was taken): its
    // identity, the hexadecimal MD5 of the record's "id", else of the whole record, by which a
    // removal of it is told apart from a later detection. Stored as "undated_id", only when set.
    std::optional<QString> undatedId;

    // Lower-cased artist, "|", lower-cased title (not trimmed).
    static QString detectionKey(const QString& artist, const QString& title);
    QString detectionKey() const { return detectionKey(artist, title); }
    bool isSameTrack(const DetectedTrack& other) const;

    // The stored form, also that of the two older keys. Throws JsonError for a value of the wrong
    // kind or an unreadable time; a record without a time is dated `now`.
    static DetectedTrack fromJson(const JsonValue& json, Timestamp now = Timestamp::now());
    // One record of the backend's list: the track under "payload" (or the record itself), the
    // time under "detected_at", read leniently. Throws JsonError for a value of the wrong kind.
    static DetectedTrack fromCloudJson(const JsonValue& record, Timestamp now = Timestamp::now());
    // Only the detection key of a backend record, by the same rules.
    static QString cloudDetectionKey(const JsonValue& record);

    // All 33 keys in order, absent values as null; "undated_id" after them when set.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;

    // The track's Spotify page: "spotify_url", else the Spotify object's
    // "external_urls"."spotify"; a member of another shape counts as not given.
    std::optional<QString> spotifyPage() const;
    // "deezer_url", else the Deezer object's "link".
    std::optional<QString> deezerPage() const;
};
