/*
 * Drives the expanded waveform editor as a user would, with synthetic mouse and key events, over a
 * scripted player, menu and dialogs. Most tests open the editor on the fixture's 299-second track
 * at 128 BPM, act on it, and read the result back from the edit state, the cue store, the player's
 * calls or the pixels drawn. Pointer positions are worked out from the area's fixed width, so a
 * time in the track and an x on the area stand for each other. Later tests import Traktor grids
 * and cues, and compare the pads and beat lines shown with the exports and the grid functions.
 */
#include "waveform/editor_fixture.h"

#include "services/community_cues_service.h"
#include "services/export/desktop_export_service.h"
#include "services/export/export_test_support.h"
#include "providers/track_overrides_provider.h"
#include "services/undo_service.h"
#include "support/library_import_support.h"
#include "support/screenshot.h"
#include "support/settle_workers.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/waveform/cue_list_panel.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/waveform_panel.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class EditorTest : public ::testing::Test {
protected:
    // The width is asserted because xAt and xAtMs reckon with it: 1400 px over 299 s makes about
    // 214 ms a pixel, and on an area of another width the clicks would land at other times. A
    // failed assertion here leaves only this helper, not the test that called it.
    void openEditor() {
        editor = std::make_unique<ExpandedWaveform>(f.root());
        editor->resize(kAreaWidth, 300);
        editor->show();
        QCoreApplication::processEvents();
        ASSERT_EQ(editor->area()->width(), kAreaWidth);
    }
    QList<TrackCue> cuesOfT1() { return trackCues(f.root(), QStringLiteral("t1")); }
    // Presses and releases on one spot, without a move between, so it can't be taken for a drag.
    // The release names the left button as the one that changed and no button as still held, which
    // is how Qt reports it.
    void click(double x, double y = 120) {
        sendMouse(editor->area(), QEvent::MouseButtonPress, {x, y}, Qt::LeftButton, Qt::LeftButton);
        sendMouse(editor->area(), QEvent::MouseButtonRelease, {x, y}, Qt::LeftButton, Qt::NoButton);
    }
    // The menu's answer is handled by a coroutine, so the events are processed before returning;
    // what the chosen entry does has then been done when the caller looks.
    void rightClick(double x, double y = 120) {
        sendMouse(editor->area(), QEvent::MouseButtonPress, {x, y}, Qt::RightButton, Qt::RightButton);
        sendMouse(editor->area(), QEvent::MouseButtonRelease, {x, y}, Qt::RightButton, Qt::NoButton);
        QCoreApplication::processEvents();
    }
    // Sends the press straight to the editor, whichever widget has the focus. QWidget's default
    // handler ignores a key press, so an event still accepted afterwards was taken by the editor.
    bool keyAccepted(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(editor.get(), &press);
        return press.isAccepted();
    }
    // Qt asks the focus widget with this event before it lets a shortcut have a key; accepting it
    // makes the key arrive as an ordinary press instead. The event is ignored first, so that the
    // flag can only have been set by the editor's side.
    bool overrideAccepted(int key) {
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
        shortcut.ignore();
        QApplication::sendEvent(editor.get(), &shortcut);
        return shortcut.isAccepted();
    }

    // Declared before the editor and so destroyed after it: the editor is built on this fixture's
    // root, which has to be there until the editor is gone.
    EditorFixture f;
    std::unique_ptr<ExpandedWaveform> editor;
};

} // namespace

TEST_F(EditorTest, PlacingTwiceMakesTwoCuesAndTheKeyAgainEndsPlacing) {
    openEditor();
    EXPECT_TRUE(overrideAccepted(Qt::Key_D)) << "the shell's shortcuts must not take the editor's keys";
    EXPECT_TRUE(keyAccepted(Qt::Key_D));
    EXPECT_EQ(f.edit().state().mode, CueEditMode::placing);
    EXPECT_EQ(f.edit().state().placingType, CueType::drop);
    EXPECT_TRUE(editor->placingBar()->isVisible());
    EXPECT_EQ(editor->placingText()->text(), QStringLiteral("Click on waveform to place Drop"));
    EXPECT_EQ(editor->placingSnap()->text(), QStringLiteral("Snap: Free"));

    // With free snapping a click keeps its own time: a tenth of 299000 ms is 29900, two tenths are
    // 59800.
    click(xAt(0.1));
    click(xAt(0.2));
    const QList<TrackCue> placed = cuesOfT1();
    ASSERT_EQ(placed.size(), 2);
    EXPECT_EQ(placed[0].positionMs, 29900);
    EXPECT_EQ(placed[1].positionMs, 59800);
    EXPECT_EQ(placed[0].type, CueType::drop);
    EXPECT_FALSE(placed[0].endPositionMs);
    EXPECT_EQ(f.edit().state().mode, CueEditMode::placing) << "placing goes on until cancelled";

    EXPECT_TRUE(keyAccepted(Qt::Key_D));
    EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
    EXPECT_FALSE(editor->placingBar()->isVisible());
}

// While a cue is being placed, the hint names the keys that place it at the playhead beside the
// click, in the words and key names of the shortcut list, in each language.
TEST_F(EditorTest, ThePlacingHintNamesTheKeysAsTheShortcutListDoes) {
    openEditor();
    const struct {
        const char* language;
        QString click;
        QString keys;
    } cases[] = {
        {"en", QStringLiteral("Click on waveform to place Drop"),
         QStringLiteral(
             "·  Enter: Place the cue at the playhead  ·  Space: Play / Pause  ·  Left / Right: Back / on "
             "one beat")},
        {"es", QStringLiteral("Clic en el waveform para colocar Drop"),
         QStringLiteral(
             "·  Intro: Colocar el cue en el cabezal  ·  Espacio: Reproducir / Pausar  ·  Izquierda / "
             "Derecha: Atrás / adelante un beat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The locale changes while the editor stays open, so its texts have to follow the language
        // in use, not the one it was opened with.
        ASSERT_TRUE(
            QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QString::fromLatin1(c.language))));
        ASSERT_TRUE(keyAccepted(Qt::Key_D));
        ASSERT_TRUE(editor->placingBar()->isVisible());
        EXPECT_EQ(editor->placingText()->text(), c.click);
        EXPECT_EQ(editor->placingKeys()->text(), c.keys);
        EXPECT_TRUE(editor->placingKeys()->isVisible());
        // Each key the hint names stands in the list F1 and the settings show, with the same words.
        QList<DesktopShortcutsHelp::Shortcut> listed;
        // Gathers the shortcuts of all sections into one list, since the check below asks only
        // whether a shortcut is listed, not under which heading.
        for (const DesktopShortcutsHelp::Section& section :
             DesktopShortcutsHelp::sections(AppLocalizations::of(f.root()))) {
            listed += section.shortcuts;
        }
        for (const DesktopShortcutsHelp::Shortcut& key :
             DesktopShortcutsHelp::editorPlayheadShortcuts(AppLocalizations::of(f.root()))) {
            // Ties the literal hint above to the shortcut table: each entry must appear in it as
            // its keys, a colon and its description. A shortcut reworded in one place alone fails
            // here or in the search of the list that follows.
            EXPECT_TRUE(c.keys.contains(key.keys + QStringLiteral(": ") + key.description))
                << key.keys.toStdString();
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                    [&](const DesktopShortcutsHelp::Shortcut& s) {
                                        return s.keys == key.keys && s.description == key.description;
                                    }))
                << key.keys.toStdString();
        }
        ASSERT_TRUE(keyAccepted(Qt::Key_D)); // placing ends
    }
}

TEST_F(EditorTest, KeysActOnlyWhereTheyMeanSomething) {
    openEditor();
    // Escape with nothing to cancel or deselect belongs to the shell.
    EXPECT_FALSE(overrideAccepted(Qt::Key_Escape));
    EXPECT_FALSE(keyAccepted(Qt::Key_Escape));
    EXPECT_FALSE(overrideAccepted(Qt::Key_Q));
    EXPECT_FALSE(overrideAccepted(Qt::Key_T)) << "T only in tap mode";

    // Added through the notifier and left unselected, so the Delete that follows finds a cue in
    // the track but none to act on.
    const TrackCue cue = f.cues().addCue(60000, QStringLiteral("t1"), CueType::mixIn);
    EXPECT_FALSE(keyAccepted(Qt::Key_Delete)) << "Delete without a selection";
    EXPECT_EQ(cuesOfT1().size(), 1);

    // Escape: first the placing, then the selection.
    f.edit().selectCue(cue.id);
    // Starting to place drops the selection, so the first Escape has just the placing to end. That
    // is why the cue is selected anew before the second Escape is tried.
    EXPECT_TRUE(keyAccepted(Qt::Key_V));
    EXPECT_TRUE(keyAccepted(Qt::Key_Escape));
    EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
    f.edit().selectCue(cue.id);
    EXPECT_TRUE(overrideAccepted(Qt::Key_Escape));
    EXPECT_TRUE(keyAccepted(Qt::Key_Escape));
    EXPECT_FALSE(f.edit().state().selectedCueId);

    // Selected once more, because the last Escape cleared the selection; Backspace then removes
    // the cue and the selection with it.
    f.edit().selectCue(cue.id);
    EXPECT_TRUE(keyAccepted(Qt::Key_Backspace));
    EXPECT_TRUE(cuesOfT1().isEmpty());
    EXPECT_FALSE(f.edit().state().selectedCueId);

    EXPECT_FALSE(editor->cueListPanel()->isVisible());
    EXPECT_TRUE(keyAccepted(Qt::Key_P));
    EXPECT_TRUE(editor->cueListPanel()->isVisible());
    // The cue switch hides the panel whatever its flag says, and brings it back.
    QTest::mouseClick(editor->control(QStringLiteral("cues")), Qt::LeftButton);
    EXPECT_FALSE(editor->cueListPanel()->isVisible());
    EXPECT_FALSE(editor->pads()->isVisible());
    QTest::mouseClick(editor->control(QStringLiteral("cues")), Qt::LeftButton);
    EXPECT_TRUE(editor->cueListPanel()->isVisible());

    // The last argument marks the press as an auto-repeat. If repeats counted, a held S would run
    // round the snap modes.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(editor.get(), &repeat);
    EXPECT_EQ(f.edit().state().snapMode, CueSnapMode::free) << "auto-repeat is ignored";
    EXPECT_TRUE(keyAccepted(Qt::Key_S));
    EXPECT_EQ(f.edit().state().snapMode, CueSnapMode::beat);
}

// A cue type's key, or its button in the cue bar, then Enter: the cue lands at the playhead,
// snapped as the mode says, and placing goes on for the next one. Enter with nothing being
// placed is no key of the editor's.
TEST_F(EditorTest, EnterPlacesTheTypeBeingPlacedAtThePlayhead) {
    openEditor();
    EXPECT_FALSE(overrideAccepted(Qt::Key_Return)) << "nothing is being placed";
    // Chosen so that both grids lead to the same place: 60100 / 468.75 is 128.2, so beat 128 at
    // 60000 ms, and 60100 / 1875 is 32.05, so bar 32, also at 60000 ms. Only free keeps the extra
    // 100 ms.
    f.player().emitPosition(std::chrono::milliseconds(60100));

    struct Case {
        CueSnapMode mode;
        qint64 expected; // 128 BPM from 0: a beat every 468.75 ms, a bar every 1875 ms
    };
    for (const Case c :
         {Case{CueSnapMode::free, 60100}, Case{CueSnapMode::beat, 60000}, Case{CueSnapMode::bar, 60000}}) {
        // The mode can only be cycled, not set, so it is stepped until the wanted one comes round.
        while (f.edit().state().snapMode != c.mode) {
            f.edit().cycleSnapMode();
        }
        // Takes away the cue of the round before, as each round expects to find exactly one.
        f.cues().removeAllCuesForTrack(QStringLiteral("t1"));
        editor->setFocus();
        QTest::keyClick(editor.get(), Qt::Key_I);
        EXPECT_TRUE(overrideAccepted(Qt::Key_Return)) << "the shell must not take Enter while placing";
        QTest::keyClick(editor.get(), Qt::Key_Return);
        const QList<TrackCue> placed = cuesOfT1();
        ASSERT_EQ(placed.size(), 1) << int(c.mode);
        EXPECT_EQ(placed[0].type, CueType::mixIn);
        EXPECT_EQ(placed[0].positionMs, c.expected) << int(c.mode);
        EXPECT_EQ(f.edit().state().mode, CueEditMode::placing) << "placing goes on, as after a click";
        // The key of the type being placed ends the placing, so the next round starts from none
        // and its first press begins anew.
        QTest::keyClick(editor.get(), Qt::Key_I);
        EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
    }

    // The loop's button reached by the keys: Space starts placing, Enter on the same button places
    // the loop (four beats long at 128 BPM) instead of pressing the button again.
    while (f.edit().state().snapMode != CueSnapMode::free) {
        f.edit().cycleSnapMode();
    }
    f.cues().removeAllCuesForTrack(QStringLiteral("t1"));
    f.player().emitPosition(std::chrono::milliseconds(90500));
    EditorControl* loop = editor->control(QStringLiteral("cueType:loop"));
    // Without Tab focus the button couldn't be reached by the keyboard at all, and the steps below
    // would prove nothing about using it that way.
    ASSERT_TRUE(loop->focusPolicy() & Qt::TabFocus);
    loop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(loop, Qt::Key_Space);
    ASSERT_EQ(f.edit().state().placingType, CueType::loop);
    // Key_Enter with the keypad modifier is the number pad's Enter, a different key code from the
    // Key_Return used above; both have to place the cue.
    QTest::keyClick(loop, Qt::Key_Enter, Qt::KeypadModifier);
    const QList<TrackCue> loops = cuesOfT1();
    ASSERT_EQ(loops.size(), 1);
    EXPECT_EQ(loops[0].type, CueType::loop);
    EXPECT_EQ(loops[0].positionMs, 90500);
    // Four beats of 468.75 ms are 1875 ms, and 90500 + 1875 is 92375.
    EXPECT_EQ(loops[0].endPositionMs, std::optional<qint64>(92375));
    EXPECT_EQ(f.edit().state().placingType, CueType::loop);
    EXPECT_EQ(f.edit().state().mode, CueEditMode::placing);
}

// L then Enter: a loop from the (snapped) playhead, four beats long at the tempo the track plays
// at, never past the track's end; with no tempo known there is no length to give, and it stays a
// marker, as a loop placed by a click always does. A loop with an end is a region: no pad.
// While the editor has the keys, Space plays and pauses and the arrows seek a beat at a time on
// the grid (four bars with Shift): a cue goes at 1:00 of the track by keys alone.
TEST_F(EditorTest, SpacePlaysAndTheArrowsSeekByBeatsSoACueIsPlacedByKeys) {
    openEditor();
    editor->setFocus();
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Left), int(Qt::Key_Right)}) {
        EXPECT_TRUE(overrideAccepted(key)) << "the editor's key: " << key;
    }
    // The fixture has started the track, so the first Space must pause. The player is reached
    // asynchronously, hence the waits between the presses.
    ASSERT_TRUE(f.player().playing);
    QTest::keyClick(editor.get(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.player().playing; }, 60000)) << "Space pauses";
    QTest::keyClick(editor.get(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.player().playing; }, 60000)) << "and plays";
    QTest::keyClick(editor.get(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.player().playing; }, 60000));

    f.player().emitPosition(std::chrono::milliseconds(1000));
    // Each seek lands where the player then reports the playhead, as it does at once.
    const auto seekBy = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) -> qint64 {
        // Cleared before each key, so that the wait below can't be satisfied by the seek of an
        // earlier one.
        f.player().calls.clear();
        QTest::keyClick(editor.get(), key, modifiers);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !f.player().calls.filter(QStringLiteral("seek:")).isEmpty(); }, 60000));
        const QStringList seeks = f.player().calls.filter(QStringLiteral("seek:"));
        // A call reads like "seek:938"; the part after the colon is the target in ms. Without a
        // seek the result is -1, which matches none of the expected positions.
        const qint64 to = seeks.isEmpty() ? -1 : seeks.last().section(QLatin1Char(':'), 1).toLongLong();
        f.player().emitPosition(std::chrono::milliseconds(to));
        return to;
    };
    // 128 BPM from 0: a beat every 468.75 ms. From between two beats the step reaches a line.
    EXPECT_EQ(seekBy(Qt::Key_Left, {}), 938) << "back to the beat before";
    // The player stands at 938 while the beat lies at 937.5 ms. That counts as standing on the
    // beat, so this step goes on to 468.75, rounded to 469, instead of stopping at 937.5 again.
    EXPECT_EQ(seekBy(Qt::Key_Left, {}), 469);
    EXPECT_EQ(seekBy(Qt::Key_Left, {}), 0);
    EXPECT_EQ(seekBy(Qt::Key_Left, {}), 0) << "not before the start";
    qint64 at = 0;
    for (int i = 0; i < 8; ++i) {
        // One step with Shift is 16 beats of 468.75 ms, so 7500 ms; eight of them from 0 give
        // 60000.
        at = seekBy(Qt::Key_Right, Qt::ShiftModifier);
    }
    EXPECT_EQ(at, 60000) << "eight times four bars: 128 beats";
    // Beat 129 lies at 60468.75 ms, which is rounded to 60469.
    EXPECT_EQ(seekBy(Qt::Key_Right, {}), 60469);
    EXPECT_EQ(seekBy(Qt::Key_Left, {}), 60000);
    QTest::keyClick(editor.get(), Qt::Key_I);
    QTest::keyClick(editor.get(), Qt::Key_Return);
    const QList<TrackCue> placed = cuesOfT1();
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed[0].type, CueType::mixIn);
    EXPECT_EQ(placed[0].positionMs, 60000);
}

TEST_F(EditorTest, ALoopAtThePlayheadSpansFourBeatsOfTheTempoInUse) {
    // One playhead position and what Enter makes of it. The start is snapped first and the length
    // added to it: 60100 goes to 60000 and ends at 61875. At 128 - 3 = 125 BPM a beat is 480 ms,
    // so 30010 + 1920 gives 31930. From 298000 the loop would reach 299875 and is cut to the
    // track's 299000.
    struct Case {
        const char* name;
        double analysedBpm;
        std::optional<double> bpmAdjust;
        CueSnapMode mode;
        qint64 playhead;
        qint64 start;
        std::optional<qint64> end;
    };
    // 299 s tracks, first beat at 0.
    const Case cases[] = {
        {"128 BPM, snapped to the beat", 128, std::nullopt, CueSnapMode::beat, 60100, 60000, 61875},
        {"snapped to the bar", 128, std::nullopt, CueSnapMode::bar, 60800, 60000, 61875},
        {"the DJ's tempo, 125 BPM", 128, -3.0, CueSnapMode::free, 30010, 30010, 31930},
        {"near the end: up to the end", 128, std::nullopt, CueSnapMode::free, 298000, 298000, 299000},
        {"no tempo: a marker", 0, std::nullopt, CueSnapMode::free, 45000, 45000, std::nullopt},
    };
    openEditor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name serves as the track id, so each case has a track of its own, with no
        // cues or overrides from the one before.
        const QString id = QString::fromLatin1(c.name);
        AudioAnalysis analysis;
        analysis.tempo.bpm = c.analysedBpm;
        analysis.firstBeat = 0;
        analysis.duration = double(EditorFixture::kDurationMs) / 1000.0;
        f.root().get<AnalysisCacheNotifier>().addAnalysis(id, analysis);
        if (c.bpmAdjust) {
            // The adjustment is a difference added to the analysed tempo, not a tempo. It is
            // stored before the track is played, so the editor meets the track with it in place.
            QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(
                id, TrackOverride{.bpmAdjust = c.bpmAdjust}));
        }
        QCoro::waitFor(
            f.root().get<DesktopPlayerNotifier>().playTrack(TrackMeta::fromAnalysis(id, analysis)));
        f.player().emitDuration(std::chrono::milliseconds(EditorFixture::kDurationMs));
        f.player().emitPosition(std::chrono::milliseconds(c.playhead));
        // Placing goes on after Enter, so the previous case has left the editor placing a loop;
        // without this, L would end that instead of starting again.
        f.edit().cancel();
        while (f.edit().state().snapMode != c.mode) {
            f.edit().cycleSnapMode();
        }
        editor->setFocus();
        QTest::keyClick(editor.get(), Qt::Key_L);
        QTest::keyClick(editor.get(), Qt::Key_Return);
        const QList<TrackCue> placed = trackCues(f.root(), id);
        ASSERT_EQ(placed.size(), 1);
        EXPECT_EQ(placed[0].type, CueType::loop);
        EXPECT_EQ(placed[0].positionMs, c.start);
        EXPECT_EQ(placed[0].endPositionMs, c.end);
        const QList<std::optional<TrackCue>> pads = HotCuePads::padCues(placed);
        // One pad fewer than the total is empty, so exactly one holds the loop, whether or not it
        // has an end.
        EXPECT_EQ(std::count(pads.begin(), pads.end(), std::nullopt), pads.size() - 1)
            << "a marker and a loop alike take a pad, as the exports give them one";
    }

    // A click while placing a loop still gives a point: the pointer has no length to give.
    f.loadTrackT1();
    // The last case ended while placing; cancelling makes the next L start a new placing on t1.
    f.edit().cancel();
    while (f.edit().state().snapMode != CueSnapMode::free) {
        f.edit().cycleSnapMode();
    }
    editor->setFocus();
    QTest::keyClick(editor.get(), Qt::Key_L);
    click(xAt(0.1));
    const QList<TrackCue> clicked = cuesOfT1();
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0].positionMs, 29900);
    EXPECT_FALSE(clicked[0].endPositionMs);
}

// A track analysed without a tempo (20 s of silence at 0 BPM) still carries the engine's default
// beat interval; beat and bar snapping leave the cue where it was placed, until the DJ gives the
// track a tempo (a tap or a nudge), which snaps on the grid drawn from it.
TEST_F(EditorTest, ATrackWithoutATempoHasNoBeatsToSnapTo) {
    openEditor();
    const QString id = QStringLiteral("silence");
    AudioAnalysis analysis;
    analysis.tempo.bpm = 0;
    analysis.firstBeat = 0;
    analysis.beatInterval = 0.5;
    analysis.duration = 20.0;
    f.root().get<AnalysisCacheNotifier>().addAnalysis(id, analysis);
    QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().playTrack(TrackMeta::fromAnalysis(id, analysis)));
    f.player().emitDuration(std::chrono::milliseconds(20000));
    f.player().emitPosition(std::chrono::milliseconds(8280));
    // Places one drop at the playhead in the given mode and returns where it landed, or -1 if
    // there isn't exactly one cue. It clears the track's cues and any placing first, so it can be
    // called again and again.
    const auto placeAtPlayhead = [&](CueSnapMode mode) {
        f.cues().removeAllCuesForTrack(id);
        f.edit().cancel();
        while (f.edit().state().snapMode != mode) {
            f.edit().cycleSnapMode();
        }
        editor->setFocus();
        QTest::keyClick(editor.get(), Qt::Key_D);
        QTest::keyClick(editor.get(), Qt::Key_Return);
        const QList<TrackCue> placed = trackCues(f.root(), id);
        return placed.size() == 1 ? placed[0].positionMs : -1;
    };
    // On a grid of 0.5 s, the analysis's beat interval, 8280 ms would go to beat 17 at 8500.
    // Staying at 8280 shows that this interval isn't taken for a tempo.
    EXPECT_EQ(placeAtPlayhead(CueSnapMode::beat), 8280);
    EXPECT_EQ(placeAtPlayhead(CueSnapMode::bar), 8280);

    // The DJ's tapped 120 BPM is a tempo: a beat every 500 ms.
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(id, TrackOverride{.bpmAdjust = 120.0}));
    // Opened anew, so that the editor under test starts out from the stored adjustment of 120 on
    // an analysed tempo of 0.
    editor.reset();
    openEditor();
    f.player().emitPosition(std::chrono::milliseconds(8280));
    // 8280 / 500 is 16.56, so the nearest beat is 17, at 8500 ms.
    EXPECT_EQ(placeAtPlayhead(CueSnapMode::beat), 8500);
}

TEST_F(EditorTest, ADragSnapsToTheDrawnGridAndStopsInsideTheTrack) {
    openEditor();
    const TrackCue cue = f.cues().addCue(29900, QStringLiteral("t1"), CueType::drop);
    f.edit().cycleSnapMode(); // beat
    QWidget* area = editor->area();
    // A tenth of the track is 29900 ms, exactly where the cue was added, so the press hits its
    // marker and not empty waveform.
    sendMouse(area, QEvent::MouseButtonPress, {xAt(0.1), 120}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.edit().state().selectedCueId, cue.id) << "a press on a cue selects it";
    // A move names no button as changed and the left one as still held, and that held button is
    // what keeps it a drag. The pointer is at 89700 ms, 191.4 beats in, so the cue goes to beat
    // 191.
    sendMouse(area, QEvent::MouseMove, {xAt(0.3), 120}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.edit().state().mode, CueEditMode::moving);
    EXPECT_EQ(editor->draggingCueId(), cue.id);
    EXPECT_EQ(f.root().get<CueService>().getCueById(cue.id)->positionMs, 89531) << "beat 191 at 89 531.25 ms";

    EXPECT_TRUE(keyAccepted(Qt::Key_S)); // S during the drag: bars from the next move
    // 0.4 of the track is 119600 ms, or 63.8 bars of 1875 ms, so the cue goes to bar 64 at 120000.
    sendMouse(area, QEvent::MouseMove, {xAt(0.4), 120}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.root().get<CueService>().getCueById(cue.id)->positionMs, 120000);
    // The pointer is past the area's right edge here. 299000 / 1875 is 159.5, so the last bar line
    // within the track is number 159, at 298125 ms.
    sendMouse(area, QEvent::MouseMove, {xAt(1.2), 120}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.root().get<CueService>().getCueById(cue.id)->positionMs, 298125) << "the last bar inside";
    sendMouse(area, QEvent::MouseButtonRelease, {xAt(1.2), 120}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
    EXPECT_FALSE(f.edit().state().selectedCueId) << "the drag's end clears the selection";
    EXPECT_FALSE(editor->draggingCueId());

    // Dragging empty waveform moves nothing and selects nothing.
    const int version = f.cues().state().version;
    // 0.6 of 299000 ms is 179400, with no cue near it. The unchanged version below shows that the
    // store wasn't touched at all, not just that the cue ended up where it was.
    sendMouse(area, QEvent::MouseButtonPress, {xAt(0.6), 120}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(area, QEvent::MouseMove, {xAt(0.7), 120}, Qt::NoButton, Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, {xAt(0.7), 120}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.cues().state().version, version);
    EXPECT_FALSE(f.edit().state().selectedCueId);
    EXPECT_TRUE(f.player().calls.contains(QStringLiteral("seek:179400"))) << "the press itself seeks";
}

// The store is handed a drag's final position once, when the drag ends, and not on every move:
// until then it holds the position from before the drag. A release the area never sees (a popup
// took the pointer) ends the drag at the next move without the button.
TEST_F(EditorTest, ADragIsStoredOnceItEnds) {
    openEditor();
    CueService& store = f.root().get<CueService>();
    const TrackCue cue = f.cues().addCue(30000, QStringLiteral("t1"), CueType::drop);
    // Lets the save started by adding the cue finish, so the stored text holds 30000 before the
    // first drag begins.
    settleWorkers();
    ASSERT_FALSE(store.hasPendingSave());
    const auto storedText = [&] {
        return f.root().prefs().getString(QString::fromLatin1(CueService::kCuesKey)).value_or(QString());
    };
    // Looks for the position in the saved text itself. The comma after the number is part of the
    // search, so that 30000 isn't found inside a longer number that begins with the same digits.
    const auto storedAt = [&](qint64 ms) { return storedText().contains(QStringLiteral("\"positionMs\":%1,").arg(ms)); };
    // Both rounds drag the same cue, and the second starts from wherever the first left it, so the
    // start is read from the store and not written down here.
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "release unseen");
        const qint64 from = store.getCueById(cue.id)->positionMs;
        ASSERT_TRUE(storedAt(from));
        QWidget* area = editor->area();
        sendMouse(area, QEvent::MouseButtonPress, {xAtMs(from), 120}, Qt::LeftButton, Qt::LeftButton);
        for (const qint64 step : {10000, 20000, 30000}) {
            sendMouse(area, QEvent::MouseMove, {xAtMs(from + step), 120}, Qt::NoButton, Qt::LeftButton);
            // The workers get their chance after each move, so a save that a move had set off
            // would be finished and visible in the text checked below.
            settleWorkers();
        }
        ASSERT_EQ(editor->draggingCueId(), cue.id);
        const qint64 to = store.getCueById(cue.id)->positionMs;
        // The tolerance is a little more than one pixel, which is about 214 ms of the track.
        EXPECT_NEAR(double(to), double(from + 30000), 300);
        EXPECT_TRUE(store.hasPendingSave());
        EXPECT_TRUE(storedAt(from)) << "mid-drag the store keeps the position from before it";
        if (released) {
            sendMouse(area, QEvent::MouseButtonRelease, {xAtMs(from + 30000), 120}, Qt::LeftButton, Qt::NoButton);
        } else {
            // No button is held in this move, which tells the area that the release has passed it
            // by. The pointer is another 10 s further on, so a cue that still followed it would be
            // seen to move.
            sendMouse(area, QEvent::MouseMove, {xAtMs(from + 40000), 120}, Qt::NoButton, Qt::NoButton);
        }
        EXPECT_FALSE(editor->draggingCueId());
        EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
        settleWorkers();
        EXPECT_FALSE(store.hasPendingSave());
        EXPECT_TRUE(storedAt(to));
        EXPECT_EQ(store.getCueById(cue.id)->positionMs, to) << "a move without the button moves nothing";
    }
}

// A drag whose end the area never sees is ended all the same, and the store written, however the
// editor loses it.
TEST_F(EditorTest, ADragLostAnyOtherWayEndsAndIsStored) {
    // One way in which the area loses a drag without seeing its release. The editor is passed as a
    // reference to its owner, so that a way can also destroy it.
    struct Way {
        const char* name;
        // Given the editor and the fixture.
        std::function<void(std::unique_ptr<ExpandedWaveform>&, EditorFixture&)> lose;
    };
    const Way ways[] = {
        {"released over a popup",
         [](std::unique_ptr<ExpandedWaveform>&, EditorFixture&) {
             // The release goes to another widget, so the area itself gets no event for it.
             QWidget popup(nullptr, Qt::Popup);
             sendMouse(&popup, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
         }},
        {"hidden", [](std::unique_ptr<ExpandedWaveform>& editor, EditorFixture&) { editor->hide(); }},
        {"closed", [](std::unique_ptr<ExpandedWaveform>& editor, EditorFixture&) { editor.reset(); }},
        {"focus lost",
         [](std::unique_ptr<ExpandedWaveform>& editor, EditorFixture&) {
             // Sent by hand with the popup reason, as when a menu opens and takes the keyboard
             // focus during the drag.
             QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
             QApplication::sendEvent(editor.get(), &out);
         }},
        {"grab lost",
         [](std::unique_ptr<ExpandedWaveform>& editor, EditorFixture&) {
             // Qt sends this to a widget that loses the mouse grab; the area is the one that had
             // the button pressed on it.
             QEvent ungrab(QEvent::UngrabMouse);
             QApplication::sendEvent(editor->area(), &ungrab);
         }},
        {"another track",
         [](std::unique_ptr<ExpandedWaveform>&, EditorFixture& f) {
             // Playing another track changes what the editor shows while a cue of t1 is still in
             // hand; the moved position must be stored for t1 all the same.
             TrackMeta other;
             other.id = QStringLiteral("t2");
             other.title = QStringLiteral("Other");
             QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().playTrack(other));
         }},
    };
    CueService& store = f.root().get<CueService>();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Loads t1 afresh for each way, as a way may have left another track playing.
        f.loadTrackT1();
        openEditor();
        const TrackCue cue = f.cues().addCue(30000, QStringLiteral("t1"), CueType::drop);
        settleWorkers();
        QWidget* area = editor->area();
        sendMouse(area, QEvent::MouseButtonPress, {xAtMs(30000), 120}, Qt::LeftButton, Qt::LeftButton);
        sendMouse(area, QEvent::MouseMove, {xAtMs(60000), 120}, Qt::NoButton, Qt::LeftButton);
        ASSERT_EQ(editor->draggingCueId(), cue.id);
        settleWorkers();
        ASSERT_TRUE(store.hasPendingSave());
        // Read before the drag is lost: the position the cue had then is the one that must be
        // saved, not the 30000 ms it started from.
        const qint64 to = store.getCueById(cue.id)->positionMs;

        way.lose(editor, f);
        // After the way that closes the editor there is none to ask, hence the test of the pointer
        // first.
        EXPECT_FALSE(editor && editor->draggingCueId());
        EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
        settleWorkers();
        EXPECT_FALSE(store.hasPendingSave()) << "the store is no longer held";
        EXPECT_TRUE(f.root()
                        .prefs()
                        .getString(QString::fromLatin1(CueService::kCuesKey))
                        .value_or(QString())
                        .contains(QStringLiteral("\"positionMs\":%1,").arg(to)));
        // The area no longer drags: a move with the button still down moves nothing.
        if (editor && editor->isVisible()) {
            // Done only with an editor still open and visible; where it was closed, the area this
            // pointer names went with it.
            sendMouse(area, QEvent::MouseMove, {xAtMs(90000), 120}, Qt::NoButton, Qt::LeftButton);
            EXPECT_EQ(store.getCueById(cue.id)->positionMs, to);
        }
        // Removed so that the next round's cue is alone at 30000 ms and the press can only hit
        // that one.
        ASSERT_TRUE(f.cues().removeCue(cue.id));
        editor.reset();
    }
}

TEST_F(EditorTest, TheAddMenuSnapsWithTheModeOfTheMomentAndMakesCustomCues) {
    openEditor();
    f.edit().cycleSnapMode();
    f.edit().cycleSnapMode(); // bar
    // The script answers one menu for each entry in the list; once it is used up, a menu counts as
    // dismissed.
    f.menu->answers = {QStringLiteral("add_drop")};
    rightClick(xAtMs(10000));
    ASSERT_EQ(f.menu->shown.size(), 1);
    const QList<TrackMenuEntry>& entries = f.menu->shown[0];
    ASSERT_EQ(entries.size(), 11);
    EXPECT_EQ(entries[0].label, QStringLiteral("ADD CUE"));
    EXPECT_EQ(entries[2].id, QStringLiteral("add_mix_in"));
    EXPECT_EQ(entries[2].hint, QStringLiteral("I"));
    EXPECT_EQ(entries[8].id, QStringLiteral("add_loop"));
    EXPECT_EQ(entries[10].id, QStringLiteral("add_custom"));
    QList<TrackCue> now = cuesOfT1();
    ASSERT_EQ(now.size(), 1);
    // 10000 / 1875 is 5.3, so the cue goes to bar 5, at 9375 ms.
    EXPECT_EQ(now[0].positionMs, 9375);
    EXPECT_EQ(now[0].snapMode, CueSnapMode::bar);

    // Both fields come back empty from the dialog. They are kept as absent and not as empty texts,
    // which is why the cue goes by the name of its type.
    f.dialogs->custom = CustomCueOutcome{QString(), QString()};
    f.menu->answers = {QStringLiteral("add_custom")};
    rightClick(xAtMs(150000));
    now = cuesOfT1();
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now[1].type, CueType::custom);
    EXPECT_FALSE(now[1].label);
    EXPECT_FALSE(now[1].note);
    EXPECT_EQ(now[1].displayName(), QStringLiteral("Custom"));

    f.menu->answers = {std::nullopt};
    rightClick(xAtMs(200000));
    EXPECT_EQ(cuesOfT1().size(), 2) << "a dismissed menu changes nothing";
}

TEST_F(EditorTest, TheCueMenuEditsAndDeletesTheCueUnderThePointer) {
    openEditor();
    TrackCue cue =
        f.cues().addCue(60000, QStringLiteral("t1"), CueType::drop, std::nullopt, QStringLiteral("keep"));
    f.edit().startPlacing(CueType::vocal); // the menu works while placing too
    f.menu->answers = {QStringLiteral("edit_note")};
    f.dialogs->note = NoteDialogOutcome{NoteDialogOutcome::Action::save, QString()};
    // One second beside the cue is about 4.7 px, still near enough to get the cue's own menu and
    // not the one for adding.
    rightClick(xAtMs(61000));
    ASSERT_EQ(f.menu->shown.size(), 1);
    EXPECT_EQ(f.menu->shown[0].first().label, QStringLiteral("Drop @ 01:00"));
    EXPECT_EQ(f.menu->shown[0][2].id, QStringLiteral("edit_note"));
    EXPECT_EQ(f.menu->shown[0][3].id, QStringLiteral("delete"));
    EXPECT_EQ(f.root().get<CueService>().getCueById(cue.id)->note, QStringLiteral("keep"))
        << "an empty Save keeps it";

    f.menu->answers = {QStringLiteral("edit_note")};
    // Removing a note takes an action of its own; the empty text alone, as the Save above showed,
    // isn't enough.
    f.dialogs->note = NoteDialogOutcome{NoteDialogOutcome::Action::deleteNote, QString()};
    rightClick(xAtMs(60000));
    EXPECT_FALSE(f.root().get<CueService>().getCueById(cue.id)->note);

    f.menu->answers = {QStringLiteral("delete")};
    rightClick(xAtMs(60000));
    EXPECT_TRUE(cuesOfT1().isEmpty());
    // Placing was on since the start of the test, so deleting a cue from the menu also ends it.
    EXPECT_EQ(f.edit().state().mode, CueEditMode::none);
    EXPECT_EQ(f.cues().state().totalCues, 0);
}

TEST_F(EditorTest, PadsShowTheFirstEightCuesAndSeekToThem) {
    openEditor();
    // Added from the latest, 55000 ms, to the earliest, 10000, so that the pads' order can't come
    // from the order of adding.
    for (int i = 9; i >= 0; --i) {
        f.cues().addCue(10000 + i * 5000, QStringLiteral("t1"), CueType::mixIn);
    }
    // A loop from 1000 to 9000 ms, put into the store directly. With it the track has eleven cues
    // for eight pads: the loop, then 10000 to 40000 in steps of 5000, and the last three on none.
    f.root().get<CueService>().addCue(QStringLiteral("t1"), 1000, CueType::loop, 9000);
    HotCuePads* pads = editor->pads();
    ASSERT_TRUE(pads->padCue(0));
    EXPECT_EQ(pads->padCue(0)->positionMs, 1000) << "the loop first, as the exports put it";
    for (int i = 1; i < HotCuePads::kPadCount; ++i) {
        ASSERT_TRUE(pads->padCue(i)) << i;
        EXPECT_EQ(pads->padCue(i)->positionMs, 10000 + (i - 1) * 5000) << i;
    }
    // An index past the last pad gives no cue, although the track has more cues than pads.
    EXPECT_FALSE(pads->padCue(8));
    QTest::mouseClick(pads, Qt::LeftButton, {}, pads->padRect(2).center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.player().calls.contains(QStringLiteral("seek:15000")));
    EXPECT_EQ(f.edit().state().selectedCueId, pads->padCue(2)->id);
}

// Cues imported from a DJ program sit on the pads that program had them on, as our exports write
// them: a memory cue on none, a Load marker on its own pad, and a cue placed here on the first
// free one.
TEST_F(EditorTest, PadsShowImportedCuesOnTheirOwnPadsAndMemoryCuesOnNone) {
    openEditor();
    // Makes a cue as an import leaves it, with a pad number of its own. Pads count from 0 here, so
    // 7 is the last of the eight.
    const auto imported = [](qint64 positionMs, int pad, const char* label) {
        TrackCue cue;
        cue.positionMs = positionMs;
        cue.hotCue = pad;
        cue.label = QString::fromLatin1(label);
        return cue;
    };
    TrackCue load = imported(30000, 2, "Load");
    load.foreignKind = QStringLiteral("load");
    f.root().get<CueService>().applyBatch(
        {CueBatchStep{QStringLiteral("t1"),
                      false,
                      {imported(5000, kMemoryCuePad, ""), imported(20000, 7, "mix in here"), load}}});
    f.cues().addCue(10000, QStringLiteral("t1"), CueType::drop);
    HotCuePads* pads = editor->pads();
    QStringList shown;
    for (int i = 0; i < HotCuePads::kPadCount; ++i) {
        const std::optional<TrackCue> cue = pads->padCue(i);
        shown.append(cue ? QString::number(cue->positionMs) : QStringLiteral("-"));
    }
    // The cue at 30000 is on pad 2 and the one at 20000 on pad 7, as imported, although that isn't
    // their order in time. The memory cue at 5000 appears nowhere, and the drop at 10000 gets pad
    // 0, the first one free.
    EXPECT_EQ(shown, QStringList({"10000", "-", "30000", "-", "-", "-", "-", "20000"}));
    QTest::mouseClick(pads, Qt::LeftButton, {}, pads->padRect(7).center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.player().calls.contains(QStringLiteral("seek:20000")));
    EXPECT_EQ(f.edit().state().selectedCueId, pads->padCue(7)->id);
}

TEST_F(EditorTest, ToolbarReadoutsAndAHeldNudgeWriteOnceForTheTrack) {
    openEditor();
    EXPECT_EQ(editor->control(QStringLiteral("bpmReadout"))->text(), QStringLiteral("BPM +0.00"));
    EXPECT_EQ(editor->control(QStringLiteral("zoomReadout"))->text(), QStringLiteral("1.0x"));
    EXPECT_FALSE(editor->control(QStringLiteral("fit"))->isVisible());
    QTest::mouseClick(editor->control(QStringLiteral("offsetUp")), Qt::LeftButton);
    EXPECT_EQ(editor->control(QStringLiteral("offsetReadout"))->text(), QStringLiteral("OFF +2ms"));

    int writes = 0;
    QObject context;
    f.root().get<TrackOverridesNotifier>().watch(&context, [&] { ++writes; });
    BeatGridAdjustmentSaver& saver = f.root().get<BeatGridAdjustmentSaver>();
    saver.setSettleDelay(std::chrono::milliseconds(60000)); // only the release settles here
    // Shortened so that a press counts as held almost at once and then repeats each millisecond,
    // instead of at the pace meant for a hand.
    editor->holdRepeater().setLongPressThreshold(std::chrono::milliseconds(5));
    editor->holdRepeater().setTickInterval(std::chrono::milliseconds(1));
    f.corrections.clear();
    saver.settleNow(); // the single click above
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 1; }, 60000));
    f.corrections.clear();
    writes = 0;

    EditorControl* up = editor->control(QStringLiteral("bpmUp"));
    sendMouse(up, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    // Waits for the value and not for a time, so the test doesn't depend on how many ticks a busy
    // machine gets through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->bpmAdjust() >= 0.1; }, 60000));
    EXPECT_EQ(writes, 0) << "nothing is written while held";
    EXPECT_TRUE(f.corrections.isEmpty());
    sendMouse(up, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    // Read after the release, as further ticks may have come after the wait saw 0.1. This is the
    // value that the write and the correction must carry.
    const double held = editor->bpmAdjust();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes >= 1; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(f.corrections.size(), 1);
    EXPECT_EQ(f.corrections[0].fingerprint, QStringLiteral("fp-t1-abcdef12"));
    EXPECT_DOUBLE_EQ(f.corrections[0].bpmAdjust, held);
    // The offset is that of the single click made before: a correction carries both values of the
    // grid, not just the one that was nudged.
    EXPECT_DOUBLE_EQ(f.corrections[0].beatOffset, 0.002);
    EXPECT_DOUBLE_EQ(f.corrections[0].originalBpm, 128);
    const TrackOverride* stored = f.root().get<TrackOverridesNotifier>().state().find(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bpmAdjust, held);
    EXPECT_EQ(editor->control(QStringLiteral("bpmReadout"))->look().foreground, kRed);

    // A click on the readout itself takes the adjustment back to zero.
    QTest::mouseClick(editor->control(QStringLiteral("bpmReadout")), Qt::LeftButton);
    EXPECT_EQ(editor->control(QStringLiteral("bpmReadout"))->text(), QStringLiteral("BPM +0.00"));
}

TEST_F(EditorTest, ASettledNudgeIsOneUndoStepAndTheEditorFollowsItsUndo) {
    openEditor();
    EditorControl* up = editor->control(QStringLiteral("bpmUp"));
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(up, Qt::LeftButton);
    }
    // Settles at once instead of waiting for the delay. Each click adds 0.01, so the one write
    // carries 0.03.
    f.root().get<BeatGridAdjustmentSaver>().settleNow();
    TrackOverridesNotifier& overrides = f.root().get<TrackOverridesNotifier>();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return overrides.state().value(QStringLiteral("t1")).bpmAdjust == 0.03; }, 60000));
    UndoService& history = f.root().get<UndoService>();
    ASSERT_EQ(history.undoStack().size(), 1) << "three clicks that settled together are one step";
    EXPECT_EQ(history.undoStack().last().description, QStringLiteral("Beat grid: BPM +0.03"));

    // The undo stack hands out the step, and the overrides notifier writes its old values back.
    // The editor hasn't been told directly: its readout must follow the change of the override.
    QCoro::waitFor(overrides.applyUndoStep(*history.undo(), UndoAction::Direction::undo));
    EXPECT_EQ(editor->control(QStringLiteral("bpmReadout"))->text(), QStringLiteral("BPM +0.00"));
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(editor->bpmAdjust(), 0.01) << "the next nudge goes on from the value undone to";
}

// Nudges within half a second of each other are one undo step, timed by the clicks' own event
// times: also when the first was already written before the window handled the next click (the
// settle timer fired while it was busy). Further apart they are two steps; a nudge back to where
// its step started leaves no step.
TEST_F(EditorTest, NudgesWithinHalfASecondAreOneUndoStep) {
    openEditor();
    BeatGridAdjustmentSaver& saver = f.root().get<BeatGridAdjustmentSaver>();
    saver.setSettleDelay(std::chrono::hours(1)); // the test settles, as a late timer would
    UndoService& history = f.root().get<UndoService>();
    TrackOverridesNotifier& overrides = f.root().get<TrackOverridesNotifier>();
    // Clicks at a given event time and settles straight away, so each nudge has been written
    // before the next one arrives. Whether two of them join can then depend only on the times in
    // the events, not on how fast the test runs.
    const auto clickAt = [&](const char* name, quint64 at) {
        EditorControl* button = editor->control(QString::fromLatin1(name));
        sendMouse(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                  at);
        sendMouse(button, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton, Qt::NoModifier,
                  at + 60);
        saver.settleNow();
    };
    // The texts of the steps that can be undone, oldest first. A text names the values the step
    // ended at, not the difference it made: the second step below adds 0.01 and reads +0.03.
    const auto descriptions = [&] {
        QStringList texts;
        for (const UndoAction& step : history.undoStack()) {
            texts.append(step.description);
        }
        return texts;
    };
    // The releases come at 10060, 10260 and 10710, so the gaps are 200 and 450 ms, both under half
    // a second, and the three nudges join although two different values were changed.
    clickAt("bpmUp", 10'000);
    clickAt("bpmUp", 10'200);
    clickAt("offsetUp", 10'650); // each nudge is made at its release: 0.45 s after the last
    EXPECT_EQ(descriptions(), QStringList{"Beat grid: BPM +0.02, OFF +2ms"});
    clickAt("bpmUp", 11'400); // 0.75 s after the last
    EXPECT_EQ(descriptions(), (QStringList{"Beat grid: BPM +0.02, OFF +2ms", "Beat grid: BPM +0.03"}));
    // Released at 11660, 200 ms after the one before, so it belongs to the second step. It takes
    // the tempo from +0.03 back to +0.02, and a step that changes nothing is dropped.
    clickAt("bpmDown", 11'600); // back to where that step began
    EXPECT_EQ(descriptions(), QStringList{"Beat grid: BPM +0.02, OFF +2ms"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return overrides.state().value(QStringLiteral("t1")).bpmAdjust == 0.02; }, 60000));

    // Taken back at once, the whole first burst; a nudge after the undo starts a step of its own.
    QCoro::waitFor(overrides.applyUndoStep(*history.undo(), UndoAction::Direction::undo));
    // A value undone to nothing may be absent or zero, and both are accepted here.
    EXPECT_EQ(overrides.state().value(QStringLiteral("t1")).bpmAdjust.value_or(0), 0);
    EXPECT_EQ(overrides.state().value(QStringLiteral("t1")).beatOffset.value_or(0), 0);
    // Only 200 ms after the last release, near enough in time to join; it is the undo in between
    // that makes it a step of its own.
    clickAt("bpmUp", 11'800);
    EXPECT_EQ(descriptions(), QStringList{"Beat grid: BPM +0.01"});
}

TEST_F(EditorTest, TapTempoSetsTheGridWhilePlaying) {
    openEditor();
    EditorControl* tap = editor->control(QStringLiteral("tap"));
    EXPECT_EQ(tap->text(), QStringLiteral("Tap"));
    QTest::mouseClick(tap, Qt::LeftButton);
    EXPECT_TRUE(editor->tapMode());
    // Checked first because the taps are timed by the position of a playing track.
    EXPECT_TRUE(f.root().get<DesktopPlayerNotifier>().state().isPlaying);
    // The taps are 500 ms apart in the track, whatever time the test takes to make them: 60000 /
    // 500 is 120 BPM, and 120 - 128 gives the adjustment of -8. 10000 ms is a whole number of such
    // beats from the first beat at 0, so the offset stays 0.
    for (const int ms : {10000, 10500, 11000}) {
        f.player().emitPosition(std::chrono::milliseconds(ms));
        EXPECT_TRUE(keyAccepted(Qt::Key_T));
    }
    EXPECT_EQ(tap->text(), QStringLiteral("3 taps · 120.0"));
    EXPECT_DOUBLE_EQ(editor->bpmAdjust(), -8);
    EXPECT_DOUBLE_EQ(editor->beatOffset(), 0);

    // Shortened before the next tap, so that the wait for the count to fall back to 0 is a short
    // one.
    editor->setTapResetInterval(std::chrono::milliseconds(20));
    f.player().emitPosition(std::chrono::milliseconds(11500));
    EXPECT_TRUE(keyAccepted(Qt::Key_T));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->tapCount() == 0; }, 60000));
    EXPECT_EQ(tap->text(), QStringLiteral("0 taps")) << "tap mode stays on";
    QTest::mouseClick(editor->control(QStringLiteral("tapClose")), Qt::LeftButton);
    EXPECT_FALSE(editor->tapMode());
}

TEST_F(EditorTest, APositionTickRepaintsTheWaveformOnly) {
    openEditor();
    QTest::mouseClick(editor->control(QStringLiteral("zoomIn")), Qt::LeftButton);
    EXPECT_TRUE(editor->minimap()->isVisible());
    EXPECT_TRUE(editor->control(QStringLiteral("fit"))->isVisible());
    EXPECT_EQ(editor->control(QStringLiteral("zoomReadout"))->text(), QStringLiteral("1.5x"));
    // Both counts are taken after the zoom click, which may refresh the toolbar itself; from here
    // on only the position changes.
    const int toolbar = editor->toolbarRefreshCount();
    const int rows = editor->cueListPanel()->rebuildCount();
    f.player().emitPosition(std::chrono::milliseconds(5000));
    f.player().emitPosition(std::chrono::milliseconds(6000));
    EXPECT_EQ(editor->toolbarRefreshCount(), toolbar);
    EXPECT_EQ(editor->cueListPanel()->rebuildCount(), rows);
    ASSERT_TRUE(editor->area()->painter());
    // The painter must have the later of the two positions, 6000 of 299000 ms, which shows that
    // the ticks weren't simply dropped.
    EXPECT_NEAR(editor->area()->painter()->inputs().progress, 6000.0 / EditorFixture::kDurationMs, 1e-12);
    QTest::mouseClick(editor->control(QStringLiteral("fit")), Qt::LeftButton);
    EXPECT_FALSE(editor->minimap()->isVisible());
}

TEST_F(EditorTest, HoverShowsTheCueTooltipAndTheZonePopupNearTheTop) {
    // A zone from 1:02.4 to 1:35.0. Its confidence of 0.834 is shown as 83%, and the start and end
    // are given to a tenth of a second.
    CommunityZone zone;
    zone.type = QStringLiteral("drop");
    zone.start = 62.4;
    zone.end = 95;
    zone.confidence = 0.834;
    zone.djCount = 7;
    // What an earlier upload's reply left: the editor's fetch is answered from it.
    f.root().get<CommunityCuesService>().putCached(QStringLiteral("t1"), CommunityData{{zone}, 7});
    openEditor();
    f.cues().addCue(298000, QStringLiteral("t1"), CueType::breakdown, std::nullopt,
                    QStringLiteral("<b>not bold</b>"));
    // 298000 ms is at x 1395, five pixels from the right edge, so a tooltip placed beside the
    // pointer would run out of the area.
    sendMouse(editor->area(), QEvent::MouseMove, {xAtMs(298000), 150}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(f.edit().state().hoveredCueId);
    EXPECT_TRUE(editor->area()->cueTooltip()->isVisible());
    EXPECT_EQ(editor->area()->cueTooltip()->x(), kAreaWidth - 180) << "kept inside at the far right";
    // 80000 ms lies inside the zone, and y 10 within the strip at the top that reacts to zones.
    // The move to y 60 further down keeps the x, so only the height can make the popup go.
    sendMouse(editor->area(), QEvent::MouseMove, {xAtMs(80000), 10}, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(editor->hoveredZone());
    EXPECT_TRUE(editor->area()->zonePopup()->isVisible());
    const QList<QLabel*> labels = editor->area()->zonePopup()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("83% acuerdo   1:02.4 - 1:35.0");
    }));
    sendMouse(editor->area(), QEvent::MouseMove, {xAtMs(80000), 60}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(editor->hoveredZone()) << "only within the top 20 pixels";
    // When the pointer leaves, no further move comes to clear the hover, so the leave event has to
    // do it for the line, the cue and the tooltip alike.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(editor->area(), &leave);
    EXPECT_FALSE(editor->hoverFraction());
    EXPECT_FALSE(f.edit().state().hoveredCueId);
    EXPECT_FALSE(editor->area()->cueTooltip()->isVisible());
}

TEST(WaveformPanelTest, HeightLimits) {
    // The height shown stays below the space available, 394 of 400, but never goes under 120, even
    // where only 100 is there.
    EXPECT_EQ(WaveformPanel::shownHeight(400, 400), 394);
    EXPECT_EQ(WaveformPanel::shownHeight(250, 400), 250);
    EXPECT_EQ(WaveformPanel::shownHeight(250, 100), 120);
    // Dragging up makes the panel taller, so the distance is taken off: 590 + 30 is 620, held at
    // 600, and 250 - 200 is 50, raised to 120.
    EXPECT_EQ(WaveformPanel::draggedHeight(590, -30), 600);
    EXPECT_EQ(WaveformPanel::draggedHeight(250, 200), 120);

    EditorFixture f;
    WaveformPanel panel(f.root());
    panel.resize(1000, 300);
    panel.setAvailableHeight(400);
    EXPECT_FALSE(panel.editor()) << "closed: no editor";
    f.root().get<WaveformNotifier>().setExpanded(true);
    ASSERT_TRUE(panel.editor());
    EXPECT_EQ(panel.editor()->maximumHeight(), 250);
    sendMouse(panel.handle(), QEvent::MouseButtonPress, {10, 3}, Qt::LeftButton, Qt::LeftButton);
    // From y 3 to -97 the handle goes up by 100, so the panel grows from 250 to 350, which still
    // fits into the 400 available.
    sendMouse(panel.handle(), QEvent::MouseMove, {10, -97}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(panel.handle()->isDragging());
    sendMouse(panel.handle(), QEvent::MouseButtonRelease, {10, -97}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(panel.panelHeight(), 350);
    EXPECT_EQ(panel.editor()->maximumHeight(), 350);
    f.root().get<WaveformNotifier>().setExpanded(false);
    // Collapsing destroys the editor, so the height has to be kept by the panel; the one opened
    // next starts with it.
    EXPECT_FALSE(panel.editor());
    f.root().get<WaveformNotifier>().setExpanded(true);
    EXPECT_EQ(panel.panelHeight(), 350) << "the height outlives the editor";
}

// A cue dragged along repaints its marker's columns (where it was and where it is) and its own
// pad, and leaves the rest as it is on screen: what the window shows then is what a whole frame
// draws.
TEST_F(EditorTest, ADraggedCueRepaintsOnlyWhatMoved) {
    openEditor();
    const TrackCue dragged =
        f.cues().addCue(60000, QStringLiteral("t1"), CueType::drop, std::nullopt, QStringLiteral("note"));
    const TrackCue still = f.cues().addCue(200000, QStringLiteral("t1"), CueType::mixOut);
    f.cues().addCue(240000, QStringLiteral("t1"), CueType::loop); // a region, under the columns
    QCoreApplication::processEvents();
    // Collects the region of each paint event for each widget watched. One move can bring several
    // paints, so the regions are added up, and returning false lets the widget paint as usual.
    struct Painted : QObject {
        QHash<QObject*, QRegion> regions;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                regions[watched] += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } painted;
    WaveformArea* area = editor->area();
    HotCuePads* pads = editor->pads();
    area->installEventFilter(&painted);
    pads->installEventFilter(&painted);
    // The order of the pads is what the checks below rest on: pad 0 has to be the cue that is
    // dragged and pad 1 one that stays.
    ASSERT_EQ(pads->padCue(0)->id, dragged.id);
    ASSERT_EQ(pads->padCue(1)->id, still.id);

    const int y = 120;
    sendMouse(area, QEvent::MouseButtonPress, {xAtMs(60000), double(y)}, Qt::LeftButton, Qt::LeftButton);
    // The first move also starts the drag, with its change of mode and selection, and that may
    // repaint more. It is left out of the measurement, which begins with the moves in the loop.
    sendMouse(area, QEvent::MouseMove, {xAtMs(66000), double(y)}, Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(editor->draggingCueId(), dragged.id);
    QCoreApplication::processEvents();
    for (const qint64 ms : {80000, 100000}) {
        SCOPED_TRACE(ms);
        // Taken from the store before the move, because the marker is drawn where the cue is and
        // the old place is lost once it has moved.
        const double from = xAtMs(f.root().get<CueService>().getCueById(dragged.id)->positionMs);
        painted.regions.clear();
        sendMouse(area, QEvent::MouseMove, {xAtMs(ms), double(y)}, Qt::NoButton, Qt::LeftButton);
        // Qt puts paints off until events are processed; without this the regions would still be
        // empty.
        QCoreApplication::processEvents();
        const QRegion drawn = painted.regions.value(area);
        EXPECT_TRUE(drawn.contains(QPoint(int(from), y))) << "where the marker was";
        EXPECT_TRUE(drawn.contains(QPoint(int(xAtMs(ms)), y))) << "where it is";
        EXPECT_TRUE(drawn.contains(QPoint(int(xAtMs(ms)), 8))) << "its label";
        EXPECT_TRUE(drawn.contains(QPoint(int(xAtMs(ms)), area->height() - 4))) << "its time";
        EXPECT_FALSE(drawn.contains(QPoint(int(xAtMs(200000)), y))) << "another cue's marker";
        EXPECT_FALSE(drawn.contains(QPoint(int(xAtMs(150000)), 8))) << "the waveform between them";
        EXPECT_TRUE(painted.regions.value(pads).intersects(pads->padRect(0)));
        EXPECT_FALSE(painted.regions.value(pads).intersects(pads->padRect(1)));

        // The first picture is what the partial repaints have left on the screen, the second has
        // the editor draw itself whole. A column left out by mistake would differ between them.
        // Both are brought to RGB32, so that a different alpha channel alone doesn't count.
        const QImage shown = editor->screen()->grabWindow(editor->winId()).toImage();
        const QImage whole = editor->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), whole.convertToFormat(QImage::Format_RGB32));
    }
    sendMouse(area, QEvent::MouseButtonRelease, {xAtMs(100000), double(y)}, Qt::LeftButton, Qt::NoButton);

    // Anything else that changes (here the selection, which the drag's end cleared) repaints
    // the whole canvas.
    QCoreApplication::processEvents();
    painted.regions.clear();
    f.edit().selectCue(still.id);
    QCoreApplication::processEvents();
    EXPECT_EQ(painted.regions.value(area), QRegion(area->rect()));
}

TEST_F(EditorTest, ADraggedCueRetimesItsOwnRowAndAHiddenListRebuildsNothing) {
    f.root().get<CueListPanelVisibleHolder>().set(true);
    editor = std::make_unique<ExpandedWaveform>(f.root());
    // Widened by the list's own width, so that the area beside it still measures 1400 px and xAtMs
    // stays right.
    editor->resize(kAreaWidth + CueListPanel::kWidth, 300);
    editor->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(editor->area()->width(), kAreaWidth);
    CueListPanel* list = editor->cueListPanel();
    ASSERT_TRUE(list->isVisible());
    const TrackCue a = f.cues().addCue(30000, QStringLiteral("t1"), CueType::mixIn);
    const TrackCue b = f.cues().addCue(60000, QStringLiteral("t1"), CueType::drop, std::nullopt, QStringLiteral("note"));
    const TrackCue c = f.cues().addCue(150000, QStringLiteral("t1"), CueType::mixOut);
    const auto rowIds = [&] {
        QStringList ids;
        for (CueListItem* item : list->items()) {
            ids.append(item->cue().id);
        }
        return ids;
    };
    const auto timeOf = [](CueListItem* item) { return item->findChild<QLabel*>(QStringLiteral("time"))->text(); };
    ASSERT_EQ(rowIds(), (QStringList{a.id, b.id, c.id}));

    QWidget* area = editor->area();
    sendMouse(area, QEvent::MouseButtonPress, {xAtMs(30000), 120}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(area, QEvent::MouseMove, {xAtMs(40000), 120}, Qt::NoButton, Qt::LeftButton);
    // The drag has begun before the rows and counts are noted, so what its start refreshes isn't
    // held against the moves that follow.
    ASSERT_EQ(editor->draggingCueId(), a.id);
    const QList<CueListItem*> rows = list->items();
    const int rebuilds = list->rebuildCount();
    const int toolbar = editor->toolbarRefreshCount();
    // Past the second cue: the dragged row moves below it, the same row.
    for (const qint64 ms : {50000, 70000, 90000}) {
        sendMouse(area, QEvent::MouseMove, {xAtMs(ms), 120}, Qt::NoButton, Qt::LeftButton);
    }
    const TrackCue moved = *f.root().get<CueService>().getCueById(a.id);
    EXPECT_NEAR(double(moved.positionMs), 90000, 300);
    // The rows are compared as pointers: the first two have changed places, but they are the same
    // widgets, not new ones with the same content.
    EXPECT_EQ(list->items(), (QList<CueListItem*>{rows[1], rows[0], rows[2]}));
    EXPECT_EQ(rows[0]->cue().positionMs, moved.positionMs);
    EXPECT_EQ(timeOf(rows[0]), moved.formattedTime());
    EXPECT_EQ(timeOf(rows[1]), b.formattedTime());
    EXPECT_EQ(list->rebuildCount(), rebuilds);
    EXPECT_EQ(editor->toolbarRefreshCount(), toolbar) << "the cue count did not change";
    ASSERT_TRUE(editor->area()->painter());
    EXPECT_EQ(editor->area()->painter()->inputs().cues.at(1).positionMs, moved.positionMs);
    EXPECT_EQ(editor->pads()->padCue(1)->id, a.id);
    sendMouse(area, QEvent::MouseButtonRelease, {xAtMs(90000), 120}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.root().get<CueService>().getCueById(a.id)->positionMs, moved.positionMs);

    // A cue moved elsewhere keeps its row too, which then seeks to where the cue is now.
    const int settled = list->rebuildCount();
    // Moved through the notifier, without the editor. The click on its row must then seek to
    // 200000 ms and not to the 150000 the row was made with.
    ASSERT_TRUE(f.cues().moveCue(c.id, 200000));
    EXPECT_EQ(list->rebuildCount(), settled);
    QTest::mouseClick(list->items().at(2), Qt::LeftButton, {}, QPoint(20, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.player().calls.contains(QStringLiteral("seek:200000")));

    // Hidden, the list rebuilds nothing; shown again, it shows the cues as they are.
    f.root().get<CueListPanelVisibleHolder>().set(false);
    ASSERT_FALSE(list->isVisible());
    const int hidden = list->rebuildCount();
    // An addition, a move and a removal while the list is hidden, so that one kept up to date only
    // in part would show a wrong row, a wrong order or an old time when it comes back.
    const TrackCue d = f.cues().addCue(10000, QStringLiteral("t1"), CueType::vocal);
    f.cues().moveCue(b.id, 250000);
    f.cues().removeCue(c.id);
    EXPECT_EQ(list->rebuildCount(), hidden);
    f.root().get<CueListPanelVisibleHolder>().set(true);
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(rowIds(), (QStringList{d.id, a.id, b.id}));
    EXPECT_EQ(timeOf(list->items().at(2)), f.root().get<CueService>().getCueById(b.id)->formattedTime());
}

// A Traktor grid marker half a minute in (as many real collections have): the grid runs back from
// it over the intro, so a cue placed there with Snap: Beat lands on the intro's nearest beat, and
// the intro shows its beat lines.
TEST_F(EditorTest, AGridMarkerLateInTheTrackKeepsTheIntrosBeats) {
    // A copy of the cached analysis with a file path, which the fixture leaves out; the import
    // needs it to match the collection's entry to t1.
    AudioAnalysis located = *f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t1"));
    located.track.filePath = QStringLiteral("C:/Music/Midnight Pressure.mp3");
    located.track.fileName = QStringLiteral("Midnight Pressure.mp3");
    f.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), located);
    const std::optional<LibraryImportCounts> counts = importLibraryText(
        f.root(), ImportFormat::traktor,
        traktorCollectionOfOne(QStringLiteral("C:"), QStringLiteral("/:Music/:"),
                               QStringLiteral("Midnight Pressure.mp3"), QStringLiteral("128.000000"),
                               QStringLiteral("30405.600000")));
    ASSERT_TRUE(counts);
    ASSERT_EQ(counts->gridsAdjusted, 1);
    openEditor();
    // The marker at 30405.6 ms is taken to the nearest millisecond, 30406. As the analysed first
    // beat is at 0, the whole of it becomes the offset.
    ASSERT_NEAR(editor->beatOffset(), 30.406, 1e-9) << "the marker, as the analysed first beat's correction";

    // Beat lines over the intro: what the Beats switch takes away there.
    const auto introColumnsWithLines = [&] {
        // Takes the picture with and without the beats and counts the columns in which any pixel
        // differs. The second click turns the beats on again, and the break makes a column count
        // once however many of its pixels changed.
        const QImage shown = editor->area()->grab().toImage();
        QTest::mouseClick(editor->control(QStringLiteral("beats")), Qt::LeftButton);
        const QImage hidden = editor->area()->grab().toImage();
        QTest::mouseClick(editor->control(QStringLiteral("beats")), Qt::LeftButton);
        int columns = 0;
        // Off the playhead at 0:00, up to half a bar before the marker.
        for (int x = 4; x < int(xAtMs(30406 - 900)); ++x) {
            for (int y = 0; y < shown.height(); ++y) {
                if (shown.pixel(x, y) != hidden.pixel(x, y)) {
                    ++columns;
                    break;
                }
            }
        }
        return columns;
    };
    // Lines every bar (beats 2.2 px apart): sixteen bars before the marker, one or two columns each.
    EXPECT_GE(introColumnsWithLines(), 15);

    EXPECT_TRUE(keyAccepted(Qt::Key_S));
    ASSERT_EQ(f.edit().state().snapMode, CueSnapMode::beat);
    EXPECT_TRUE(keyAccepted(Qt::Key_D));
    click(xAtMs(11000));
    const QList<TrackCue> placed = cuesOfT1();
    ASSERT_EQ(placed.size(), 1);
    // 41 beats of 468.75 ms before the marker: 11 187.25 ms, the beat nearest to 0:11.
    EXPECT_EQ(placed[0].positionMs, 11187);
    EXPECT_EQ(placed[0].snapMode, CueSnapMode::beat);
}

namespace {

// Traktor's entry of t1 (at C:/Music/Midnight Pressure.mp3) with the given CUE_V2 lines.
QByteArray traktorEntryOfT1(const QString& cues) {
    // The cue lines take the place of %1 inside the entry. The folder, file and volume together
    // have to name the path that importEntryOfT1 gives the analysis, or the entry finds no track.
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="20"><HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor Pro 3"></HEAD>
<COLLECTION ENTRIES="1">
<ENTRY MODIFIED_DATE="2026/11/2" MODIFIED_TIME="61000" TITLE="Midnight Pressure" ARTIST="Lumen Drift">
<LOCATION DIR="/:Music/:" FILE="Midnight Pressure.mp3" VOLUME="C:" VOLUMEID="4a1e77"></LOCATION>
<INFO BITRATE="320000" GENRE="Techno" PLAYTIME="299"></INFO>
<TEMPO BPM="128.000000" BPM_QUALITY="100.000000"></TEMPO>
%1</ENTRY>
</COLLECTION>
</NML>
)")
        .arg(cues)
        .toUtf8();
}

// t1 located where the entry above names it, and the entry imported as the wizard does.
void importEntryOfT1(EditorFixture& f, const QString& cues) {
    AudioAnalysis located = *f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t1"));
    located.track.filePath = QStringLiteral("C:/Music/Midnight Pressure.mp3");
    located.track.fileName = QStringLiteral("Midnight Pressure.mp3");
    f.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), located);
    // A failure here ends this helper alone; the test goes on and fails on the cues that are then
    // missing.
    ASSERT_TRUE(importLibraryText(f.root(), ImportFormat::traktor, traktorEntryOfT1(cues)));
}

// Pad by pad, what our Traktor and rekordbox exports of t1 put there: the cue's or marker's
// start in ms, "-" for an empty pad.
QStringList exportedPads(AppRoot& root, ExportFormat format) {
    // The export is fed from the root's present state: analyses, overrides and the cues of t1. The
    // overrides matter because an adjusted or imported grid is kept there and not in the analysis.
    ExportData data;
    data.name = QStringLiteral("Pads");
    data.analyses = root.get<AnalysisCacheNotifier>().state();
    data.overrides = root.get<TrackOverridesNotifier>().state();
    const AnalysisPtr analysis = data.analyses.value(QStringLiteral("t1"));
    data.tracks = {TrackMeta::fromAnalysis(QStringLiteral("t1"), *analysis,
                                           data.overrides.find(QStringLiteral("t1")))};
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("t1"), root.get<CueService>().getCuesForTrack(QStringLiteral("t1")));
    data.cues = std::move(cues);
    // The two formats differ in the element's name, the attributes and the unit: Traktor gives the
    // start in milliseconds, rekordbox in seconds, which are brought to milliseconds further down.
    const bool traktor = format == ExportFormat::traktor;
    QStringList pads(HotCuePads::kPadCount, QStringLiteral("-"));
    for (const ExportFixture::XmlElement& e :
         ExportFixture::parseXml(DesktopExportService::generate(data, format))) {
        if (e.name != (traktor ? QLatin1String("CUE_V2") : QLatin1String("POSITION_MARK"))) {
            continue;
        }
        const int pad = e.attrs.at(traktor ? QStringLiteral("HOTCUE") : QStringLiteral("Num")).toInt();
        const double start = e.attrs.at(traktor ? QStringLiteral("START") : QStringLiteral("Start")).toDouble();
        // A marker that is on no pad has a negative number, as HOTCUE -1 in the Traktor text, and
        // is left out.
        if (pad >= 0 && pad < HotCuePads::kPadCount) {
            pads[pad] = QString::number(std::llround(traktor ? start : start * 1000));
        }
    }
    return pads;
}

// Pad by pad, what the editor's pad row shows: the same form.
QStringList shownPads(HotCuePads* pads) {
    QStringList shown;
    for (int i = 0; i < HotCuePads::kPadCount; ++i) {
        // A pad holds a cue or else a grid marker, so the marker is asked for only where there is
        // no cue. Its position isn't a whole number and is rounded as in exportedPads, so that the
        // two lists can be compared as text.
        if (const std::optional<TrackCue> cue = pads->padCue(i)) {
            shown.append(QString::number(cue->positionMs));
        } else if (const std::optional<GridMarker> marker = pads->padMarker(i)) {
            shown.append(QString::number(std::llround(marker->positionMs)));
        } else {
            shown.append(QStringLiteral("-"));
        }
    }
    return shown;
}

// Loops of 3750 ms on the first pads, one every 7500 ms from 120000, so pad 7 starts at 172500.
// They lie well after the drop the test places at 20000.
QString loopsOnPads(int count) {
    QString lines;
    for (int pad = 0; pad < count; ++pad) {
        lines += QStringLiteral(R"(<CUE_V2 NAME="Loop %1" DISPL_ORDER="0" TYPE="5" START="%2.000000" LEN="3750.000000" REPEATS="-1" HOTCUE="%1"></CUE_V2>
)")
                     .arg(pad)
                     .arg(120000 + pad * 7500);
    }
    return lines;
}

} // namespace

// What the pad row shows on a pad is what both exports put on it: loops holding pads, a grid
// marker holding one, and a drop placed here on the pad left free, or on none.
TEST_F(EditorTest, ThePadRowShowsThePadsTheExportsWrite) {
    struct Case {
        const char* name;
        QString cues;
        QStringList want; // pad by pad, the drop placed at 0:20 included
    };
    const QString marker = QStringLiteral(
        R"(<CUE_V2 NAME="(c) first kick" DISPL_ORDER="0" TYPE="4" START="0.000000" LEN="0.000000" REPEATS="-1" HOTCUE="0"></CUE_V2>
)");
    const Case cases[] = {
        {"loops on every pad", loopsOnPads(8),
         {"120000", "127500", "135000", "142500", "150000", "157500", "165000", "172500"}},
        {"loops on seven pads", loopsOnPads(7),
         {"120000", "127500", "135000", "142500", "150000", "157500", "165000", "20000"}},
        {"a grid marker on pad A", marker, {"0", "20000", "-", "-", "-", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the cues and the override go, because an imported grid marker also holds a pad;
        // left in place, it would take one from the next case.
        f.cues().removeAllCuesForTrack(QStringLiteral("t1"));
        QCoro::waitFor(f.root().get<TrackOverridesNotifier>().removeOverride(QStringLiteral("t1")));
        // Imported before the editor is opened, so the editor starts with the pads already taken
        // and the drop is the first change it sees.
        importEntryOfT1(f, c.cues);
        openEditor();
        f.edit().cancel();
        while (f.edit().state().snapMode != CueSnapMode::free) {
            f.edit().cycleSnapMode();
        }
        editor->setFocus();
        EXPECT_TRUE(keyAccepted(Qt::Key_D));
        click(xAtMs(20000));
        f.edit().cancel();
        QCoreApplication::processEvents();
        // The drop is the earliest cue, so it comes first in the list even where it gets no pad.
        // With eight loops this is the sole proof that it was placed, as neither the pad row nor
        // an export shows it.
        ASSERT_EQ(cuesOfT1().first().positionMs, 20000);
        EXPECT_EQ(shownPads(editor->pads()), c.want);
        EXPECT_EQ(exportedPads(f.root(), ExportFormat::traktor), c.want);
        if (c.want.first() != QLatin1String("0")) { // rekordbox has no pads for its grid
            EXPECT_EQ(exportedPads(f.root(), ExportFormat::rekordbox), c.want);
        }
    }
}

// A second Traktor marker a quarter beat off the first's grid lays the beats after it: the
// editor draws them from there, not on the first marker's grid.
TEST_F(EditorTest, TheBeatsAreDrawnFromEveryGridMarker) {
    importEntryOfT1(
        f, QStringLiteral(
               R"(<CUE_V2 NAME="(c) first kick" DISPL_ORDER="0" TYPE="4" START="0.000000" LEN="0.000000" REPEATS="-1" HOTCUE="0"></CUE_V2>
<CUE_V2 NAME="AutoGrid" DISPL_ORDER="0" TYPE="4" START="150126.000000" LEN="0.000000" REPEATS="-1" HOTCUE="-1"></CUE_V2>
)"));
    openEditor();
    const double duration = double(EditorFixture::kDurationMs) / 1000.0;
    // At zoom 64 the window is 299 / 64, so about 4.7 s wide, and lies around 151 s. The
    // assertions below make sure that both sides of the second marker, at 150.126 s, are in view.
    f.root().get<WaveformNotifier>().zoomAt(64, 151.0 / duration);
    QCoreApplication::processEvents();
    ASSERT_TRUE(editor->area()->painter());
    const FullWaveformInputs& in = editor->area()->painter()->inputs();
    const waveform_editor::ViewWindow view = waveform_editor::ViewWindow::of(in.zoomLevel, in.scrollOffset);
    ASSERT_LT(view.start * duration, 149.0);
    ASSERT_GT(view.end * duration, 152.0);
    const auto xOf = [&](double seconds) { return view.xOf(seconds / duration, kAreaWidth); };

    // The lines the area draws: where the picture with the beats differs from the one without.
    const QImage shown = editor->area()->grab().toImage();
    QTest::mouseClick(editor->control(QStringLiteral("beats")), Qt::LeftButton);
    const QImage hidden = editor->area()->grab().toImage();
    QTest::mouseClick(editor->control(QStringLiteral("beats")), Qt::LeftButton);
    // Looks for a pixel that differs within about a pixel of the given x, as a line may fall on
    // either neighbouring column. The top 100 rows and the bottom 20 are left out.
    const auto lineNear = [&](double x) {
        for (int column = int(std::floor(x)) - 1; column <= int(std::ceil(x)) + 1; ++column) {
            for (int y = 100; y < shown.height() - 20; ++y) {
                if (column >= 0 && column < shown.width() && shown.pixel(column, y) != hidden.pixel(column, y)) {
                    return true;
                }
            }
        }
        return false;
    };
    // 150 s is 320 beats of 0.46875 s from the first marker at 0, so the first grid has a line
    // exactly there, and the second marker comes 0.126 s later.
    const double beat = 60.0 / 128;
    EXPECT_TRUE(lineNear(xOf(150.0 - beat))) << "the first marker's grid up to the second";
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(lineNear(xOf(150.126 + k * beat))) << "the second marker's beats";
        // The two grids are 126 ms apart, some 38 px at this zoom, so a line of one can't be taken
        // for a line of the other. The first grid's next beats would be at 150.469 s and on.
        EXPECT_FALSE(lineNear(xOf(150.0 + (k + 1) * beat))) << "no beat of the first's grid after it";
    }
    const std::vector<double> drawn = editor->area()->painter()->beatLineXs(kAreaWidth);
    // The expected lines come from the grid functions, given the markers the painter has, so the
    // picture and the calculation are held to the same stretches.
    const std::vector<double> laid =
        waveform_editor::beatGridLineXs(beatGridStretches(BeatGrid{0, beat}, in.gridMarkers), view, duration,
                                        kAreaWidth);
    EXPECT_EQ(drawn, laid);

    // A cue placed on the beat there sits on a drawn line: the second marker's, not the beat of
    // the first's grid 169 ms off.
    f.edit().cancel();
    while (f.edit().state().snapMode != CueSnapMode::beat) {
        f.edit().cycleSnapMode();
    }
    // The two grids disagree here: the second marker's beat at 150126 is 174 ms away and its next,
    // at 150595, 295 ms, while the first grid's beat at 150469 would be nearer, at 169 ms. Landing
    // on 150126 shows which grid was used.
    f.player().emitPosition(std::chrono::milliseconds(150300));
    editor->setFocus();
    QTest::keyClick(editor.get(), Qt::Key_D);
    QTest::keyClick(editor.get(), Qt::Key_Return);
    const QList<TrackCue> placed = cuesOfT1();
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed[0].positionMs, 150126);
}
