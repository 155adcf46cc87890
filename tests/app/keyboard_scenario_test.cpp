// A whole evening's work with the keyboard alone, on a laptop's screen: the built program in a
// window on an X server of its own, driven with xdotool's keys and typing only (no pointer at
// all, the window closed with its own close button reached by Tab), then the store read after
// the program's own closing sequence.

#include "analysis/audio_fixtures.h"
#include "app/helpers/window_scenario.h"
#include "models/saved_session.h"
#include "models/track_meta.h"
#include "models/track_override.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/smart_collections_service.h"
#include "support/x_display.h"
#include "ui/desktop/widgets/focus_ring.h"

#include <QDebug>
#include <QDir>
#include <QImage>
#include <QMap>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace keyboard_scenario_test {

using namespace window_scenario;

// A laptop's screen: the window fills it.
const QSize kLaptop(1366, 768);
// Where controls stand on it: the title bar's close button, the flow designer's Save and the
// rows of its set list (below the list's header), the first two rows of the library's table and
// the area the waveform editor opens in.
const QRect kCloseButton(1318, 0, 48, 42);
const QRect kFlowSave(1268, 44, 96, 40);
const QRect kSetRows(1086, 150, 280, 250);
const QRect kFirstTwoRows(300, 122, 740, 66);
const QRect kEditorArea(450, 470, 900, 130);

bool ringColoured(const QColor& c) {
    const QColor ring = FocusRing::color();
    return std::abs(c.red() - ring.red()) < 30 && std::abs(c.green() - ring.green()) < 30 &&
           std::abs(c.blue() - ring.blue()) < 30;
}

// How many pixels of the focus ring show in this part of the screen.
int ringPixels(const QImage& shot, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += ringColoured(shot.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The share of a part of the screen painted in the warm colours of a waveform (its played part
// bright, the rest dimmed).
double warmShare(const QImage& shot, const QRect& area) {
    int warm = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            warm += c.red() >= 100 && c.green() * 2 < c.red() && c.blue() * 2 < c.red() ? 1 : 0;
        }
    }
    return double(warm) / double(area.width() * area.height());
}

// Whether anything is drawn along a strip of the screen (text, chips), apart from its darkest
// background.
bool drawnAlong(const QImage& shot, const QRect& strip) {
    for (int x = strip.left() + 200; x <= strip.right(); ++x) {
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            if (qGray(shot.pixel(x, y)) > 110) {
                return true;
            }
        }
    }
    return false;
}

class KeyboardScenario : public AudioWindowScenario {
protected:
    void SetUp() override {
        AudioWindowScenario::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_display = std::make_unique<XDisplay>(kLaptop);
        ASSERT_TRUE(m_display->isRunning()) << "Xvfb did not start";
    }

    // A key, then a moment for the program to answer it.
    void press(const QString& keys, int waitMs = 250) {
        ASSERT_TRUE(display().key(keys)) << keys.toStdString();
        settle(waitMs);
    }
    void typeText(const QString& text) {
        ASSERT_TRUE(display().type(text));
        settle(350);
    }
    // Tab (or Shift+Tab) until the ring shows around the control in `area`, as a person watching
    // the screen would; false when it never does.
    bool tabTo(const QRect& area, bool backwards = false, int limit = 90) {
        for (int i = 0; i < limit; ++i) {
            if (!display().key(backwards ? QStringLiteral("shift+Tab") : QStringLiteral("Tab"))) {
                return false;
            }
            settle(150);
            const QImage shot = display().grab();
            m_seen.append(shot.isNull() ? -1 : ringPixels(shot, area));
            if (!shot.isNull() && ringPixels(shot, area) >= kRingSeen) {
                return true;
            }
        }
        display().saveScreenshot(QStringLiteral("scenario_keys_tab_missed"));
        return false;
    }
    // The track menu by Shift+F10, its entry `downs` rows down chosen with Enter.
    void chooseMenuEntry(int downs) {
        press(QStringLiteral("shift+F10"), 600);
        for (int i = 0; i < downs; ++i) {
            press(QStringLiteral("Down"), 150);
        }
        display().saveScreenshot(QStringLiteral("scenario_keys_menu_entry_%1").arg(downs));
        press(QStringLiteral("Return"), 800);
    }
    // W opens the waveform editor, which computes the track's spectrum first, then shows its
    // waveform: how much of the panel it fills once it does.
    double openEditor() {
        press(QStringLiteral("w"));
        double shown = 0;
        (void)waitFor([&] {
            const QImage now = display().grab();
            shown = now.isNull() ? 0 : warmShare(now, kEditorArea);
            return shown >= 0.2;
        }, 60000, 500);
        return shown;
    }
    // A library of "Track 0", "Track 1", … (scenarioTrack), each with a file of its own of the
    // given length.
    void prepareTracksWithFiles(const QList<double>& seconds) {
        const QString music = m_dir.filePath(QStringLiteral("music"));
        QDir().mkpath(music);
        QStringList files;
        for (int i = 0; i < seconds.size(); ++i) {
            files.append(QDir(music).filePath(QStringLiteral("Track %1.wav").arg(i)));
            ASSERT_TRUE(generateAudio(files.last(), sine(220 + 20 * i, seconds.at(i))));
        }
        prepare([&](AppRoot& root) -> QCoro::Task<> {
            AnalysisMap map;
            for (int i = 0; i < files.size(); ++i) {
                TrackSpec spec = scenarioTrack(i);
                spec.path = files.at(i);
                map.insert(spec.id, makeTrackAnalysis(spec));
            }
            co_await root.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"),
                                                AnalysisCacheNotifier::encode(map, {}));
        });
    }
    // The set designer: a new session from its empty view, the picker from the set's + button,
    // the first two rows its search finds ticked with Space.
    void tickTwoRowsInANewSetsPicker(const QString& session, const QString& search) {
        press(QStringLiteral("ctrl+4"), 1000);
        for (int i = 0; i < 7; ++i) {
            press(QStringLiteral("Tab"), 200);
        }
        press(QStringLiteral("space"), 600); // "New session"
        typeText(session);
        press(QStringLiteral("Return"), 600);
        press(QStringLiteral("Tab"));
        press(QStringLiteral("space"), 1000); // the set's +
        typeText(search);
        press(QStringLiteral("Down"));
        press(QStringLiteral("space"));
        press(QStringLiteral("Down"));
        press(QStringLiteral("space"));
    }
    // The ring pixels each Tab of the last search saw.
    QList<int> m_seen;
    static constexpr int kRingSeen = 150; // a ring round the control, not a neighbour's edge
    // Waits until the table shows two rows and they stopped changing (the engine's analysis
    // fills their cells a moment after they come).
    bool twoRowsSettled() {
        return !settledScreen(kFirstTwoRows, [](const QImage& shot) {
            return drawnAlong(shot, kFirstTwoRows.adjusted(0, 36, 0, 0));
        }, kLaptop).isNull();
    }
};

// Import two files through the palette and the file dialog; tick two folders (made in the
// assign dialog) for the first track and save with Enter on a row; choose its genre among the
// edit dialog's search results; tick two rows of the set designer's track picker, move the first
// track of the set down and save the set; play the track, open the waveform editor with W, set a
// mix-in cue and a loop at the playhead, close the editor with W and go on typing (Space, F) on
// the rows; tag both tracks in the batch edit with Enter; close the window with its own button.
// Every step by keys.
TEST_F(KeyboardScenario, AWholeEveningWithTheKeyboardAlone) {
    const QString music = m_dir.filePath(QStringLiteral("music"));
    QDir().mkpath(music);
    const QStringList names{QStringLiteral("Opening Tone.wav"), QStringLiteral("Second Tone.wav")};
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(generateAudio(QDir(music).filePath(names.at(i)), sine(220 + 110 * i, 6)));
    }
    prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    start();

    // Import through the palette and the file dialog: the folder, then both files.
    press(QStringLiteral("ctrl+k"));
    typeText(QStringLiteral("import audio"));
    press(QStringLiteral("Return"), 1500);
    typeText(music);
    press(QStringLiteral("Return"), 800);
    typeText(QStringLiteral("\"%1\" \"%2\"").arg(names.at(0), names.at(1)));
    press(QStringLiteral("Return"));
    ASSERT_TRUE(twoRowsSettled()) << "the imported rows did not show; " << log().toStdString();
    display().saveScreenshot(QStringLiteral("scenario_keys_imported"));

    // The library's rows take the keys; Down selects the first, the Menu key opens its menu and
    // its sixth entry assigns folders. No folder yet: two are made in the dialog, both ticked.
    press(QStringLiteral("ctrl+1"), 800);
    press(QStringLiteral("Down"));
    chooseMenuEntry(6);
    press(QStringLiteral("shift+Tab"));
    press(QStringLiteral("shift+Tab"));
    for (const char* folder : {"Crates", "Peak Time"}) {
        press(QStringLiteral("space"), 600); // "+ Root folder"
        typeText(QString::fromLatin1(folder));
        press(QStringLiteral("Return"), 2000); // Create: the dialog closes once the store took it
    }
    press(QStringLiteral("shift+Tab"));
    press(QStringLiteral("space")); // Peak Time
    press(QStringLiteral("shift+Tab"));
    press(QStringLiteral("space")); // Crates
    display().saveScreenshot(QStringLiteral("scenario_keys_two_folders_ticked"));
    press(QStringLiteral("Return"), 1500); // on the ticked row, the dialog's Save: nothing unticked

    // E edits the track: its genre is looked for, Enter goes into the results, Right and Space
    // choose the second, Ctrl+Enter saves.
    press(QStringLiteral("e"), 800);
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    typeText(QStringLiteral("deep"));
    press(QStringLiteral("Return"));
    press(QStringLiteral("Right"));
    press(QStringLiteral("space"));
    display().saveScreenshot(QStringLiteral("scenario_keys_genre_chosen"));
    press(QStringLiteral("ctrl+Return"), 1500);

    // The set designer: a new session from its empty view, the picker from the set's + button,
    // two rows ticked from its search, Enter back in the search adds them; Save.
    tickTwoRowsInANewSetsPicker(QStringLiteral("Friday Set"), QStringLiteral("tone"));
    display().saveScreenshot(QStringLiteral("scenario_keys_two_rows_picked"));
    press(QStringLiteral("Up"));
    press(QStringLiteral("Up"));
    press(QStringLiteral("Return"), 800);
    // The set's rows: Down takes the first, Alt+Down moves its track below the second.
    m_seen.clear();
    ASSERT_TRUE(tabTo(kSetRows, false, 12))
        << "Tab never reached the set's rows " << QDebug::toString(m_seen).toStdString();
    press(QStringLiteral("Down"));
    press(QStringLiteral("alt+Down"), 600);
    display().saveScreenshot(QStringLiteral("scenario_keys_set_track_moved"));
    ASSERT_TRUE(tabTo(kFlowSave, true))
        << "Shift+Tab never reached the designer's Save" << QDebug::toString(m_seen).toStdString();
    press(QStringLiteral("Return"), 800);

    // Back in the library the last row (the first file imported) plays with Enter and pauses
    // with Space a moment later (where the cues go), and W opens the waveform editor.
    press(QStringLiteral("ctrl+1"), 800);
    press(QStringLiteral("End"));
    press(QStringLiteral("Return"), 1500);
    press(QStringLiteral("space"));
    const QImage before = display().grab();
    ASSERT_FALSE(before.isNull());
    EXPECT_LT(warmShare(before, kEditorArea), 0.05);
    const double shown = openEditor();
    display().saveScreenshot(QStringLiteral("scenario_keys_waveform_editor"));
    EXPECT_GT(shown, 0.2) << "the editor's waveform fills the panel W opened";

    // A mix-in cue, then a loop, each placed at the playhead with Enter; Escape ends the placing
    // and W closes the editor. The keys are back on the rows: Space plays on, F makes the track a
    // favourite (typed into the title bar's search, both would filter the library).
    press(QStringLiteral("i"));
    press(QStringLiteral("Return"));
    press(QStringLiteral("l"));
    press(QStringLiteral("Return"));
    display().saveScreenshot(QStringLiteral("scenario_keys_cues_placed"));
    press(QStringLiteral("Escape"));
    press(QStringLiteral("w"), 600);
    press(QStringLiteral("space"));
    press(QStringLiteral("f"), 600);

    // Both rows, the menu's batch edit (its fourth entry for several tracks), the tags typed in
    // the dialog's third field and applied with Enter.
    press(QStringLiteral("ctrl+a"));
    chooseMenuEntry(4);
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    typeText(QStringLiteral("friday"));
    display().saveScreenshot(QStringLiteral("scenario_keys_batch_edit"));
    press(QStringLiteral("Return"), 1000);

    // The window's own close button, reached by Tab, closes it the program's own way.
    m_seen.clear();
    ASSERT_TRUE(tabTo(kCloseButton)) << "Tab never reached the window's close button "
                                     << QDebug::toString(m_seen).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("space")));
    ASSERT_TRUE(waitFor([this] { return m_program->state() == QProcess::NotRunning; }, 45000))
        << log().toStdString();
    log();
    EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program->exitCode(), 0) << m_log.toStdString();

    QStringList libraryIds;
    QMap<QString, QString> fileNames;
    QMap<QString, QStringList> tags;
    QList<TrackCue> playedCues;
    bool playedFavourite = false;
    QMap<QString, QString> folderNames;
    QStringList firstTrackFolders;
    std::optional<QString> firstTrackStyle;
    QList<SavedSession> sessions;
    QString firstTrack;
    double playedTempo = 0;
    qint64 playedDurationMs = 0;
    inspect([&](AppRoot& root) -> QCoro::Task<> {
        co_await root.get<AnalysisCacheNotifier>().loadFromDisk();
        for (const auto& entry : root.get<AnalysisCacheNotifier>().state()) {
            libraryIds.append(entry.key);
            fileNames.insert(entry.key, entry.value->track.fileName);
        }
        co_await root.get<TrackOverridesNotifier>().loadFromDisk();
        co_await root.get<SavedSessionsNotifier>().loadFromDisk();
        sessions = root.get<SavedSessionsNotifier>().state();
        FoldersService& folders = root.get<FoldersService>();
        co_await folders.load();
        for (const LibraryFolder& f : folders.folders()) {
            folderNames.insert(f.id, f.name);
        }
        // The track both folders hold is the one the keys worked on.
        for (const QString& id : std::as_const(libraryIds)) {
            if (!folders.getFoldersForTrack(id).isEmpty()) {
                firstTrack = id;
                firstTrackFolders = folders.getFoldersForTrack(id);
            }
        }
        if (const TrackOverride* o = root.get<TrackOverridesNotifier>().state().find(firstTrack)) {
            firstTrackStyle = o->style;
        }
        for (const QString& id : std::as_const(libraryIds)) {
            if (const TrackOverride* o = root.get<TrackOverridesNotifier>().state().find(id)) {
                tags.insert(id, o->tags.value_or(QStringList()));
            }
        }
        // The track played, the editor's and F's: the first file imported.
        const QString played = fileNames.key(names.at(0));
        if (const AnalysisPtr* analysis = root.get<AnalysisCacheNotifier>().state().find(played)) {
            playedTempo =
                TrackMeta::tempoInUse(**analysis, root.get<TrackOverridesNotifier>().state().find(played));
            playedDurationMs = std::llround((*analysis)->duration * 1000);
        }
        co_await root.get<CueService>().load();
        playedCues = root.get<CueService>().getCuesForTrack(played);
        co_await root.get<FavoritesService>().load();
        playedFavourite = root.get<FavoritesService>().isFavorite(played);
    });
    EXPECT_EQ(libraryIds.size(), 2) << "both files imported";
    QStringList ticked;
    for (const QString& id : std::as_const(firstTrackFolders)) {
        ticked.append(folderNames.value(id));
    }
    ticked.sort();
    EXPECT_EQ(ticked, (QStringList{"Crates", "Peak Time"}));
    EXPECT_EQ(firstTrackStyle, std::optional<QString>(QStringLiteral("Deep Dubstep")));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().name, QStringLiteral("Friday Set"));
    QStringList setFiles;
    for (const TrackMeta& t : sessions.first().tracks) {
        setFiles.append(fileNames.value(t.id));
    }
    EXPECT_EQ(setFiles, (QStringList{names.at(1), names.at(0)}))
        << "the two rows ticked in the picker, the first moved below the second";

    // The cues the keys placed at the paused playhead: a mix-in, then a loop of four beats at the
    // track's tempo (a marker when the track has none), both where the track stood, inside it.
    ASSERT_EQ(playedCues.size(), 2) << "one cue for each Enter";
    const auto ofType = [&](CueType type) {
        return std::find_if(playedCues.begin(), playedCues.end(),
                            [type](const TrackCue& c) { return c.type == type; });
    };
    ASSERT_NE(ofType(CueType::mixIn), playedCues.end());
    ASSERT_NE(ofType(CueType::loop), playedCues.end());
    EXPECT_GT(ofType(CueType::mixIn)->positionMs, 0);
    EXPECT_EQ(ofType(CueType::loop)->positionMs, ofType(CueType::mixIn)->positionMs) << "the same playhead";
    EXPECT_LT(ofType(CueType::loop)->positionMs, 6000);
    const TrackCue& loop = *ofType(CueType::loop);
    if (playedTempo > 0) {
        ASSERT_TRUE(loop.endPositionMs) << "a loop at the playhead of a track of " << playedTempo << " BPM";
        const qint64 fourBeats = loop.positionMs + std::llround(4 * 60000.0 / playedTempo);
        if (fourBeats < playedDurationMs - 100) {
            EXPECT_EQ(*loop.endPositionMs, fourBeats) << playedTempo << " BPM";
        } else {
            // Up to the end of the track, as the player measured it.
            EXPECT_NEAR(double(*loop.endPositionMs), double(playedDurationMs), 100.0);
        }
    } else {
        EXPECT_FALSE(loop.endPositionMs) << "no tempo, no length: a marker";
    }
    EXPECT_TRUE(playedFavourite) << "F after the editor closed reached the rows, not the search";
    for (const QString& id : std::as_const(libraryIds)) {
        EXPECT_EQ(tags.value(id), QStringList{QStringLiteral("friday")}) << "batch edit applied with Enter";
    }
}

// Where an evening by keys went wrong, walked again: a new folder is made with its name, colour
// and icon by Enter; a visit to another page and back, then Down and Shift+Down, picks the rows
// after the one chosen (the batch edit tags those); a search that hides them, then Down and E,
// edits the row found.
TEST_F(KeyboardScenario, TheKeysActOnTheRowsTheDJChose) {
    // Every row has its file, so the track menu's entries stand where a DJ's do.
    ASSERT_NO_FATAL_FAILURE(prepareTracksWithFiles(QList<double>(12, 2)));
    start();

    // The first row's folders: a new one from the assign dialog, named, another colour and icon,
    // created with Enter on the stop after the icons; the assign dialog then closes unsaved.
    press(QStringLiteral("ctrl+1"), 800);
    press(QStringLiteral("Down"));
    chooseMenuEntry(6);
    press(QStringLiteral("shift+Tab"));
    press(QStringLiteral("shift+Tab"));
    press(QStringLiteral("space"), 600); // "+ Root folder"
    typeText(QStringLiteral("Crates"));
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Right"));
    press(QStringLiteral("space"));
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Right"));
    press(QStringLiteral("space"));
    press(QStringLiteral("Tab"));
    display().saveScreenshot(QStringLiteral("scenario_keys_folder_before_enter"));
    press(QStringLiteral("Return"), 2000);
    press(QStringLiteral("Escape"), 800);

    // "Track 8" chosen, the set designer and back: Down goes on to "Track 9", Shift+Down adds
    // "Track 10"; both tagged through the menu's batch edit.
    for (int i = 0; i < 8; ++i) {
        press(QStringLiteral("Down"), 150);
    }
    press(QStringLiteral("ctrl+4"), 1200);
    press(QStringLiteral("ctrl+1"), 1200);
    press(QStringLiteral("Down"));
    press(QStringLiteral("shift+Down"));
    display().saveScreenshot(QStringLiteral("scenario_keys_rows_after_a_visit"));
    chooseMenuEntry(4);
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    typeText(QStringLiteral("chosen"));
    press(QStringLiteral("Return"), 1500);

    // A search that hides both: Down takes the row it found, E edits it.
    press(QStringLiteral("ctrl+f"), 600);
    typeText(QStringLiteral("Track 3"));
    press(QStringLiteral("Down"));
    press(QStringLiteral("e"), 1000);
    press(QStringLiteral("End"));
    typeText(QStringLiteral(" (Edit)"));
    press(QStringLiteral("Return"), 1500);

    closeNormally(kLaptop);

    QMap<QString, QStringList> tags;
    std::optional<QString> editedTitle;
    QList<LibraryFolder> folders;
    inspect([&](AppRoot& root) -> QCoro::Task<> {
        co_await root.get<TrackOverridesNotifier>().loadFromDisk();
        for (int i = 0; i < 12; ++i) {
            const QString id = scenarioTrack(i).id;
            if (const TrackOverride* o = root.get<TrackOverridesNotifier>().state().find(id)) {
                if (o->tags && !o->tags->isEmpty()) {
                    tags.insert(id, *o->tags);
                }
                if (id == scenarioTrack(3).id) {
                    editedTitle = o->title;
                }
            }
        }
        co_await root.get<FoldersService>().load();
        folders = root.get<FoldersService>().folders();
    });
    const QStringList chosen{QStringLiteral("chosen")};
    EXPECT_EQ(tags, (QMap<QString, QStringList>{{scenarioTrack(9).id, chosen}, {scenarioTrack(10).id, chosen}}))
        << "the rows after the one chosen before the visit";
    EXPECT_EQ(editedTitle, std::optional<QString>(QStringLiteral("Track 3 (Edit)"))) << "E on the row found";
    ASSERT_EQ(folders.size(), 1) << "Enter after the icons created the folder";
    EXPECT_EQ(folders.first().name, QStringLiteral("Crates"));
    EXPECT_NE(folders.first().color, LibraryFolder::kDefaultColor);
    EXPECT_NE(folders.first().icon, LibraryFolder::kDefaultIcon);
}

// The waveform editor's transport, a smart collection and the set's track picker, by keys: W opens
// the editor on the chosen row, Space plays and pauses, Shift+Left goes back to the start, the
// arrows go on to 1:00 by bars and beats, I and Enter place a mix-in there; a collection is made
// with its rule by Enter, renamed from its tile's edit button and kept, a second made and deleted
// from its tile's delete button; the picker's Enter on a ticked row adds the rows ticked.
TEST_F(KeyboardScenario, TheEditorsTransportACollectionAndThePickerByKeys) {
    // The first row's file runs past 1:00; at 120 BPM from 0 a bar is two seconds.
    ASSERT_NO_FATAL_FAILURE(prepareTracksWithFiles({75, 3, 3}));
    start();

    // The editor on "Track 0", played and paused, then to 1:00: back to the start, seven times
    // four bars (0:56) and eight beats on.
    press(QStringLiteral("ctrl+1"), 800);
    press(QStringLiteral("Down"));
    const double shown = openEditor();
    EXPECT_GT(shown, 0.2) << "the editor's waveform fills the panel W opened";
    press(QStringLiteral("space"), 1500);
    press(QStringLiteral("space"), 600);
    press(QStringLiteral("shift+Left"), 400);
    for (int i = 0; i < 7; ++i) {
        press(QStringLiteral("shift+Right"), 300);
    }
    for (int i = 0; i < 8; ++i) {
        press(QStringLiteral("Right"), 300);
    }
    press(QStringLiteral("i"));
    press(QStringLiteral("Return"));
    display().saveScreenshot(QStringLiteral("scenario_keys_cue_at_one_minute"));
    press(QStringLiteral("Escape"));
    press(QStringLiteral("w"), 600);

    // Collections: "+" has the keys; the name, Tab past the colours and icons to "Add rule",
    // Enter opens the rule dialog, Enter takes its first kind and Enter adds it; Tab to Create.
    const auto newCollection = [&](const QString& name) {
        press(QStringLiteral("space"), 600);
        typeText(name);
        for (int i = 0; i < 3; ++i) {
            press(QStringLiteral("Tab"));
        }
        press(QStringLiteral("Return"), 600);
        press(QStringLiteral("Return"), 600);
        press(QStringLiteral("Return"), 600);
        press(QStringLiteral("Tab"));
        press(QStringLiteral("Return"), 1000);
    };
    press(QStringLiteral("ctrl+2"), 1000);
    newCollection(QStringLiteral("Fast Tracks"));
    display().saveScreenshot(QStringLiteral("scenario_keys_collection_made"));
    // Its tile by Tab shows its buttons in the Tab order: the edit button, the name typed over,
    // Enter saves.
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Return"), 800);
    typeText(QStringLiteral("Peak Hour"));
    press(QStringLiteral("Return"), 1000);
    // Another, listed second, then its delete button (the list, the first tile and its two
    // buttons, the second tile and its edit button come before); the question's Delete is a Tab
    // away from its Cancel.
    newCollection(QStringLiteral("Throwaway"));
    for (int i = 0; i < 7; ++i) {
        press(QStringLiteral("Tab"));
    }
    display().saveScreenshot(QStringLiteral("scenario_keys_collection_delete_button"));
    press(QStringLiteral("space"), 800);
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    display().saveScreenshot(QStringLiteral("scenario_keys_collection_delete_question"));
    press(QStringLiteral("Return"), 1000);

    // The set designer: a new session, the picker from the set's +, two rows ticked with Space,
    // Enter on the second adds both; Save.
    tickTwoRowsInANewSetsPicker(QStringLiteral("Friday Set"), QStringLiteral("track"));
    display().saveScreenshot(QStringLiteral("scenario_keys_picker_ticked"));
    press(QStringLiteral("Return"), 800);
    display().saveScreenshot(QStringLiteral("scenario_keys_picker_added"));
    m_seen.clear();
    ASSERT_TRUE(tabTo(kFlowSave, true))
        << "Shift+Tab never reached the designer's Save" << QDebug::toString(m_seen).toStdString();
    press(QStringLiteral("Return"), 800);

    closeNormally(kLaptop);

    QList<TrackCue> cues;
    QList<SmartCollection> collections;
    QList<SavedSession> sessions;
    inspect([&](AppRoot& root) -> QCoro::Task<> {
        co_await root.get<CueService>().load();
        cues = root.get<CueService>().getCuesForTrack(scenarioTrack(0).id);
        co_await root.get<SmartCollectionsService>().load();
        collections = root.get<SmartCollectionsService>().collections();
        co_await root.get<SavedSessionsNotifier>().loadFromDisk();
        sessions = root.get<SavedSessionsNotifier>().state();
    });
    ASSERT_EQ(cues.size(), 1) << "one cue for the one Enter";
    EXPECT_EQ(cues.first().type, CueType::mixIn);
    EXPECT_EQ(cues.first().positionMs, 60000) << "the playhead the keys put at 1:00";
    ASSERT_EQ(collections.size(), 1) << "the second collection deleted";
    EXPECT_EQ(collections.first().name, QStringLiteral("Peak Hour"));
    ASSERT_EQ(collections.first().rules.size(), 1) << "made with its rule";
    EXPECT_EQ(collections.first().rules.first().type, CollectionRuleType::bpmRange);
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().name, QStringLiteral("Friday Set"));
    EXPECT_EQ(sessions.first().tracks.size(), 2) << "Enter on a ticked row added both rows ticked";
}

} // namespace keyboard_scenario_test
