#pragma once

#include "engine_store.h"

#include <optional>
#include <string>
#include <vector>

namespace mirevo::engine {

// A stretch of a track that several DJs marked with the same kind of cue.
struct CommunityZone {
    std::string type;
    double start = 0.0;  // seconds
    double end = 0.0;
    int djCount = 0;
    double confidence = 0.0;
    std::optional<std::string> topNote;
};

// Cues of one kind closer than this to the running centre of a zone belong to it.
inline constexpr double kZoneReachSeconds = 4.0;
// A zone made only of point cues still gets a width the waveform can show.
inline constexpr double kMinZoneSeconds = 1.0;

// The client names the mix cues "mixIn" and "mixOut" when it shows zones, while its uploads
// send the cue ids "mix_in" and "mix_out".
std::string zoneType(const std::string& cueType);

// Groups the shared cues of one track into zones: per kind, cues within reach of each other
// form one zone; its DJ count is the number of distinct devices in it and its confidence that
// count over all devices that shared cues for the track.
std::vector<CommunityZone> aggregateZones(const std::vector<SharedCue>& cues);

}  // namespace mirevo::engine
