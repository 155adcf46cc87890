#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>

#include <optional>

class JsonValue;
class JsonWriter;

// A stretch of a track where other DJs placed cues, as the community service reports it. The
// editor draws and hover-tests them; the table counts their DJs for its popularity stars.
struct CommunityZone {
    QString type = QStringLiteral("unknown"); // "drop", "mixIn", ...
    double start = 0;                         // seconds
    double end = 0;                           // seconds
    int djCount = 1;
    double confidence = 0.5; // 0..1
    std::optional<QString> topNote;

    // "Drop", "Mix In", ...; an unknown type is shown as it is.
    QString displayName() const;
    QRgb color() const;
    // The name of its glyph in the Material icon set.
    QString iconName() const;

    // The community's zone object: a missing or null member takes its default; "start", "end"
    // and "confidence" take any number, "dj_count" only an integer, "type" and "top_note" only
    // text; a member of another kind, or a zone that is not an object, throws JsonError.
    static CommunityZone fromJson(const JsonValue& json);
    // The six keys in the order of the fields, the values as they are.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;

    bool operator==(const CommunityZone&) const = default;
};

// The community's zones of one track with the number of DJs who shared cues for it.
struct CommunityData {
    QList<CommunityZone> zones;
    int totalContributors = 0;

    static CommunityData empty() { return {}; }
    // The reply of "/community-cues/<fingerprint>" (and the zones of an upload's reply): "zones"
    // (none when absent or null), "total_contributors" (0 when absent or null); "fingerprint" and
    // "last_updated" are checked to be text and not kept. Throws JsonError on a wrong kind.
    static CommunityData fromJson(const JsonValue& json);
    // A list of zone objects; none when the list is missing or null.
    static QList<CommunityZone> zonesFromJson(const JsonValue& list);

    int zoneCount() const { return int(zones.size()); }
    bool hasData() const { return !zones.isEmpty(); }
    // The largest DJ count among the zones; 0 without zones.
    int maxDjCount() const;

    bool operator==(const CommunityData&) const = default;
};

// A count the community sent as an integer, kept within int.
int clampedCount(qint64 count);
