/*
 * Turns the cues that devices shared for one track into zones. Cues are grouped by type, sorted by
 * position and cut into clusters around a running mean; each cluster then becomes a zone with its
 * span, device count, confidence and most used note. Zones of different types may overlap. The
 * groups hold pointers into the caller's vector, which must not change during the call.
 */
#include "community_zones.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace mirevo::engine {

// Other types pass through unchanged, so "mix_in" and "mixIn" end up in the same group.
std::string zoneType(const std::string& cueType) {
    if (cueType == "mix_in") {
        return "mixIn";
    }
    if (cueType == "mix_out") {
        return "mixOut";
    }
    return cueType;
}

std::vector<CommunityZone> aggregateZones(const std::vector<SharedCue>& cues) {
    std::set<std::string> allDevices;
    std::map<std::string, std::vector<const SharedCue*>> byType;
    for (const SharedCue& cue : cues) {
        allDevices.insert(cue.deviceId);
        byType[zoneType(cue.type)].push_back(&cue);
    }
    std::vector<CommunityZone> zones;
    for (auto& [type, group] : byType) {
        // Clustering compares a cue with the last cluster only, which works because positions
        // never decrease.
        std::sort(group.begin(), group.end(),
                  [](const SharedCue* a, const SharedCue* b) { return a->positionMs < b->positionMs; });
        std::vector<std::vector<const SharedCue*>> clusters;
        double centre = 0.0;
        for (const SharedCue* cue : group) {
            const double at = double(cue->positionMs) / 1000.0;
            // With cues at 10, 13 and 15 s, 13 joins and moves the centre to 11.5, so 15 is 3.5 s
            // away and joins too, although it lies 5 s from the first. A distance of exactly 4 s
            // still joins.
            if (clusters.empty() || at - centre > kZoneReachSeconds) {
                clusters.push_back({cue});
                centre = at;
            } else {
                auto& cluster = clusters.back();
                cluster.push_back(cue);
                // Updates the mean without summing again. The cue must already be in the cluster,
                // since the size has to count it: 10 + (13 - 10) / 2 = 11.5.
                centre += (at - centre) / double(cluster.size());
            }
        }
        for (const auto& cluster : clusters) {
            CommunityZone zone;
            zone.type = type;
            zone.start = double(cluster.front()->positionMs) / 1000.0;
            zone.end = zone.start;
            std::set<std::string> devices;
            std::map<std::string, int> notes;
            std::vector<std::string> noteOrder;
            for (const SharedCue* cue : cluster) {
                devices.insert(cue->deviceId);
                zone.end = std::max(zone.end, double(cue->endPositionMs.value_or(cue->positionMs)) / 1000.0);
                // Covers a cue whose end lies before its own position, so the zone still reaches
                // that position.
                zone.end = std::max(zone.end, double(cue->positionMs) / 1000.0);
                if (cue->note && !cue->note->empty()) {
                    // Only the first sight of a note adds it to `noteOrder`; the map alone would
                    // give the notes in alphabetical order.
                    if (notes[*cue->note]++ == 0) {
                        noteOrder.push_back(*cue->note);
                    }
                }
            }
            zone.end = std::max(zone.end, zone.start + kMinZoneSeconds);
            zone.djCount = int(devices.size());
            // Two of three devices give 0.667. The divisor is never 0, since a cluster holds at
            // least one cue and its device is in `allDevices`.
            zone.confidence = std::round(double(devices.size()) / double(allDevices.size()) * 1000.0) / 1000.0;
            // The most frequent note; among equals the one written first.
            int best = 0;
            for (const std::string& note : noteOrder) {
                if (notes[note] > best) {
                    best = notes[note];
                    zone.topNote = note;
                }
            }
            zones.push_back(std::move(zone));
        }
    }
    // The groups come out type by type, so the zones are put in track order here; the type settles
    // equal starts.
    std::sort(zones.begin(), zones.end(), [](const CommunityZone& a, const CommunityZone& b) {
        return a.start != b.start ? a.start < b.start : a.type < b.type;
    });
    return zones;
}

}  // namespace mirevo::engine
