#include "models/community_zone.h"

namespace {

struct CommunityZoneKind {
    const char* type;
    const char* name;
    QRgb color;
    const char* icon;
};

constexpr CommunityZoneKind kCommunityZoneKinds[] = {
    {"drop", "Drop", 0xFFFFD60A, "flash_on"},          {"breakdown", "Breakdown", 0xFF3478F6, "waves"},
    {"buildup", "Buildup", 0xFFFF9500, "trending_up"}, {"mixIn", "Mix In", 0xFF28E27F, "login"},
    {"mixOut", "Mix Out", 0xFFFF3B30, "logout"},       {"vocal", "Vocal", 0xFFAF52DE, "mic"},
    {"intro", "Intro", 0xFF5AC8FA, "skip_next"},       {"outro", "Outro", 0xFF8E8E93, "skip_previous"},
};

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
