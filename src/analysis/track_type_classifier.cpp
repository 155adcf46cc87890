/*
 * Picks a track's type by letting a fixed table of rules vote. Each rule that holds adds its
 * points, which may be negative, to one type's score; a single pass then finds the best and
 * second-best scores, and the gap between them becomes the confidence. The winner's index also
 * selects the wording of the reason, which buildReason can produce again later from the type name
 * alone. Scores, names and wordings are tied together by the enum's numeric values.
 */
#include "analysis/track_type_classifier.h"

#include "analysis/fixed_decimals.h"

#include <algorithm>
#include <cmath>

namespace {

// The values index both the score array and kClassifiedTrackTypes, so the order here must match
// that list. kTypeCount has to stay last, because it sizes the scores and bounds the loops.
enum TypeIndex { kOpener, kWarmup, kBuilder, kPeakTime, kAnthem, kCooldown, kClosing, kTypeCount };

// What a rule may look at. The metrics are held by reference, so an Inputs must not outlive the
// object it was built from.
struct Inputs {
    const SpectralMetrics& m;
    double bpm;
    double duration;
};

// One vote: the points go to the type when the test holds. The test is a plain function pointer,
// so the lambdas in the table cannot capture anything and must take all they need from Inputs.
struct Rule {
    TypeIndex type;
    double points;
    bool (*holds)(const Inputs&);
};

// Every comparison is written so that a value that is not a number satisfies none of them.
constexpr Rule kRules[] = {
    {kOpener, 3, [](const Inputs& in) { return in.m.coreEnergy < 0.28; }},
    {kOpener, 2, [](const Inputs& in) { return in.m.coreEnergy < 0.25; }},
    {kOpener, 1.5, [](const Inputs& in) { return in.m.bassRegularity < 0.7; }},
    {kOpener, 1, [](const Inputs& in) { return in.m.transientDensity < 0.03; }},
    {kOpener, 1, [](const Inputs& in) { return in.m.energyVariance < 0.18; }},
    {kOpener, 1, [](const Inputs& in) { return in.bpm > 0 && in.bpm < 118; }},

    {kWarmup, 3, [](const Inputs& in) { return in.m.coreEnergy >= 0.26 && in.m.coreEnergy <= 0.35; }},
    {kWarmup, 2, [](const Inputs& in) { return in.m.energyVariance >= 0.15 && in.m.energyVariance <= 0.22; }},
    {kWarmup, 2, [](const Inputs& in) { return std::abs(in.m.energyTrend) < 0.06; }},
    {kWarmup, 1, [](const Inputs& in) { return in.m.dropContrast < 8; }},
    {kWarmup, 1, [](const Inputs& in) { return in.m.bassRatio < 0.42; }},

    {kBuilder, 3, [](const Inputs& in) { return in.m.energyTrend > 0.06; }},
    {kBuilder, 2, [](const Inputs& in) { return in.m.energyTrend > 0.1; }},
    {kBuilder, 2, [](const Inputs& in) { return in.m.energyTrend > 0.14; }},
    {kBuilder, 2, [](const Inputs& in) { return in.m.peakPosition > 0.65; }},
    {kBuilder, 1.5, [](const Inputs& in) { return in.m.peakPosition > 0.8; }},
    {kBuilder, 1, [](const Inputs& in) { return in.m.coreEnergy >= 0.28; }},
    {kBuilder, -5, [](const Inputs& in) { return in.m.energyTrend < 0; }},

    {kPeakTime, 2, [](const Inputs& in) { return in.m.coreEnergy > 0.35; }},
    {kPeakTime, 2, [](const Inputs& in) { return in.m.coreEnergy > 0.4; }},
    {kPeakTime, 2, [](const Inputs& in) { return in.m.dropContrast > 8; }},
    {kPeakTime, 2, [](const Inputs& in) { return in.m.energyVariance > 0.2; }},
    {kPeakTime, 1, [](const Inputs& in) { return in.m.bassRatio > 0.4 && in.m.bassRatio < 0.55; }},
    {kPeakTime, 1.5, [](const Inputs& in) { return in.m.peakPosition > 0.35 && in.m.peakPosition < 0.75; }},
    {kPeakTime, -2, [](const Inputs& in) { return in.m.energyVariance < 0.16; }},

    {kAnthem, 3, [](const Inputs& in) { return in.m.dropContrast > 12; }},
    {kAnthem, 2, [](const Inputs& in) { return in.m.dropContrast > 16; }},
    {kAnthem, 2, [](const Inputs& in) { return in.m.energyVariance > 0.22; }},
    {kAnthem, 1.5, [](const Inputs& in) { return in.m.coreEnergy > 0.3; }},
    {kAnthem, 1.5, [](const Inputs& in) { return in.m.bassRatio > 0.45; }},
    {kAnthem, -4, [](const Inputs& in) { return in.m.dropContrast < 6; }},

    {kCooldown, 3, [](const Inputs& in) { return in.m.energyTrend < -0.06; }},
    {kCooldown, 2, [](const Inputs& in) { return in.m.energyTrend < -0.1; }},
    {kCooldown, 2, [](const Inputs& in) { return in.m.energyTrend < -0.14; }},
    {kCooldown, 2, [](const Inputs& in) { return in.m.peakPosition < 0.35; }},
    {kCooldown, 1.5, [](const Inputs& in) { return in.m.peakPosition < 0.2; }},
    {kCooldown, -5, [](const Inputs& in) { return in.m.energyTrend > 0; }},

    {kClosing, 3, [](const Inputs& in) { return in.m.outroPercent > 0.08; }},
    {kClosing, 2, [](const Inputs& in) { return in.m.outroPercent > 0.15; }},
    {kClosing, 2, [](const Inputs& in) { return in.m.coreEnergy < 0.3; }},
    {kClosing, 1.5, [](const Inputs& in) { return in.m.energyTrend < -0.03; }},
    {kClosing, 1, [](const Inputs& in) { return in.m.introPercent > 0.1; }},
    {kClosing, 0.5, [](const Inputs& in) { return in.duration > 420; }},

    // Tempo: slow tracks open and warm up a night, fast ones carry its peak.
    {kOpener, 1.5, [](const Inputs& in) { return in.bpm > 0 && in.bpm < 120; }},
    {kWarmup, 1, [](const Inputs& in) { return in.bpm > 0 && in.bpm < 120; }},
    {kPeakTime, 1, [](const Inputs& in) { return in.bpm > 0 && in.bpm > 130; }},
    {kAnthem, 1, [](const Inputs& in) { return in.bpm > 0 && in.bpm > 130; }},
    {kAnthem, 1.5, [](const Inputs& in) { return in.bpm > 0 && in.bpm > 138; }},
};

// Maps core energy to a level from 1 to 10 for display; the scoring does not use it. Each bound
// belongs to the level above it, so 0.19 gives 1, 0.20 gives 2 and 0.46 gives 10. A NaN fails
// every comparison and also ends at 10.
int coreEnergyLevel(double core) {
    constexpr double kUpperBounds[] = {0.20, 0.24, 0.27, 0.30, 0.33, 0.36, 0.39, 0.42, 0.46};
    for (int level = 1; level <= 9; ++level) {
        if (core < kUpperBounds[level - 1]) {
            return level;
        }
    }
    return 10;
}

// A share as a whole percent, cut towards zero.
QString percent(double share) {
    // 0.456 becomes 45. The finite check has to come before the cast, since converting NaN or
    // infinity to an integer is undefined behaviour.
    const double scaled = std::trunc(share * 100);
    return std::isfinite(scaled) ? QString::number(static_cast<long long>(scaled)) : QStringLiteral("0");
}

// Each wording quotes figures that the type's own rules weigh, with core energy given as a level
// instead of the raw value.
QString reasonFor(TypeIndex type, const SpectralMetrics& m) {
    const QString level = QString::number(coreEnergyLevel(m.coreEnergy));
    switch (type) {
    case kBuilder:
        // The plus sign is part of the wording; a negative trend keeps its own sign after it.
        return QStringLiteral("Trend +") + formatFixed(m.energyTrend, 2) + QStringLiteral(", peak at ") +
               percent(m.peakPosition) + QStringLiteral("%");
    case kCooldown:
        return QStringLiteral("Trend ") + formatFixed(m.energyTrend, 2) + QStringLiteral(", peak at ") +
               percent(m.peakPosition) + QStringLiteral("%");
    case kOpener:
        return QStringLiteral("Core energy ") + level + QStringLiteral("/10, low dynamics");
    case kClosing:
        return QStringLiteral("Outro ") + percent(m.outroPercent) + QStringLiteral("%, core ") + level +
               QStringLiteral("/10");
    case kPeakTime:
        return QStringLiteral("Core ") + level + QStringLiteral("/10, contrast ") +
               formatFixed(m.dropContrast, 1) + QStringLiteral("x, var ") + formatFixed(m.energyVariance, 2);
    case kAnthem:
        return QStringLiteral("Contrast ") + formatFixed(m.dropContrast, 1) + QStringLiteral("x, bass ") +
               percent(m.bassRatio) + QStringLiteral("%, var ") + formatFixed(m.energyVariance, 2);
    // Warmup has no case of its own and lands here.
    default:
        return QStringLiteral("Core ") + level + QStringLiteral("/10, bass ") + percent(m.bassRatio) +
               QStringLiteral("%");
    }
}

} // namespace

QString buildReason(const QString& type, const SpectralMetrics& metrics) {
    for (int t = 0; t < kTypeCount; ++t) {
        // The match is exact and case-sensitive. The position found in the name list is the enum
        // value, which makes the cast below valid.
        if (type == QLatin1String(kClassifiedTrackTypes[t])) {
            return reasonFor(static_cast<TypeIndex>(t), metrics);
        }
    }
    return reasonFor(kWarmup, metrics);
}

TrackTypeResult classifyTrackType(const SpectralMetrics& metrics, double bpm, double duration) {
    const Inputs inputs{metrics, bpm, duration};
    // All scores start at 0, so a type that no rule matched still ranks above one pushed below
    // zero by a penalty.
    double scores[kTypeCount] = {};
    for (const Rule& rule : kRules) {
        // Rules for the same type stack: an energyTrend of 0.12 passes the 0.06 and 0.1 tests and
        // gives builder 3 + 2 = 5 points, while cooldown loses 5 for a rising trend. A tempo of
        // 115 gives opener 1 + 1.5 from two separate rules.
        if (rule.holds(inputs)) {
            scores[rule.type] += rule.points;
        }
    }

    TypeIndex best = kWarmup;
    // Lower than any total the penalties can reach, so the first type always replaces it and the
    // initial warmup never survives the loop.
    double bestScore = -999;
    double secondScore = -999;
    for (int t = 0; t < kTypeCount; ++t) {
        // The strict comparison keeps the earlier type on a tie. The equal score then falls to the
        // branch below and becomes the runner-up, which makes the confidence 0.
        if (scores[t] > bestScore) {
            // The old best must move down before it is overwritten, or the runner-up would be
            // lost.
            secondScore = bestScore;
            bestScore = scores[t];
            best = static_cast<TypeIndex>(t);
        } else if (scores[t] > secondScore) {
            secondScore = scores[t];
        }
    }
    // The lead is measured against the size of the winning score: 9 against 6 gives 3 / 10 = 0.3.
    // The added 1 avoids dividing by zero when no rule held; all scores are then 0 and opener wins
    // with confidence 0.
    const double confidence = std::clamp((bestScore - secondScore) / (std::abs(bestScore) + 1), 0.0, 1.0);
    return TrackTypeResult{QString::fromLatin1(kClassifiedTrackTypes[best]), roundFixed(confidence, 2),
                           reasonFor(best, metrics)};
}
