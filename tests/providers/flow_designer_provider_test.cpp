/*
 * Checks the flow designer from editing a set of tracks through ordering it to saving it as a
 * session and opening it again. Edits go into the designer's state; a save passes the set to the
 * saved-sessions notifier, which writes it to the preference store, and changes made to the
 * session there flow back into the open set. The tests of overlapping work hold back the store or
 * the worker threads, change the set in the meantime and then let go. Lowering the size from which
 * work moves to a worker lets a few tracks stand for a large set.
 */
#include "providers/flow_designer_provider.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "domain/flow_templates.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/saved_sessions_provider.h"
#include "services/folders_service_test_support.h"
#include "support/blocked_workers.h"
#include "support/refused_store.h"
#include "support/test_data.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace flow_designer_provider_test {

// Preference holding the id of the session to reopen at the next start. Loading a session writes
// it and so does the first save of a new set, but not a save over an existing session.
const QString kLastKey = QStringLiteral("flow_last_session_id");
const std::nullopt_t none = std::nullopt;

// The ids A, B and C let a test read an order back at a glance. Keys, tempos and energies all
// differ, so the tracks do not tie on them.
QList<TrackMeta> threeTracks() {
    return {mixingTrack("A", "8A", 128, "low"), mixingTrack("B", "9A", 126, "very_high"),
            mixingTrack("C", "3B", 140, "loud")};
}

// The ids in the order of the nodes, with a track that is in the set twice listed twice.
QStringList nodeIds(const FlowDesignerState& state) {
    QStringList ids;
    for (const FlowNode& node : state.nodes()) {
        ids.append(node.trackId);
    }
    return ids;
}

// Carries a sort mode and a template on purpose: a test can then see whether an action keeps,
// replaces or clears them. The date is a valid literal, so the parsed optional always has a value
// to read.
SavedSession storedSession(const QString& id, const QString& name, QList<TrackMeta> tracks) {
    SavedSession session(id, name, *Timestamp::parseIso(QStringLiteral("2024-05-01T20:00:00.000")), std::move(tracks));
    session.sortMode = QStringLiteral("harmonic");
    session.templateId = QStringLiteral("club");
    return session;
}

// The accessors look everything up on each call and keep no references, so they reach the new
// objects after `m_root.restart()` has replaced the old ones.
class FlowDesignerTest : public ::testing::Test {
protected:
    AppRoot& root() { return m_root.root(); }
    FlowDesignerNotifier& flow() { return root().get<FlowDesignerNotifier>(); }
    SavedSessionsNotifier& sessions() { return root().get<SavedSessionsNotifier>(); }
    const FlowDesignerState& state() { return flow().state(); }
    // For saves that should succeed. Tests of a refused save hand the task to failureOf instead,
    // to look at the error.
    void save() { QCoro::waitFor(flow().saveSession()); }

    TestRoot m_root;
    DebugLogCapture m_log;
};



TEST_F(FlowDesignerTest, AddingTracksLaysOutTheSetAndScoresItsConnections) {
    // Counts publications, to show that adding two tracks in one call publishes once and that a
    // call without effect publishes nothing.
    QSignalSpy published(&flow(), &Observable::changed);
    flow().addTrack(threeTracks().at(0));
    flow().addTracks(threeTracks().mid(1));
    EXPECT_EQ(published.count(), 2) << "one publication per call";
    EXPECT_EQ(nodeIds(state()), (QStringList{"A", "B", "C"}));
    // The nodes stand 160 apart from x = 80 on. The height follows the energy, with higher energy
    // nearer the top: 270 for "low", 90 for "very_high" and 210 for "loud" between them.
    EXPECT_EQ(state().nodes().at(0).position, QPointF(80, 270));
    EXPECT_EQ(state().nodes().at(1).position, QPointF(240, 90));
    EXPECT_EQ(state().nodes().at(2).position, QPointF(400, 210));
    ASSERT_EQ(state().connections().size(), 2);
    EXPECT_EQ(state().connections().at(0).score, 70);
    EXPECT_TRUE(state().isModified);

    flow().addTracks({});
    EXPECT_EQ(published.count(), 2) << "nothing to add, nothing published";

    // The same track again is a second node; selection, sort mode and template stay.
    flow().selectNode(1);
    flow().applyTemplate(*FlowTemplates::getById(QStringLiteral("club")));
    flow().addTrack(threeTracks().at(0));
    EXPECT_EQ(state().trackCount(), 4);
    EXPECT_EQ(state().nodes().at(3).trackId, "A");
    EXPECT_EQ(state().activeTemplate->id, "club");
    EXPECT_TRUE(state().selectedNodeIndex);

    // Compatible keys, one style, 120 and 130 BPM, "low" and "high": transitions 20, energy 17,
    // style 10, tempo 17.
    flow().newSession(QStringLiteral("Scored"));
    flow().addTracks({mixingTrack("a", "8A", 120, "low"), mixingTrack("b", "9A", 130, "high")});
    EXPECT_EQ(state().avgTransitionScore(), 50);
    // The sum of the four parts named above: 20 + 17 + 10 + 17 = 64.
    EXPECT_EQ(state().setScore(), 64);
    EXPECT_EQ(state().bpmRange(), "120-130");
    EXPECT_DOUBLE_EQ(state().avgEnergy(), 5.0);
}

TEST_F(FlowDesignerTest, RemovingRenumbersAndClearsTheSelection) {
    flow().addTracks(threeTracks());
    // Selects C, which survives the removal below. The selection is dropped all the same, not
    // moved along to C's new index.
    flow().selectNode(2);
    flow().removeTrack(0);
    EXPECT_EQ(nodeIds(state()), (QStringList{"B", "C"}));
    EXPECT_EQ(state().nodes().at(0).order, 0);
    EXPECT_EQ(state().nodes().at(1).order, 1);
    EXPECT_EQ(state().nodes().at(0).position.x(), 80);
    EXPECT_EQ(state().nodes().at(1).position.x(), 240);
    EXPECT_FALSE(state().selectedNodeIndex);
    // One connection between each pair of neighbours, so one fewer than there are nodes.
    EXPECT_EQ(state().connections().size(), 1);

    QSignalSpy published(&flow(), &Observable::changed);
    // Two nodes are left, so index 2 is just past the end. Like -1 it is ignored without a
    // publication.
    flow().removeTrack(2);
    flow().removeTrack(-1);
    EXPECT_EQ(published.count(), 0);
}

TEST_F(FlowDesignerTest, MovingATrackTakesTheSelectionAlong) {
    flow().addTracks(threeTracks());
    flow().selectNode(0);
    // The target is the place the track has afterwards: A moved from 0 to 2 gives B, C, A. Moving
    // by hand also turns the sort mode to manual.
    flow().moveTrack(0, 2);
    EXPECT_EQ(nodeIds(state()), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(state().activeSortMode, SessionSortMode::manual);
    EXPECT_EQ(state().selectedNodeIndex, 2) << "A stays selected";

    struct Case {
        int selected;
        int from;
        int to;
        int expected;
    };
    // From B, C, A.
    const Case cases[] = {{1, 0, 2, 0}, {2, 0, 1, 2}, {0, 2, 0, 1}, {1, 2, 0, 2}, {2, 2, 0, 0}};
    for (const Case& c : cases) {
        // Loads the same order again for each row, as the move before has changed it.
        flow().loadSession(storedSession("s", "S", {threeTracks().at(1), threeTracks().at(2), threeTracks().at(0)}));
        const QString selectedId = state().nodes().at(c.selected).trackId;
        flow().selectNode(c.selected);
        flow().moveTrack(c.from, c.to);
        EXPECT_EQ(state().selectedNodeIndex, c.expected) << c.selected << " " << c.from << "->" << c.to;
        EXPECT_EQ(state().nodes().at(*state().selectedNodeIndex).trackId, selectedId);
    }

    QSignalSpy published(&flow(), &Observable::changed);
    // A move onto itself and moves with either index outside the three nodes change nothing, and
    // so publish nothing.
    flow().moveTrack(1, 1);
    flow().moveTrack(0, 3);
    flow().moveTrack(-1, 0);
    EXPECT_EQ(published.count(), 0);
}

TEST_F(FlowDesignerTest, SortsAndTemplatesReorderTheSetAndTheSelectionFollows) {
    flow().addTracks({mixingTrack("x", "8A", 130, "high"), mixingTrack("y", "8A", 120, "low"),
                      mixingTrack("z", "8A", 125, "medium")});
    flow().selectNode(0); // x
    // By tempo y (120), z (125), x (130), so the selected x goes from index 0 to 2 and is laid out
    // again in the third place.
    QCoro::waitFor(flow().sortByBpm());
    EXPECT_EQ(nodeIds(state()), (QStringList{"y", "z", "x"}));
    EXPECT_EQ(state().activeSortMode, SessionSortMode::bpm);
    EXPECT_EQ(state().selectedNodeIndex, 2);
    EXPECT_EQ(state().nodes().at(2).position, QPointF(400, 150));

    flow().applyTemplate(*FlowTemplates::getById(QStringLiteral("warmup")));
    EXPECT_EQ(nodeIds(state()), (QStringList{"y", "z", "x"})) << "low, medium, high";
    EXPECT_EQ(state().activeSortMode, SessionSortMode::bpm) << "a template keeps the sort mode";
    EXPECT_EQ(state().activeTemplate->id, "warmup");

    flow().applyTemplate(*FlowTemplates::getById(QStringLiteral("festival"))); // 6, 10, 6
    // The template peaks in the middle, so the high x takes that place; of the other two the
    // medium z comes before the low y.
    EXPECT_EQ(nodeIds(state()), (QStringList{"z", "x", "y"}));
    EXPECT_EQ(state().selectedNodeIndex, 1);

    // Manual is a mode without an order of its own: the tracks stay where they are and only the
    // mode changes.
    QCoro::waitFor(flow().applySortMode(SessionSortMode::manual));
    EXPECT_EQ(nodeIds(state()), (QStringList{"z", "x", "y"}));
    EXPECT_EQ(state().activeSortMode, SessionSortMode::manual);
    EXPECT_EQ(state().activeTemplate->id, "festival") << "sorting keeps the template";

    flow().loadSession(storedSession("s", "S", threeTracks()));
    // Turning to manual mode this way drops the template as well, yet does not mark the set
    // modified, unlike a sort.
    flow().setManualMode();
    EXPECT_EQ(state().activeSortMode, SessionSortMode::manual);
    EXPECT_FALSE(state().activeTemplate);
    EXPECT_FALSE(state().isModified);
    flow().applyTemplate(*FlowTemplates::getById(QStringLiteral("club")));
    // Called without a template, this clears the one that is set.
    flow().setTemplate();
    EXPECT_FALSE(state().activeTemplate);
}

TEST_F(FlowDesignerTest, AutoSortAppliesTheBestModeAndTheTemplateItFollows) {
    QSignalSpy published(&flow(), &Observable::changed);
    // An empty set has nothing to order, so the call answers manual and must not disturb the
    // listeners.
    EXPECT_EQ(QCoro::waitFor(flow().autoSort()), SessionSortMode::manual);
    EXPECT_EQ(published.count(), 0) << "an empty set stays as it was";

    flow().addTrack(mixingTrack("only"));
    flow().loadSession(storedSession("one", "One", {mixingTrack("only")}));
    EXPECT_EQ(QCoro::waitFor(flow().autoSort()), SessionSortMode::manual);
    // With one track no order can change, yet the sort counts as an edit of the session.
    EXPECT_TRUE(state().isModified);
    EXPECT_EQ(state().activeTemplate->id, "club") << "no template fits one track: the old one stays";

    const QList<TrackMeta> four{mixingTrack("a", "8A", 128), mixingTrack("b", "8A", 128), mixingTrack("c", "8A", 128),
                                mixingTrack("d", "8A", 128)};
    flow().loadSession(storedSession("four", "Four", four));
    // The mode that is returned has to be the one applied, which the next lines compare with the
    // state.
    const SessionSortMode mode = QCoro::waitFor(flow().autoSort());
    EXPECT_EQ(mode, SessionSortMode::suggested);
    EXPECT_EQ(state().activeSortMode, SessionSortMode::suggested);
    EXPECT_EQ(state().activeTemplate->id, "afterhours");
    EXPECT_TRUE(state().isModified);
}

TEST_F(FlowDesignerTest, ViewControlsChangeTheViewOnly) {
    flow().loadSession(storedSession("s", "S", threeTracks()));
    // The rows build on each other, each starting from the zoom the last one left. The range is
    // 0.5 to 2: zooming out from 0.55 would give 0.45 and stops at 0.5. NaN and infinity are
    // ignored, and one step in from there gives 0.6.
    const struct {
        std::function<void(FlowDesignerNotifier&)> act;
        double zoom;
    } zooms[] = {
        {[](auto& f) { f.setZoom(3.0); }, 2.0},
        {[](auto& f) { f.zoomIn(); }, 2.0},
        {[](auto& f) { f.setZoom(0.55); }, 0.55},
        {[](auto& f) { f.zoomOut(); }, 0.5},
        {[](auto& f) { f.setZoom(std::numeric_limits<double>::quiet_NaN()); }, 0.5},
        {[](auto& f) { f.setZoom(-std::numeric_limits<double>::infinity()); }, 0.5},
        {[](auto& f) { f.zoomIn(); }, 0.6},
        {[](auto& f) { f.resetZoom(); }, 1.0},
    };
    for (const auto& z : zooms) {
        z.act(flow());
        // Compared with a tolerance because steps of 0.1 have no exact binary form.
        EXPECT_NEAR(state().zoomLevel, z.zoom, 1e-12);
    }
    flow().panCanvas(QPointF(10, -5));
    flow().panCanvas(QPointF(2, 2));
    // With one coordinate not a number the whole movement is dropped, so its valid y of 1 is not
    // added either: the offset stays at 12, -3.
    flow().panCanvas(QPointF(std::numeric_limits<double>::quiet_NaN(), 1));
    EXPECT_EQ(state().canvasOffset, QPointF(12, -3));
    // Resetting the zoom also brings the canvas back to its origin.
    flow().resetZoom();
    EXPECT_EQ(state().canvasOffset, QPointF());

    flow().toggleGrid();
    flow().toggleEnergyCurve();
    flow().toggleConnections();
    EXPECT_FALSE(state().showGrid || state().showEnergyCurve || state().showConnections);
    flow().setDragging(true);
    EXPECT_TRUE(state().isDragging);

    flow().selectNode(2);
    EXPECT_EQ(state().selectedNodeIndex, 2);
    // Three nodes, so 3 is out of range. An invalid index clears the selection and does not keep
    // the old one.
    flow().selectNode(3);
    EXPECT_FALSE(state().selectedNodeIndex);
    flow().selectNode(-1);
    EXPECT_FALSE(state().selectedNodeIndex);

    const int scoreBefore = state().setScore();
    // Moving a node on the canvas changes its picture, not its place in the order, so the score
    // must not move.
    flow().updateNodePosition(1, QPointF(500, 20));
    EXPECT_EQ(state().nodes().at(1).position, QPointF(500, 20));
    EXPECT_EQ(state().setScore(), scoreBefore);
    // There is no node 7; the call has to pass without effect.
    flow().updateNodePosition(7, QPointF(1, 1));
    EXPECT_FALSE(state().isModified) << "no view control marks the set modified";
    // The next change of the list lays every node out again.
    flow().addTrack(mixingTrack("D"));
    EXPECT_EQ(state().nodes().at(1).position, QPointF(240, 90));
}

// Edits of the stored content, which is tracks, order, name and template, mark the set as unsaved.
// Looking, selecting and dragging do not, nor does clearing the template or beginning a new
// session.
TEST_F(FlowDesignerTest, WhatMarksTheSetModified) {
    const EnergyTemplate club = *FlowTemplates::getById(QStringLiteral("club"));
    // Held as functions so that each action runs on a freshly loaded session; the label names the
    // row in a failure.
    const struct {
        const char* what;
        std::function<void(FlowDesignerNotifier&)> act;
        bool modified;
    } cases[] = {
        {"add", [](auto& f) { f.addTrack(mixingTrack("D")); }, true},
        {"remove", [](auto& f) { f.removeTrack(0); }, true},
        {"move", [](auto& f) { f.moveTrack(0, 1); }, true},
        {"rename", [](auto& f) { f.renameSession("Other"); }, true},
        {"sort", [](auto& f) { QCoro::waitFor(f.sortByEnergy()); }, true},
        {"auto sort", [](auto& f) { QCoro::waitFor(f.autoSort()); }, true},
        {"template", [&club](auto& f) { f.applyTemplate(club); }, true},
        {"clear template", [](auto& f) { f.setTemplate(); }, false},
        {"manual mode", [](auto& f) { f.setManualMode(); }, false},
        {"select", [](auto& f) { f.selectNode(1); }, false},
        {"drag", [](auto& f) { f.setDragging(true); }, false},
        {"zoom", [](auto& f) { f.zoomIn(); }, false},
        {"pan", [](auto& f) { f.panCanvas(QPointF(3, 3)); }, false},
        {"toggle", [](auto& f) { f.toggleGrid(); }, false},
        {"position", [](auto& f) { f.updateNodePosition(0, QPointF(1, 2)); }, false},
        {"new session", [](auto& f) { f.newSession("Fresh"); }, false},
    };
    for (const auto& c : cases) {
        // Without loading again, one row that marks the set would make the rows after it start out
        // modified.
        flow().loadSession(storedSession("s", "S", threeTracks()));
        ASSERT_FALSE(state().isModified);
        c.act(flow());
        EXPECT_EQ(state().isModified, c.modified) << c.what;
    }
    // Starts from a modified set, to show that loading clears the mark and does not just leave it
    // unset.
    flow().addTrack(mixingTrack("D"));
    flow().loadSession(storedSession("s", "S", threeTracks()));
    EXPECT_FALSE(state().isModified) << "loading";
}

TEST_F(FlowDesignerTest, SessionsAreLoadedWithTheirModeAndTemplateAndRemembered) {
    SavedSession session = storedSession("42", "Friday", threeTracks());
    // A stored mode that is not known must give no mode at all, while the rest of the session, its
    // template included, loads as usual.
    session.sortMode = QStringLiteral("nonsense");
    // Changes the view first, so the check for 1.0 shows that opening a session resets it.
    flow().zoomIn();
    flow().loadSession(session);
    EXPECT_EQ(state().activeSessionId, "42");
    EXPECT_EQ(state().sessionName, "Friday");
    EXPECT_EQ(nodeIds(state()), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(state().activeTemplate->id, "club");
    EXPECT_FALSE(state().activeSortMode);
    EXPECT_EQ(state().zoomLevel, 1.0);
    // Remembered on opening, without waiting for a save.
    EXPECT_EQ(m_root.prefs().getString(kLastKey), "42");

    flow().newSession(QStringLiteral("Nueva sesión"));
    EXPECT_EQ(state().sessionName, QStringLiteral("Nueva sesión"));
    EXPECT_FALSE(state().activeSessionId);
    EXPECT_TRUE(state().nodes().isEmpty());
    EXPECT_FALSE(state().activeTemplate);
}

TEST_F(FlowDesignerTest, TwoSavesOfANewSetMakeOneSession) {
    flow().newSession(QStringLiteral("Saturday"));
    flow().addTracks(threeTracks());
    QCoro::waitFor(flow().sortByBpm());
    save();
    ASSERT_EQ(sessions().state().size(), 1);
    // A copy, because the second save replaces the stored entry that it is compared with.
    const SavedSession first = sessions().state().first();
    EXPECT_EQ(state().activeSessionId, first.id);
    EXPECT_FALSE(state().isModified);
    EXPECT_EQ(first.name, "Saturday");
    // The tracks are stored in the order shown, which is the sorted one, not the order they were
    // added in.
    EXPECT_EQ(trackIds(first.tracks), nodeIds(state()));
    EXPECT_EQ(first.sortMode, "bpm");
    EXPECT_FALSE(first.templateId);
    EXPECT_EQ(m_root.prefs().getString(kLastKey), first.id);

    flow().applyTemplate(*FlowTemplates::getById(QStringLiteral("peakhour")));
    // A marker value: if the second save wrote the key, the session's id would stand here
    // afterwards.
    m_root.prefs().setString(kLastKey, QStringLiteral("elsewhere"));
    save();
    ASSERT_EQ(sessions().state().size(), 1);
    const SavedSession second = sessions().state().first();
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.templateId, "peakhour");
    EXPECT_GE(second.createdAt, first.createdAt);
    EXPECT_EQ(m_root.prefs().getString(kLastKey), "elsewhere") << "saving over a session does not remember it";
}

TEST_F(FlowDesignerTest, SavingASessionDeletedMeanwhileStoresItAgain) {
    QCoro::waitFor(sessions().addSession(storedSession("7", "Sunday", threeTracks())));
    flow().loadSession(sessions().state().first());
    flow().removeTrack(2);
    // The session goes from the store while the designer still has it open with an unsaved
    // removal. The save finds no entry to replace and must add the set back under the same id,
    // with only A and B.
    QCoro::waitFor(sessions().removeSession(QStringLiteral("7")));
    save();
    ASSERT_EQ(sessions().state().size(), 1);
    EXPECT_EQ(sessions().state().first().id, "7");
    EXPECT_EQ(trackIds(sessions().state().first().tracks), (QStringList{"A", "B"}));
    EXPECT_FALSE(state().isModified);
}

// The disk is full when the DJ saves: the store keeps the set and writes it once there is room
// (its retry). From then on the set is saved; an edit made after the refused save is not.
TEST_F(FlowDesignerTest, ASaveTheFullDiskRefusedCountsOnceTheStoresRetryWritesIt) {
    // `refused`: the keys written while the disk was full, whose failures must have arrived first.
    const auto retryOnceThereIsRoom = [this](const QStringList& refused) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(refused.cbegin(), refused.cend(), [&](const QString& key) {
                    return root().prefs().unsavedReason(key).has_value();
                });
            },
            60000));
        liftStoreRefusal(m_root.storePath());
        EXPECT_TRUE(QCoro::waitFor(root().prefs().retryUnsaved()));
        // Gives the designer a turn to hear that its save went through after all, which clears the
        // modified mark.
        QCoreApplication::processEvents();
        root().prefs().flush(); // what the retry's success wrote is on disk before the next refusal
    };
    flow().newSession(QStringLiteral("Friday"));
    flow().addTracks(threeTracks());
    refuseStoreWrites(m_root.storePath());
    EXPECT_TRUE(failureOf(flow().saveSession()));
    EXPECT_TRUE(state().isModified) << "not stored yet";
    // Modified and "would lose changes" are different questions: the set is not on disk yet, but
    // the store still holds it, so leaving the designer costs nothing.
    EXPECT_FALSE(flow().hasChangesToDiscard()) << "the store keeps it to write again";
    ASSERT_EQ(sessions().state().size(), 1);
    // Read from the store's list, which shows the session even though the write failed.
    const QString id = sessions().state().first().id;
    retryOnceThereIsRoom({QStringLiteral("saved_sessions")});
    EXPECT_FALSE(state().isModified);
    EXPECT_EQ(state().activeSessionId, id);
    EXPECT_EQ(m_root.prefs().getString(kLastKey), id);

    // An edit after a refused save: the retry stores the save, the edit stays to be saved.
    flow().addTrack(mixingTrack("D"));
    refuseStoreWrites(m_root.storePath());
    EXPECT_TRUE(failureOf(flow().saveSession()));
    // E comes after the refused save, so the store does not hold it and it could be lost. The
    // retry writes the set as it was saved, A to D, which makes four tracks, and the set stays
    // modified until the next save.
    flow().addTrack(mixingTrack("E"));
    EXPECT_TRUE(flow().hasChangesToDiscard());
    retryOnceThereIsRoom({QStringLiteral("saved_sessions")});
    EXPECT_TRUE(state().isModified);
    EXPECT_EQ(sessions().state().first().tracks.size(), 4);
    save();
    EXPECT_FALSE(state().isModified);

    // Another session opened before the retry is left as it is.
    refuseStoreWrites(m_root.storePath());
    flow().renameSession(QStringLiteral("Late Friday"));
    EXPECT_TRUE(failureOf(flow().saveSession()));
    flow().loadSession(storedSession("other", "Other", {mixingTrack("o")}));
    flow().renameSession(QStringLiteral("Other, changed"));
    // Opening the other session wrote its id while the disk was still full, so two keys are
    // waiting this time.
    retryOnceThereIsRoom({QStringLiteral("saved_sessions"), kLastKey});
    EXPECT_EQ(state().activeSessionId, "other");
    EXPECT_TRUE(state().isModified);

    // Reads everything back from disk, to rule out that the checks only saw what was in memory.
    // The other session was never saved, so just one is found.
    m_root.restart();
    QCoro::waitFor(sessions().loadFromDisk());
    ASSERT_EQ(sessions().state().size(), 1);
    EXPECT_EQ(sessions().state().first().name, QStringLiteral("Late Friday"));
    EXPECT_EQ(sessions().state().first().tracks.size(), 5);
}

TEST_F(FlowDesignerTest, TheSetFollowsItsSessionChangedElsewhereAndASaveKeepsWhatWasAdded) {
    QCoro::waitFor(sessions().addSession(storedSession("8", "Friday", threeTracks())));
    QCoro::waitFor(sessions().addSession(storedSession("9", "Other", threeTracks())));
    // Session 8 was added first and stays at the front of the list, also in the checks further
    // down.
    flow().loadSession(sessions().state().first());
    // Moves the zoom off 1.0, so that taking over the stored version can be told apart from
    // loading, which would reset it.
    flow().zoomIn();

    // Unchanged set: the stored version is taken as it is (a session gaining tracks drops its
    // order and template in the store, and so here).
    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("8"), {mixingTrack("D")}));
    EXPECT_EQ(nodeIds(state()), (QStringList{"A", "B", "C", "D"}));
    EXPECT_FALSE(state().isModified);
    EXPECT_FALSE(state().activeTemplate);
    EXPECT_DOUBLE_EQ(state().zoomLevel, 1.1) << "the view stays";
    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("9"), {mixingTrack("X")}));
    EXPECT_EQ(nodeIds(state()), (QStringList{"A", "B", "C", "D"})) << "another session";

    // Changed set: the designer's order is kept, the stored addition appended, still unsaved.
    flow().moveTrack(0, 3);
    // A is in the set already but was added again in the store, and so it is appended a second
    // time. Merging by id alone would drop it.
    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("8"), {mixingTrack("E"), mixingTrack("A")}));
    EXPECT_EQ(nodeIds(state()), (QStringList{"B", "C", "D", "A", "E", "A"}));
    EXPECT_TRUE(state().isModified);
    save();
    EXPECT_EQ(trackIds(sessions().state().first().tracks), (QStringList{"B", "C", "D", "A", "E", "A"}));
    EXPECT_FALSE(state().isModified);
    EXPECT_EQ(sessions().state().size(), 2);

    // A track deleted from the library leaves the unchanged set too.
    QCoro::waitFor(sessions().removeTracksFromSessions({QStringLiteral("E")}));
    // Only E goes; both entries of A stay, and the set still counts as unchanged because it
    // matches its session.
    EXPECT_EQ(nodeIds(state()), (QStringList{"B", "C", "D", "A", "A"}));
    EXPECT_FALSE(state().isModified);

    // A new set follows no session.
    flow().newSession(QStringLiteral("New"));
    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("8"), {mixingTrack("F")}));
    EXPECT_TRUE(state().nodes().isEmpty());
}

TEST(FlowDesignerStoreTest, AnEditWhileTheSaveWaitsKeepsTheSetModified) {
    RecordingRoot recording;
    RecordingPreferenceStore& store = recording.store();
    FlowDesignerNotifier& designer = recording.root().get<FlowDesignerNotifier>();
    designer.addTracks(threeTracks());
    store.hold();
    // The task runs at once up to its wait for the store, so the tracks to save are already
    // collected when "late" is added.
    QCoro::Task<> saving = designer.saveSession();
    ASSERT_FALSE(saving.isReady());
    designer.addTrack(mixingTrack("late"));
    store.release();
    QCoro::waitFor(std::move(saving));
    // The save ended well and gave the set its session, but the set has changed since. Clearing
    // the mark here would lose the late track without a warning.
    EXPECT_TRUE(designer.state().isModified);
    EXPECT_TRUE(designer.state().activeSessionId);
    const QList<SavedSession>& saved = recording.root().get<SavedSessionsNotifier>().state();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().tracks.size(), 3) << "the tracks collected when the save began";

    // A save that ends after another session was opened leaves that session alone.
    store.hold();
    QCoro::Task<> again = designer.saveSession();
    // The save finishes with this session open. It must not put its own id on it or touch its
    // modified mark.
    designer.loadSession(storedSession("other", "Other", {mixingTrack("o")}));
    store.release();
    QCoro::waitFor(std::move(again));
    EXPECT_EQ(designer.state().activeSessionId, "other");
    EXPECT_FALSE(designer.state().isModified);
    store.flush();
}

TEST(FlowDesignerStoreTest, AFailedSaveLeavesTheSetModifiedAndTheRetryAddsNoCopy) {
    RecordingRoot recording;
    FlowDesignerNotifier& designer = recording.root().get<FlowDesignerNotifier>();
    SavedSessionsNotifier& sessions = recording.root().get<SavedSessionsNotifier>();
    designer.addTracks(threeTracks());
    recording.store().failWrites = true;
    EXPECT_EQ(failureOf(designer.saveSession()), QStringLiteral("disk full"));
    EXPECT_TRUE(designer.state().isModified);
    // The set gets its session's id only after a write that worked, though the store already lists
    // the session. The next save has to find that entry again, or the list would hold two.
    EXPECT_FALSE(designer.state().activeSessionId);
    ASSERT_EQ(sessions.state().size(), 1) << "the store shows the session before it writes";

    recording.store().failWrites = false;
    QCoro::waitFor(designer.saveSession());
    ASSERT_EQ(sessions.state().size(), 1);
    EXPECT_EQ(designer.state().activeSessionId, sessions.state().first().id);
    EXPECT_FALSE(designer.state().isModified);
    // Looks at the stored list as well, since a duplicate could be there without showing in the
    // state.
    EXPECT_EQ(recording.root().prefs().getStringList(QStringLiteral("saved_sessions"))->size(), 1);

    // Failing over an existing session keeps the set modified too.
    designer.renameSession(QStringLiteral("Renamed"));
    recording.store().failWrites = true;
    EXPECT_TRUE(failureOf(designer.saveSession()));
    EXPECT_TRUE(designer.state().isModified);
    recording.store().failWrites = false;

    // Remembering the last session may fail without a word.
    DebugLogCapture log;
    recording.store().failWrites = true;
    // Opening a session writes its id as the last one, and that write fails here. It is only a
    // convenience, so the session opens and nothing is logged.
    designer.loadSession(sessions.state().first());
    recording.store().failWrites = false;
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FlowDesignerTest, RestoringReopensTheLastSessionOnlyIntoAnEmptySet) {
    QCoro::waitFor(flow().restoreLastSession());
    EXPECT_TRUE(state().nodes().isEmpty()) << "nothing stored";

    QCoro::waitFor(sessions().addSession(storedSession("1", "Friday", threeTracks())));
    // An id that no session has, as left behind when the remembered session is deleted. Restoring
    // must pass over it without an error.
    QCoro::waitFor(m_root.prefs().setString(kLastKey, QStringLiteral("404")));
    QCoro::waitFor(flow().restoreLastSession());
    EXPECT_TRUE(state().nodes().isEmpty()) << "the session was deleted";
    EXPECT_TRUE(m_log.lines().isEmpty());

    QCoro::waitFor(m_root.prefs().setString(kLastKey, QStringLiteral("1")));
    // The remembered id is valid from here on, so what keeps the session from being opened is the
    // state of the set alone.
    flow().addTrack(mixingTrack("mine"));
    QCoro::waitFor(flow().restoreLastSession());
    EXPECT_EQ(nodeIds(state()), QStringList{"mine"});

    // Emptied by the user, the set looks like the one at the start. The designer has to know the
    // difference, or the old session would come back uninvited.
    flow().removeTrack(0);
    QCoro::waitFor(flow().restoreLastSession());
    EXPECT_TRUE(state().nodes().isEmpty()) << "a set emptied by hand stays empty";

    // A page built again (a layout switch) keeps a new empty session the user made.
    flow().newSession(QStringLiteral("Empty on purpose"));
    QCoro::waitFor(flow().restoreLastSession());
    EXPECT_EQ(state().sessionName, "Empty on purpose");
    EXPECT_FALSE(state().activeSessionId);
    EXPECT_TRUE(state().nodes().isEmpty());

    // The set the run starts with is reopened.
    FlowDesignerNotifier fresh(m_root.prefs(), sessions());
    QCoro::waitFor(fresh.restoreLastSession());
    EXPECT_EQ(fresh.state().activeSessionId, "1");
    EXPECT_EQ(nodeIds(fresh.state()), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Flow] Restored last session: Friday")));
}

// At a start the designer's page may be shown while a large saved list is still read on a
// worker: the last session is reopened once the list is in.
TEST_F(FlowDesignerTest, RestoringWaitsForTheSavedSessionsBeingRead) {
    QList<TrackMeta> many;
    // Enough tracks to push the stored text over the size from which it is read on a worker. The
    // assertion below keeps the test from passing on the short path should that size change.
    for (int i = 0; i < 4000; ++i) {
        many.append(mixingTrack(QStringLiteral("t%1").arg(i), "8A", 120 + i % 9, "high"));
    }
    const QString text = QString::fromUtf8(storedSession("1", "Everything", many).toJson());
    ASSERT_GE(text.size(), SavedSessionsNotifier::kReadInWorkerFrom);
    QCoro::waitFor(m_root.prefs().setStringList(QStringLiteral("saved_sessions"), {text}));
    QCoro::waitFor(m_root.prefs().setString(kLastKey, QStringLiteral("1")));
    // Above the 4000 tracks, so ordering and layout stay off the workers and the reading is the
    // only thing to wait for.
    flow().setOrderOnWorkerAbove(5000);
    // Optionals, because the tasks start inside the block where the workers are held but can only
    // be waited for after it. Waiting inside would never end.
    std::optional<QCoro::Task<>> reading;
    std::optional<QCoro::Task<>> restoring;
    {
        BlockedWorkers held;
        reading.emplace(sessions().loadFromDisk());
        restoring.emplace(flow().restoreLastSession());
        // Proves that the restore was asked for while the list was still being read; otherwise the
        // order of events tested here would not have happened.
        EXPECT_TRUE(sessions().isLoading());
    }
    QCoro::waitFor(std::move(*reading));
    QCoro::waitFor(std::move(*restoring));
    EXPECT_EQ(state().activeSessionId, "1");
    EXPECT_EQ(state().trackCount(), 4000);
}

TEST_F(FlowDesignerTest, ARestartReopensTheLastSavedSession) {
    flow().newSession(QStringLiteral("Tonight"));
    flow().addTracks(threeTracks());
    save();
    // Copied out, since the restart below takes the old designer's state away.
    const QString id = *state().activeSessionId;

    AppRoot& restarted = m_root.restart();
    // The saved sessions are read first: restoring looks the remembered id up among them.
    QCoro::waitFor(restarted.get<SavedSessionsNotifier>().loadFromDisk());
    FlowDesignerNotifier& designer = restarted.get<FlowDesignerNotifier>();
    QCoro::waitFor(designer.restoreLastSession());
    EXPECT_EQ(designer.state().activeSessionId, id);
    EXPECT_EQ(designer.state().sessionName, "Tonight");
    EXPECT_EQ(nodeIds(designer.state()), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(designer.state().isModified);
}

TEST_F(FlowDesignerTest, TracksTheStoreCouldNotReadSurviveASaveOverTheirSession) {
    // The second track has no id and cannot be read as a track, so the loaded session shows A
    // alone while the text holds two entries.
    const QString text = QStringLiteral(R"({"id":"9","name":"Old","createdAt":"2024-05-01T20:00:00.000","tracks":[)") +
                         QString::fromUtf8(mixingTrack("A").toJson()) + QStringLiteral(R"(,{"title":"No id"}]})");
    QCoro::waitFor(m_root.prefs().setStringList(QStringLiteral("saved_sessions"), {text}));
    QCoro::waitFor(sessions().loadFromDisk());
    flow().loadSession(sessions().state().first());
    flow().addTrack(mixingTrack("B"));
    save();
    const QStringList stored = *m_root.prefs().getStringList(QStringLiteral("saved_sessions"));
    ASSERT_EQ(stored.size(), 1);
    // The save writes the session anew from the tracks in the set. The entry that could not be
    // read has to be carried over as it was, or saving would delete it.
    EXPECT_TRUE(stored.first().contains(QStringLiteral(R"({"title":"No id"})")));
    EXPECT_EQ(trackIds(sessions().state().first().tracks), (QStringList{"A", "B"}));
}

TEST_F(FlowDesignerTest, LargeSetsAreOrderedOnAWorkerAndOnlyAnUnchangedSetTakesTheResult) {
    // Three tracks are more than two, so the sort below goes to a worker.
    flow().setOrderOnWorkerAbove(2);
    flow().addTracks({mixingTrack("x", "8A", 130), mixingTrack("y", "8A", 120), mixingTrack("z", "8A", 125)});
    flow().selectNode(0);
    {
        // Holds the workers, so the sort stays unfinished and the state in between can be looked
        // at: marked as ordering, with the old order still shown.
        BlockedWorkers workers;
        QCoro::Task<bool> sorting = flow().sortByBpm();
        ASSERT_FALSE(sorting.isReady());
        EXPECT_TRUE(state().isOrdering);
        EXPECT_EQ(nodeIds(state()), (QStringList{"x", "y", "z"}));
        workers.release();
        EXPECT_TRUE(QCoro::waitFor(std::move(sorting)));
    }
    EXPECT_EQ(nodeIds(state()), (QStringList{"y", "z", "x"}));
    EXPECT_EQ(state().selectedNodeIndex, 2);
    EXPECT_FALSE(state().isOrdering);

    // The set changes while the worker orders it: the old result is dropped.
    {
        BlockedWorkers workers;
        QCoro::Task<FlowDesignerNotifier::AutoSortOutcome> sorting = flow().autoSortOutcome();
        // The worker is ordering three tracks while the set now has four. Taking over its result
        // would lose w, so it is thrown away, and w stays at the end where it was added.
        flow().addTrack(mixingTrack("w", "8A", 110));
        workers.release();
        EXPECT_FALSE(QCoro::waitFor(std::move(sorting)).applied) << "the toolbar says nothing was changed";
    }
    EXPECT_EQ(nodeIds(state()), (QStringList{"y", "z", "x", "w"}));
    EXPECT_EQ(state().activeSortMode, SessionSortMode::bpm);
    EXPECT_FALSE(state().isOrdering);

    // Two orderings asked for in a row: the later one wins.
    {
        BlockedWorkers workers;
        QCoro::Task<bool> first = flow().applySortMode(SessionSortMode::harmonic);
        // Both orderings are started before either can finish. The first reports false even though
        // it ran to its end, and the order is the second one's: w 110, y 120, z 125, x 130.
        QCoro::Task<bool> second = flow().sortByBpm();
        workers.release();
        EXPECT_FALSE(QCoro::waitFor(std::move(first)));
        EXPECT_TRUE(QCoro::waitFor(std::move(second)));
    }
    EXPECT_EQ(nodeIds(state()), (QStringList{"w", "y", "z", "x"}));
    EXPECT_EQ(state().activeSortMode, SessionSortMode::bpm);
    EXPECT_FALSE(state().isOrdering);
}

// A large saved set is laid out on a worker: until then the designer shows what it showed (and a
// save stores that), then the loaded set as a small one would show it; a session loaded or begun
// meanwhile wins.
TEST_F(FlowDesignerTest, LargeSetsAreLaidOutOnAWorkerAndALaterSessionWins) {
    // Loading gives no task to wait for, so this sleeps in steps of 2 ms, during which events are
    // handled, and gives up after a thousand turns rather than hang.
    const auto waitForLoads = [this] {
        for (int turn = 0; turn < 1000 && flow().isLoading(); ++turn) {
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(2)));
        }
        ASSERT_FALSE(flow().isLoading());
    };
    QList<TrackMeta> many = threeTracks();
    many.append(mixingTrack("D", "4A", 124, "high"));
    const SavedSession large = storedSession("7", "Everything", many);
    // The same tracks laid out directly, as the measure for what the worker has to deliver.
    const FlowSet laidOut(many);
    flow().addTrack(mixingTrack("x", "8A", 130));
    // The four tracks of the large session are above this limit, the sessions of two or no tracks
    // further down are not.
    flow().setOrderOnWorkerAbove(3);
    {
        BlockedWorkers workers;
        flow().loadSession(large);
        EXPECT_TRUE(flow().isLoading());
        EXPECT_EQ(nodeIds(state()), QStringList{"x"}) << "shown until the layout is ready";
        // Still the old set, and not yet the session being loaded: a save at this moment must not
        // write x into session 7.
        EXPECT_FALSE(state().activeSessionId);
        EXPECT_EQ(m_root.prefs().getString(kLastKey), "7") << "remembered at once";
    }
    waitForLoads();
    EXPECT_EQ(state().set, laidOut);
    EXPECT_EQ(state().activeSessionId, "7");
    EXPECT_EQ(state().activeTemplate->id, "club");
    EXPECT_EQ(state().activeSortMode, SessionSortMode::harmonic);
    EXPECT_FALSE(state().isModified);

    // A new session, or a small session, asked for while a large one is laid out: the large one
    // does not come back over it.
    const std::pair<const char*, std::function<void()>> later[] = {
        {"a new session", [this] { flow().newSession(QStringLiteral("Late")); }},
        {"a small session",
         [this] { flow().loadSession(storedSession("8", "Late", threeTracks().mid(0, 2))); }},
    };
    for (const auto& [what, ask] : later) {
        {
            BlockedWorkers workers;
            flow().loadSession(large);
            // Asked for while the workers are held, so the large layout is sure to finish after
            // the later request has been served.
            ask();
        }
        waitForLoads();
        EXPECT_EQ(state().sessionName, QStringLiteral("Late")) << what;
        // Two tracks or none, depending on the row; four would mean that the large session came
        // back over the later one.
        EXPECT_LE(state().trackCount(), 2) << what;
    }
}

} // namespace flow_designer_provider_test
