#include "domain/flow_designer_state.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace flow_designer_state_test {

const std::nullopt_t none = std::nullopt;

TrackMeta styled(const QString& id, const QString& style) {
    TrackMeta t = mixingTrack(id, "8A", 128);
    t.displayStyle = style;
    return t;
}


TEST(FlowSet, NodesAreLaidOutByPlaceAndEnergyAndJoinedByScoredConnections) {
    const FlowSet set({mixingTrack("a", "8A", 128, "low"), mixingTrack("b", "9A", 130, "very_high"),
                       mixingTrack("c", "3B", none, "loud")});
    ASSERT_EQ(set.trackCount(), 3);
    const std::array<QPointF, 3> positions{QPointF(80, 270), QPointF(240, 90), QPointF(400, 210)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.nodes().at(i).position, positions[std::size_t(i)]);
        EXPECT_EQ(set.nodes().at(i).order, i);
        EXPECT_EQ(set.nodes().at(i).trackId, set.nodes().at(i).track->id);
    }
    EXPECT_EQ(set.energyLevels(), (std::vector<int>{3, 9, 5}));
    // a -> b: key 40, 2 BPM 30, levels 3 and 9 none; b -> c: no key, no tempo, 9 and 5 none.
    ASSERT_EQ(set.connections().size(), 2);
    EXPECT_EQ(set.connections().at(0), (FlowConnection{0, 1, 70, "good"}));
    EXPECT_EQ(set.connections().at(1), (FlowConnection{1, 2, 0, "difficult"}));
    EXPECT_EQ(set.avgTransitionScore(), 35);
    EXPECT_DOUBLE_EQ(set.avgEnergy(), 17.0 / 3);
    EXPECT_EQ(set.totalDuration(), std::chrono::minutes(18));
    EXPECT_EQ(set.bpmRange(), "128-130");

    EXPECT_TRUE(FlowSet({mixingTrack("only")}).connections().isEmpty());
    const FlowSet empty;
    EXPECT_EQ(empty.bpmRange(), "--");
    EXPECT_EQ(empty.avgEnergy(), 0);
    EXPECT_EQ(empty.avgTransitionScore(), 0);
    EXPECT_EQ(empty.setScore(), 0);
    EXPECT_EQ(empty.totalDuration(), std::chrono::milliseconds(0));
}

TEST(FlowSet, MovingANodeChangesNothingElse) {
    const FlowSet set({mixingTrack("a", "8A", 128, "low"), mixingTrack("b", "9A", 130, "high")});
    const FlowSet moved = set.withNodePosition(1, QPointF(5, 6));
    EXPECT_EQ(moved.nodes().at(1).position, QPointF(5, 6));
    EXPECT_EQ(moved.nodes().at(0), set.nodes().at(0));
    EXPECT_EQ(moved.connections(), set.connections());
    EXPECT_EQ(moved.setScore(), set.setScore());
}

TEST(FlowSet, AppendingTracksGivesTheSetBuiltWhole) {
    const QList<TrackMeta> tracks{mixingTrack("a", "8A", 128, "low"),   mixingTrack("b", "8a", 131, "very_high"),
                                  mixingTrack("c", none, none, "loud"), styled("d", "House"),
                                  mixingTrack("e", "3B", 90, "high"),   mixingTrack("f", "3B", 135, "medium")};
    // Every split of the list, the empty set and the join between equal code texts included.
    for (qsizetype split = 0; split <= tracks.size(); ++split) {
        const FlowSet appended = FlowSet(tracks.mid(0, split)).withTracksAppended(tracks.mid(split));
        const FlowSet whole(tracks);
        EXPECT_EQ(appended, whole) << split;
        EXPECT_EQ(appended.connections(), whole.connections()) << split;
        EXPECT_EQ(appended.setScore(), whole.setScore()) << split;
        EXPECT_EQ(appended.bpmRange(), whole.bpmRange()) << split;
        EXPECT_DOUBLE_EQ(appended.avgEnergy(), whole.avgEnergy()) << split;
    }
    // Appended again and again, one track at a time.
    FlowSet oneByOne;
    for (const TrackMeta& track : tracks) {
        oneByOne = oneByOne.withTracksAppended({track});
    }
    EXPECT_EQ(oneByOne, FlowSet(tracks));
    EXPECT_EQ(FlowSet(tracks).withTracksAppended({}), FlowSet(tracks));
}

// A set reads the records of the list it was made from (a saved set's, thousands of them)
// instead of copying each, in any order; it stays what it was made of when the list's holder
// changes its own, and a set that shows the list as it came hands that very list back.
TEST(FlowSet, NodesReadTheRecordsOfTheListTheSetWasMadeFrom) {
    QList<TrackMeta> saved{mixingTrack("a", "8A", 128, "low"), mixingTrack("b", "9A", 130, "high"),
                           mixingTrack("c", "3B", 124, "medium")};
    const FlowSet set(saved);
    const FlowSet reordered(saved, {2, 0, 1});
    for (qsizetype i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(&set.nodes().at(i).track.get(), &saved.at(i)) << i;
    }
    EXPECT_EQ(&reordered.nodes().at(0).track.get(), &saved.at(2));
    EXPECT_EQ(set.tracks().constData(), saved.constData()) << "the list itself";
    EXPECT_EQ(reordered.tracks(), (QList<TrackMeta>{saved.at(2), saved.at(0), saved.at(1)}));
    const FlowSet appended = set.withTracksAppended({mixingTrack("d", "4A", 126)});
    EXPECT_EQ(&appended.nodes().at(0).track.get(), &saved.at(0));
    EXPECT_EQ(appended.tracks().size(), 4);
    EXPECT_EQ(appended, FlowSet(appended.tracks()));

    const QList<TrackMeta> before = saved;
    saved[0].title = QStringLiteral("Changed by its holder");
    saved.removeLast();
    EXPECT_EQ(set.tracks(), before);
    EXPECT_EQ(set.nodes().at(0).track->title, before.at(0).title);
}

TEST(FlowSet, BpmRange) {
    const auto range = [](std::initializer_list<std::optional<double>> tempos) {
        QList<TrackMeta> tracks;
        for (const std::optional<double>& bpm : tempos) {
            tracks.append(mixingTrack("t", none, bpm));
        }
        return FlowSet(tracks).bpmRange();
    };
    EXPECT_EQ(range({0, 127.6, none}), "128-128");
    EXPECT_EQ(range({none, none}), "--");
    EXPECT_EQ(range({122.5, 128.49, 90.4}), "90-128");
    EXPECT_EQ(range({std::numeric_limits<double>::quiet_NaN(), -4, 126}), "126-126");
}

TEST(FlowSet, SetScore) {
    struct Case {
        const char* what;
        QList<TrackMeta> tracks;
        int score;
    };
    const Case cases[] = {
        {"one node", {mixingTrack("a", "8A", 128)}, 0},
        // Transition 40 + 10 + 0 = 50 gives 20; energy 100 - 15 gives 17; one style of two gives
        // 10; tempo 10 apart 100 - 15 gives 17.
        {"the two-track example", {mixingTrack("a", "8A", 120, "low"), mixingTrack("b", "9A", 130, "high")}, 64},
        // Transition 100 gives 40, energy 20, one style of two 10, tempo 20.
        {"a perfect pair", {mixingTrack("a", "8A", 128), mixingTrack("b", "8A", 128)}, 90},
        // A track without a tempo counts as 0 here: 128 apart is a rough step (-15); the
        // transition (40 + 0 + 30) gives 28.
        {"a missing tempo", {mixingTrack("a", "8A", 128), mixingTrack("b", "8A", none)}, 28 + 20 + 10 + 17},
        // 6 BPM apart: -5.
        {"a moderate tempo step", {mixingTrack("a", "8A", 122), mixingTrack("b", "8A", 128)}, 36 + 20 + 10 + 19},
        // Styles: 1 of 8 gives round(2.5) = 3.
        {"eight tracks of one style",
         {styled("1", "x"), styled("2", "x"), styled("3", "x"), styled("4", "x"), styled("5", "x"), styled("6", "x"),
          styled("7", "x"), styled("8", "x")},
         40 + 20 + 3 + 20},
        {"eight styles", {styled("1", "a"), styled("2", "b"), styled("3", "c"), styled("4", "d"), styled("5", "e"),
                          styled("6", "f"), styled("7", "g"), styled("8", "h")},
         40 + 20 + 20 + 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FlowSet(c.tracks).setScore(), c.score) << c.what;
    }
}

TEST(FlowConnection, ColoursByScore) {
    const std::pair<int, QRgb> cases[] = {{100, 0xFF69F0AE}, {80, 0xFF69F0AE}, {79, 0xFFFFFF00}, {60, 0xFFFFFF00},
                                          {59, 0xFFFFAB40},  {40, 0xFFFFAB40}, {39, 0xFFFF5252}, {0, 0xFFFF5252}};
    for (const auto& [score, colour] : cases) {
        EXPECT_EQ((FlowConnection{0, 1, score, ""}.color().rgba()), colour) << score;
    }
}

TEST(FlowDesignerState, StartsEmptyWithTheCanvasShown) {
    const FlowDesignerState state;
    EXPECT_EQ(state.sessionName, "New Session");
    EXPECT_FALSE(state.activeSessionId);
    EXPECT_TRUE(state.nodes().isEmpty());
    EXPECT_EQ(state.zoomLevel, 1.0);
    EXPECT_EQ(state.canvasOffset, QPointF());
    EXPECT_TRUE(state.showGrid && state.showEnergyCurve && state.showConnections);
    EXPECT_FALSE(state.isModified || state.isDragging || state.isOrdering);
    EXPECT_EQ(state.bpmRange(), "--");
}

} // namespace flow_designer_state_test
