/*
 * Pins the rules behind a session's card and editing view: the texts the card shows, how its
 * energy curve is thinned out, how an export file is named, where a dragged track lands and what a
 * toolbar has room for. The tests share no state. Each builds its own input, through styled or
 * mixingTrack where it needs tracks, and most compare the result with written-out values. Tests
 * with a table name the case in the failure message, so a new case is one more row. For large
 * energy curves the test works out the stretches itself and checks properties of the sample.
 */
#include "domain/flow_session_rules.h"
#include "models/saved_session.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>

namespace flow_session_rules_test {

using namespace FlowSessionRules;

// Sets displayStyle, the text the genre tests count, and leaves the tempo absent unless one is
// given. An absent tempo and a tempo of 0 are separate inputs here, though both must be ignored by
// the range.
TrackMeta styled(const QString& id, const QString& style, std::optional<double> bpm = std::nullopt) {
    TrackMeta t = mixingTrack(id, std::nullopt, bpm);
    t.displayStyle = style;
    return t;
}

// Below an hour the text has minutes only, and from sixty minutes on it has hours and minutes,
// with zero minutes written out: nine tracks make 54 and give "54min", ten make 60 and give "1h
// 0m".
TEST(FlowSessionRules, CardDurationFromTheTracksLengths) {
    // Six-minute tracks: the card adds their lengths.
    const struct {
        int tracks;
        const char* text;
    } cases[] = {{0, "0min"}, {9, "54min"}, {10, "1h 0m"}, {20, "2h 0m"}};
    for (const auto& c : cases) {
        SavedSession s;
        for (int i = 0; i < c.tracks; ++i) {
            s.tracks.append(mixingTrack(QString::number(i)));
        }
        EXPECT_EQ(cardDurationText(s.estimatedDuration()), QString::fromLatin1(c.text)) << c.tracks;
    }
}

// Both ends are rounded to whole numbers, 124.4 to 124, 126.6 to 127 and the half 127.5 up to 128.
// A single tempo is still written as a range, and "--" stands for a set in which no track has one.
TEST(FlowSessionRules, TempoRangeSpansTheTracksWithATempoAndRoundsHalvesAway) {
    EXPECT_EQ(cardTempoRange({styled("a", "x", 124.4), styled("b", "x", 126.6), styled("c", "x")}),
              QStringLiteral("124–127"));
    EXPECT_EQ(cardTempoRange({styled("a", "x"), styled("b", "x")}), QStringLiteral("--"));
    EXPECT_EQ(cardTempoRange({}), QStringLiteral("--"));
    // A track analysed at 0 BPM has no tempo: the range is the others'.
    EXPECT_EQ(cardTempoRange({styled("a", "x", 0), styled("b", "x", 127.5), styled("c", "x", 174)}),
              QStringLiteral("128–174"));
    EXPECT_EQ(cardTempoRange({styled("a", "x", 0)}), QStringLiteral("--"));
    // A tempo that is not a number has no place in the range.
    EXPECT_EQ(cardTempoRange({styled("a", "x", std::numeric_limits<double>::quiet_NaN()), styled("b", "x", 120)}),
              QStringLiteral("120–120"));
}

// The most frequent style wins and empty styles are not counted, so a set with nothing but empty
// ones has no main genre.
TEST(FlowSessionRules, MainGenreBreaksTiesByTrackOrder) {
    EXPECT_EQ(cardMainGenre({styled("1", "techno"), styled("2", "house"), styled("3", "techno"), styled("4", "")}),
              QStringLiteral("techno"));
    EXPECT_EQ(cardMainGenre({styled("1", "house"), styled("2", "techno")}), QStringLiteral("house"));
    EXPECT_EQ(cardMainGenre({styled("1", "techno"), styled("2", "house")}), QStringLiteral("techno"));
    // Many styles once each: the first met wins, whatever a hash would iterate first.
    QList<TrackMeta> many;
    // The names run from style39 down to style0, so the expected first one is also not what an
    // alphabetical order would put first.
    for (int i = 0; i < 40; ++i) {
        many.append(styled(QString::number(i), QStringLiteral("style%1").arg(39 - i)));
    }
    EXPECT_EQ(cardMainGenre(many), QStringLiteral("style39"));
    // Texts compare as stored.
    EXPECT_EQ(cardMainGenre({styled("1", "Techno"), styled("2", "techno"), styled("3", "techno")}),
              QStringLiteral("techno"));
    EXPECT_EQ(cardMainGenre({styled("1", ""), styled("2", "")}), std::nullopt);
    // Only the first letter is raised; the second word keeps its small h.
    EXPECT_EQ(capitalizedGenre(QStringLiteral("deep house")), QStringLiteral("Deep house"));
    EXPECT_EQ(capitalizedGenre(QString()), QString());
}

// Case is ignored but spelling is not: "very_high" takes an underscore and "muy alta" a blank, and
// the swapped forms are unknown words. An unknown or empty word gets 0.5, the same value as
// medium.
TEST(FlowSessionRules, CardEnergyValuesLowerCaseKnownWordsOnly) {
    const struct {
        const char* word;
        double value;
    } cases[] = {{"low", 0.25},       {"baja", 0.25},      {"MEDIUM", 0.5},    {"media", 0.5},
                 {"High", 0.75},      {"alta", 0.75},      {"very_high", 1.0}, {"muy alta", 1.0},
                 {"very high", 0.5},  {"muy_alta", 0.5},   {"", 0.5},          {"loud", 0.5}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(cardEnergyValue(QString::fromUtf8(c.word)), c.value) << c.word;
    }
}

TEST(FlowSessionRules, EnergyCurveKeepsEveryTrackOfASetTheCardHasRoomFor) {
    // The limit itself still belongs to the small sets. One track more is the first case of the
    // next test.
    for (const qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(2), EnergyCurveSample::kEveryTrackUpTo}) {
        QList<double> values;
        for (qsizetype i = 0; i < n; ++i) {
            values.append(0.25 * double(1 + i % 4));
        }
        const EnergyCurveSample sample = EnergyCurveSample::of(values);
        EXPECT_EQ(sample.trackCount, n);
        EXPECT_EQ(sample.values, values) << n;
        ASSERT_EQ(sample.indices.size(), n);
        for (qsizetype i = 0; i < n; ++i) {
            EXPECT_EQ(sample.indices.at(i), i);
        }
    }
}

TEST(FlowSessionRules, EnergyCurveOfALargeSetKeepsEveryLevelOfEachStretch) {
    const struct {
        const char* what;
        qsizetype tracks;
        // Gives the level of the track at a position. i % 4 changes it at every track, (i / 7) % 4
        // holds it for seven tracks, and the last case has a single 1.0 at 7,777, which taking
        // every so many tracks could step over.
        std::function<double(qsizetype)> value;
    } cases[] = {
        {"just over the limit, levels in turn", EnergyCurveSample::kEveryTrackUpTo + 1,
         [](qsizetype i) { return 0.25 * double(1 + i % 4); }},
        {"a whole library, levels in runs", 50'000,
         [](qsizetype i) { return 0.25 * double(1 + (i / 7) % 4); }},
        {"one level throughout", 20'000, [](qsizetype) { return 0.5; }},
        {"one peak in a quiet set", 9'999, [](qsizetype i) { return i == 7'777 ? 1.0 : 0.25; }},
    };
    for (const auto& c : cases) {
        QList<double> values;
        for (qsizetype i = 0; i < c.tracks; ++i) {
            values.append(c.value(i));
        }
        const EnergyCurveSample sample = EnergyCurveSample::of(values);
        EXPECT_EQ(sample.trackCount, c.tracks) << c.what;
        ASSERT_EQ(sample.indices.size(), sample.values.size()) << c.what;
        // The cases use at most four levels, so a stretch needs at most four points. The one on
        // top leaves room for an end of the set that was not already kept for its level.
        EXPECT_LE(sample.indices.size(), 4 * EnergyCurveSample::kCurveStretches + 1) << c.what;
        EXPECT_EQ(sample.indices.first(), 0) << c.what;
        EXPECT_EQ(sample.indices.last(), c.tracks - 1) << c.what;
        EXPECT_TRUE(std::is_sorted(sample.indices.cbegin(), sample.indices.cend())) << c.what;
        for (qsizetype k = 0; k < sample.indices.size(); ++k) {
            // The kept values are copies of the input, not averages, so exact equality is right.
            EXPECT_EQ(sample.values.at(k), values.at(sample.indices.at(k))) << c.what;
        }
        // Along the set the curve reaches the same levels as the tracks: each stretch keeps one
        // point of every level its tracks have.
        for (qsizetype stretch = 0; stretch < EnergyCurveSample::kCurveStretches; ++stretch) {
            // Multiplying before dividing spreads the remainder, and each stretch ends where the
            // next begins, so no track is left out or counted twice. Ten tracks in four stretches
            // would split at 0, 2, 5, 7 and 10. The bounds must agree with those the sampler uses.
            const qsizetype from = c.tracks * stretch / EnergyCurveSample::kCurveStretches;
            const qsizetype to = c.tracks * (stretch + 1) / EnergyCurveSample::kCurveStretches;
            // Levels are multiples of 0.25, which a double holds exactly, so a set of doubles can
            // tell them apart reliably.
            QSet<double> reached;
            for (qsizetype i = from; i < to; ++i) {
                reached.insert(values.at(i));
            }
            QSet<double> kept;
            for (qsizetype k = 0; k < sample.indices.size(); ++k) {
                if (sample.indices.at(k) >= from && sample.indices.at(k) < to) {
                    kept.insert(sample.values.at(k));
                }
            }
            EXPECT_EQ(kept, reached) << c.what << ", stretch " << stretch;
        }
    }
}

// The day comes before the month: 3 June is "3/6/2026", not "6/3/2026".
TEST(FlowSessionRules, CardDateHasNoLeadingZeros) {
    const Timestamp t = Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 3), QTime(12, 0)));
    EXPECT_EQ(cardDateText(t), QStringLiteral("3/6/2026"));
}

// Forbidden and control characters are removed, dots and blanks at the ends are trimmed, and inner
// blanks become underscores. Trimming has to follow the removal: "../../etc/passwd" first becomes
// "....etcpasswd" and only then "etcpasswd". It has to precede the underscores, or the blanks
// around ".Sunset." would survive as underscores, while those typed in "_private_" must stay. A
// name with nothing left becomes "session".
TEST(FlowSessionRules, ExportFileNameIsCleanedForEveryFileSystem) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Friday night set", "Friday_night_set"},
        {"../../etc/passwd", "etcpasswd"},
        {"C:\\Sets\\Night: <best>?*|\"", "CSetsNight_best"},
        {"  .Sunset.  ", "Sunset"},
        {"tab\there\nnow", "tabherenow"},
        {"...", "session"},
        {"", "session"},
        {"/", "session"},
        {"Set 2.0", "Set_2.0"},
        {"_private_", "_private_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exportFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;
    }
    const QString longName = QString(150, QLatin1Char('a'));
    EXPECT_EQ(exportFileName(longName).size(), kExportNameMaxLength);
    // A cut that would end on a blank or a dot trims it too.
    const QString cutOnBlank = QString(99, QLatin1Char('b')) + QStringLiteral(" tail");
    // The blank is the 100th character, so trimming before the cut does not reach it; without a
    // second trim the name would end in an underscore.
    EXPECT_EQ(exportFileName(cutOnBlank), QString(99, QLatin1Char('b')));
}

// The second argument is a gap in the list with the dragged track still in it, the result its
// index once it has been taken out. Moving down therefore loses one, 0 to gap 3 gives 2, while
// moving up does not. The gaps on either side of a track, 2 and 3 for track 2, both leave it in
// place.
TEST(FlowSessionRules, ReorderTargetCountsTheInsertionBeforeRemoval) {
    EXPECT_EQ(reorderTarget(0, 3), 2);
    EXPECT_EQ(reorderTarget(3, 1), 1);
    EXPECT_EQ(reorderTarget(2, 2), 2);
    EXPECT_EQ(reorderTarget(2, 3), 2);
    EXPECT_EQ(reorderTarget(0, 4), 3);
}

TEST(FlowSessionRules, OneDecimalRoundsHalvesAwayFromZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{5.0, "5.0"},  {5.25, "5.3"}, {5.05, "5.1"},  {101.0 / 20, "5.1"}, {5.15, "5.2"},
                 {5.349, "5.3"}, {0.0, "0.0"}, {9.96, "10.0"}, {-5.25, "-5.3"},     {7.0 / 3, "2.3"}};
    for (const auto& c : cases) {
        EXPECT_EQ(oneDecimal(c.value), QString::fromLatin1(c.text)) << c.value;
    }
    EXPECT_EQ(oneDecimal(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0.0"));
}

// The widths sit on both sides of the steps at 400, 750 and 900. Controls appear at 750, while
// stats, labels and the wider name wait for 900.
TEST(FlowSessionRules, ToolbarLayoutThresholdsCountEqualityAsReached) {
    const struct {
        int width;
        bool compact;
        int nameMax;
        bool controls;
        bool stats;
    } cases[] = {{399, true, 0, false, false},   {400, false, 120, false, false}, {749, false, 120, false, false},
                 {750, false, 120, true, false}, {899, false, 120, true, false},  {900, false, 200, true, true}};
    for (const auto& c : cases) {
        const ToolbarLayout l = toolbarLayout(c.width);
        EXPECT_EQ(l.compact, c.compact) << c.width;
        EXPECT_EQ(l.nameMaxWidth, c.nameMax) << c.width;
        EXPECT_EQ(l.controls, c.controls) << c.width;
        EXPECT_EQ(l.stats, c.stats) << c.width;
        // The labels have no column of their own in the table because they appear together with
        // the stats.
        EXPECT_EQ(l.labels, c.stats) << c.width;
        EXPECT_EQ(l.dotSize, c.compact ? 6 : 8) << c.width;
    }
}

TEST(FlowSessionRules, ZoomTextAndScoreColours) {
    EXPECT_EQ(zoomText(0.5), QStringLiteral("50%"));
    EXPECT_EQ(zoomText(2.0), QStringLiteral("200%"));
    EXPECT_EQ(zoomText(1.0000000001), QStringLiteral("100%"));
    EXPECT_EQ(zoomText(0.7), QStringLiteral("70%"));
    // Each colour starts at its lower bound, 80, 60 and 40, with the bound included; 39 already
    // falls to the last one. The leading FF in the values is full opacity.
    EXPECT_EQ(scoreChipColor(80), QColor::fromRgba(0xFF69F0AEu));
    EXPECT_EQ(scoreChipColor(60), QColor::fromRgba(0xFFFFFF00u));
    EXPECT_EQ(scoreChipColor(40), QColor::fromRgba(0xFFFFAB40u));
    EXPECT_EQ(scoreChipColor(39), QColor::fromRgba(0xFFFF5252u));
    EXPECT_EQ(scoreChipColor(100), QColor::fromRgba(0xFF69F0AEu));
}

} // namespace flow_session_rules_test
