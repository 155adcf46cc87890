// A computer without a sound output: the DJ cannot hear a track, yet places its cues. The window
// as the program builds it (library, player bar, waveform panel), a player that refuses every
// play as libmpv does without a device, and the DJ's own clicks and keys.

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/mpv_playback_backend.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "support/fake_playback_backend.h"
#include "support/test_root.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/player/desktop_player_bar.h"
#include "ui/desktop/player/player_shell_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/waveform_shell_hooks.h"
#include "shell_test_support.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class EditorWithoutSound : public ::testing::Test {
protected:
    static constexpr double kSeconds = 300;

    void SetUp() override {
        prepareEditorWindow(root());

        const QString path = music.filePath(QStringLiteral("night.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("night.wav");
        a.track.filePath = path;
        a.track.title = QStringLiteral("Night Drive");
        a.duration = kSeconds;
        a.tempo.bpm = 128;
        a.firstBeat = 0;
        root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), a);

        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        ASSERT_EQ(fakes.players.size(), 1u) << "the window's one player is the scripted one";
        // Every play is refused as libmpv refuses it without an output device.
        fakes.players.front()->failing = {QStringLiteral("play")};
        fakes.players.front()->failureMessage = QString::fromLatin1(kNoAudioOutputError);
        table = shell->findChild<DesktopTrackTable*>();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->visibleRows().size() == 1; }, 60000));
    }

    AppRoot& root() { return t.root(); }
    ExpandedWaveform* editor() { return shell->findChild<ExpandedWaveform*>(); }
    std::optional<QString> loadedId() {
        const auto& track = root().get<DesktopPlayerNotifier>().state().currentTrack;
        return track ? std::optional<QString>(track->id) : std::nullopt;
    }
    QStringList noticeTexts() { return ::noticeTexts(*shell); }
    void selectTheTrack() {
        TrackTableView* view = table->view();
        const QRect cell = view->visualRect(view->trackModel().index(0, int(TrackColumn::title)));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void pressW() {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell.get();
        QTest::keyClick(target, Qt::Key_W);
    }
    // The editor, open and drawn (its waveform made from the analysis), or null.
    ExpandedWaveform* openEditor() {
        const bool drawn = QTest::qWaitFor(
            [&] { return editor() && editor()->editorView()->isVisible() && editor()->area()->width() > 0; },
            60000);
        return drawn ? editor() : nullptr;
    }
    // Places a Mix In cue where the DJ clicks: at `fraction` of the waveform's width (choosing the
    // type first unless placing goes on).
    void placeMixInAt(ExpandedWaveform* e, double fraction) {
        if (root().get<CueEditNotifier>().state().mode != CueEditMode::placing) {
            QTest::mouseClick(e->control(QStringLiteral("cueType:mix_in")), Qt::LeftButton);
        }
        const QPoint at(int(fraction * e->area()->width()), e->area()->height() / 2);
        QTest::mouseClick(e->area(), Qt::LeftButton, {}, at);
    }
    std::optional<QString> storedCues() { return root().prefs().getString(QString::fromLatin1(CueService::kCuesKey)); }

    TestRoot t;
    FakePlayers fakes{root()};
    QTemporaryDir music;
    std::unique_ptr<DesktopShell> shell;
    DesktopTrackTable* table = nullptr;
};

} // namespace

TEST_F(EditorWithoutSound, WOpensTheEditorOnTheSelectedTrackWhoseCuesArePlacedAndStored) {
    pressW();
    EXPECT_EQ(editor(), nullptr) << "nothing selected, nothing loaded: nothing to open";

    selectTheTrack();
    pressW();
    ExpandedWaveform* e = openEditor();
    ASSERT_NE(e, nullptr) << "the editor opens without the track being heard";
    EXPECT_EQ(loadedId(), QStringLiteral("t1"));
    EXPECT_FALSE(root().get<DesktopPlayerNotifier>().state().isPlaying);
    EXPECT_TRUE(e->control(QStringLiteral("cueType:mix_in"))->isEnabled());

    placeMixInAt(e, 0.25);
    const QList<TrackCue> placed = root().get<CueService>().getCuesForTrack(QStringLiteral("t1"));
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed.first().type, CueType::mixIn);
    EXPECT_NEAR(double(placed.first().positionMs), kSeconds * 1000 * 0.25, 500.0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return storedCues() && storedCues()->contains(placed.first().id); }, 60000))
        << "the cue reaches the store";

    // Play is refused, and says why; the editor stays on the track with its cue.
    QTest::mouseClick(shell->findChild<DesktopPlayerBar*>()->playPauseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return noticeTexts().contains(QStringLiteral("No audio output device")); }, 60000))
        << noticeTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(editor(), e);
    EXPECT_EQ(loadedId(), QStringLiteral("t1"));
    EXPECT_FALSE(root().get<DesktopPlayerNotifier>().state().isPlaying);
    placeMixInAt(e, 0.5);
    EXPECT_EQ(root().get<CueService>().getCuesForTrack(QStringLiteral("t1")).size(), 2)
        << "the editor still places cues after the refusal";

    // W again closes it; the player bar's button opens it again on the loaded track.
    pressW();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == nullptr; }, 60000));
    QTest::mouseClick(shell->findChild<DesktopPlayerBar*>()->waveformButton(), Qt::LeftButton);
    EXPECT_NE(openEditor(), nullptr);
}

// The player bar's button does what W does: with a track selected and none loaded it is live and
// opens the editor on that track.
TEST_F(EditorWithoutSound, ThePlayerBarsButtonOpensTheEditorOnTheSelectedTrack) {
    auto* bar = shell->findChild<DesktopPlayerBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->waveformButton()->isActive());
    selectTheTrack();
    EXPECT_TRUE(bar->waveformButton()->isActive());
    QTest::mouseClick(bar->waveformButton(), Qt::LeftButton);
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(loadedId(), QStringLiteral("t1"));
}

// The editor W opened has the keys: the arrows move the playhead of the track it opened by beats
// (128 BPM: 468.75 ms; four bars with Shift), and I then Enter place a cue there.
TEST_F(EditorWithoutSound, TheArrowsMoveThePlayheadOfTheTrackWOpened) {
    selectTheTrack();
    pressW();
    ExpandedWaveform* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == e; }, 60000))
        << "the editor takes the keys";
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    const auto position = [&] { return root().get<DesktopPlayerNotifier>().state().position.count(); };
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return position() == 7500; }, 60000)) << position();
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return position() == 8438; }, 60000)) << position();
    press(Qt::Key_Left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return position() == 7969; }, 60000)) << position();
    press(Qt::Key_I);
    press(Qt::Key_Return);
    const QList<TrackCue> placed = root().get<CueService>().getCuesForTrack(QStringLiteral("t1"));
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed.first().positionMs, 7969);
}
