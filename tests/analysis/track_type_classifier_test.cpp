/*
 * Pins down how classifyTrackType turns spectral figures, tempo and duration into a type, a
 * confidence and a reason text. The figures earn points for seven competing types, and the highest
 * total wins. Confidence measures how far the winner is ahead of the runner-up, so a changed rule
 * can show up in a row even when the winner stays the same. The later tests cover values on a
 * threshold, NaN input, the reason texts on their own and the heavy bass limit.
 */
#include "analysis/track_type_classifier.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of the decision table: the first fields are the input, and type, confidence and reason
// are what the classifier must return for it.
struct ClassifierCase {
    const char* name;
    SpectralMetrics metrics;
    double bpm;
    double duration;
    const char* type;
    double confidence;
    const char* reason;
};

// Starts from a default SpectralMetrics and lets the row change it, so a figure the row does not
// set keeps its default and can still score. The parameter is a plain function pointer, which
// means that the lambdas passed in cannot capture anything.
SpectralMetrics metricsWith(void (*set)(SpectralMetrics&)) {
    SpectralMetrics m;
    set(m);
    return m;
}

// Each row reaches a different winner. Scores are listed in the order opener, warmup, builder,
// peak_time, anthem, cooldown, closing.
TEST(TrackTypeClassifier, DecisionTable) {
    // The confidence in these rows is the winner's lead over the second score, divided by the
    // winner's score plus one, and rounded to two decimals. A change to one rule therefore moves
    // the confidence of each row where it affects the first or second place.
    const ClassifierCase cases[] = {
        // All-zero figures: opener 3+2+1.5+1+1 = 8.5, warmup 2+1+1 = 4 -> (8.5-4)/9.5.
        {"all zero", SpectralMetrics{}, 0, 300, "opener", 0.47, "Core energy 1/10, low dynamics"},
        {"quiet and flat", metricsWith([](SpectralMetrics& m) {
             // The core figure in the reason is not simply ten times this value: 0.2 reads 2/10,
             // but 0.31 reads 5/10 and 0.45 reads 9/10.
             m.coreEnergy = 0.2;
             m.bassRegularity = 0.5;
             m.transientDensity = 0.01;
             m.energyVariance = 0.1;
         }),
         0, 300, "opener", 0.47, "Core energy 2/10, low dynamics"},
        // warmup 3+2+2+1+1 = 9; peak_time 1+1.5 = 2.5 -> (9 - 2.5) / 10.
        {"steady mid-energy", metricsWith([](SpectralMetrics& m) {
             m.coreEnergy = 0.31;
             m.energyVariance = 0.19;
             // Shown as 41% in the reason: the percentage is cut, not rounded.
             m.bassRatio = 0.4179;
             m.dropContrast = 5;
             m.peakPosition = 0.5;
             m.bassRegularity = 0.9;
             m.transientDensity = 0.1;
         }),
         124, 300, "warmup", 0.65, "Core 5/10, bass 41%"},
        // builder 3+2+2+2+1.5+1 = 11.5; warmup 3+2+1+1 = 7 -> 4.5 / 12.5.
        {"rising to a late peak", metricsWith([](SpectralMetrics& m) {
             m.energyTrend = 0.2;
             m.peakPosition = 0.85;
             m.coreEnergy = 0.32;
             m.energyVariance = 0.16;
             m.bassRatio = 0.41;
             m.dropContrast = 7;
             m.bassRegularity = 0.9;
             m.transientDensity = 0.1;
         }),
         0, 300, "builder", 0.36, "Trend +0.20, peak at 85%"},
        // peak_time 2+2+2+2+1+1.5+1 (bpm) = 11.5; anthem 2+1.5+1.5+1 = 6 (contrast 9 is no anthem).
        {"loud with contrast", metricsWith([](SpectralMetrics& m) {
             m.coreEnergy = 0.45;
             m.dropContrast = 9;
             m.energyVariance = 0.25;
             m.bassRatio = 0.5;
             m.peakPosition = 0.5;
             m.bassRegularity = 0.9;
             m.transientDensity = 0.1;
         }),
         132, 360, "peak_time", 0.44, "Core 9/10, contrast 9.0x, var 0.25"},
        // anthem 3+2+2+1.5+1.5+1+1.5 = 12.5; peak_time 2+2+2+2+1.5+1 = 10.5.
        {"huge drops at 140", metricsWith([](SpectralMetrics& m) {
             m.coreEnergy = 0.42;
             m.dropContrast = 17.5;
             m.energyVariance = 0.3;
             m.bassRatio = 0.6;
             m.peakPosition = 0.5;
             m.bassRegularity = 0.9;
             m.transientDensity = 0.1;
         }),
         140, 360, "anthem", 0.15, "Contrast 17.5x, bass 60%, var 0.30"},
        // cooldown 3+2+2+2+1.5 = 10.5; warmup 3+2+1 = 6 -> 4.5 / 11.5.
        {"falling from an early peak", metricsWith([](SpectralMetrics& m) {
             m.energyTrend = -0.3;
             m.peakPosition = 0.1;
             m.coreEnergy = 0.29;
             m.energyVariance = 0.19;
             m.dropContrast = 7;
             m.bassRatio = 0.45;
             m.bassRegularity = 0.5;
             m.transientDensity = 0.1;
         }),
         0, 300, "cooldown", 0.39, "Trend -0.30, peak at 10%"},
        // closing 3+2+2+1+0.5 = 8.5; warmup 3+2+1+1 = 7 -> 1.5 / 9.5.
        {"long quiet outro", metricsWith([](SpectralMetrics& m) {
             m.outroPercent = 0.2;
             m.introPercent = 0.15;
             m.coreEnergy = 0.29;
             m.energyVariance = 0.1;
             m.dropContrast = 7;
             m.bassRatio = 0.4;
             m.peakPosition = 0.5;
             m.bassRegularity = 0.5;
             m.transientDensity = 0.01;
         }),
         0, 420.5, "closing", 0.16, "Outro 20%, core 4/10"},
    };
    for (const ClassifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackTypeResult result = classifyTrackType(c.metrics, c.bpm, c.duration);
        EXPECT_EQ(result.type, QString::fromLatin1(c.type));
        // Exact comparison works because the confidence comes back rounded: 4.5 / 9.5 is 0.4737
        // and must equal 0.47.
        EXPECT_EQ(result.confidence, c.confidence);
        EXPECT_EQ(result.reason, QString::fromUtf8(c.reason));
    }
}

// Values that sit exactly on a rule's threshold, seen through the winner's lead.
TEST(TrackTypeClassifier, ThresholdsAndTempoRules) {
    // opener 8.5 against warmup 4 (rules 9, 10, 11) with the peak in the middle.
    SpectralMetrics quiet;
    quiet.coreEnergy = 0.2;
    quiet.bassRegularity = 0.5;
    quiet.transientDensity = 0.01;
    quiet.energyVariance = 0.1;
    quiet.peakPosition = 0.5;
    // Without its contrast point warmup drops from 4 to 3, so opener's lead grows to 5.5 / 9.5 =
    // 0.58.
    SpectralMetrics contrast8 = quiet;
    contrast8.dropContrast = 8; // neither warmup's "< 8" nor peak_time's "> 8"
    // Together with 140 bpm this brings anthem to 7.5, just behind opener's 8.5: 1 / 9.5 = 0.11.
    SpectralMetrics contrast20 = quiet;
    contrast20.dropContrast = 20;
    SpectralMetrics outro;
    // Closing has 8 points here and warmup 7, a confidence of 1 / 9 = 0.11. Half a point more for
    // the duration makes it 1.5 / 9.5 = 0.16.
    outro.outroPercent = 0.2;
    outro.introPercent = 0.15;
    outro.coreEnergy = 0.29;
    outro.energyVariance = 0.1;
    outro.dropContrast = 7;
    outro.bassRatio = 0.4;
    outro.peakPosition = 0.5;
    outro.bassRegularity = 0.5;
    outro.transientDensity = 0.01;

    struct Case {
        const char* name;
        SpectralMetrics metrics;
        double bpm;
        double duration;
        const char* type;
        double confidence;
    };
    // In the 110 bpm row opener rises to 11 and warmup to 5, which gives 6 / 12 = 0.5.
    const Case cases[] = {
        {"bpm 125 touches no tempo rule", quiet, 125, 300, "opener", 0.47},
        {"bpm 110: opener +1 +1.5, warmup +1", quiet, 110, 300, "opener", 0.5},
        {"contrast exactly 8: warmup 3", contrast8, 0, 300, "opener", 0.58},
        {"bpm 140: anthem 3+2+1+1.5", contrast20, 140, 300, "opener", 0.11},
        {"exactly 420 s adds nothing to closing", outro, 0, 420, "closing", 0.11},
        {"420.5 s adds 0.5", outro, 0, 420.5, "closing", 0.16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackTypeResult result = classifyTrackType(c.metrics, c.bpm, c.duration);
        EXPECT_EQ(result.type, QString::fromLatin1(c.type));
        EXPECT_EQ(result.confidence, c.confidence);
    }
}

TEST(TrackTypeClassifier, FiguresThatAreNotNumbersSatisfyNoRule) {
    SpectralMetrics m;
    // Ordered comparisons with NaN are false, so a rule rewritten as a negated test would start to
    // score here and break the tie.
    for (double* field :
         {&m.coreEnergy, &m.bassRegularity, &m.transientDensity, &m.energyVariance, &m.energyTrend,
          &m.dropContrast, &m.bassRatio, &m.peakPosition, &m.outroPercent, &m.introPercent}) {
        *field = NAN;
    }
    // Every score stays 0: the first type wins a tie with no lead.
    const TrackTypeResult tie = classifyTrackType(m, NAN, NAN);
    EXPECT_EQ(tie.type, QStringLiteral("opener"));
    // The divisor is the winning score plus one, so a score of zero gives 0 / 1 and not a division
    // by zero.
    EXPECT_EQ(tie.confidence, 0.0);
}

// Calls buildReason directly with each type name, so one set of figures can exercise all seven
// texts whichever type would have won.
TEST(TrackTypeClassifier, ReasonTexts) {
    SpectralMetrics m;
    // The builder text has a fixed plus sign in front of the number, while the cooldown text
    // prints the number alone.
    m.energyTrend = -0.05;
    m.peakPosition = 0.29; // 28.999... percent, cut to 28
    m.coreEnergy = 0.46;
    // This and the 0.125 below are exact binary ties, which round away from zero to 12.3 and 0.13.
    m.dropContrast = 12.25;
    m.energyVariance = 0.125;
    m.bassRatio = 0.4179;
    m.outroPercent = 0.081;
    const struct {
        const char* type;
        const char* reason;
    } cases[] = {
        {"builder", "Trend +-0.05, peak at 28%"},
        {"cooldown", "Trend -0.05, peak at 28%"},
        {"opener", "Core energy 10/10, low dynamics"},
        {"closing", "Outro 8%, core 10/10"},
        {"peak_time", "Core 10/10, contrast 12.3x, var 0.13"},
        {"anthem", "Contrast 12.3x, bass 41%, var 0.13"},
        {"warmup", "Core 10/10, bass 41%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(buildReason(QString::fromLatin1(c.type), m), QString::fromLatin1(c.reason));
    }
}

// The limit itself counts as heavy: 0.45 passes and 0.4499 does not.
TEST(TrackTypeClassifier, HeavyBassRule) {
    SpectralMetrics m;
    m.bassRatio = 0.45;
    EXPECT_TRUE(hasHeavyBass(m));
    m.bassRatio = 0.4499;
    EXPECT_FALSE(hasHeavyBass(m));
}

} // namespace
