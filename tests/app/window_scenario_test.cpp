// The program as built, in a window on an X server of its own, driven with the pointer and the
// keyboard as a DJ would: drags through the window system, dialogs, layouts after real resizes.
// Each scenario prepares a library in a data folder of its own, closes the window with its close
// button (the program's own closing sequence) and checks what the store kept and what the screen
// showed.

#include "analysis/audio_fixtures.h"
#include "app/helpers/window_scenario.h"
#include "library/library_fixture.h"
#include "models/saved_session.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "services/folders_service.h"
#include "support/build_paths.h"
#include "support/x_display.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/workspace/workspace_notifier.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

#include <signal.h>

using namespace window_scenario;

namespace {

TEST_F(WindowScenario, ALibraryRowDraggedOntoAFolderIsAssignedToIt) {
    QString crates;
    prepare([&crates](AppRoot& root) -> QCoro::Task<> {
        co_await addTracks(root, 4);
        crates = co_await addFolder(root, QStringLiteral("Crates"));
    });
    start();
    ASSERT_TRUE(display().drag(kFirstRowTitle, kFirstFolderRow));
    settle(800);
    display().saveScreenshot(QStringLiteral("scenario_row_dropped_on_folder"));
    // The menu of a track whose file is missing, with its emoji ("📁 Locate file…").
    ASSERT_TRUE(display().click(kFirstRowTitle + QPoint(0, 34), 3));
    settle(600);
    display().saveScreenshot(QStringLiteral("scenario_menu_of_a_missing_track"));
    ASSERT_TRUE(display().key(QStringLiteral("Escape")));
    settle(300);
    closeNormally();
    QStringList dropped;
    QStringList untouched;
    inspect([&](AppRoot& root) -> QCoro::Task<> {
        dropped = co_await foldersOf(root, QStringLiteral("t0"));
        untouched = co_await foldersOf(root, QStringLiteral("t1"));
    });
    EXPECT_EQ(dropped, QStringList{crates});
    EXPECT_TRUE(untouched.isEmpty());
}

// The set panel's drag handles of its first and third rows, and the toolbar's Save button, on
// the flow designer page.
const QPoint kSetRowHandles[] = {QPoint(1140, 153), QPoint(1140, 214), QPoint(1140, 277)};
const QPoint kFlowSave(1345, 62);

QCoro::Task<QStringList> storedSessionOrder(AppRoot& root) {
    QStringList ids;
    const QStringList stored = root.prefs().getStringList(QStringLiteral("saved_sessions")).value_or(QStringList());
    for (const QString& text : stored) {
        const QJsonArray tracks = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("tracks")).toArray();
        for (const QJsonValue& t : tracks) {
            ids.append(t.toObject().value(QStringLiteral("id")).toString());
        }
    }
    co_return ids;
}

TEST_P(WindowScenarioInLanguage, ASetIsReorderedByDraggingARowOfTheSetPanel) {
    prepare(tracksAndSession(3, warmupSession(3)));
    startInLanguage();
    ASSERT_TRUE(display().click(kFlowPageButton));
    settle(1200);
    display().saveScreenshot(shot("energy_canvas"));
    // The third row's handle to above the first row.
    ASSERT_TRUE(display().drag(kSetRowHandles[2], kSetRowHandles[0] - QPoint(0, 14)));
    settle(600);
    display().saveScreenshot(shot("set_reordered"));
    ASSERT_TRUE(display().click(kFlowSave));
    settle(800);
    closeNormally();
    QStringList order;
    inspect([&order](AppRoot& root) -> QCoro::Task<> { order = co_await storedSessionOrder(root); });
    EXPECT_EQ(order, (QStringList{"t2", "t0", "t1"})) << m_log.toStdString();
}

// The Camelot page (its 8A segment, the first row of its list), the add-to-session dialog's only
// session card, and the Cancel and Save of the question asked before an unsaved set goes.
const QPoint kCamelotPageButton(35, 264);
const QPoint kCamelotSegment8A(775, 586);
const QPoint kCamelotFirstRow(1134, 160);
const QPoint kAddToSessionCard(700, 430);
const QPoint kQuestionCancel(658, 492);
const QPoint kQuestionSave(839, 492);

// A track added to the open saved set from another page joins the designer's set, and the
// designer's Save keeps it; then a reorder left unsaved is asked about when the window closes:
// Cancel keeps the window, Save stores the set and closes.
TEST_F(WindowScenario, AnAddedTrackSurvivesTheDesignersSaveAndClosingAsksAboutAnUnsavedSet) {
    prepare(tracksAndSession(4, warmupSession(3, 1)));
    start();
    ASSERT_TRUE(display().click(kFlowPageButton));
    settle(1200);
    ASSERT_TRUE(display().click(kCamelotPageButton));
    settle(1200);
    ASSERT_TRUE(display().click(kCamelotSegment8A));
    settle(1000);
    // The row's menu, then its fifth entry: "Add to session".
    ASSERT_TRUE(display().click(kCamelotFirstRow, 3));
    settle(600);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(display().key(QStringLiteral("Down")));
    }
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(800);
    display().saveScreenshot(QStringLiteral("scenario_camelot_add_to_session"));
    ASSERT_TRUE(display().click(kAddToSessionCard));
    settle(800);
    ASSERT_TRUE(display().click(kFlowPageButton));
    settle(1000);
    display().saveScreenshot(QStringLiteral("scenario_designer_with_the_added_track"));
    ASSERT_TRUE(display().click(kFlowSave));
    settle(800);

    // The third row's handle to above the first row, left unsaved.
    ASSERT_TRUE(display().drag(kSetRowHandles[2], kSetRowHandles[0] - QPoint(0, 14)));
    settle(600);
    ASSERT_TRUE(display().click(QPoint(kScreen.width() - 23, 20)));
    settle(800);
    display().saveScreenshot(QStringLiteral("scenario_close_asks_about_the_set"));
    ASSERT_TRUE(display().click(kQuestionCancel));
    settle(800);
    ASSERT_EQ(m_program->state(), QProcess::Running) << "Cancel keeps the window";
    ASSERT_TRUE(display().click(QPoint(kScreen.width() - 23, 20)));
    settle(800);
    ASSERT_TRUE(display().click(kQuestionSave));
    ASSERT_TRUE(waitFor([this] { return m_program->state() == QProcess::NotRunning; }, 45000))
        << log().toStdString();
    log();
    EXPECT_EQ(m_program->exitCode(), 0) << m_log.toStdString();
    QStringList order;
    inspect([&order](AppRoot& root) -> QCoro::Task<> { order = co_await storedSessionOrder(root); });
    EXPECT_EQ(order, (QStringList{"t3", "t1", "t2", "t0"})) << m_log.toStdString();
}

// The tracks given files of their own, so that the library does not list them as missing.
QCoro::Task<> addTracksWithFiles(AppRoot& root, int count, QString folder) {
    AnalysisMap map;
    for (int i = 0; i < count; ++i) {
        TrackSpec spec = scenarioTrack(i);
        spec.path = QDir(folder).filePath(spec.id + QStringLiteral(".mp3"));
        QFile file(spec.path);
        file.open(QIODevice::WriteOnly);
        map.insert(spec.id, makeTrackAnalysis(spec));
    }
    co_await root.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), AnalysisCacheNotifier::encode(map, {}));
}

// The assign dialog over the library page: its two rows' boxes and its Save button.
const QPoint kAssignRows[] = {QPoint(549, 440), QPoint(549, 476)};
const QPoint kAssignSave(853, 519);

TEST_P(WindowScenarioInLanguage, TwoFoldersTickedInTheAssignDialogBothHoldTheTrack) {
    const QString music = m_dir.filePath(QStringLiteral("music"));
    QDir().mkpath(music);
    QStringList folders;
    prepare([&](AppRoot& root) -> QCoro::Task<> {
        co_await addTracksWithFiles(root, 4, music);
        folders.append(co_await addFolder(root, QStringLiteral("Crates")));
        folders.append(co_await addFolder(root, QStringLiteral("R&B Peak")));
    });
    startInLanguage();
    // The track's menu, then its sixth entry: "Assign to folder".
    ASSERT_TRUE(display().click(kFirstRowTitle, 3));
    settle(600);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(display().key(QStringLiteral("Down")));
    }
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(800);
    for (const QPoint& row : kAssignRows) {
        ASSERT_TRUE(display().click(row));
        settle(500);
    }
    display().saveScreenshot(shot("assign_dialog_two_ticks"));
    ASSERT_TRUE(display().click(kAssignSave));
    settle(800);
    closeNormally();
    QStringList assigned;
    inspect([&assigned](AppRoot& root) -> QCoro::Task<> { assigned = co_await foldersOf(root, QStringLiteral("t0")); });
    assigned.sort();
    folders.sort();
    EXPECT_EQ(assigned, folders);
}

// The program's smallest window.
const QSize kMinimumWindow(1024, 700);

QCoro::Task<> useDualLayout(AppRoot& root) {
    WorkspaceState dual;
    dual.templateId = LayoutTemplates::dual().id;
    dual.layoutTree = LayoutTemplates::dual().buildTree();
    co_await root.prefs().setString(QString::fromLatin1(WorkspaceNotifier::kPrefKey), dual.toJson());
}

QCoro::Task<std::optional<Timestamp>> storedSessionDate(AppRoot& root) {
    const QStringList stored = root.prefs().getStringList(QStringLiteral("saved_sessions")).value_or(QStringList());
    if (stored.size() != 1) {
        co_return std::nullopt;
    }
    co_return Timestamp::parseIso(
        QJsonDocument::fromJson(stored.first().toUtf8()).object().value(QStringLiteral("createdAt")).toString());
}

// The flow designer's Save button in the right half of the smallest window.
const QPoint kDualFlowSave(992, 91);

TEST_P(WindowScenarioInLanguage, TheDualLayoutAtTheSmallestWindowKeepsTheFlowDesignersSaveReachable) {
    SavedSession session = warmupSession(3);
    const Timestamp prepared = Timestamp::fromDateTime(QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC));
    session.createdAt = prepared;
    prepare([&session](AppRoot& root) -> QCoro::Task<> {
        co_await addTracks(root, 3);
        co_await addSession(root, session);
        co_await useDualLayout(root);
    });
    startInLanguage();
    ASSERT_TRUE(resizeWindow(kMinimumWindow));
    settle(1500);
    display().saveScreenshot(shot("dual_layout_smallest_window"));
    ASSERT_TRUE(display().click(kDualFlowSave));
    settle(800);
    display().saveScreenshot(shot("dual_layout_saved"));
    closeNormally(kMinimumWindow);
    std::optional<Timestamp> saved;
    inspect([&saved](AppRoot& root) -> QCoro::Task<> { saved = co_await storedSessionDate(root); });
    ASSERT_TRUE(saved.has_value());
    EXPECT_GT(*saved, prepared) << "the set was not saved";
}

// A track with a real audio file (a tone of half a minute), which plays and opens in the editor.
QCoro::Task<> addPlayableTrack(AppRoot& root, QString path) {
    AnalysisMap map;
    TrackSpec spec = scenarioTrack(0);
    spec.path = path;
    AudioAnalysis analysis = *makeTrackAnalysis(spec);
    analysis.duration = 30;
    map.insert(spec.id, makeAnalysisPtr(std::move(analysis)));
    co_await root.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), AnalysisCacheNotifier::encode(map, {}));
}

// The player bar's button that opens the waveform editor, and the editor's toolbar it opens (within
// the focus ring the editor shows along its edges once it has the keyboard).
const QPoint kWaveformButton(1368, 859);
const QRect kEditorToolbar(6, 570, 1388, 27);
// The player's play/pause button, the editor's mix-in type, a place on its waveform, a bare place
// of its toolbar, and the rows of the waveform's labels below the toolbar and the placing bar.
const QPoint kPlayPauseButton(700, 841);
const QPoint kMixInTypeButton(612, 584);
const QPoint kPlacedCue(500, 700);
const QPoint kEmptyToolbarSpot(950, 584);
const QRect kEditorLabelRows(0, 598, 1400, 60);

// Whether two colours differ enough to be something drawn rather than a shade of a background.
bool inked(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 20;
}

// The marks drawn along a band of the screen (a toolbar, a table's header), left to right, as read
// from its picture: runs of columns drawn on (an icon, a label, a chip), a run going on across gaps
// of up to a word space. Faint frames and shades of the background do not count: a button drawn
// blank leaves a gap, not a mark.
QList<std::pair<int, int>> marksAlong(const QImage& shot, QRect bar) {
    const QRgb background = shot.pixel(bar.left() + 2, bar.center().y());
    constexpr int kWordSpace = 8;
    QList<std::pair<int, int>> marks;
    for (int x = bar.left(); x <= bar.right(); ++x) {
        bool ink = false;
        for (int y = bar.top() + 1; y <= bar.bottom() - 1 && !ink; ++y) {
            ink = inked(shot.pixel(x, y), background);
        }
        if (!ink) {
            continue;
        }
        if (!marks.isEmpty() && x - marks.last().second <= kWordSpace + 1) {
            marks.last().second = x;
        } else {
            marks.append({x, x});
        }
    }
    return marks;
}

QString describeMarks(const QList<std::pair<int, int>>& marks) {
    QStringList parts;
    for (const auto& [from, to] : marks) {
        parts << QStringLiteral("%1-%2").arg(from).arg(to);
    }
    return parts.join(QLatin1Char(' '));
}

// The editor opens on the playing track, so the track plays here, where there is no sound device.
TEST_P(WindowScenarioInLanguage, TheWaveformEditorsToolbarButtonsAllShowSomething) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "needs ffmpeg to make the track's audio and its waveform";
    }
    const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
    // A swelling tone, so that the waveform has a shape.
    ASSERT_TRUE(generateAudio(tone, QStringLiteral("aevalsrc=sin(2*PI*220*t)*(0.2+0.8*abs(sin(PI*t/5))):d=30")));
    prepare([&tone](AppRoot& root) -> QCoro::Task<> { co_await addPlayableTrack(root, tone); });
    startInLanguage();
    ASSERT_TRUE(display().doubleClick(kFirstRowTitle));
    settle(2000);
    ASSERT_TRUE(display().click(kWaveformButton));
    // The waveform title with the source, community and beats chips; BPM "<<", readout, ">>"; offset
    // "<", readout, ">"; tap; the cues chip; the seven cue types; the snap; the track's facts (two
    // marks); zoom "-", readout, "+"; the cue list; close. The editor shows them once its spectrum
    // is computed, which on a loaded machine takes a while.
    constexpr qsizetype kToolbarMarks = 24;
    QList<std::pair<int, int>> marks;
    (void)waitFor([&] {
        marks = marksAlong(display().grab(), kEditorToolbar);
        return marks.size() == kToolbarMarks;
    }, 60000, 500);
    settle(500);
    const QString saved = display().saveScreenshot(shot("waveform_editor"));
    ASSERT_FALSE(saved.isEmpty());
    marks = marksAlong(QImage(saved), kEditorToolbar);
    EXPECT_EQ(marks.size(), kToolbarMarks) << "marks at x " << describeMarks(marks).toStdString() << "; see " << saved.toStdString();

    // Paused, a mix-in placed; then the pointer over it, still placing, and away again: its label
    // is gone with it.
    ASSERT_TRUE(display().click(kPlayPauseButton));
    ASSERT_TRUE(display().click(kMixInTypeButton));
    ASSERT_TRUE(display().click(kPlacedCue));
    settle(800);
    ASSERT_TRUE(display().moveTo(kEmptyToolbarSpot));
    settle(600);
    const QImage before = display().grab();
    ASSERT_TRUE(display().moveTo(kPlacedCue - QPoint(0, 50)));
    settle(600);
    const QImage during = display().grab();
    display().saveScreenshot(shot("waveform_editor_placing_over_a_cue"));
    ASSERT_FALSE(during.isNull());
    EXPECT_NE(during.copy(kEditorLabelRows), before.copy(kEditorLabelRows))
        << "the pointer's label showed over the cue";
    ASSERT_TRUE(display().moveTo(kEmptyToolbarSpot));
    settle(600);
    const QImage after = display().grab();
    EXPECT_EQ(after.copy(kEditorLabelRows), before.copy(kEditorLabelRows)) << "a copy of the pointer's label stayed";
    closeNormally();
}

// The sidebar's Library and Collections buttons, a place where the pointer lights nothing, and
// on the library page in a window of 1200 x 800: the table's header and its first two rows.
const QPoint kLibraryPageButton(35, 140);
const QPoint kCollectionsPageButton(35, 202);
const QPoint kRestingPointer(700, 700);
const QSize kResizedWindow(1200, 800);
const QRect kTableHeader(300, 89, 900, 29);
const QRect kFirstTwoRows(300, 122, 900, 66);

// A first start maximised, then made smaller while the library is still empty; then the import:
// the header must stand over the rows' cells at once, as the page lays it out afresh.
TEST_F(WindowScenario, AfterAResizeWhileEmptyTheImportedRowsLineUpWithTheHeader) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "needs ffmpeg to make the audio to import";
    }
    const QString music = m_dir.filePath(QStringLiteral("music"));
    QDir().mkpath(music);
    const QStringList names{QStringLiteral("Opening Tone.wav"), QStringLiteral("Second Tone.wav")};
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(generateAudio(QDir(music).filePath(names.at(i)), sine(220 + 110 * i, 2)));
    }
    prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    start();
    ASSERT_TRUE(resizeWindow(kResizedWindow));
    settle(1000);
    // The import dialog: to the folder, then both files.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+o")));
    settle(1500);
    ASSERT_TRUE(display().type(music));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(800);
    ASSERT_TRUE(display().type(QStringLiteral("\"%1\" \"%2\"").arg(names.at(0), names.at(1))));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(display().moveTo(kRestingPointer));
    // The table shows two rows and has stopped changing.
    const QImage imported = settledScreen(kFirstTwoRows, [](const QImage& shot) {
        return !marksAlong(shot, kFirstTwoRows.adjusted(0, 36, 0, 0)).isEmpty();
    });
    ASSERT_FALSE(imported.isNull()) << "the imported rows did not show; " << log().toStdString();
    display().saveScreenshot(QStringLiteral("scenario_imported_after_a_resize_while_empty"));

    // Another page and back lays the library page out afresh.
    ASSERT_TRUE(display().click(kCollectionsPageButton));
    settle(800);
    ASSERT_TRUE(display().click(kLibraryPageButton));
    ASSERT_TRUE(display().moveTo(kRestingPointer));
    settle(800);
    const QImage relaid = display().grab();
    ASSERT_FALSE(relaid.isNull());
    EXPECT_EQ(describeMarks(marksAlong(imported, kTableHeader)).toStdString(),
              describeMarks(marksAlong(relaid, kTableHeader)).toStdString())
        << "the header's labels (x from-to) after the import, and after the page was shown again";
    closeNormally(kResizedWindow);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, WindowScenarioInLanguage, ::testing::Values("en", "es"));

} // namespace
