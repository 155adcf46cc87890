/*
 * Checks the undo history, which keeps recorded actions on an undo stack and moves them to a redo
 * stack and back. Both ends matter: the undo list runs from oldest to newest, so the cap drops
 * from its front while undo takes from its back. The tests tell actions apart by their target id,
 * which carries the number they were made with.
 */
#include "services/undo_service.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

// Each number gives its own track and a real edit, from an empty override to style `s3` for 3. The
// result is dereferenced unchecked, so the edit must be one that yields an action.
UndoAction action(int n) {
    return *UndoAction::forOverrideEdits({{QStringLiteral("track%1").arg(n), TrackOverride{},
                                           TrackOverride{.style = QStringLiteral("s%1").arg(n)}}},
                                         QStringLiteral("genre → s%1").arg(n));
}

QStringList targets(const QList<UndoAction>& stack) {
    QStringList ids;
    for (const UndoAction& a : stack) {
        ids.append(a.targetId);
    }
    return ids;
}

class UndoServiceTest : public ::testing::Test {
protected:
    // Must stay above `undo`, whose initializer already uses this root.
    TestRoot t;
    UndoService& undo = t.root().get<UndoService>();
};

TEST_F(UndoServiceTest, KeepsTheFiftyNewestAndMovesThemBetweenTheStacks) {
    for (int n = 1; n <= 51; ++n) {
        undo.recordAction(action(n));
    }
    ASSERT_EQ(undo.undoStack().size(), 50);
    EXPECT_EQ(undo.undoStack().first().targetId, QStringLiteral("track2")) << "the oldest was dropped";

    for (int n = 51; n >= 2; --n) {
        const std::optional<UndoAction> undone = undo.undo();
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(undone->targetId, QStringLiteral("track%1").arg(n)) << "newest first";
    }
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.undo().has_value());
    ASSERT_EQ(undo.redoStack().size(), 50);

    // Redo hands back the most recently undone action, which becomes undoable again.
    EXPECT_EQ(undo.redo()->targetId, QStringLiteral("track2"));
    EXPECT_EQ(undo.redo()->targetId, QStringLiteral("track3"));
    EXPECT_EQ(targets(undo.undoStack()), (QStringList{"track2", "track3"}));
    // Two of the 50 undone actions went back to the undo stack.
    EXPECT_EQ(undo.redoStack().size(), 48);
}

TEST_F(UndoServiceTest, ANewRecordingEndsTheRedoHistory) {
    EXPECT_FALSE(undo.canRedo());
    EXPECT_FALSE(undo.redo().has_value());
    undo.recordAction(action(1));
    undo.recordAction(action(2));
    undo.recordAction(action(3));
    undo.undo();
    undo.undo();
    EXPECT_TRUE(undo.canRedo());

    undo.recordAction(action(4));
    EXPECT_FALSE(undo.canRedo());
    EXPECT_FALSE(undo.redo().has_value());
    // Undoing took 3 and then 2 away, so 4 lands directly on 1 and the two undone actions are gone
    // from both stacks.
    EXPECT_EQ(targets(undo.undoStack()), (QStringList{"track1", "track4"}));
}

TEST_F(UndoServiceTest, TellsListenersAboutChangesOnly) {
    int notifications = 0;
    {
        QObject context;
        const QMetaObject::Connection listener = undo.addListener(&context, [&] { ++notifications; });
        undo.undo(); // nothing to undo: no change
        undo.recordAction(action(1));
        undo.undo();
        undo.redo();
        undo.redo(); // nothing to redo
        // The three are the recording, the undo and the redo that found something to do.
        EXPECT_EQ(notifications, 3);
        EXPECT_TRUE(UndoService::removeListener(listener));
        undo.recordAction(action(2));
        EXPECT_EQ(notifications, 3);
        // Registered again because the first listener was removed by hand; this one must end with
        // `context` at the closing brace.
        undo.addListener(&context, [&] { ++notifications; });
    }
    undo.recordAction(action(3)); // its context is gone
    EXPECT_EQ(notifications, 3);
}

} // namespace
