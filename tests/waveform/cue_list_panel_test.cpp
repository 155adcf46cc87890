/*
 * Runs the cue list panel against a real cue store and edit state, with the player and the dialogs
 * scripted by the fixture. Cues go in through the notifier, the panel's rows follow, and clicks on
 * a row or its buttons are checked by what they leave in the player's calls, the edit state and
 * the store. Where an effect may arrive through the event loop, the events are processed before
 * the check.
 */
#include "waveform/editor_fixture.h"

#include "ui/desktop/waveform/cue_list_panel.h"
#include "ui/desktop/waveform/editor_controls.h"

#include <QEnterEvent>
#include <QLabel>

#include <gtest/gtest.h>

TEST(CueListPanelTest, WithoutATrackOnlySaysSo) {
    EditorFixture f("es", false);
    CueListPanel panel(f.root());
    panel.resize(240, 300);
    panel.show();
    EXPECT_TRUE(panel.noTrackLabel()->isVisible());
    EXPECT_EQ(panel.noTrackLabel()->text(), QStringLiteral("Sin track"));
    EXPECT_TRUE(panel.items().isEmpty());
}

TEST(CueListPanelTest, ListsSeeksSelectsAndDeletes) {
    EditorFixture f;
    CueListPanel panel(f.root());
    panel.resize(240, 400);
    panel.show();
    EXPECT_FALSE(panel.noTrackLabel()->isVisible());
    EXPECT_TRUE(panel.emptyLabel()->isVisible());
    EXPECT_EQ(panel.emptyLabel()->text(), QStringLiteral("No cues\nRight-click on the\nwaveform to add"));
    EXPECT_FALSE(panel.countBadge()->isVisible());
    EXPECT_FALSE(panel.deleteAllButton()->isVisible());

    // The cue at 90000 ms goes in before the one at 30000 ms, so the row order below can't come
    // from the order of adding.
    const TrackCue later = f.cues().addCue(90000, QStringLiteral("t1"), CueType::mixOut, std::nullopt,
                                           QStringLiteral("Watch the vocal"), CueSnapMode::beat);
    const TrackCue first = f.cues().addCue(30000, QStringLiteral("t1"), CueType::mixIn);
    ASSERT_EQ(panel.items().size(), 2);
    EXPECT_EQ(panel.items()[0]->cue().id, first.id) << "in position order";
    EXPECT_EQ(panel.countBadge()->text(), QStringLiteral("2"));
    EXPECT_FALSE(panel.items()[0]->snapTag()) << "a free cue has no snap line";
    ASSERT_TRUE(panel.items()[1]->snapTag());
    EXPECT_EQ(panel.items()[1]->snapTag()->text(), QStringLiteral("Snap: Beat"));
    ASSERT_TRUE(panel.items()[1]->noteLabel());

    QTest::mouseClick(panel.items()[1], Qt::LeftButton, {}, QPoint(20, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.player().calls.contains(QStringLiteral("seek:90000")));
    EXPECT_EQ(f.edit().state().selectedCueId, later.id);
    ASSERT_TRUE(panel.items()[1]->isSelected());
    EXPECT_TRUE(panel.items()[1]->deleteButton()->isVisible()) << "the selected row shows its buttons";

    // Deleting any row clears the selection, whichever cue was selected.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is sent by hand, since no real pointer moves over the row here.
    QApplication::sendEvent(panel.items()[0], &enter);
    ASSERT_TRUE(panel.items()[0]->deleteButton()->isVisible()) << "a hovered row shows its buttons";
    // The row deleted is the cue at 30000 ms while the cue at 90000 ms is the selected one, which
    // tells a cleared selection from one that merely lost its cue.
    QTest::mouseClick(panel.items()[0]->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(trackCues(f.root(), QStringLiteral("t1")).size(), 1);
    EXPECT_FALSE(f.edit().state().selectedCueId);

    f.cues().addCue(120000, QStringLiteral("t1"), CueType::drop);
    QTest::mouseClick(panel.deleteAllButton(), Qt::LeftButton);
    EXPECT_TRUE(trackCues(f.root(), QStringLiteral("t1")).isEmpty()) << "at once, without asking";
    EXPECT_TRUE(panel.emptyLabel()->isVisible());

    QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(f.root().get<CueListPanelVisibleHolder>().get());
}

TEST(CueListPanelTest, ACueRemovedWhileItsNoteIsEditedIsNotRecreated) {
    EditorFixture f;
    CueListPanel panel(f.root());
    panel.resize(240, 400);
    panel.show();
    const TrackCue cue = f.cues().addCue(30000, QStringLiteral("t1"), CueType::vocal);
    f.edit().selectCue(cue.id);
    ASSERT_EQ(panel.items().size(), 1);
    f.dialogs->note = NoteDialogOutcome{NoteDialogOutcome::Action::save, QStringLiteral("too late")};
    // Runs inside editNote, before the outcome is handed back, so the cue is gone by the time the
    // panel gets a Save for it. The total of 0 at the end would show a cue put back under another
    // id as well.
    f.dialogs->beforeAnswer = [&] { f.cues().removeCue(cue.id); };
    QTest::mouseClick(panel.items()[0]->noteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.dialogs->notesOpened.size(), 1);
    EXPECT_FALSE(f.root().get<CueService>().getCueById(cue.id));
    EXPECT_EQ(f.root().get<CueService>().totalCueCount(), 0);
}
