#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "models/track_meta.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

// Harmonic compatibility as the set planner judges it: codes are compared upper-cased, so "8a"
// mixes into "9A".
class SessionConstants {
public:
    SessionConstants() = delete;

    // Each of the 24 upper-case codes with its compatible codes, itself first: nA, nB, (n-1)A,
    // (n+1)A for a minor code, nB, nA, (n-1)B, (n+1)B for a major one; 12 and 1 are neighbours.
    static const QMap<QString, QStringList>& compatibleKeys();

    // False when either text is empty or `a` upper-cased is none of the 24 codes; otherwise
    // whether `b` upper-cased is in a's row.
    static bool isHarmonicallyCompatible(const QString& a, const QString& b);
};

// The scoring core of the set planner: how well one track follows another, and the small
// conversions every set rule shares.
class SessionUtils {
public:
    SessionUtils() = delete;

    // 0..100: 40 for the key (compatible, or the very same code text, none included), up to 30
    // for the tempo (only when both tracks have one) and up to 30 for the energy. Symmetric.
    static int calculateTransitionScore(const TrackMeta& from, const TrackMeta& to);
    // The three-way comparison of the two tracks' energy levels.
    static int compareEnergy(const TrackMeta& a, const TrackMeta& b);
    // "45m" under an hour, else "1h 5m"; seconds are dropped.
    static QString formatDuration(std::chrono::milliseconds duration);
    // "perfect" from 80, "good" from 60, "acceptable" from 40, else "difficult".
    static QString transitionQuality(int score);

    // The planner's energy level of a track: 3, 5, 7 or 9 from its energy word.
    static int energyLevel(const TrackMeta& track);
    // The track's tempo when it has a usable one: a tempo that is not a finite number above 0
    // (an engine that found none reports 0) counts as absent in every mixing rule.
    static std::optional<double> knownBpm(const TrackMeta& track) { return knownBpm(track.bpm); }
    static std::optional<double> knownBpm(std::optional<double> bpm) {
        return TrackMeta::hasTempo(bpm) ? bpm : std::nullopt;
    }

    // The mean of whole numbers rounded halves away from zero, worked out in integers so that a
    // half is never a hair below; 0 when there is nothing to divide.
    static long long roundedMean(long long sum, long long count) {
        if (count <= 0) {
            return 0;
        }
        return sum >= 0 ? (2 * sum + count) / (2 * count) : -((2 * -sum + count) / (2 * count));
    }
};

// What the set rules read of one track, worked out once, so that the chains that compare every
// pair of a set compare small numbers instead of texts, without branches a random set would
// make the processor guess wrong.
struct MixingKey {
    int codeText = 0;              // equal exactly when the Camelot texts are equal (absent counts as "")
    std::uint32_t codeBit = 0;     // 1 << index of the upper-cased code among the 24, or 0 for none
    std::uint32_t compatible = 0;  // the bits of the codes compatible with this one
    int level = 5;                 // SessionUtils::energyLevel, 1..10
    double bpm = 0;                // valid only with hasBpm
    bool hasBpm = false;

    double bpmOr(double absent) const { return hasBpm ? bpm : absent; }

    // The keys of a list, their code texts numbered in order of first appearance.
    static std::vector<MixingKey> of(const QList<TrackMeta>& tracks);
    // The key of one track, with its text number given by the caller.
    static MixingKey of(const TrackMeta& track, int codeText);

    // SessionConstants::isHarmonicallyCompatible, or the same code text.
    bool keyMatches(const MixingKey& other) const {
        return ((compatible & other.codeBit) != 0) | (codeText == other.codeText);
    }
    // SessionUtils::calculateTransitionScore on the keys.
    int transitionScore(const MixingKey& next) const {
        // Energy points by level difference: the same or one apart 30, two 20, three 10.
        static constexpr int kEnergyPoints[10] = {30, 30, 20, 10, 0, 0, 0, 0, 0, 0};
        const double d = std::abs(bpm - next.bpm);
        const int tempo = (hasBpm & next.hasBpm) * 10 * (int(d <= 3) + int(d <= 6) + int(d <= 10));
        return 40 * int(keyMatches(next)) + tempo + kEnergyPoints[std::min(std::abs(level - next.level), 9)];
    }
};
