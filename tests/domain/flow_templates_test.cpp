/*
 * Checks the built-in energy templates and the two things done with them: fitting a set's tracks
 * to a template's curve and finding the template a set resembles. Tests write energies as words,
 * which levelsOf turns into numbers and nodesOf into the nodes of a FlowSet. targets lists the
 * level a template asks for at each position of a set. scannedFit is a slow, direct version of the
 * fit, and random sets must give the same order through it and through FlowTemplates::fitOrder.
 */
#include "domain/flow_templates.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace flow_templates_test {

// Returns a reference into the list that FlowTemplates::all() gives, so that list must outlive the
// call. An unknown id throws, which fails the test at once instead of letting it go on with some
// other template.
const EnergyTemplate& byId(const char* id) {
    for (const EnergyTemplate& t : FlowTemplates::all()) {
        if (t.id == QString::fromUtf8(id)) {
            return t;
        }
    }
    throw std::logic_error("no such template");
}

// Goes through a track and SessionUtils::energyLevel instead of a table of its own, so the tests
// follow whatever levels the program gives these words.
std::vector<int> levelsOf(const QStringList& words) {
    std::vector<int> levels;
    for (const QString& word : words) {
        levels.push_back(SessionUtils::energyLevel(mixingTrack("t", std::nullopt, std::nullopt, word)));
    }
    return levels;
}

QList<FlowNode> nodesOf(const QStringList& words) {
    QList<TrackMeta> tracks;
    for (qsizetype i = 0; i < words.size(); ++i) {
        tracks.append(mixingTrack(QString::number(i), std::nullopt, std::nullopt, words.at(i)));
    }
    return FlowSet(tracks).nodes();
}

// Takes the position as a pair of integers through pointIndex, not as a fraction, so exact halves
// do not depend on how a double rounds.
std::vector<int> targets(const EnergyTemplate& t, int n) {
    std::vector<int> result;
    for (int i = 0; i < n; ++i) {
        result.push_back(t.levelOfPoint(t.pointIndex(i, n)));
    }
    return result;
}

// The fit as written: a scan of the whole pool at every position.
SetOrder scannedFit(const EnergyTemplate& t, const std::vector<int>& levels) {
    const int n = int(levels.size());
    // Holds the indices of the tracks not yet placed, in their original order.
    std::vector<qsizetype> pool(levels.size());
    std::iota(pool.begin(), pool.end(), qsizetype(0));
    SetOrder order;
    for (int i = 0; i < n; ++i) {
        // A set of one track would divide by zero without the max; its only position is 0.
        const int target = t.suggestedEnergyAt(double(i) / std::max(1, n - 1));
        std::size_t best = 0;
        for (std::size_t p = 1; p < pool.size(); ++p) {
            // The strict comparison keeps the earliest of equally near tracks. For levels 7, 3, 5
            // and targets 2, 4, 6 the distances at first are 5, 1, 3, so track 1 goes first, then
            // track 2 at distance 1, then track 0.
            if (std::abs(levels[std::size_t(pool[p])] - target) < std::abs(levels[std::size_t(pool[best])] - target)) {
                best = p;
            }
        }
        order.push_back(pool[best]);
        // Erasing keeps the rest in order. Filling the hole with the last element would be quicker
        // but would change which track counts as the earliest.
        pool.erase(pool.begin() + std::ptrdiff_t(best));
    }
    return order;
}


TEST(FlowTemplates, TheSixTemplatesInOrderWithTheirLevels) {
    struct Case {
        const char* id;
        const char* name;
        EnergyTemplateIcon icon;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"festival", "Festival Main Stage", EnergyTemplateIcon::festival, {6, 6, 7, 8, 9, 10, 10, 10, 10, 9, 8, 6}},
        {"club", "Club Night", EnergyTemplateIcon::nightlife, {3, 4, 5, 6, 6, 7, 8, 9, 10, 9, 7, 6, 4}},
        {"warmup", "Warm-up 2h", EnergyTemplateIcon::sun, {2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
        {"afterhours", "After-hours", EnergyTemplateIcon::darkMode, {5, 5, 6, 5, 6, 6, 6, 5, 5, 4, 4}},
        {"progressive", "Progressive Journey", EnergyTemplateIcon::trendingUp, {3, 4, 4, 5, 6, 5, 6, 7, 7, 8, 8, 9, 10}},
        {"peakhour", "Peak Hour", EnergyTemplateIcon::fire, {7, 8, 9, 10, 10, 10, 10, 10, 10, 9, 8}},
    };
    const QList<EnergyTemplate>& all = FlowTemplates::all();
    // This has to stop the test on a mismatch, because the loop below uses the position in the
    // list to read the six cases.
    ASSERT_EQ(all.size(), 6);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(all.at(i).id, QString::fromUtf8(c.id));
        EXPECT_EQ(all.at(i).name, QString::fromUtf8(c.name));
        EXPECT_EQ(all.at(i).icon, c.icon);
        EXPECT_FALSE(all.at(i).description.isEmpty());
        std::vector<int> levels;
        for (qsizetype p = 0; p < all.at(i).points.size(); ++p) {
            levels.push_back(all.at(i).levelOfPoint(p));
        }
        EXPECT_EQ(levels, c.levels) << c.id;
    }
    EXPECT_EQ(byId("festival").description, QStringLiteral("Arranque potente, picos sostenidos, cierre energetico"));
}

TEST(FlowTemplates, GetById) {
    // Ids compare with their case, so "Club" is unknown. An absent or empty id is not an error and
    // gives no template either.
    EXPECT_EQ(FlowTemplates::getById(QStringLiteral("club")), byId("club"));
    for (const std::optional<QString>& unknown : {std::optional<QString>("Club"), std::optional<QString>("none"),
                                                  std::optional<QString>(), std::optional<QString>("")}) {
        EXPECT_FALSE(FlowTemplates::getById(unknown));
    }
}

TEST(FlowTemplates, SuggestedEnergyAtAndTheTargetsOfSmallSets) {
    const EnergyTemplate& warmup = byId("warmup");
    EXPECT_EQ(warmup.suggestedEnergyAt(0), 2);
    EXPECT_EQ(warmup.suggestedEnergyAt(0.5), 4); // index round(4.5) = 5, point 0.35
    EXPECT_EQ(warmup.suggestedEnergyAt(1), 6);
    // Positions outside 0 to 1 are clamped to the nearer end, and NaN counts as the start. A
    // template without points answers 5.
    EXPECT_EQ(warmup.suggestedEnergyAt(-3), 2);
    EXPECT_EQ(warmup.suggestedEnergyAt(7), 6);
    EXPECT_EQ(warmup.suggestedEnergyAt(std::numeric_limits<double>::quiet_NaN()), 2);
    EXPECT_EQ(EnergyTemplate{}.suggestedEnergyAt(0.3), 5);

    // Row n - 1 holds the targets of a set of n tracks, whose first and last always take the ends
    // of the curve. With four tracks the twelve festival points are read at 0, 3.67, 7.33 and 11,
    // rounded to 0, 4, 7 and 11, which gives 6, 9, 10, 6.
    const std::vector<std::vector<int>> warmupTargets{{2}, {2, 6}, {2, 4, 6}, {2, 3, 5, 6}, {2, 3, 4, 5, 6}};
    const std::vector<std::vector<int>> festivalTargets{{6}, {6, 6}, {6, 10, 6}, {6, 9, 10, 6}, {6, 8, 10, 10, 6}};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(targets(warmup, n), warmupTargets[std::size_t(n - 1)]) << n;
        EXPECT_EQ(targets(byId("festival"), n), festivalTargets[std::size_t(n - 1)]) << n;
    }
}

TEST(FlowTemplates, PointIndicesRoundExactHalvesUp) {
    const EnergyTemplate& festival = byId("festival"); // 12 points
    // 15 / 22 x 11 is exactly 7.5; in doubles it comes out just below.
    EXPECT_EQ(festival.pointIndex(15, 23), 8);
    EXPECT_EQ(festival.pointIndex(30, 45), 8);
    // 1 / 22 x 11 is 0.5, so even the smallest half goes up, to point 1.
    EXPECT_EQ(festival.pointIndex(1, 23), 1);
    EXPECT_EQ(festival.pointIndex(0, 23), 0);
    EXPECT_EQ(festival.pointIndex(22, 23), 11);
    // A set of one track has no last position to divide by and takes the first point.
    EXPECT_EQ(festival.pointIndex(0, 1), 0);
    EXPECT_EQ(byId("warmup").pointIndex(11, 23), 5); // 11 / 22 x 9 = 4.5
}

TEST(FlowTemplates, FitOrderTakesTheNearestLevelAndTheEarliestOfEquals) {
    EXPECT_EQ(FlowTemplates::fitOrder(byId("warmup"), levelsOf({"high", "low", "medium"})), (SetOrder{1, 2, 0}));
    // With equal levels every track is equally near at every position, so the set keeps its order.
    EXPECT_EQ(FlowTemplates::fitOrder(byId("festival"), levelsOf({"medium", "medium", "medium", "medium"})),
              (SetOrder{0, 1, 2, 3}));
    EXPECT_TRUE(FlowTemplates::fitOrder(byId("club"), {}).empty());

    // The per-level queues give exactly the result of scanning the pool, on any set.
    std::mt19937 random(7);
    // Four levels for up to 40 tracks make ties frequent, and ties are where the two ways could
    // part.
    const std::vector<int> possible{3, 5, 7, 9};
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 1 to 40 and start over, so the 300 rounds meet each size several times.
        std::vector<int> levels(std::size_t(1 + round % 40));
        for (int& level : levels) {
            level = possible[random() % 4];
        }
        for (const EnergyTemplate& t : FlowTemplates::all()) {
            ASSERT_EQ(FlowTemplates::fitOrder(t, levels), scannedFit(t, levels)) << t.id.toStdString() << " " << round;
        }
    }
}

// A steady medium set, a steady climb and a steady top each find their template. A set that dips
// in the middle finds none, and neither do the sets of two, one or no tracks.
TEST(FlowTemplates, DetectBestTemplate) {
    struct Case {
        QStringList words;
        std::optional<const char*> expected;
    };
    const Case cases[] = {
        {{"medium", "medium", "medium", "medium"}, "afterhours"},
        {{"low", "medium", "high", "very_high"}, "progressive"},
        {{"very_high", "very_high", "very_high", "very_high"}, "peakhour"},
        {{"very_high", "low", "very_high"}, std::nullopt},
        {{"low", "very_high"}, std::nullopt},
        {{"medium"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<EnergyTemplate> found = FlowTemplates::detectBestTemplate(nodesOf(c.words));
        EXPECT_EQ(found.has_value(), c.expected.has_value()) << c.words.join(',').toStdString();
        // A mismatch above does not end the test, so both sides are checked before they are read.
        if (found && c.expected) {
            EXPECT_EQ(found->id, QString::fromUtf8(*c.expected)) << c.words.join(',').toStdString();
        }
        // The overload that takes levels must agree with the one that takes nodes, also when
        // neither finds a template.
        EXPECT_EQ(FlowTemplates::detectBestTemplate(levelsOf(c.words)), found);
    }
}

} // namespace flow_templates_test
