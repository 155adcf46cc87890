/*
 * Adjusts the beat grid of one track twice, then of another, and counts the override writes with a
 * watcher and the submitted corrections with the fixture's recorder. Changes on one track wait for
 * the settle delay, while a change on another track forces the waiting one out first, so each of
 * the two tracks ends up with one write.
 */
#include "waveform/editor_fixture.h"

#include "providers/track_overrides_provider.h"

#include <gtest/gtest.h>

TEST(BeatGridAdjustmentSaverTest, SettlesOncePerTrackAndNamesTheAdjustedTrack) {
    EditorFixture f; // the waveform shows t1, whose analysis has a fingerprint
    BeatGridAdjustmentSaver& saver = f.root().get<BeatGridAdjustmentSaver>();
    saver.setSettleDelay(std::chrono::milliseconds(30));
    TrackOverridesNotifier& overrides = f.root().get<TrackOverridesNotifier>();
    // Stored before the watcher is attached, so this write is not counted.
    QCoro::waitFor(
        overrides.setOverride(QStringLiteral("t1"), TrackOverride{.title = QStringLiteral("Kept")}));
    int writes = 0;
    QObject context;
    overrides.watch(&context, [&] { ++writes; });

    saver.changed(QStringLiteral("t1"), 0.002, 0.01);
    saver.changed(QStringLiteral("t1"), 0.004, 0.02);
    EXPECT_EQ(writes, 0);
    // Another track's change writes the first track's value at once, then waits for its own.
    saver.changed(QStringLiteral("t2"), 0.1, 0);
    EXPECT_EQ(writes, 1);
    const TrackOverride* t1 = overrides.state().find(QStringLiteral("t1"));
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->title, QStringLiteral("Kept")) << "the other fields stay";
    EXPECT_EQ(t1->beatOffset, 0.004);
    EXPECT_EQ(t1->bpmAdjust, 0.02);
    ASSERT_EQ(f.corrections.size(), 1);
    EXPECT_EQ(f.corrections[0].fingerprint, QStringLiteral("fp-t1-abcdef12"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 2; }, 60000));
    // The wait ends at the second write; a surplus one already queued would run here and raise the
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(overrides.state().find(QStringLiteral("t2"))->beatOffset, 0.1);
    EXPECT_EQ(f.corrections.size(), 1) << "t2 has no analysis of its own: t1's must not be sent for it";
    EXPECT_FALSE(saver.hasPending());
    QCoro::waitFor(saver.flush());
    EXPECT_EQ(writes, 2) << "nothing left to write";
}
