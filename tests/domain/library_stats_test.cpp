/*
 * Checks computeLibraryStats, which takes a list of tracks, the analyses by track id and the DJ's
 * overrides by track id, and returns totals, an average tempo and several counting maps. Small
 * builders turn short rows into tracks and id/type pairs into analyses. Each test feeds these to
 * the function and compares the figures, and where order matters the whole entry list of a map.
 * The tests share no state, so a row's default values decide what a track adds wherever a test
 * does not spell a field out.
 */
#include "domain/library_stats.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Rows are filled by position, as in {"a", 124, "techno", "high", "8A", 300, "closing"}, so
// reordering the fields or adding one in the middle changes the meaning of the calls below. Tempo
// and key are optional so that a test can tell an absent value from 0 or an empty text.
struct StatsTrack {
    const char* id;
    std::optional<double> bpm = 128;
    const char* style = "techno";
    const char* energy = "high";
    std::optional<QString> camelot = QStringLiteral("8A");
    int seconds = 300;
    std::optional<QString> recordType = std::nullopt; // the track record's own type
};

TrackMeta statsTrack(const StatsTrack& s) {
    TrackMeta t(QString::fromLatin1(s.id), QString::fromLatin1(s.id) + QStringLiteral(".mp3"),
                QString::fromLatin1(s.id), QString::fromUtf8(s.style), QString::fromUtf8(s.energy),
                QStringLiteral("90%"), std::chrono::seconds(s.seconds));
    // These are set after construction so that nullopt reaches the track as it is, which the cases
    // without a tempo or a key rely on.
    t.bpm = s.bpm;
    t.camelot = s.camelot;
    t.trackType = s.recordType;
    return t;
}

// The analyses of the given ids with their types, in that order.
OrderedMap<AnalysisPtr> analysesWithTypes(const QList<std::pair<const char*, const char*>>& types) {
    // Entries keep the order of the argument, which lets a test give the analyses in another order
    // than the tracks.
    OrderedMap<AnalysisPtr> map;
    for (const auto& [id, type] : types) {
        AudioAnalysis a;
        a.trackType = QString::fromLatin1(type);
        map.insert(QString::fromLatin1(id), makeAnalysisPtr(std::move(a)));
    }
    return map;
}

// K has to be named at the call, since it cannot be deduced from nested braces. Comparing such a
// list with entries() checks the order of the keys as well as the counts.
template <class K> QList<std::pair<K, int>> statsCounts(std::initializer_list<std::pair<K, int>> entries) {
    return QList<std::pair<K, int>>(entries);
}

TEST(LibraryStatsTest, AnEmptyListGivesNothingButTheZeroFigures) {
    const LibraryStats stats = computeLibraryStats({}, {}, {});
    EXPECT_EQ(stats.totalTracks, 0);
    EXPECT_EQ(stats.totalDuration, QStringLiteral("0h 0m"));
    // With no tempo to average the result must be a plain 0.0, not the NaN that 0.0 / 0 would
    // give.
    EXPECT_EQ(stats.avgBpm, 0.0);
    EXPECT_TRUE(stats.genreCounts.isEmpty());
    EXPECT_TRUE(stats.keyCounts.isEmpty());
    EXPECT_TRUE(stats.energyCounts.isEmpty());
    EXPECT_TRUE(stats.typeCounts.isEmpty());
    EXPECT_TRUE(stats.bpmBins.isEmpty());
    EXPECT_EQ(stats, LibraryStats());
}

// One track beside a track of 120 BPM: where its tempo goes, while it counts everywhere else.
TEST(LibraryStatsTest, OnlyTempiStrictlyBetween50And200AreBinnedAndAveraged) {
    // What one tempo should do to the bins and the average, next to the fixed track of 120 BPM.
    struct Case {
        std::optional<double> bpm;
        std::optional<int> bin; // none: left out of the bins and the average
    };
    // Bins are 5 BPM wide and named by the nearest multiple of 5, halves going up: 127.5 / 5 =
    // 25.5 gives 26 x 5 = 130, while 127.4 gives 125. 122.5 / 5 = 24.5 must give 125; rounding
    // halves to even would give 120. A tempo just under the upper limit, 199.9, still lands in bin
    // 200.
    const Case cases[] = {
        {50.0, std::nullopt}, {200.0, std::nullopt}, {50.1, 50},   {199.9, 200},
        {127.5, 130},         {127.4, 125},          {122.5, 125}, {std::nullopt, std::nullopt},
        {0.0, std::nullopt},  {250.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm ? std::to_string(*c.bpm) : std::string("none"));
        const LibraryStats stats = computeLibraryStats(
            {statsTrack({"ref", 120.0}), statsTrack({"t", c.bpm, "house", "low", QStringLiteral("3B")})},
            analysesWithTypes({{"ref", "peak"}, {"t", "warmup"}}), {});
        // A tempo that is left out of the bins must not drop the track from the other counts.
        EXPECT_EQ(stats.totalTracks, 2);
        EXPECT_EQ(stats.genreCounts.value(QStringLiteral("house")), 1);
        EXPECT_EQ(stats.keyCounts.value(QStringLiteral("3B")), 1);
        EXPECT_EQ(stats.energyCounts.value(QStringLiteral("low")), 1);
        EXPECT_EQ(stats.typeCounts.value(QStringLiteral("warmup")), 1);
        if (c.bin) {
            // The expected list has two separate entries, so no case here may fall into bin 120,
            // where both tracks would share one entry with count 2.
            EXPECT_EQ(stats.bpmBins.entries(), (statsCounts<int>({{120, 1}, {*c.bin, 1}})));
            EXPECT_DOUBLE_EQ(stats.avgBpm, (120.0 + *c.bpm) / 2);
        } else {
            // The average divides by the number of usable tempi, not by the number of tracks: 120
            // / 1, not 120 / 2.
            EXPECT_EQ(stats.bpmBins.entries(), (statsCounts<int>({{120, 1}})));
            EXPECT_DOUBLE_EQ(stats.avgBpm, 120.0);
        }
    }
}

TEST(LibraryStatsTest, EmptyWordsCountAsUnknownAndMediumAndCodesCountAsWritten) {
    const LibraryStats stats =
        computeLibraryStats({statsTrack({"a", 124, "", "", QStringLiteral("8A")}),
                             statsTrack({"b", 126, "Techno", "alta", QStringLiteral("8a")}),
                             statsTrack({"c", 128, "techno", "medium", QStringLiteral("")}),
                             statsTrack({"d", 130, "", "very_high", std::nullopt})},
                            {}, {});
    // Styles are compared with their case, so "Techno" and "techno" stay apart. The two empty ones
    // share one entry, which comes first because track "a" is first.
    EXPECT_EQ(stats.genreCounts.entries(), (statsCounts<QString>({{QStringLiteral("Unknown"), 2},
                                                                  {QStringLiteral("Techno"), 1},
                                                                  {QStringLiteral("techno"), 1}})));
    // The empty word of "a" and the written "medium" of "c" add up to 2 under one key.
    EXPECT_EQ(stats.energyCounts.entries(), (statsCounts<QString>({{QStringLiteral("medium"), 2},
                                                                   {QStringLiteral("alta"), 1},
                                                                   {QStringLiteral("very_high"), 1}})));
    // An empty key and an absent one add no entry, unlike an empty style or energy word.
    EXPECT_EQ(stats.keyCounts.entries(),
              (statsCounts<QString>({{QStringLiteral("8A"), 1}, {QStringLiteral("8a"), 1}})));
}

TEST(LibraryStatsTest, TypesComeFromTheOverridesElseTheAnalysesAndAMissingAnalysisCountsEverywhereElse) {
    // The map's order differs from the list's, and one track has no analysis at all. A type the DJ
    // set wins over the analysis's (an empty one counts nowhere); an override without a type
    // leaves the analysis's, and the track record's own type is never read.
    OrderedMap<TrackOverride> overrides;
    // Passing QString() here sets the type to an empty text, which differs from leaving it unset
    // as styleOnly does.
    const auto typed = [](const QString& type) {
        TrackOverride o;
        o.trackType = type;
        return o;
    };
    TrackOverride styleOnly;
    styleOnly.style = QStringLiteral("trance");
    overrides.insert(QStringLiteral("a"), styleOnly);
    overrides.insert(QStringLiteral("c"), typed(QStringLiteral("cooldown")));
    overrides.insert(QStringLiteral("b"), typed(QString()));
    overrides.insert(QStringLiteral("lost"), typed(QStringLiteral("cooldown")));
    // No track in the list has this id, so its "peak" must not show up in the counts.
    overrides.insert(QStringLiteral("elsewhere"), typed(QStringLiteral("peak")));
    const LibraryStats stats = computeLibraryStats(
        {statsTrack({"a", 124, "techno", "high", QStringLiteral("8A"), 300, QStringLiteral("closing")}),
         statsTrack({"lost", 140, "house", "low", QStringLiteral("1B"), 60, QStringLiteral("opener")}),
         statsTrack({"b", 126}), statsTrack({"c", 128}), statsTrack({"notype", 128}), statsTrack({"d", 130})},
        analysesWithTypes({{"c", "peak"}, {"b", "warmup"}, {"a", "Peak"}, {"notype", ""}, {"d", "warmup"}}),
        overrides);
    // In list order: "a" takes "Peak" from its analysis, "lost" and "c" take "cooldown" from their
    // overrides, "b" and "notype" have an empty type and add nothing, and "d" adds "warmup".
    EXPECT_EQ(stats.typeCounts.entries(), (statsCounts<QString>({{QStringLiteral("Peak"), 1},
                                                                 {QStringLiteral("cooldown"), 2},
                                                                 {QStringLiteral("warmup"), 1}})));
    // Without overrides every type is the analysis's.
    EXPECT_EQ(
        computeLibraryStats({statsTrack({"a", 124}), statsTrack({"b", 126}), statsTrack({"c", 128})},
                            analysesWithTypes({{"c", "peak"}, {"b", "warmup"}, {"a", "Peak"}}), {})
            .typeCounts.entries(),
        (statsCounts<QString>(
            {{QStringLiteral("Peak"), 1}, {QStringLiteral("warmup"), 1}, {QStringLiteral("peak"), 1}})));
    EXPECT_EQ(stats.totalTracks, 6);
    EXPECT_EQ(stats.genreCounts.value(QStringLiteral("house")), 1);
    EXPECT_EQ(stats.keyCounts.value(QStringLiteral("1B")), 1);
    EXPECT_EQ(stats.energyCounts.value(QStringLiteral("low")), 1);
    EXPECT_EQ(stats.bpmBins.value(140), 1);
}

TEST(LibraryStatsTest, DurationTextIsWholeHoursAndTheMinutesLeft) {
    struct Case {
        QList<int> seconds;
        const char* text;
    };
    // Seconds are summed first and cut to whole minutes afterwards: 3599 + 1 = 3600 gives 1h 0m,
    // while cutting each track first would lose the hour. 32400 + 479 leaves 479 s after 9 hours,
    // so 7 minutes. Hours run past 24 without turning into days.
    const Case cases[] = {
        {{9 * 3600, 7 * 60 + 59}, "9h 7m"},
        {{59}, "0h 0m"},
        {{3599, 1}, "1h 0m"},
        {{30 * 3600, 61}, "30h 1m"},
    };
    for (const Case& c : cases) {
        QList<TrackMeta> tracks;
        for (int s : c.seconds) {
            // The tracks of a case share one id, and each still adds its own length.
            tracks.append(statsTrack({"t", 128, "techno", "high", QStringLiteral("8A"), s}));
        }
        EXPECT_EQ(computeLibraryStats(tracks, {}, {}).totalDuration, QString::fromLatin1(c.text)) << c.text;
    }
}

TEST(LibraryStatsTest, KeysOfEveryMapKeepTheOrderTheyWereFirstMet) {
    const LibraryStats stats =
        computeLibraryStats({statsTrack({"a", 131, "house"}), statsTrack({"b", 121, "techno"}),
                             statsTrack({"c", 129, "house"}), statsTrack({"d", 120, "trance"})},
                            {}, {});
    EXPECT_EQ(stats.genreCounts.entries(), (statsCounts<QString>({{QStringLiteral("house"), 2},
                                                                  {QStringLiteral("techno"), 1},
                                                                  {QStringLiteral("trance"), 1}})));
    // 131 and 129 round to 130, 121 and 120 to 120. Bin 130 is listed first because it was met
    // first; the bins are not sorted by tempo.
    EXPECT_EQ(stats.bpmBins.entries(), (statsCounts<int>({{130, 2}, {120, 2}})));
    EXPECT_DOUBLE_EQ(stats.avgBpm, (131 + 121 + 129 + 120) / 4.0);
}

} // namespace
