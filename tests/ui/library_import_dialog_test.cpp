// The DJ-software import wizard, driven headless from the palette's command to its summary, with
// a stand-in for the file dialogs; what it wrote is read back from the stores.

#include "formats/fixtures/library_fixtures.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/undo_service.h"
#include "support/refused_store.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/import/desktop_library_import_dialog.h"
#include "ui/desktop/palette/palette_commands.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace {

// Answers the wizard's file picker with the next prepared path (none: cancelled).
class WizardFilePicker : public FileDialogs {
public:
    // Answers are used up from the front, one for each openFile() call. A queued std::nullopt and
    // an empty list both read as a cancelled dialog, so a test has to queue its path before it
    // clicks the file field.
    QList<std::optional<QString>> answers;
    // titles and extensions grow together, one entry for each openFile() call, cancelled ones
    // included. Index n in both therefore belongs to the n-th time the picker was asked, counting
    // from 0.
    QStringList titles;
    QList<QStringList> extensions;
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList wanted) override {
        // The request is recorded before the answer is taken, so a cancelled pick can be checked
        // too.
        titles.append(title);
        extensions.append(wanted);
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return std::nullopt; }
};

// Builds a library entry with just a path, a file name and a tempo. Cutting at '/' and then at '\'
// handles both kinds of path: "C:\Music\My Track €.mp3" has no '/', passes the first cut whole and
// leaves the second as "My Track €.mp3".
AudioAnalysis wizardAnalysis(const QString& path, double bpm) {
    AudioAnalysis a;
    a.track.filePath = path;
    a.track.fileName = path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    a.tempo.bpm = bpm;
    return a;
}

// Each TEST_F gets its own fixture object, so the stores, the host window and the temporary folder
// start anew and nothing imported by one test reaches the next.
class LibraryImportWizard : public ::testing::Test {
protected:
    void SetUp() override {
        auto dialogs = std::make_unique<WizardFilePicker>();
        // The raw pointer has to be taken before the move: afterwards the slot owns the picker and
        // the local unique_ptr is null.
        picker = dialogs.get();
        root().get<FileDialogsSlot>().set(std::move(dialogs));
        installLibraryImportHooks(root().get<ShellHooks>(), root());
        AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
        // The tempos are chosen for the sums checked later. Strobe is 126 here and 128.0 in the
        // collection, which gives an adjustment of 2.0; Deep Water is 120 here but 0.00 in the
        // collection, which must give none.
        cache.addAnalysis(QStringLiteral("strobe"),
                          wizardAnalysis(QStringLiteral("C:\\Music\\My Track €.mp3"), 126));
        cache.addAnalysis(QStringLiteral("deep"),
                          wizardAnalysis(QStringLiteral("/Users/dj/Music/Deep Water.mp3"), 120));
        rekordboxFile = LibraryFixtures::writeFixture(files.path(), QStringLiteral("library.xml"),
                                                      LibraryFixtures::kRekordbox);
        // Larger than the 780 by 580 wizard, so that part of the overlay stays uncovered; the test
        // that clicks outside the card at (5, 5) needs that room.
        host.resize(1100, 760);
        host.setStyleSheet(QStringLiteral("background: #101018;"));
        // The window has to be shown, since isVisible() is false for a child of a hidden window
        // and the damage confirmation is checked with it.
        host.show();
    }

    AppRoot& root() { return test.root(); }
    void setLocale(const char* locale) {
        // A failed ASSERT leaves just this helper and the calling test runs on. waitFor() spins an
        // event loop until the locale change has finished, so texts read afterwards are in the new
        // language.
        ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(locale))));
    }

    // The palette's command opens the wizard over the window.
    DesktopLibraryImportDialog* openFromPalette() {
        // Exactly one modal is expected, so a wizard opened earlier must be closed first. The
        // checks here are EXPECT because ASSERT cannot be used in a function that returns a value;
        // a missing or different card comes back as nullptr, which callers must test before going
        // on.
        PaletteCommands::importFromDJSoftware(root(), &host);
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(&host);
        EXPECT_EQ(layers.size(), 1);
        return layers.isEmpty() ? nullptr : qobject_cast<DesktopLibraryImportDialog*>(layers.last()->card());
    }
    bool closed() { return OverlayLayer::openModals(&host).isEmpty(); }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // A card's change of choice is drawn finished, not half way through its fade.
    void shot(const char* name) {
        // Setting the time to the full duration puts a one-shot animation at its end value at
        // once, so the picture does not depend on how fast the machine is. Animations that are not
        // running are left as they are.
        for (QVariantAnimation* fade : host.findChildren<QVariantAnimation*>()) {
            if (fade->state() == QAbstractAnimation::Running) {
                fade->setCurrentTime(fade->duration());
            }
        }
        saveScreenshot(host, host.size(), QString::fromLatin1(name));
    }
    // Picks the format and a file, then analyses it; true once the preview shows.
    bool analyse(DesktopLibraryImportDialog* dialog, ImportFormat format, const QString& path) {
        // The order matters: changing the format clears the chosen file, so the card comes first,
        // and the answer must be queued before the click that asks for it.
        click(dialog->formatCard(format));
        picker->answers.append(path);
        click(dialog->fileField());
        // Compares with this very path instead of asking whether there is one: on a second
        // analysis in the same wizard the earlier file may still be selected, and the wait would
        // then end too soon.
        if (!QTest::qWaitFor([&] { return dialog->state().selectedPath == path; }, 60000)) {
            return false;
        }
        click(dialog->primaryButton());
        // Step 1 is also reached for a missing or damaged file, so true means that the preview is
        // up, not that the file was good. A timeout gives false.
        return QTest::qWaitFor([&] { return dialog->state().step == 1; }, 60000);
    }

    // Members are destroyed in reverse order, so the host goes before the root. A test may end
    // with its wizard still open, and the widgets under the host must go while the services they
    // use are alive.
    TestRoot test;
    QWidget host;
    // Deletes its folder with everything in it when the fixture goes, so the collections written
    // by the tests need no cleaning up.
    QTemporaryDir files;
    QString rekordboxFile;
    // Not owned: the FileDialogsSlot holds the object, and this pointer is good for as long as the
    // slot keeps it.
    WizardFilePicker* picker = nullptr;
};

} // namespace

// Follows state().step through its values: 0 is format and file, 1 the preview, 2 the options, 3
// the running import and 4 the summary. The later tests rely on the same numbers.
TEST_F(LibraryImportWizard, FromThePaletteToTheSummaryInEnglish) {
    setLocale("en");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(780, 580));
    EXPECT_EQ(dialog->state().step, 0);
    EXPECT_FALSE(dialog->primaryButton()->isEnabled()) << "no format and no file yet";
    EXPECT_TRUE(dialog->fileField()->isHidden());
    EXPECT_TRUE(dialog->backButton()->isHidden());

    click(dialog->formatCard(ImportFormat::traktor));
    EXPECT_EQ(dialog->fileFieldText(), QStringLiteral("Select file..."));
    picker->answers.append(std::nullopt);
    click(dialog->fileField());
    EXPECT_EQ(picker->titles.value(0), QStringLiteral("Select Traktor NML"));
    EXPECT_EQ(picker->extensions.value(0), QStringList{QStringLiteral("nml")});
    EXPECT_EQ(dialog->state().selectedPath, std::nullopt) << "cancelling changes nothing";
    // Nothing is written at this path: a selected path is enough to enable the button at step 0,
    // and the file's content matters only once the analysis starts.
    picker->answers.append(QStringLiteral("/somewhere/collection.nml"));
    click(dialog->fileField());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().selectedPath.has_value(); }, 60000));
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    click(dialog->formatCard(ImportFormat::rekordbox));
    EXPECT_EQ(dialog->state().selectedPath, std::nullopt) << "the other format clears the file";
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());

    picker->answers.append(rekordboxFile);
    click(dialog->fileField());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().selectedPath == rekordboxFile; }, 60000));
    // Index 2 because the picker has been asked three times by now: the cancelled pick, the
    // Traktor file and this one.
    EXPECT_EQ(picker->titles.value(2), QStringLiteral("Select Rekordbox XML"));
    shot("library_import_en_step0");
    click(dialog->primaryButton());
    // Checked straight after the click, without waiting, so the parsing state and the button's
    // text must be set within the click itself.
    EXPECT_TRUE(dialog->state().isParsing);
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Analyzing file..."));
    EXPECT_TRUE(dialog->cancelButton()->isEnabled()) << "Cancel stays live while a file is read";
    click(dialog->formatCard(ImportFormat::traktor));
    EXPECT_EQ(dialog->state().format, ImportFormat::rekordbox) << "the cards ignore taps while reading";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 1; }, 60000));

    // Step 1: the preview, matched rows first.
    EXPECT_EQ(dialog->previewBadges(),
              (QStringList{"4 tracks found", "2 match your library", "2 no match", "7 cues"}));
    EXPECT_EQ(dialog->warningsText(), QString());
    QAbstractItemModel* rows = dialog->previewList()->model();
    ASSERT_EQ(rows->rowCount(), 4);
    EXPECT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("Nova & Kite - Strobe Light"));
    EXPECT_EQ(rows->index(1, 0).data().toString(), QStringLiteral("Lumen - Deep Water"));
    EXPECT_EQ(rows->index(2, 0).data().toString(), QStringLiteral("a+b.mp3"))
        << "no artist or title: the file's name";
    EXPECT_EQ(rows->index(3, 0).data().toString(), QStringLiteral("X - Raw"));
    // rekordbox's 0.00 is no tempo: none is shown, as none is imported.
    const int tempo = DesktopLibraryImportDialog::kPreviewTempoRole;
    EXPECT_EQ(rows->index(0, 0).data(tempo).toString(), QStringLiteral("128.0 BPM"));
    EXPECT_EQ(rows->index(1, 0).data(tempo).toString(), QStringLiteral("— BPM"));
    EXPECT_FALSE(rows->index(3, 0).data(tempo).isValid()) << "an entry without a tempo shows none";
    shot("library_import_en_step1");

    // Going back must lose neither the file nor the parsed result, so the DJ can go forward again
    // without picking anything.
    click(dialog->backButton());
    EXPECT_EQ(dialog->state().step, 0);
    EXPECT_EQ(dialog->state().selectedPath, rekordboxFile);
    EXPECT_TRUE(dialog->state().result.has_value());
    click(dialog->primaryButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 1; }, 60000));
    click(dialog->primaryButton()); // Configure import
    ASSERT_EQ(dialog->state().step, 2);

    // Step 2: the options; the key has nowhere to go.
    EXPECT_FALSE(dialog->optionSwitch(3)->isEnabled());
    EXPECT_FALSE(dialog->optionSwitch(3)->isChecked());
    EXPECT_TRUE(dialog->optionSwitch(0)->isChecked());
    dialog->optionSwitch(1)->click();
    EXPECT_FALSE(dialog->state().options.importBpm);
    click(dialog->conflictCard(true));
    EXPECT_TRUE(dialog->state().options.overwrite);
    // Back to the preview and forward again. These two steps change within the click, so no wait
    // is needed.
    click(dialog->backButton());
    click(dialog->primaryButton());
    EXPECT_FALSE(dialog->state().options.importBpm) << "options keep their values between steps";
    EXPECT_TRUE(dialog->state().options.overwrite);
    // Puts both options back, tempo on and overwrite off. The import below depends on it: with the
    // tempo off there would be no adjusted beat grid to count.
    dialog->optionSwitch(1)->click();
    click(dialog->conflictCard(false));
    // The button counts the matched tracks, 2, not the 4 found in the file.
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Import 2 tracks"));
    shot("library_import_en_step2");

    click(dialog->primaryButton());
    // Read before the event loop runs again, so the progress must still stand at 0 of 2.
    EXPECT_EQ(dialog->state().step, 3);
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_TRUE(dialog->primaryButton()->isHidden());
    EXPECT_EQ(dialog->progressText(), QStringLiteral("0 / 2 tracks"));
    shot("library_import_en_step3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    // Seven cues, all on Strobe; one grid, as Deep Water has no usable tempo; two metadata
    // updates, one style for each matched track; two tracks processed.
    EXPECT_EQ(dialog->summaryBadges(), (QStringList{"7 cues imported", "1 beat grid adjusted",
                                                    "2 metadata updated", "2 tracks processed"}));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("CLOSE"));
    shot("library_import_en_step4");

    EXPECT_EQ(root().get<CueService>().cueCount(QStringLiteral("strobe")), 7);
    const OverridesMap& overrides = root().get<TrackOverridesNotifier>().state();
    EXPECT_EQ(overrides.value(QStringLiteral("strobe")).style, QStringLiteral("Techno"));
    // The store holds the difference and not the new tempo: 128.0 in the collection less 126 in
    // the analysis is 2.0.
    EXPECT_EQ(overrides.value(QStringLiteral("strobe")).bpmAdjust, 2.0);
    EXPECT_EQ(overrides.value(QStringLiteral("deep")).style, QStringLiteral("Deep House"));
    EXPECT_EQ(overrides.value(QStringLiteral("deep")).bpmAdjust, std::nullopt) << "0.00 is no tempo";
    // The whole import is one undo entry that names the number of tracks, not one entry per cue or
    // per track.
    EXPECT_EQ(root().get<UndoService>().undoStack().last().description,
              QStringLiteral("Import Library (2 tracks)"));
    click(dialog->primaryButton()); // Done
    EXPECT_TRUE(closed());
}

TEST_F(LibraryImportWizard, FromTheFormatToTheSummaryWithTheKeyboardAlone) {
    setLocale("en");
    // Qt gives keyboard focus to a widget only in the active window; without this wait
    // focusWidget() could be null and the keys would go to the host.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    // The focused widget is looked up again at every key, because focus moves as the steps change.
    // The host is the fallback when nothing has focus.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &host, key);
    };
    ASSERT_EQ(QApplication::focusWidget(), dialog->formatCard(ImportFormat::rekordbox)) << "the first card";
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->state().format, ImportFormat::rekordbox);
    press(Qt::Key_Return);
    EXPECT_EQ(dialog->state().step, 0) << "no file yet: Next is off and Enter does nothing";
    // Two Tabs because one other focus stop lies between the first card and the file field, which
    // was hidden until a format was chosen.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->fileField());
    picker->answers.append(rekordboxFile);
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().selectedPath == rekordboxFile; }, 60000));
    press(Qt::Key_Return); // analyse
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 1; }, 60000));
    press(Qt::Key_Return); // configure
    ASSERT_EQ(dialog->state().step, 2);
    press(Qt::Key_Return); // import
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    EXPECT_EQ(root().get<CueService>().cueCount(QStringLiteral("strobe")), 7);
    press(Qt::Key_Return); // done
    EXPECT_TRUE(closed());
}

TEST_F(LibraryImportWizard, StepsInSpanish) {
    setLocale("es");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    // analyse() clicks this card again; choosing the same format twice does no harm. The early
    // click is here to show the file field while it is still empty.
    click(dialog->formatCard(ImportFormat::rekordbox));
    EXPECT_EQ(dialog->fileFieldText(), QStringLiteral("Seleccionar archivo..."));
    shot("library_import_es_step0");
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, rekordboxFile));
    EXPECT_EQ(dialog->previewBadges(), (QStringList{"4 tracks encontrados", "2 coinciden con tu biblioteca",
                                                    "2 sin coincidencia", "7 cues"}));
    shot("library_import_es_step1");
    click(dialog->primaryButton());
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Importar 2 tracks"));
    shot("library_import_es_step2");
    click(dialog->primaryButton());
    shot("library_import_es_step3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("CERRAR"));
    EXPECT_EQ(dialog->summaryBadges(), (QStringList{"7 cues importados", "1 grid de beat ajustado",
                                                    "2 metadatos actualizados", "2 tracks procesados"}));
    // The undo text is translated as well, so the history reads in the language that was set when
    // the import ran.
    EXPECT_EQ(root().get<UndoService>().undoStack().last().description,
              QStringLiteral("Importar Biblioteca (2 tracks)"));
    shot("library_import_es_step4");
}

TEST_F(LibraryImportWizard, AMissingFileOrNoMatchLeavesConfigureDisabled) {
    setLocale("en");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    const QString gone = files.filePath(QStringLiteral("gone.xml"));
    // A file that does not exist is no dead end: the wizard still reaches the preview, with no
    // tracks and one warning.
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, gone));
    // The first two badges are shown even at 0, while those for unmatched tracks and cues are left
    // out when there are none.
    EXPECT_EQ(dialog->previewBadges(), (QStringList{"0 tracks found", "0 match your library"}));
    EXPECT_EQ(dialog->warningsText(), QStringLiteral("1 warning during the analysis"));
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());

    click(dialog->backButton());
    const QString traktor =
        LibraryFixtures::writeFixture(files.path(), QStringLiteral("c.nml"), LibraryFixtures::kTraktor);
    // Moving from rekordbox to Traktor in the same wizard also shows that the earlier warning run
    // does not block a new analysis.
    ASSERT_TRUE(analyse(dialog, ImportFormat::traktor, traktor));
    EXPECT_EQ(dialog->previewBadges(), (QStringList{"3 tracks found", "0 match your library", "3 no match"}))
        << "an unmatched track's cues are not counted";
    EXPECT_EQ(dialog->previewList()->model()->rowCount(), 3);
    // The artist is there but the title is empty, so the separator stays with nothing after it.
    EXPECT_EQ(dialog->previewList()->model()->index(1, 0).data().toString(), QStringLiteral("Lumen - "));
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
}

TEST_F(LibraryImportWizard, DismissingWhilePlanningWritesNothingAndAClickOutsideAlwaysCloses) {
    setLocale("en");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, rekordboxFile));
    click(dialog->primaryButton());
    click(dialog->primaryButton()); // the import starts planning in a worker
    ASSERT_EQ(dialog->state().step, 3);
    // Capturing starts before the dismissal, so the line that the abandoned import writes cannot
    // be missed.
    DebugLogCapture log;
    // Sent to the overlay and not to the card, near its corner. Cancel is disabled during step 3,
    // so this click is the way out; dialog must not be used once the wizard has closed.
    QTest::mouseClick(OverlayLayer::openModals(&host).last(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(closed());
    // Waits for the log line and not for a step, as there is no wizard left to ask. The stores are
    // checked after it, because empty stores while the plan is still being made would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(QStringLiteral("[Import] Dismissed before writing")); }, 60000));
    EXPECT_EQ(root().get<CueService>().totalCueCount(), 0);
    EXPECT_TRUE(root().get<TrackOverridesNotifier>().state().isEmpty());

    DesktopLibraryImportDialog* second = openFromPalette();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->state().step, 0) << "a fresh state at every opening";
    click(second->cancelButton());
    EXPECT_TRUE(closed());
}

// A Mac collection whose file names repeat across album folders: the entry the library cannot
// tell apart (its folder is none of the library's, and two songs of its name are claimed by no
// better entry) is listed under "Ambiguous" with those candidates, lands nowhere by itself, and
// lands on the song the DJ picks.
TEST_F(LibraryImportWizard, AmbiguousEntriesAreListedAndGoWhereTheDjPicks) {
    setLocale("en");
    // Four songs share one file name and differ by folder alone. Second is given 70 so that the
    // collection's 72 BPM yields 2.0 there; on First, at 124, the same entry would give -52.
    AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
    cache.addAnalysis(QStringLiteral("first"),
                      wizardAnalysis(QStringLiteral("/Volumes/Data/Music/First Album/ - Track09.mp3"), 124));
    cache.addAnalysis(QStringLiteral("second"),
                      wizardAnalysis(QStringLiteral("/Volumes/Data/Music/Second Album/ - Track09.mp3"), 70));
    cache.addAnalysis(QStringLiteral("third"),
                      wizardAnalysis(QStringLiteral("/Volumes/Data/Music/Third Album/ - Track09.mp3"), 90));
    cache.addAnalysis(QStringLiteral("fourth"),
                      wizardAnalysis(QStringLiteral("/Volumes/Data/Music/Fourth Album/ - Track09.mp3"), 95));
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    const QString mac =
        LibraryFixtures::writeFixture(files.path(), QStringLiteral("mac.nml"), LibraryFixtures::kTraktorMac);
    ASSERT_TRUE(analyse(dialog, ImportFormat::traktor, mac));
    // Two matched, one unmatched and one ambiguous make the 4 found. The ambiguous entry's cue is
    // not counted yet, hence 2 cues.
    EXPECT_EQ(dialog->previewBadges(),
              (QStringList{"4 tracks found", "2 match your library", "1 no match", "1 ambiguous", "2 cues"}));
    ASSERT_EQ(dialog->ambiguousChoosers().size(), 1);
    QComboBox* chooser = dialog->ambiguousChoosers().first();
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->itemText(0), QStringLiteral("Skip")) << "skipped unless the DJ picks";
    EXPECT_EQ(chooser->itemText(1), QStringLiteral("/Volumes/Data/Music/Third Album/ - Track09.mp3"));
    EXPECT_EQ(chooser->itemText(2), QStringLiteral("/Volumes/Data/Music/Fourth Album/ - Track09.mp3"))
        << "the songs the first two entries fit better are none of its candidates";
    shot("library_import_en_ambiguous");

    // setCurrentIndex() emits currentIndexChanged but not activated, so the wizard has to react to
    // the former for this to count as a pick.
    chooser->setCurrentIndex(2);
    // Matches and cues each go from 2 to 3, but the ambiguous badge stays at 1: the entry remains
    // listed, so the choice can still be changed.
    EXPECT_EQ(dialog->previewBadges(),
              (QStringList{"4 tracks found", "3 match your library", "1 no match", "1 ambiguous", "3 cues"}))
        << "the picked entry now matches";
    click(dialog->primaryButton());
    ASSERT_EQ(dialog->state().step, 2);
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Import 3 tracks"));
    click(dialog->primaryButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    const CueService& cues = root().get<CueService>();
    ASSERT_EQ(cues.getCuesForTrack(QStringLiteral("first")).size(), 1);
    EXPECT_EQ(cues.getCuesForTrack(QStringLiteral("first"))[0].label, QStringLiteral("A1"));
    const QList<TrackCue> second = cues.getCuesForTrack(QStringLiteral("second"));
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].label, QStringLiteral("B1"));
    const QList<TrackCue> fourth = cues.getCuesForTrack(QStringLiteral("fourth"));
    ASSERT_EQ(fourth.size(), 1) << "the picked entry's cue";
    EXPECT_EQ(fourth[0].label, QStringLiteral("C1"));
    // The candidate that was offered but not picked must receive nothing.
    EXPECT_TRUE(cues.getCuesForTrack(QStringLiteral("third")).isEmpty());
    EXPECT_EQ(root().get<TrackOverridesNotifier>().state().value(QStringLiteral("second")).bpmAdjust, 2.0)
        << "72 BPM went to the second album's song, not the first's";
    // Tests whether the optional holds a value at all; even a stored adjustment of 0.0 would fail
    // here.
    EXPECT_FALSE(root().get<TrackOverridesNotifier>().state().value(QStringLiteral("first")).bpmAdjust);
}

// A collection cut part-way: the preview says how far it was read, shows each error line, and
// importing waits for the DJ's confirmation.
TEST_F(LibraryImportWizard, ADamagedFileIsShownAsSuchAndImportedOnlyOnConfirmation) {
    setLocale("en");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    // Cut just before the third track's id, which leaves two complete entries and broken XML after
    // them. The collection still announces 4, and that is where "2 of 4" comes from.
    const QByteArray whole = LibraryFixtures::kRekordbox;
    const QString cut = LibraryFixtures::writeFixture(files.path(), QStringLiteral("cut.xml"),
                                                      whole.left(whole.indexOf("TrackID=\"3\"")));
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, cut));
    EXPECT_EQ(dialog->damageText(),
              QStringLiteral("Read 2 of 4 entries — the file is damaged after entry 2"));
    // Just the start of the line is compared, so the XML parser's own wording may differ.
    EXPECT_TRUE(dialog->errorLinesText().startsWith(QStringLiteral("Rekordbox: Failed to parse XML: ")))
        << dialog->errorLinesText().toStdString();
    EXPECT_FALSE(dialog->primaryButton()->isEnabled()) << "not before the DJ confirms";
    shot("library_import_en_damaged");
    ASSERT_TRUE(dialog->damageConfirmation()->isVisible());
    click(dialog->damageConfirmation());
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    click(dialog->primaryButton());
    EXPECT_EQ(dialog->state().step, 2);

    // Many lines: the first twenty, then a count.
    QByteArray noisy = "<DJ_PLAYLISTS><COLLECTION Entries=\"30\">";
    // G is not a hexadecimal digit, so "%G1" is a bad escape and each of the 30 entries adds its
    // own error line. The XML is whole and Entries agrees with the count, so the file must not be
    // called damaged.
    for (int i = 0; i < 30; ++i) {
        noisy += "<TRACK Name=\"t" + QByteArray::number(i) + "\" Location=\"file://localhost/%G1\"/>";
    }
    noisy += "</COLLECTION></DJ_PLAYLISTS>";
    // Twice, from the options to the preview and on to the file step, where analyse() has to
    // begin.
    click(dialog->backButton());
    click(dialog->backButton());
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox,
                        LibraryFixtures::writeFixture(files.path(), QStringLiteral("noisy.xml"), noisy)));
    const QStringList lines = dialog->errorLinesText().split(QLatin1Char('\n'));
    // Twenty error lines and the closing count make 21; 30 - 20 leaves the "10 more" at index 20.
    ASSERT_EQ(lines.size(), 21);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Rekordbox: Error parsing track element: ")));
    EXPECT_EQ(lines[20], QStringLiteral("… and 10 more"));
    EXPECT_EQ(dialog->damageText(), QString()) << "bad entries in a whole file are no damage";
}

// An import the disk refuses is kept and written later: the summary says so instead of done, and
// once the disk takes it the cues are stored.
TEST_F(LibraryImportWizard, AnImportTheDiskRefusedIsNotToldAsDone) {
    setLocale("en");
    DesktopLibraryImportDialog* dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, rekordboxFile));
    click(dialog->primaryButton()); // Configure import
    // Refused only now, after the analysis, so that the import's own writes are the ones that
    // fail.
    refuseStoreWrites(test.storePath());
    click(dialog->primaryButton()); // Import
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    const QLabel* title = dialog->findChild<QLabel*>(QStringLiteral("libraryImportDoneTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Import completed – not saved yet: the disk is full. It will be saved as "
                                            "soon as the disk allows it."));
    // The cues are already served from memory although the disk has not taken them.
    EXPECT_EQ(root().get<CueService>().cueCount(QStringLiteral("strobe")), 7) << "kept while it waits";
    // Amber throughout: no green tick above the notice, no green Done below it.
    const IconWidget* icon = dialog->findChild<IconWidget*>(QStringLiteral("libraryImportDoneIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->iconName(), QStringLiteral("warning_amber"));
    EXPECT_EQ(icon->color(), kAmber);
    EXPECT_TRUE(title->styleSheet().contains(cssColor(kAmber))) << title->styleSheet().toStdString();
    EXPECT_TRUE(dialog->primaryButton()->styleSheet().contains(cssColor(kAmber)));
    EXPECT_FALSE(dialog->primaryButton()->styleSheet().contains(cssColor(kGreen)));

    // The refusal must be lifted before the retry, or the retry would fail again. Afterwards the
    // cue key has no reason left for being unsaved.
    liftStoreRefusal(test.storePath());
    ASSERT_TRUE(QCoro::waitFor(root().prefs().retryUnsaved()));
    EXPECT_FALSE(root().prefs().unsavedReason(QString::fromLatin1(CueService::kCuesKey)));

    // The same import on a disk that takes it is done.
    click(dialog->primaryButton()); // Done
    // The old wizard is closed, so dialog is set to the new one and the title and icon must be
    // looked up again.
    dialog = openFromPalette();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(analyse(dialog, ImportFormat::rekordbox, rekordboxFile));
    click(dialog->primaryButton());
    click(dialog->primaryButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().step == 4; }, 60000));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("libraryImportDoneTitle"))->text(),
              QStringLiteral("Import completed"));
    const IconWidget* done = dialog->findChild<IconWidget*>(QStringLiteral("libraryImportDoneIcon"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->iconName(), QStringLiteral("check"));
    EXPECT_EQ(done->color(), kGreen);
    EXPECT_TRUE(dialog->primaryButton()->styleSheet().contains(cssColor(kGreen)));
}

// A plain TEST: camelotForKey() and previewLabel() are static and need no root, window or
// collection.
TEST(LibraryImportWizardTables, KeyCodesAndRowLabels) {
    // In these codes A marks minor and B major. Two spellings of the same key must agree, as Abm
    // and G#m both give 1A.
    const std::pair<const char*, const char*> keys[] = {{"Abm", "1A"},  {"G#m", "1A"}, {"B", "1B"},
                                                        {"F#", "2B"},   {"Am", "8A"},  {"C", "8B"},
                                                        {"Dbm", "12A"}, {"E", "12B"}};
    for (const auto& [key, code] : keys) {
        EXPECT_EQ(DesktopLibraryImportDialog::camelotForKey(QString::fromLatin1(key)),
                  QString::fromLatin1(code));
    }
    // No code comes back for text that is already a code, for a lower-case note name or for an
    // empty string.
    EXPECT_EQ(DesktopLibraryImportDialog::camelotForKey(QStringLiteral("8A")), std::nullopt);
    EXPECT_EQ(DesktopLibraryImportDialog::camelotForKey(QStringLiteral("am")), std::nullopt);
    EXPECT_EQ(DesktopLibraryImportDialog::camelotForKey(QString()), std::nullopt);

    ImportedTrack t;
    t.filePath = QStringLiteral("C:\\Music\\a.mp3");
    EXPECT_EQ(DesktopLibraryImportDialog::previewLabel(t), QStringLiteral("a.mp3"));
    t.artist = QStringLiteral("Artist");
    // An empty title is not the same as none: it is present, so the label keeps its separator,
    // "Artist - ". After the reset() below the artist is truly absent and the title stands alone.
    t.title = QString();
    EXPECT_EQ(DesktopLibraryImportDialog::previewLabel(t), QStringLiteral("Artist - "));
    t.artist.reset();
    t.title = QStringLiteral("Only title");
    EXPECT_EQ(DesktopLibraryImportDialog::previewLabel(t), QStringLiteral("Only title"));
}
