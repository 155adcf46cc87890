// The editor's transport keys on the player the program plays with: libmpv, on the output that
// plays to nothing (a test machine has no sound device), over a file made by ffmpeg. What the
// scripted player of the other editor tests cannot show is where libmpv itself says the playhead
// stands once it has carried a key's seek out.

#include "analysis/audio_fixtures.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "models/track_meta.h"
#include "platform/app_root.h"
#include "platform/mpv_playback_backend.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "support/test_root.h"
#include "ui/desktop/waveform/expanded_waveform.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// 120 BPM from 0: a beat every 500 ms.
constexpr qint64 kBeatMs = 500;
constexpr double kSeconds = 30;

class EditorOnTheRealPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            GTEST_SKIP() << "needs ffmpeg to make the track";
        }
        ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
        root().get<PlaybackBackendFactory>().create = [this] {
            auto player = std::make_unique<MpvPlaybackBackend>(QStringLiteral("null"));
            real = player.get();
            return player;
        };
        const QString path = music.filePath(QStringLiteral("Night Drive.wav"));
        ASSERT_TRUE(generateAudio(path, sine(220, kSeconds)));
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("Night Drive.wav");
        a.track.filePath = path;
        a.track.title = QStringLiteral("Night Drive");
        a.duration = kSeconds;
        a.tempo.bpm = 120;
        a.firstBeat = 0;
        root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), a);
        track = TrackMeta::fromAnalysis(QStringLiteral("t1"), a);
        const AnalysisPtr cached = root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t1"));
        QCoro::waitFor(root().get<WaveformNotifier>().generateWaveform(cached, std::nullopt,
                                                                       QStringLiteral("t1"), kSeconds));

        editor = std::make_unique<ExpandedWaveform>(root());
        editor->resize(1400, 300);
        editor->show();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        editor->setFocus();
    }

    AppRoot& root() { return t.root(); }
    const PlayerState& player() { return root().get<DesktopPlayerNotifier>().state(); }
    // A key as the DJ presses it, to where the keys are.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : editor.get(), key, modifiers);
    }
    // A seek by a key, once libmpv has carried it out and said where its playhead stands.
    qint64 seekBy(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QSignalSpy settled(real, &MpvPlaybackBackend::playheadSettled);
        press(key, modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return settled.count() > 0; }, 60000)) << "libmpv never restarted";
        return player().position.count();
    }

    TestRoot t;
    MpvPlaybackBackend* real = nullptr;
    QTemporaryDir music;
    TrackMeta track;
    std::unique_ptr<ExpandedWaveform> editor;
};

} // namespace

// The track plays, Space pauses it; each arrow then moves the paused playhead a beat on or back
// (four bars with Shift), libmpv's own word on the playhead included, and I then Enter places a
// cue there. Space plays on from it.
TEST_F(EditorOnTheRealPlayer, TheArrowsStepThePausedPlayheadFromBeatToBeat) {
    QCoro::waitFor(root().get<DesktopPlayerNotifier>().playTrack(track));
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player().isPlaying && player().position > 1500ms; }, 60000))
        << "libmpv plays the file";
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player().isPlaying; }, 60000)) << "Space pauses";

    const qint64 from = player().position.count();
    const qint64 firstBeat = ((from + 1) / kBeatMs + 1) * kBeatMs; // within a millisecond counts as on it
    ASSERT_EQ(seekBy(Qt::Key_Right), firstBeat) << "from " << from;
    // Beat by beat: libmpv tells a paused playhead less what its output holds buffered now and
    // then, not at every seek, so it is given many.
    qint64 beat = firstBeat;
    for (int i = 0; i < 12; ++i) {
        beat += kBeatMs;
        ASSERT_EQ(seekBy(Qt::Key_Right), beat) << "Right " << i + 2;
    }
    ASSERT_EQ(seekBy(Qt::Key_Left), beat - kBeatMs);
    ASSERT_EQ(seekBy(Qt::Key_Right, Qt::ShiftModifier), beat + 15 * kBeatMs) << "four bars";
    EXPECT_FALSE(player().isPlaying) << "the seeks kept it paused";

    const qint64 at = player().position.count();
    press(Qt::Key_I);
    press(Qt::Key_Return);
    const QList<TrackCue> placed = root().get<CueService>().getCuesForTrack(QStringLiteral("t1"));
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed.first().type, CueType::mixIn);
    EXPECT_EQ(placed.first().positionMs, beat + 15 * kBeatMs) << "on the beat the keys went to";
    press(Qt::Key_Escape);

    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player().isPlaying && player().position.count() > at; }, 60000))
        << "Space plays on from there: " << player().position.count();
    EXPECT_LT(player().position.count(), at + 5000);
}
