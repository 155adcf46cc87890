/*
 * Checks that the totals of a track index add up durations into whole hours and minutes and
 * average only the tempos that exist, both for complete and for narrowed indexes.
 */
#include "domain/track_list_totals.h"

#include "analysis/fixed_decimals.h"
#include "domain/track_index.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TrackMeta timed(const QString& id, int seconds, std::optional<double> bpm) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), id, QString(), QStringLiteral("medium"), QStringLiteral("0%"),
                std::chrono::seconds(seconds));
    t.bpm = bpm;
    return t;
}

TEST(TrackListTotalsTest, SumsTheShownDurationsAndAveragesTheTemposThatExist) {
    struct Case {
        const char* name;
        QList<TrackMeta> tracks;
        qint64 hours;
        qint64 minutes;
        QString averageBpm;
    };
    // Leftover seconds are dropped, not rounded: 10800 + 179 seconds give 3 h 2 min, and 59
    // seconds give 0 min. Tracks without a tempo are left out of the divisor as well, and with
    // none left the average is 0.
    const Case cases[] = {
        {"120 and 128 BPM", {timed("a", 60, 120), timed("b", 60, 128)}, 0, 2, "124.0"},
        {"3 h 2 min 59 s", {timed("a", 3 * 3600, 126), timed("b", 2 * 60 + 59, std::nullopt)}, 3, 2, "126.0"},
        {"no tempo at all", {timed("a", 59, std::nullopt)}, 0, 0, "0.0"},
        {"silence analysed at 0 BPM is no tempo", {timed("a", 60, 0), timed("b", 60, 128)}, 0, 2, "128.0"},
        {"an empty list", {}, 0, 0, "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackListTotals totals = TrackListTotals::of(TrackIndex(c.tracks));
        EXPECT_EQ(totals.hours(), c.hours);
        EXPECT_EQ(totals.minutes(), c.minutes);
        EXPECT_EQ(formatFixed(totals.averageBpm(), 1), c.averageBpm);
    }
}

TEST(TrackListTotalsTest, AFilteredIndexSumsOnlyItsOwnRows) {
    const TrackIndex all(QList<TrackMeta>{timed("a", 600, 100), timed("b", 1200, 140), timed("c", 60, 90)});
    // Rows 1 and 2 give 1200 + 60 seconds and (140 + 90) / 2 BPM. If "a" were counted too, the
    // results would be 1860 and 110.
    const TrackListTotals totals = TrackListTotals::of(all.select({1, 2}));
    EXPECT_EQ(totals.durationSeconds, 1260);
    EXPECT_DOUBLE_EQ(totals.averageBpm(), 115.0);
}

} // namespace
