/*
 * Checks how SessionSorter orders a set of tracks in each sort mode, how it scores an order and
 * how it picks the best mode. Hand-made sets with known results come first, one group per mode;
 * the last test runs random sets through every mode and checks only what must hold for any input.
 * An order is a list of positions into the input, and apply turns it into tracks, so most checks
 * read the resulting ids. The random generator is passed by reference and advances from round to
 * round.
 */
#include "domain/session_sorter.h"
#include "l10n/app_localizations.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <random>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace session_sorter_test {

const std::nullopt_t none = std::nullopt;
// Comparisons with NaN are false, even with itself, so a plain "less than" on tempi would give a
// sort no consistent order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ids are the positions in the list, and key and tempo are the same throughout, so the energy word
// alone can decide an order.
QList<TrackMeta> withEnergies(const QStringList& words) {
    QList<TrackMeta> tracks;
    for (qsizetype i = 0; i < words.size(); ++i) {
        tracks.append(mixingTrack(QString::number(i), none, 128, words.at(i)));
    }
    return tracks;
}

// Small random sets with repeats, few distinct values and every kind of odd tempo, from a fixed
// seed so a failure can be replayed.
QList<TrackMeta> randomSet(std::mt19937& random, int size) {
    // The lists include values outside the normal range: "13A" is not on the wheel, "8a" is lower
    // case and "loud" is an unknown energy word. The numbers given to pick below must match the
    // lengths of these lists: 9 codes, 5 words, 5 types and 10 tempos.
    const QStringList codes{"8A", "9A", "8B", "3B", "12A", "1A", "13A", "8a", ""};
    const QStringList words{"low", "medium", "high", "very_high", "loud"};
    const QStringList types{"warmup", "peak", "peak_time", "closing", "builder"};
    const std::vector<double> tempos{120, 122.5, 124, 126, 128, 130, 140, 0, -3, kNaN};
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    QList<TrackMeta> tracks;
    for (int i = 0; i < size; ++i) {
        // One roll decides what is odd about a track: 0 repeats an earlier one, 1 leaves out the
        // key, 2 the tempo and 3 the type. At most one of these is absent per new track.
        const int roll = pick(10);
        // While the list is still empty there is nothing to repeat, so a roll of 0 then builds a
        // complete track.
        if (!tracks.isEmpty() && roll == 0) {
            tracks.append(tracks.at(pick(int(tracks.size())))); // the same track again
            continue;
        }
        TrackMeta t = mixingTrack(QString::number(i), roll == 1 ? std::nullopt : std::optional(codes.at(pick(9))),
                                  roll == 2 ? std::nullopt : std::optional(tempos[std::size_t(pick(10))]),
                                  words.at(pick(5)), roll == 3 ? std::nullopt : std::optional(types.at(pick(5))));
        tracks.append(t);
    }
    return tracks;
}

// Sorting the ids allows two lists to be compared whatever their order, with repeated tracks still
// counted as often as they occur.
QStringList sortedIds(const QList<TrackMeta>& tracks) {
    QStringList ids = trackIds(tracks);
    ids.sort();
    return ids;
}


TEST(SessionSortModeExt, IdsAndTexts) {
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    struct Case {
        SessionSortMode mode;
        const char* id;
        const char* labelEn;
        const char* labelEs;
        const char* descriptionEn;
        const char* descriptionEs;
    };
    const Case cases[] = {
        {SessionSortMode::suggested, "suggested", "AI Suggested", "Sugerido IA",
         "Optimal order combining BPM, harmony and energy", "Orden óptimo combinando BPM, armonía y energía"},
        {SessionSortMode::energy, "energy", "By energy", "Por energía", "Sort by energy level progression",
         "Ordena por progresión de nivel de energía"},
        {SessionSortMode::harmonic, "harmonic", "By harmony", "Por armonía",
         "Maximizes Camelot compatibility between tracks", "Maximiza compatibilidad Camelot entre tracks"},
        {SessionSortMode::bpm, "bpm", "By BPM", "Por BPM", "Sort BPM low to high", "Ordenar BPM de menor a mayor"},
        {SessionSortMode::manual, "manual", "Manual", "Manual", "Drag tracks in the order you want",
         "Arrastra los tracks en el orden que quieras"},
    };
    // The loop below indexes kSessionSortModes with the positions of this table, so a length
    // mismatch has to stop the test first.
    ASSERT_EQ(std::size(cases), kSessionSortModes.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(kSessionSortModes[i], c.mode) << "listed in this order";
        EXPECT_EQ(SessionSortModeExt::id(c.mode), QString::fromUtf8(c.id));
        EXPECT_EQ(SessionSortModeExt::fromId(QString::fromUtf8(c.id)), c.mode);
        EXPECT_EQ(SessionSortModeExt::labelL10n(c.mode, en), QString::fromUtf8(c.labelEn));
        EXPECT_EQ(SessionSortModeExt::labelL10n(c.mode, es), QString::fromUtf8(c.labelEs));
        EXPECT_EQ(SessionSortModeExt::descriptionL10n(c.mode, en), QString::fromUtf8(c.descriptionEn));
        EXPECT_EQ(SessionSortModeExt::descriptionL10n(c.mode, es), QString::fromUtf8(c.descriptionEs));
    }
    // Ids match exactly: another case, a leading blank, an empty text and an absent value all give
    // no mode.
    for (const std::optional<QString>& unknown : {std::optional<QString>("BPM"), std::optional<QString>(""),
                                                  std::optional<QString>(" bpm"), std::optional<QString>()}) {
        EXPECT_FALSE(SessionSortModeExt::fromId(unknown)) << unknown.value_or("(absent)").toStdString();
    }
}

TEST(SessionSorter, EmptyAndSingleSetsComeBackAsTheyAre) {
    // With fewer than two tracks there is no transition to judge, so the score is 0 and the
    // detected mode is manual.
    for (const QList<TrackMeta>& tracks : {QList<TrackMeta>{}, QList<TrackMeta>{mixingTrack("only", "8A", 128)}}) {
        for (const SessionSortMode mode : kSessionSortModes) {
            EXPECT_EQ(SessionSorter::apply(mode, tracks), tracks);
        }
        EXPECT_EQ(SessionSorter::detectBestSortMode(tracks), SessionSortMode::manual);
        EXPECT_EQ(SessionSorter::calculateSetScore(tracks), 0);
    }
}

TEST(SessionSorter, ByBpmPutsTracksWithoutAUsableTempoFirstAndKeepsTies) {
    QList<TrackMeta> tracks{mixingTrack("128", none, 128), mixingTrack("absent"), mixingTrack("124", none, 124)};
    EXPECT_EQ(trackIds(SessionSorter::sortByBpm(tracks)), (QStringList{"absent", "124", "128"}));

    // NaN, absent, 0 and -5 share one rank and keep their input order. Sorted as numbers, -5 would
    // come before 0.
    tracks = {mixingTrack("nan", none, kNaN),   mixingTrack("124a", none, 124), mixingTrack("absent"),
              mixingTrack("zero", none, 0),     mixingTrack("minus", none, -5), mixingTrack("124b", none, 124),
              mixingTrack("119.9", none, 119.9)};
    EXPECT_EQ(trackIds(SessionSorter::sortByBpm(tracks)),
              (QStringList{"nan", "absent", "zero", "minus", "119.9", "124a", "124b"}));
}

TEST(SessionSorter, ByHarmonyChainsFromTheFirstTrackTakingTheEarlierOfEquals) {
    const QList<TrackMeta> tracks{mixingTrack("8A", "8A", 128), mixingTrack("3B", "3B", 128),
                                  mixingTrack("9A", "9A", 128), mixingTrack("8B", "8B", 128)};
    // From 8A both 9A and 8B fit, and 9A comes earlier. From 9A neither 3B nor 8B fits, so with
    // equal tempo and energy the earlier 3B is taken and 8B is left for the end.
    EXPECT_EQ(trackIds(SessionSorter::sortByHarmony(tracks)), (QStringList{"8A", "9A", "3B", "8B"}));
    // The first track leads even when a better chain would start elsewhere.
    const QList<TrackMeta> loose{mixingTrack("far", "3B", 90, "low"), mixingTrack("a", "8A", 128),
                                 mixingTrack("b", "9A", 128)};
    EXPECT_EQ(trackIds(SessionSorter::sortByHarmony(loose)).first(), "far");
}

TEST(SessionSorter, ByEnergyGroupsWarmupPeakAndClosing) {
    const auto typed = [](const char* id, const char* word, std::optional<QString> type) {
        return mixingTrack(QString::fromUtf8(id), none, 128, QString::fromUtf8(word), type);
    };
    const QList<TrackMeta> tracks{typed("closing-high", "high", "closing"), typed("untyped", "medium", none),
                                  typed("warmup-medium", "medium", "warmup"),
                                  typed("closing-very-high", "very_high", "closing"),
                                  typed("warmup-low", "low", "warmup")};
    // Energy rises within the warmup group and falls within the closing group, so "very_high"
    // comes before "high" there. The track without a type comes after all groups.
    EXPECT_EQ(trackIds(SessionSorter::sortByEnergy(tracks)),
              (QStringList{"warmup-low", "warmup-medium", "closing-very-high", "closing-high", "untyped"}));

    // The classifier's seven types fall into the three groups, "peak time" typed or written as
    // the classifier does, in any case; equal levels keep their order in every group.
    const QList<TrackMeta> classified{
        typed("cooldown", "medium", "cooldown"), typed("anthem", "very_high", "anthem"),
        typed("opener", "low", "opener"),        typed("other", "low", "breakdown"),
        typed("pt-high", "high", "peak_time"),   typed("builder", "medium", "builder"),
        typed("peak-low", "low", "peak"),        typed("pt-typed", "high", "Peak Time"),
        typed("closing", "high", "closing"),     typed("Warmup", "low", "Warmup")};
    // The warmup group is opener, Warmup, builder, the peak group runs from peak-low up to anthem,
    // and the closing group falls from high to medium. "other" stays last although its energy is
    // low, since its type belongs to no group.
    EXPECT_EQ(trackIds(SessionSorter::sortByEnergy(classified)),
              (QStringList{"opener", "Warmup", "builder", "peak-low", "pt-high", "pt-typed", "anthem",
                           "closing", "cooldown", "other"}));

    const QList<TrackMeta> others{typed("a", "high", "breakdown"), typed("b", "low", "filler"),
                                  typed("c", "medium", none)};
    // Tracks outside the three groups are not sorted by energy: high, low, medium stays as it is.
    EXPECT_EQ(SessionSorter::sortByEnergy(others), others);
}

TEST(SessionSorter, SuggestedStartsFromTheFirstCalmestTrackAndKeepsRepeats) {
    const QList<TrackMeta> tracks = withEnergies({"high", "low", "low"});
    // Tracks 1 and 2 are equally calm, so the earlier one leads; the other follows because staying
    // on the same level scores better than the jump to "high".
    EXPECT_EQ(trackIds(SessionSorter::sortSuggested(tracks)), (QStringList{"1", "2", "0"}));

    QList<TrackMeta> repeated{mixingTrack("x", "8A", 126, "low"), mixingTrack("y", "3B", 140, "high")};
    // The repeats share their ids with the first two entries, so a sorter that marked used tracks
    // by id would lose them.
    repeated.append(repeated.at(0));
    repeated.append(repeated.at(1));
    const QList<TrackMeta> sorted = SessionSorter::sortSuggested(repeated);
    EXPECT_EQ(trackIds(sorted), (QStringList{"x", "x", "y", "y"}));
}

TEST(SessionSorter, SuggestedWeighsTempoKeyAndRisingEnergy) {
    // "far" is the first of the calmest and leads. Its tempo of 0 counts as 128: "start" follows
    // (tempo 35, no key, same energy 30 = 65; "same" 25 + 30 = 55, "up" 35 + 22 = 57). After
    // "start" (8A, 128, low), "up" rises by one step (22) with the key (35) and the same tempo
    // (35) = 92, just ahead of "same": same energy (30), key (35), 5 BPM away (25) = 90.
    const QList<TrackMeta> tracks{mixingTrack("far", "3B", 0, "low"), mixingTrack("same", "9A", 133, "low"),
                                  mixingTrack("up", "8B", 128, "medium"), mixingTrack("start", "8A", 128, "low")};
    // Each pick is scored against the track placed last, not against the opening one, which is why
    // "up" and "same" are weighed again once "start" is in place.
    EXPECT_EQ(trackIds(SessionSorter::sortSuggested(tracks)), (QStringList{"far", "start", "up", "same"}));
}

TEST(SessionSorter, SetScoreAndTheBestMode) {
    // Same code, 2 BPM apart, same word: every part 100.
    EXPECT_EQ(SessionSorter::calculateSetScore({mixingTrack("a", "8A", 126), mixingTrack("b", "8A", 128)}), 100);
    // Pairs 90 and 100 give T' 95, energy steps 70 and 100 give E' 85, tempo 100:
    // 0.4 x 95 + 0.3 x 85 + 0.3 x 100 = 93.5, which rounds up.
    EXPECT_EQ(SessionSorter::calculateSetScore({mixingTrack("a", "1A", 128, "low"),
                                                mixingTrack("b", "1A", 128, "medium"),
                                                mixingTrack("c", "1A", 128, "medium")}),
              94);
    // A track without a tempo counts as 128 here, so the tempo part is full, while the transition
    // gets no tempo points: 0.4 x 30 + 0.3 x 100 + 0.3 x 100.
    EXPECT_EQ(SessionSorter::calculateSetScore({mixingTrack("a", "3B", none, "low"), mixingTrack("b", "8A", 128, "low")}),
              72);

    // Every ordering of identical tracks scores the same: the first mode wins.
    EXPECT_EQ(SessionSorter::detectBestSortMode(withEnergies({"medium", "medium", "medium"})),
              SessionSortMode::suggested);
    // Only the harmonic chain keeps the wheel's order from the first track.
    const QList<TrackMeta> wheel{mixingTrack("a", "1A", 128, "medium", "warmup"), mixingTrack("b", "5A", 128, "low"),
                                 mixingTrack("c", "3A", 128, "medium"), mixingTrack("d", "4A", 128, "medium"),
                                 mixingTrack("e", "2A", 128, "medium")};
    // The harmonic chain from "a" runs 1A, 2A, 3A, 4A, 5A, a neighbour at each step. The tempi are
    // all equal, so the BPM order leaves the input as it is: 1A, 5A, 3A, 4A, 2A, where only 3A and
    // 4A are neighbours.
    const SortDetection best = SessionSorter::detectBest(wheel);
    // detectBest returns mode, order and score together, and the three must agree with what the
    // separate calls give for the same tracks.
    EXPECT_EQ(best.mode, SessionSorter::detectBestSortMode(wheel));
    EXPECT_EQ(SessionSorter::arranged(wheel, best.order), SessionSorter::apply(best.mode, wheel));
    EXPECT_EQ(best.score, SessionSorter::calculateSetScore(SessionSorter::apply(best.mode, wheel)));
    // No computed order may beat the reported score. Manual is left out of this comparison.
    for (const SessionSortMode mode : {SessionSortMode::suggested, SessionSortMode::energy,
                                       SessionSortMode::harmonic, SessionSortMode::bpm}) {
        EXPECT_LE(SessionSorter::calculateSetScore(SessionSorter::apply(mode, wheel)), best.score);
    }
}

TEST(SessionSorter, EveryOrderingKeepsEveryEntryAndTheScoreIsSymmetric) {
    std::mt19937 random(20240526);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 1 to 23 and start over, so 200 rounds meet each size at least eight
        // times, including the single track.
        const QList<TrackMeta> tracks = randomSet(random, 1 + round % 23);
        for (const SessionSortMode mode : kSessionSortModes) {
            const SetOrder order = SessionSorter::order(mode, tracks);
            // Sorted, the positions must read 0, 1, 2 up to size - 1. A lost entry or one used
            // twice would break that row, and unlike ids, positions also tell repeated tracks
            // apart.
            SetOrder positions = order;
            std::sort(positions.begin(), positions.end());
            SetOrder expected(std::size_t(tracks.size()));
            std::iota(expected.begin(), expected.end(), qsizetype(0));
            ASSERT_EQ(positions, expected) << "round " << round;
            ASSERT_EQ(sortedIds(SessionSorter::apply(mode, tracks)), sortedIds(tracks)) << "round " << round;
            // Deterministic: the same input orders the same way.
            ASSERT_EQ(SessionSorter::order(mode, tracks), order);
        }
        // A single track has no pair, so the loop does not run for it. The larger sets also put
        // NaN tempi, unknown words and odd codes through the comparison in both directions.
        for (qsizetype i = 0; i + 1 < tracks.size(); ++i) {
            ASSERT_EQ(SessionUtils::calculateTransitionScore(tracks.at(i), tracks.at(i + 1)),
                      SessionUtils::calculateTransitionScore(tracks.at(i + 1), tracks.at(i)))
                << "round " << round;
        }
        // The random input order is scored as it stands, so the range has to hold for poor sets
        // and unusable tempi too.
        const int score = SessionSorter::calculateSetScore(tracks);
        ASSERT_GE(score, 0);
        ASSERT_LE(score, 100);
    }
}

} // namespace session_sorter_test
