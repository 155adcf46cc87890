/*
 * Checks the cue notifier, the edit state and a few text forms without any widget. Changes made
 * through the notifier start an upload timer for their track, and the upload itself is replaced by
 * a recorder, so the tests read what would have been sent after the timers have fired. The store
 * and the notifiers belong to one test root, created anew for each test of the fixture. The edit
 * state tests walk through its transitions in order, each step building on the state the one
 * before left.
 */
#include "models/cue_pair.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "providers/cue_provider.h"
#include "services/cue_service.h"
#include "support/test_root.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// The community upload as a recording: each call's track and cue positions.
struct RecordedUploads {
    struct Upload {
        QString fingerprint;
        QList<qint64> positions;
    };
    QList<Upload> uploads;

    // The returned function keeps a pointer to this recorder, so the recorder must still exist
    // whenever an upload runs. It never suspends: the upload is on record as soon as the call has
    // been made.
    CueServiceNotifier::UploadCues seam() {
        return [this](QList<TrackCue> cues, QString fingerprint) -> QCoro::Task<bool> {
            Upload upload{fingerprint, {}};
            for (const TrackCue& cue : cues) {
                upload.positions.append(cue.positionMs);
            }
            uploads.append(upload);
            co_return true;
        };
    }
};

class CueProviderTest : public ::testing::Test {
protected:
    CueProviderTest() {
        // Both are set before a test adds its first cue, so the uploads go to the recorder and
        // wait 60 ms instead of the usual delay.
        notifier().setUploadCues(recorded.seam());
        notifier().setUploadDelay(std::chrono::milliseconds(60));
    }
    CueServiceNotifier& notifier() { return root.root().get<CueServiceNotifier>(); }
    CueEditNotifier& edit() { return root.root().get<CueEditNotifier>(); }
    // Waits until no upload timer is pending for the tracks (they fire on the event loop).
    void waitForTimers(const QStringList& tracks) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::none_of(tracks.begin(), tracks.end(),
                                    [&](const QString& t) { return notifier().hasPendingUpload(t); });
            },
            60000));
        // A timer that is no longer pending may have left work in the event loop; it runs here,
        // before the caller reads the recorder.
        QCoreApplication::processEvents();
    }

    TestRoot root;
    RecordedUploads recorded;
};

} // namespace

TEST_F(CueProviderTest, ThreeMovesMakeOneUploadOfTheFinalPositions) {
    const TrackCue cue = notifier().addCue(1000, QStringLiteral("t1"), CueType::drop);
    recorded.uploads.clear();
    EXPECT_TRUE(notifier().moveCue(cue.id, 2000));
    EXPECT_TRUE(notifier().moveCue(cue.id, 3000));
    EXPECT_TRUE(notifier().moveCue(cue.id, 4000));
    // Captured from before the timer fires, because the upload writes its log line while
    // waitForTimers runs.
    DebugLogCapture log;
    waitForTimers({QStringLiteral("t1")});
    ASSERT_EQ(recorded.uploads.size(), 1);
    EXPECT_EQ(recorded.uploads[0].fingerprint, QStringLiteral("t1"));
    // The moves go from 1000 over 2000 and 3000 to 4000 ms; an upload for each of them would leave
    // several entries, and one made too early would hold an earlier position.
    EXPECT_EQ(recorded.uploads[0].positions, (QList<qint64>{4000}));
    EXPECT_TRUE(log.contains(QStringLiteral("[CueSync] Auto-uploaded 1 cues for t1")));
}

TEST_F(CueProviderTest, TracksHaveTimersOfTheirOwnAndAnEmptyTrackSendsNothing) {
    const TrackCue a = notifier().addCue(1000, QStringLiteral("t1"), CueType::drop);
    notifier().addCue(5000, QStringLiteral("t2"), CueType::mixIn);
    waitForTimers({QStringLiteral("t1"), QStringLiteral("t2")});
    EXPECT_EQ(recorded.uploads.size(), 2);

    recorded.uploads.clear();
    EXPECT_TRUE(notifier().removeCue(a.id));
    EXPECT_TRUE(notifier().hasPendingUpload(QStringLiteral("t1"))) << "the removal starts a timer";
    waitForTimers({QStringLiteral("t1")});
    EXPECT_TRUE(recorded.uploads.isEmpty()) << "the last cue gone: the shared copy stays as it was";

    // A copy of a cue under an id the store doesn't hold. The update is refused, and a refused
    // change must start no timer either.
    TrackCue unknown = a;
    unknown.id = QStringLiteral("cue_gone");
    EXPECT_FALSE(notifier().updateCue(unknown));
    EXPECT_FALSE(notifier().hasPendingUpload(QStringLiteral("t1")));
}

TEST_F(CueProviderTest, StoreChangesRaiseTheVersionButOnlyTheNotifiersUpload) {
    const int before = notifier().state().version;
    // Goes to the store itself, past the notifier: the version and the total follow, but no upload
    // is due.
    root.root().get<CueService>().addCue(QStringLiteral("t3"), 100, CueType::vocal);
    EXPECT_EQ(notifier().state().version, before + 1);
    EXPECT_EQ(notifier().state().totalCues, 1);
    EXPECT_FALSE(notifier().hasPendingUpload(QStringLiteral("t3")));
    notifier().removeAllCuesForTrack(QStringLiteral("t3"));
    EXPECT_EQ(notifier().state().totalCues, 0);
    EXPECT_FALSE(notifier().hasPendingUpload(QStringLiteral("t3")));
}

TEST_F(CueProviderTest, DisposingWithAPendingTimerSendsNothing) {
    notifier().addCue(1000, QStringLiteral("t1"), CueType::drop);
    recorded.uploads.clear();
    // A second notifier on the same root, with a delay of 20 ms against the 60 ms of the fixture's
    // own, so that its timer would be the first to fire.
    auto* owned = new CueServiceNotifier(root.root());
    owned->setUploadCues(recorded.seam());
    owned->setUploadDelay(std::chrono::milliseconds(20));
    owned->addCue(2000, QStringLiteral("t9"), CueType::drop);
    delete owned;
    waitForTimers({QStringLiteral("t1")});
    // A timer outliving its notifier would have fired by the time t1's longer one did.
    for (const auto& upload : std::as_const(recorded.uploads)) {
        EXPECT_NE(upload.fingerprint, QStringLiteral("t9"));
    }
}

TEST_F(CueProviderTest, EditStateTransitions) {
    EXPECT_EQ(edit().state(), CueEditState{});
    // The modes go round from free over beat to bar, so two steps from the start end at bar.
    edit().cycleSnapMode();
    edit().cycleSnapMode();
    EXPECT_EQ(edit().state().snapMode, CueSnapMode::bar);
    edit().selectCue(QStringLiteral("c1"));
    edit().hoverCue(QStringLiteral("c2"));
    edit().startPlacing(CueType::drop);
    EXPECT_EQ(edit().state().mode, CueEditMode::placing);
    EXPECT_FALSE(edit().state().selectedCueId) << "placing drops the selection";
    EXPECT_FALSE(edit().state().hoveredCueId) << "and the hover";
    edit().selectCue(QStringLiteral("c1"));
    EXPECT_EQ(edit().state().mode, CueEditMode::none);
    EXPECT_EQ(edit().state().placingType, CueType::drop) << "select keeps the placing type";
    edit().startMoving(QStringLiteral("c3"));
    EXPECT_EQ(edit().state().mode, CueEditMode::moving);
    EXPECT_EQ(edit().state().selectedCueId, QStringLiteral("c3"));
    edit().cancel();
    EXPECT_EQ(edit().state().snapMode, CueSnapMode::bar) << "cancel keeps the snap mode";
    EXPECT_FALSE(edit().state().placingType);
    EXPECT_FALSE(edit().state().selectedCueId);

    int changes = 0;
    QObject context;
    edit().watch(&context, [&] { ++changes; });
    // Nothing is hovered at this point, so clearing the hover changes nothing. The next call is
    // the one change counted, and the third repeats it.
    edit().hoverCue(std::nullopt);
    edit().hoverCue(QStringLiteral("c1"));
    edit().hoverCue(QStringLiteral("c1"));
    EXPECT_EQ(changes, 1) << "a repeated hover is no new state";
    edit().cycleSnapMode();
    EXPECT_EQ(edit().state().snapMode, CueSnapMode::free);
}

TEST(CueTextForms, ReadAsInTheLogs) {
    TrackCue cue;
    cue.type = CueType::drop;
    // 75400 ms is 75 whole seconds, shown as 01:15; the remaining 400 ms are dropped.
    cue.positionMs = 75400;
    cue.trackId = QStringLiteral("t1");
    EXPECT_EQ(cue.toString(), QStringLiteral("TrackCue(drop @ 01:15, track=t1)"));
    EXPECT_EQ(cueTypeText(CueType::mixIn), QStringLiteral("CueType.mixIn"));
    EXPECT_EQ(cueSnapModeText(CueSnapMode::beat), QStringLiteral("CueSnapMode.beat"));
    EXPECT_EQ(cueEditModeText(CueEditMode::placing), QStringLiteral("CueEditMode.placing"));
    CuePair pair;
    pair.trackOutId = QStringLiteral("a");
    pair.trackInId = QStringLiteral("b");
    // Only the two ids are set, so the 16 beats and the three stars are the pair's defaults.
    EXPECT_EQ(pair.toString(), QStringLiteral("CuePair(a -> b, 16 beats, ★★★☆☆)"));
    // A rating outside 0 to 5 is drawn as the nearest end: -2 like 0, with no star filled, and 9
    // like 5.
    const std::pair<int, const char*> ratings[] = {{5, "★★★★★"}, {0, "☆☆☆☆☆"}, {-2, "☆☆☆☆☆"}, {9, "★★★★★"}};
    for (const auto& [rating, stars] : ratings) {
        pair.rating = rating;
        EXPECT_EQ(pair.ratingStars(), QString::fromUtf8(stars)) << rating;
    }
}
