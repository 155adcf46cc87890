/*
 * Checks how cues shared by several devices become zones on a track. aggregateZones takes cues in
 * milliseconds, here out of order, and returns zones in seconds sorted by start, with the type
 * names that zoneType gives. A zone's width, DJ count and top note come from the cues that fell
 * into it.
 */
#include "community_zones.h"

#include <gtest/gtest.h>

using namespace mirevo::engine;

namespace {

SharedCue cue(const char* device, const char* type, long long ms, std::optional<long long> endMs = std::nullopt,
              std::optional<std::string> note = std::nullopt) {
    return SharedCue{device, type, ms, endMs, std::move(note)};
}

TEST(CommunityZonesTest, GroupsNearbyCuesOfOneKindIntoAZone) {
    const std::vector<CommunityZone> zones = aggregateZones({
        cue("a", "drop", 60000),
        cue("b", "drop", 63000, 66000, "the big one"),
        cue("c", "drop", 61500, std::nullopt, "the big one"),
        cue("c", "drop", 120000, std::nullopt, "second"),  // far away: a zone of its own
        cue("a", "mix_in", 8000),
        cue("a", "mix_in", 9000),  // the same device twice counts once
    });
    ASSERT_EQ(zones.size(), 3u);

    EXPECT_EQ(zones[0].type, "mixIn");
    EXPECT_DOUBLE_EQ(zones[0].start, 8.0);
    EXPECT_DOUBLE_EQ(zones[0].end, 9.0);
    EXPECT_EQ(zones[0].djCount, 1);
    // Confidence is the zone's devices over all devices seen: one of a, b and c here, three of
    // three for the drop.
    EXPECT_NEAR(zones[0].confidence, 1.0 / 3.0, 0.001);
    EXPECT_FALSE(zones[0].topNote);

    EXPECT_EQ(zones[1].type, "drop");
    EXPECT_DOUBLE_EQ(zones[1].start, 60.0);
    // The end is the latest cue end, 66000 ms, not the latest start at 63000.
    EXPECT_DOUBLE_EQ(zones[1].end, 66.0);
    EXPECT_EQ(zones[1].djCount, 3);
    EXPECT_DOUBLE_EQ(zones[1].confidence, 1.0);
    EXPECT_EQ(zones[1].topNote, "the big one");

    // A zone of one point cue still has a width to draw.
    EXPECT_DOUBLE_EQ(zones[2].start, 120.0);
    EXPECT_DOUBLE_EQ(zones[2].end, 120.0 + kMinZoneSeconds);
    EXPECT_EQ(zones[2].djCount, 1);
}

TEST(CommunityZonesTest, NamesTheMixCuesAsTheClientShowsThem) {
    for (const auto& [cueType, expected] : std::vector<std::pair<std::string, std::string>>{
             {"mix_in", "mixIn"}, {"mix_out", "mixOut"}, {"drop", "drop"}, {"custom", "custom"}}) {
        EXPECT_EQ(zoneType(cueType), expected);
    }
    EXPECT_TRUE(aggregateZones({}).empty());
}

}  // namespace
