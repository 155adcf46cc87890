/*
 * Reads and writes community zones as JSON and gives a zone its label, colour and icon for
 * display. The display methods look the zone's type up in one constant table and fall back to a
 * neutral value for a type it does not list, so unfamiliar types still load and show. Counts pass
 * through clampedCount on reading, so they fit an int.
 */
#include "models/community_zone.h"

#include "platform/json.h"

#include <algorithm>
#include <limits>

namespace {

struct CommunityZoneKind {
    const char* type;
    const char* name;
    QRgb color;
    const char* icon;
};

// Colours are 0xAARRGGBB with full alpha. Names and icons are read as Latin-1, so they must stay
// within it.
constexpr CommunityZoneKind kCommunityZoneKinds[] = {
    {"drop", "Drop", 0xFFFFD60A, "flash_on"},          {"breakdown", "Breakdown", 0xFF3478F6, "waves"},
    {"buildup", "Buildup", 0xFFFF9500, "trending_up"}, {"mixIn", "Mix In", 0xFF28E27F, "login"},
    {"mixOut", "Mix Out", 0xFFFF3B30, "logout"},       {"vocal", "Vocal", 0xFFAF52DE, "mic"},
    {"intro", "Intro", 0xFF5AC8FA, "skip_next"},       {"outro", "Outro", 0xFF8E8E93, "skip_previous"},
};

// Matches the exact spelling, so "mixIn" is found and "mixin" is not. The result points into the
// constant table and stays valid; null means an unlisted type, which callers must handle.
const CommunityZoneKind* zoneKind(const QString& type) {
    for (const CommunityZoneKind& kind : kCommunityZoneKinds) {
        if (type == QLatin1String(kind.type)) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace

QString CommunityZone::displayName() const {
    const CommunityZoneKind* kind = zoneKind(type);
    return kind ? QString::fromLatin1(kind->name) : type;
}

QRgb CommunityZone::color() const {
    const CommunityZoneKind* kind = zoneKind(type);
    return kind ? kind->color : 0xFF8B5CF6;
}

QString CommunityZone::iconName() const {
    const CommunityZoneKind* kind = zoneKind(type);
    return QString::fromLatin1(kind ? kind->icon : "flag");
}

CommunityZone CommunityZone::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a community zone must be a JSON object");
    }
    CommunityZone zone;
    zone.type = json.string("type", QStringLiteral("unknown"));
    zone.start = json.number("start", 0);
    zone.end = json.number("end", 0);
    // A zone without a count stands for one DJ. A count of 3000000000 is held at 2147483647.
    zone.djCount = clampedCount(json.integer("dj_count", 1));
    zone.confidence = json.number("confidence", 0.5);
    zone.topNote = json.optString("top_note");
    return zone;
}

void CommunityZone::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("type", type);
    out.field("start", start);
    out.field("end", end);
    out.field("dj_count", djCount);
    out.field("confidence", confidence);
    out.field("top_note", topNote);
    out.endObject();
}

QByteArray CommunityZone::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}

CommunityData CommunityData::fromJson(const JsonValue& json) {
    CommunityData data;
    data.zones = zonesFromJson(json.array("zones"));
    data.totalContributors = clampedCount(json.integer("total_contributors", 0));
    // Neither text is kept; the reads only make a value of another kind throw JsonError.
    json.optString("fingerprint");
    json.optString("last_updated");
    return data;
}

// One bad zone throws, and the whole list is lost with it.
QList<CommunityZone> CommunityData::zonesFromJson(const JsonValue& list) {
    QList<CommunityZone> zones;
    for (const JsonValue zone : list.elements()) {
        zones.append(CommunityZone::fromJson(zone));
    }
    return zones;
}

int clampedCount(qint64 count) {
    return int(std::clamp<qint64>(count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Starting from 0 means an empty list gives 0, as do counts that are all negative; a caller that
// divides by the result must allow for that.
int CommunityData::maxDjCount() const {
    int most = 0;
    for (const CommunityZone& zone : zones) {
        most = std::max(most, zone.djCount);
    }
    return most;
}
