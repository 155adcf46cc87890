/*
 * Checks the rules that judge two tracks against each other, and the small helpers around them.
 * Key compatibility is tested first, as a table and as a function; then the transition score,
 * which adds points for key, tempo and energy, and the word given to a score. The remaining tests
 * cover comparing energy words, writing durations and rounding means. Expected values stand in
 * tables, each run by one loop.
 */
#include "domain/session_utils.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace session_utils_test {

const std::nullopt_t none = std::nullopt;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The difference of two infinities is NaN, so an infinite tempo has to be caught before or after
// subtracting.
constexpr double kInf = std::numeric_limits<double>::infinity();


TEST(SessionConstants, TheTableListsEachCodeItsParallelAndItsNeighbours) {
    const QMap<QString, QStringList>& table = SessionConstants::compatibleKeys();
    // Twelve numbers with two letters each. A list starts with the code itself, then the other
    // letter, the number below and the number above, going round from 1 to 12 and from 12 to 1.
    ASSERT_EQ(table.size(), 24);
    EXPECT_EQ(table.value("1A"), (QStringList{"1A", "1B", "12A", "2A"}));
    EXPECT_EQ(table.value("8B"), (QStringList{"8B", "8A", "7B", "9B"}));
    EXPECT_EQ(table.value("12B"), (QStringList{"12B", "12A", "11B", "1B"}));
    // The table and the function must agree: whatever the table lists as fitting, the function has
    // to accept.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        for (const QString& other : it.value()) {
            EXPECT_TRUE(SessionConstants::isHarmonicallyCompatible(it.key(), other)) << it.key().toStdString();
        }
    }
}

TEST(SessionConstants, IsHarmonicallyCompatible) {
    // Lower case is accepted for codes on the wheel, but blanks and leading zeros are not trimmed.
    // Changing number and letter at once, as from 8A to 9B, does not fit. 13A does not even fit
    // itself, as it is not on the wheel.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"8A", "8A", true},   {"8A", "9A", true},  {"8A", "7A", true},   {"8A", "8B", true},
        {"8a", "9A", true},   {"8a", "8B", true},  {"8A", "8b", true},   {"12A", "1A", true},
        {"1B", "12B", true},  {"8A", "10A", false}, {"8A", "9B", false},  {"8A", "3B", false},
        {"", "8A", false},    {"8A", "", false},   {"", "", false},      {"13A", "13A", false},
        {"13A", "13a", false}, {"08A", "8A", false}, {"8A", "08A", false}, {" 8A", "8A", false},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(SessionConstants::isHarmonicallyCompatible(QString::fromUtf8(a), QString::fromUtf8(b)), expected)
            << a << " / " << b;
    }
}

TEST(SessionUtils, TransitionScore) {
    // The three values of a track that the score depends on.
    struct Side {
        std::optional<QString> camelot;
        std::optional<double> bpm;
        const char* energy;
    };
    struct Case {
        const char* what;
        Side first;
        Side next;
        int score;
        const char* quality;
    };
    // A fitting key gives 40. Tempo gives 30 up to 3 BPM apart, 20 up to 6, 10 up to 10 and then
    // nothing. Energy gives 30 for the same level, 20 for neighbouring ones and 0 far apart. The
    // second case is 40 + 10 + 20 = 70. Many cases pair 1A with 5B or "low" with "very_high" so
    // that those parts give 0 and one part shows alone.
    const Case cases[] = {
        {"same code, 2 BPM apart, same energy", {"8A", 126, "medium"}, {"8A", 128, "medium"}, 100, "perfect"},
        {"neighbour, 6.5 BPM apart, neighbouring words", {"8A", 128, "medium"}, {"9A", 134.5, "high"}, 70, "good"},
        {"no key, no tempo, words far apart", {"8A", none, "low"}, {"3B", 128, "very_high"}, 0, "difficult"},
        {"two tracks without a code get the key points", {none, none, "low"}, {none, none, "very_high"}, 40,
         "acceptable"},
        {"an empty code equals an absent one", {"", none, "low"}, {none, none, "very_high"}, 40, "acceptable"},
        {"a code next to none gets no key points", {none, none, "low"}, {"8A", none, "very_high"}, 0, "difficult"},
        {"upper-cased: 8a and 8B", {"8a", none, "low"}, {"8B", none, "very_high"}, 40, "acceptable"},
        {"13A twice: equal texts", {"13A", none, "low"}, {"13A", none, "very_high"}, 40, "acceptable"},
        {"13A next to 13a: no key points", {"13A", none, "low"}, {"13a", none, "very_high"}, 0, "difficult"},
        {"exactly 3 BPM apart", {"1A", 125, "low"}, {"5B", 128, "very_high"}, 30, "difficult"},
        {"exactly 6.0 BPM apart", {"1A", 122, "low"}, {"5B", 128, "very_high"}, 20, "difficult"},
        {"exactly 10 BPM apart", {"1A", 118, "low"}, {"5B", 128, "very_high"}, 10, "difficult"},
        {"10.01 BPM apart", {"1A", 117.99, "low"}, {"5B", 128, "very_high"}, 0, "difficult"},
        {"a tempo of 0 gives no tempo points", {"1A", 0, "low"}, {"5B", 1, "very_high"}, 0, "difficult"},
        {"a negative tempo gives no tempo points", {"1A", -1, "low"}, {"5B", 1, "very_high"}, 0, "difficult"},
        {"NaN gives no tempo points", {"1A", kNaN, "low"}, {"5B", 128, "very_high"}, 0, "difficult"},
        {"infinity gives no tempo points", {"1A", kInf, "low"}, {"5B", kInf, "very_high"}, 0, "difficult"},
        {"an unknown word is level 5", {"1A", none, "medium"}, {"5B", none, "loud"}, 30, "difficult"},
        {"Spanish words", {"1A", none, "BAJA"}, {"5B", none, "media"}, 20, "difficult"},
        {"levels 3 and 9", {"1A", none, "low"}, {"5B", none, "muy alta"}, 0, "difficult"},
        {"parallel key, exactly 6 BPM, same word", {"1A", 100, "low"}, {"1B", 106, "low"}, 90, "perfect"},
    };
    for (const Case& c : cases) {
        const TrackMeta a = mixingTrack("a", c.first.camelot, c.first.bpm, QString::fromUtf8(c.first.energy));
        const TrackMeta b = mixingTrack("b", c.next.camelot, c.next.bpm, QString::fromUtf8(c.next.energy));
        EXPECT_EQ(SessionUtils::calculateTransitionScore(a, b), c.score) << c.what;
        // Swapping the tracks must not change the score, so only the size of the differences may
        // count, not their sign.
        EXPECT_EQ(SessionUtils::calculateTransitionScore(b, a), c.score) << c.what << " (reversed)";
        EXPECT_EQ(SessionUtils::transitionQuality(c.score), QString::fromUtf8(c.quality)) << c.what;
    }
}

TEST(SessionUtils, QualityWords) {
    // Each pair of scores sits on both sides of a limit: 80, 60 and 40 already belong to the
    // better word.
    const std::pair<int, const char*> cases[] = {{100, "perfect"}, {80, "perfect"},   {79, "good"},
                                                 {60, "good"},      {59, "acceptable"}, {40, "acceptable"},
                                                 {39, "difficult"}, {0, "difficult"}};
    for (const auto& [score, word] : cases) {
        EXPECT_EQ(SessionUtils::transitionQuality(score), QString::fromUtf8(word)) << score;
    }
}

TEST(SessionUtils, CompareEnergy) {
    const auto cmp = [](const char* a, const char* b) {
        // Without key and tempo only the energy words can decide the result.
        return SessionUtils::compareEnergy(mixingTrack("a", none, none, QString::fromUtf8(a)),
                                           mixingTrack("b", none, none, QString::fromUtf8(b)));
    };
    // Only the sign is checked for unequal levels. English and Spanish words share one scale, case
    // and the underscore do not matter, and an unknown word ranks with "medium".
    EXPECT_LT(cmp("low", "high"), 0);
    EXPECT_GT(cmp("very_high", "Alta"), 0);
    EXPECT_EQ(cmp("medium", "whatever"), 0);
    EXPECT_EQ(cmp("Very High", "muy_alta"), 0);
}

TEST(SessionUtils, FormatDuration) {
    using namespace std::chrono;
    // Seconds left over are dropped, not rounded, so 59 min 59 s stays "59m". Hours appear from
    // one hour on, and then the minutes are written even when 0 and without padding, as in "1h 0m"
    // and "1h 5m".
    const std::pair<milliseconds, const char*> cases[] = {
        {0ms, "0m"},
        {minutes(45), "45m"},
        {minutes(59) + seconds(59), "59m"},
        {hours(1), "1h 0m"},
        {minutes(65), "1h 5m"},
        {minutes(125), "2h 5m"},
        {hours(10) + minutes(7) + seconds(30), "10h 7m"},
    };
    for (const auto& [duration, text] : cases) {
        EXPECT_EQ(SessionUtils::formatDuration(duration), QString::fromUtf8(text)) << text;
    }
}

TEST(SessionUtils, RoundedMeansRoundHalvesAwayFromZero) {
    // A count of 0 gives 0 instead of a division by zero. 5 / 2 = 2.5 goes to 3 and -5 / 2 = -2.5
    // to -3, where adding a half and rounding down would give -2. 20 / 8 = 2.5 gives 3, not the
    // even 2.
    const std::tuple<long long, long long, long long> cases[] = {
        {0, 0, 0}, {5, 2, 3}, {-5, 2, -3}, {1, 8, 0}, {4, 8, 1}, {20, 8, 3}, {199, 2, 100}, {7, 3, 2},
    };
    for (const auto& [sum, count, mean] : cases) {
        EXPECT_EQ(SessionUtils::roundedMean(sum, count), mean) << sum << "/" << count;
    }
}

} // namespace session_utils_test
