/*
 * Covers reading community zones, and the reply that carries them, from JSON. Missing or null
 * members take defaults, while a member of another kind fails the whole read with JsonError. A
 * zone keeps its type as the text it came with, and its label, colour and icon are looked up from
 * that text, with a fallback for unknown types. The zone count, hasData and the highest DJ count
 * follow from the zones, while the contributor total is read on its own.
 */
#include "models/community_zone.h"

#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

// The temporary document lives until the end of the return expression, long enough for the zone to
// be read from its root.
CommunityZone zoneFrom(const char* json) { return CommunityZone::fromJson(JsonDocument::parse(json).root()); }

TEST(CommunityZoneTest, ReadsTheCommunitysZoneObject) {
    // Types are matched exactly. "drop" has its own colour and icon, but "Drop" gets the fallback
    // ones and has the same label only because an unknown type is shown as it stands.
    const struct {
        const char* json;
        CommunityZone expected;
        const char* label;
        QRgb color;
        const char* icon;
    } cases[] = {
        {"{}", {QStringLiteral("unknown"), 0, 0, 1, 0.5, std::nullopt}, "unknown", 0xFF8B5CF6, "flag"},
        {R"({"type":null,"start":null,"end":null,"dj_count":null,"confidence":null,"top_note":null})",
         {QStringLiteral("unknown"), 0, 0, 1, 0.5, std::nullopt},
         "unknown",
         0xFF8B5CF6,
         "flag"},
        // The cue id the upload sends is not one of the zone types: shown as it is.
        {R"({"type":"mix_in","start":8,"end":9.5,"dj_count":3,"confidence":1,"top_note":"<b>in</b>"})",
         {QStringLiteral("mix_in"), 8, 9.5, 3, 1.0, QStringLiteral("<b>in</b>")},
         "mix_in",
         0xFF8B5CF6,
         "flag"},
        {R"({"type":"mixIn","start":8.25,"end":12,"dj_count":20,"confidence":0.75})",
         {QStringLiteral("mixIn"), 8.25, 12, 20, 0.75, std::nullopt},
         "Mix In",
         0xFF28E27F,
         "login"},
        {R"({"type":"mixOut"})", {QStringLiteral("mixOut"), 0, 0, 1, 0.5, std::nullopt}, "Mix Out", 0xFFFF3B30, "logout"},
        {R"({"type":"drop"})", {QStringLiteral("drop"), 0, 0, 1, 0.5, std::nullopt}, "Drop", 0xFFFFD60A, "flash_on"},
        {R"({"type":"Drop"})", {QStringLiteral("Drop"), 0, 0, 1, 0.5, std::nullopt}, "Drop", 0xFF8B5CF6, "flag"},
        {R"({"type":"outro"})", {QStringLiteral("outro"), 0, 0, 1, 0.5, std::nullopt}, "Outro", 0xFF8E8E93,
         "skip_previous"},
    };
    for (const auto& c : cases) {
        const CommunityZone zone = zoneFrom(c.json);
        EXPECT_EQ(zone, c.expected) << c.json;
        EXPECT_EQ(zone.displayName(), QString::fromLatin1(c.label)) << c.json;
        EXPECT_EQ(zone.color(), c.color) << c.json;
        EXPECT_EQ(zone.iconName(), QString::fromLatin1(c.icon)) << c.json;
    }
    // An integer confidence is a real like any other.
    EXPECT_DOUBLE_EQ(zoneFrom(R"({"confidence":1})").confidence, 1.0);
}

TEST(CommunityZoneTest, AMemberOfAnotherKindFailsTheRead) {
    // dj_count must be an integer, so 2.5 is refused and not rounded.
    for (const char* json : {R"({"type":7})", R"({"start":"8"})", R"({"end":true})", R"({"dj_count":2.5})",
                             R"({"dj_count":"3"})", R"({"confidence":"high"})", R"({"top_note":1})", "[]", "3"}) {
        EXPECT_THROW(zoneFrom(json), JsonError) << json;
    }
}

TEST(CommunityZoneTest, WritesItsSixKeysInOrder) {
    CommunityZone zone{QStringLiteral("drop"), 60, 64.5, 2, 1.0, std::nullopt};
    // Positions and confidence are written as reals, 60 as 60.0, while the DJ count stays an
    // integer. An unset note is written as null and not left out.
    EXPECT_EQ(zone.toJson(), R"({"type":"drop","start":60.0,"end":64.5,"dj_count":2,"confidence":1.0,"top_note":null})");
    zone.topNote = QStringLiteral("big one");
    EXPECT_EQ(CommunityZone::fromJson(JsonDocument::parse(zone.toJson()).root()), zone);
}

TEST(CommunityDataTest, ReadsTheReplyOfAFetch) {
    // In the last case the zones hold 3, 8 and the default 1, so the maximum is 8. The total stays
    // the 9 that was sent, not a sum of 12. Without zones the maximum is 0.
    const struct {
        const char* json;
        int zones;
        int contributors;
        int maxDjCount;
    } cases[] = {
        {"{}", 0, 0, 0},
        {R"({"zones":null,"total_contributors":null})", 0, 0, 0},
        {R"({"fingerprint":"t1","total_contributors":4,"last_updated":"2026-01-01T10:00:00"})", 0, 4, 0},
        {R"({"zones":[{"type":"drop","dj_count":3},{"type":"mixIn","dj_count":8},{}],"total_contributors":9})", 3, 9,
         8},
    };
    for (const auto& c : cases) {
        const CommunityData data = CommunityData::fromJson(JsonDocument::parse(c.json).root());
        EXPECT_EQ(data.zoneCount(), c.zones) << c.json;
        // Only zones count as data: the third case has 4 contributors and still reports none.
        EXPECT_EQ(data.hasData(), c.zones > 0) << c.json;
        EXPECT_EQ(data.totalContributors, c.contributors) << c.json;
        EXPECT_EQ(data.maxDjCount(), c.maxDjCount) << c.json;
    }
    EXPECT_EQ(CommunityData::empty(), CommunityData{});
    EXPECT_FALSE(CommunityData::empty().hasData());

    // Null zones read as none, but an object in their place is an error, and a single bad element
    // fails the whole reply.
    for (const char* json : {R"({"zones":{}})", R"({"zones":[1]})", R"({"total_contributors":2.5})",
                             R"({"fingerprint":3})", R"({"last_updated":false})", R"([])"}) {
        EXPECT_THROW(CommunityData::fromJson(JsonDocument::parse(json).root()), JsonError) << json;
    }
}

} // namespace
