// Ctrl+Z and Ctrl+Shift+Z in the real window over changes made by the program's own writers: a
// DJ-software import, the edit dialog, the flow designer.

#include "library_fixture.h"

#include "domain/batch_edit.h"
#include "models/imported_library.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/library_import_execution.h"
#include "services/library_track_removal.h"
#include "services/undo_service.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/player/desktop_player_bar.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/workspace/workspace_notifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class UndoInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        f.setLibrary({{.id = QStringLiteral("t1"), .title = QStringLiteral("One"), .bpm = 128},
                      {.id = QStringLiteral("t2"), .title = QStringLiteral("Two"), .bpm = 120}});
        installLibraryShellHooks(f.root().get<ShellHooks>(), f.root());
        installFlowShellHooks(f.root().get<ShellHooks>(), f.root());
        shell = std::make_unique<DesktopShell>(f.root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }
    void TearDown() override {
        LibraryFixture::waitUntil([&] { return !overrides().hasPendingSave(); });
    }

    TrackOverridesNotifier& overrides() { return f.root().get<TrackOverridesNotifier>(); }
    TrackOverride overrideOf(const QString& id) { return overrides().state().value(id); }
    UndoService& history() { return f.root().get<UndoService>(); }
    TrackMeta track(const QString& id) {
        for (const TrackMeta& t : f.root().get<LibraryTracksProvider>().get()) {
            if (t.id == id) {
                return t;
            }
        }
        return TrackMeta();
    }

    // The DJ-software import of one entry matched to the track, taking its genre and tempo.
    void importGenreAndTempo(const QString& id, const QString& genre, double bpm) {
        ImportedTrack entry;
        entry.filePath = QStringLiteral("C:/dj/") + id + QStringLiteral(".mp3");
        entry.matchedTrackId = id;
        entry.genre = genre;
        entry.bpm = bpm;
        AppRoot& root = f.root();
        const std::optional<LibraryImportCounts> counts = QCoro::waitFor(executeLibraryImport(
            overrides(), root.get<CueService>(), root.get<LibraryTracksProvider>().get(), {entry}, {},
            std::make_shared<LibraryImportProgress>(), root.get<AnalysisCacheNotifier>().state()));
        ASSERT_TRUE(counts);
        ASSERT_EQ(counts->tracksUpdated, 1);
    }

    // The edit dialog as the DJ uses it: a new title typed in, an energy chip clicked (none when
    // empty), Save.
    void editTitleAndEnergy(const QString& id, const QString& title, const QString& energy = QString()) {
        QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(f.root(), shell.get(), track(id));
        LibraryFixture::settle();
        dialog->titleField()->selectAll();
        QTest::keyClicks(dialog->titleField(), title);
        EditChoiceChips* chips = dialog->energyChips();
        for (int i = 0; i < chips->choices().size(); ++i) {
            if (chips->choices().at(i).id == energy) {
                QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(i).center());
            }
        }
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !dialog;
        }));
    }

    // A key as the DJ presses it, with the focus inside the window.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != shell.get()) {
            shell->sidebar()->setFocus();
        }
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
        LibraryFixture::waitUntil(
            [&] { return !shell->isSteppingHistory() && !overrides().hasPendingSave(); });
        LibraryFixture::settle();
    }
    void undo() { key(Qt::Key_Z, Qt::ControlModifier); }
    void redo() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    LibraryFixture f;
    std::unique_ptr<DesktopShell> shell;
};

} // namespace

TEST_F(UndoInTheWindow, EachStepTakesBackOnlyWhatItChangedAndLaterEditsStay) {
    importGenreAndTempo(QStringLiteral("t1"), QStringLiteral("Deep House"), 124);
    const TrackOverride imported{.style = QStringLiteral("Deep House"), .bpmAdjust = -4.0};
    ASSERT_EQ(overrideOf(QStringLiteral("t1")), imported);
    editTitleAndEnergy(QStringLiteral("t1"), QStringLiteral("Sunrise"), QStringLiteral("very_high"));
    TrackOverride edited = imported;
    edited.title = QStringLiteral("Sunrise");
    edited.energy = QStringLiteral("very_high");
    ASSERT_EQ(overrideOf(QStringLiteral("t1")), edited);
    // Later, another computer's edit of another field arrives (no step of this DJ's).
    edited.artist = QStringLiteral("B2");
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t1"), edited));

    undo(); // the dialog's change
    EXPECT_EQ(overrideOf(QStringLiteral("t1")),
              (TrackOverride{
                  .style = QStringLiteral("Deep House"), .artist = QStringLiteral("B2"), .bpmAdjust = -4.0}));
    EXPECT_EQ(LibraryFixture::notices(shell.get()).value(0), QStringLiteral("Undo: Edit Track: One"));
    undo(); // the import's
    EXPECT_EQ(overrideOf(QStringLiteral("t1")), TrackOverride{.artist = QStringLiteral("B2")});
    redo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")),
              (TrackOverride{
                  .style = QStringLiteral("Deep House"), .artist = QStringLiteral("B2"), .bpmAdjust = -4.0}));
    EXPECT_TRUE(
        LibraryFixture::notices(shell.get()).contains(QStringLiteral("Redo: Import Library (1 track)")));
    redo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")), edited);
    EXPECT_FALSE(history().canRedo());
}

// A track whose edits are all taken back is an unedited track again, not one with an empty edit
// (which "Re-analyze" would ask to reset and the sync would carry); a deleted track stays gone.
TEST_F(UndoInTheWindow, TakingBackEveryEditLeavesNoOverrideAndADeletedTrackGetsNoneBack) {
    // Another computer's title, which the DJ sets back to the file's own (the dialog clears the
    // field) and then deletes the track.
    QCoro::waitFor(
        overrides().setOverride(QStringLiteral("t2"), TrackOverride{.title = QStringLiteral("Dusk")}));
    editTitleAndEnergy(QStringLiteral("t2"), QStringLiteral("Two"));
    ASSERT_FALSE(overrides().state().contains(QStringLiteral("t2")));
    QCoro::waitFor(removeTracksFromLibrary(f.root(), {QStringLiteral("t2")}));
    undo();
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("t2"))) << "no edit of a track that is gone";

    editTitleAndEnergy(QStringLiteral("t1"), QStringLiteral("Sunrise"), QStringLiteral("very_high"));
    ASSERT_TRUE(overrides().state().contains(QStringLiteral("t1")));
    undo();
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("t1")));
    redo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")),
              (TrackOverride{.energy = QStringLiteral("very_high"), .title = QStringLiteral("Sunrise")}));
}

// A step whose fields all changed since takes nothing back: the keys go on to the next step that
// still does, and say so when none is left rather than name a step that did nothing.
TEST_F(UndoInTheWindow, AStepThatWouldChangeNothingIsPassedOverAndNothingLeftIsSaid) {
    importGenreAndTempo(QStringLiteral("t1"), QStringLiteral("Deep House"), 124);
    editTitleAndEnergy(QStringLiteral("t2"), QStringLiteral("Dusk"), QStringLiteral("low"));
    // Another computer then gives t2 a title and an energy of its own.
    const TrackOverride synced{.energy = QStringLiteral("high"), .title = QStringLiteral("Night")};
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t2"), synced));

    undo();
    EXPECT_EQ(LibraryFixture::notices(shell.get()).last(), QStringLiteral("Undo: Import Library (1 track)"));
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("t1")));
    EXPECT_EQ(overrideOf(QStringLiteral("t2")), synced);
    redo();
    EXPECT_EQ(LibraryFixture::notices(shell.get()).last(), QStringLiteral("Redo: Import Library (1 track)"));
    const qsizetype shown = LibraryFixture::notices(shell.get()).size();
    redo();
    EXPECT_EQ(LibraryFixture::notices(shell.get()).mid(shown),
              QStringList{QStringLiteral("Nothing to redo")});
    EXPECT_EQ(overrideOf(QStringLiteral("t2")), synced);
    EXPECT_EQ(overrideOf(QStringLiteral("t1")).style, QStringLiteral("Deep House"));
}

// Each kind of step is named in the language the window shows, as Ctrl+Z tells it.
TEST_F(UndoInTheWindow, EachKindOfStepIsNamedInTheLanguageShown) {
    const struct {
        const char* language;
        QStringList said; // newest step first
    } languages[] = {
        {"en",
         {"Undo: Beat grid: BPM +0.03, OFF +4ms", "Undo: genre → Acid", "Undo: Edit Notes: One",
          "Undo: Batch Edit (2 tracks)", "Undo: Edit Track: Two"}},
        {"es",
         {"Deshacer: Grid de beats: BPM +0.03, OFF +4ms", "Deshacer: género → Acid",
          "Deshacer: Editar Notas: One", "Deshacer: Edición en lote (2 tracks)",
          "Deshacer: Editar Track: Two"}},
    };
    LibraryTrackActions* actions = shell->findChild<LibraryTrackActions*>();
    ASSERT_NE(actions, nullptr);
    BeatGridAdjustmentSaver& grid = f.root().get<BeatGridAdjustmentSaver>();
    grid.setSubmitCorrection([](QString, double, double, double) -> QCoro::Task<bool> { co_return false; });
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        ASSERT_TRUE(
            QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QString::fromLatin1(l.language))));
        editTitleAndEnergy(QStringLiteral("t2"), QStringLiteral("Dusk"));
        QCoro::waitFor(actions->applyBatchEdit({QStringLiteral("t1"), QStringLiteral("t2")},
                                               BatchEdit::fromInput(QStringLiteral("Dub"), {}, {})));
        fireAndForget(actions->showEditNotesDialog(track(QStringLiteral("t1"))), "notes");
        ASSERT_TRUE(LibraryFixture::waitUntil(
            [&] { return LibraryFixture::openDialog(shell.get(), QStringLiteral("editNotesDialog")); }));
        QTest::keyClicks(LibraryFixture::openDialog(shell.get(), QStringLiteral("editNotesDialog"))
                             ->findChild<QPlainTextEdit*>(QStringLiteral("notesField")),
                         QStringLiteral("drop at 2:10"));
        ASSERT_TRUE(LibraryFixture::press(shell.get(), QStringLiteral("editNotesDialog"), "saveButton"));
        ASSERT_TRUE(
            LibraryFixture::waitUntil([&] { return overrideOf(QStringLiteral("t1")).notes.has_value(); }));
        QCoro::waitFor(
            overrides().updateOverrideField(QStringLiteral("t1"), {.style = QStringLiteral("Acid")}));
        grid.changed(QStringLiteral("t1"), 0.004, 0.03);
        grid.settleNow();
        ASSERT_TRUE(
            LibraryFixture::waitUntil([&] { return overrideOf(QStringLiteral("t1")).bpmAdjust == 0.03; }));
        ASSERT_EQ(history().undoStack().size(), l.said.size());

        const qsizetype shown = LibraryFixture::notices(shell.get()).size();
        for (qsizetype i = 0; i < l.said.size(); ++i) {
            undo();
        }
        EXPECT_EQ(LibraryFixture::notices(shell.get()).mid(shown), l.said);
        EXPECT_TRUE(overrides().state().isEmpty()) << "every step taken back";
    }
}

TEST_F(UndoInTheWindow, ADialogSaveIsTheStepCtrlZTakesBackNotAnEarlierOneOfAnotherTrack) {
    importGenreAndTempo(QStringLiteral("t1"), QStringLiteral("Deep House"), 124);
    editTitleAndEnergy(QStringLiteral("t2"), QStringLiteral("Dusk"), QStringLiteral("low"));
    undo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")),
              (TrackOverride{.style = QStringLiteral("Deep House"), .bpmAdjust = -4.0}))
        << "the import on the other track stays";
    EXPECT_TRUE(overrideOf(QStringLiteral("t2")).isEmpty());
    EXPECT_EQ(track(QStringLiteral("t2")).title, QStringLiteral("Two"));
}

TEST_F(UndoInTheWindow, InTheFlowDesignerTheKeysLeaveTheLibrarysHistoryAlone) {
    importGenreAndTempo(QStringLiteral("t1"), QStringLiteral("Deep House"), 124);
    const TrackOverride imported = overrideOf(QStringLiteral("t1"));
    key(Qt::Key_4, Qt::ControlModifier);
    FlowDesignerNotifier& designer = f.root().get<FlowDesignerNotifier>();
    designer.addTrack(track(QStringLiteral("t2")));
    designer.addTrack(track(QStringLiteral("t1")));
    designer.removeTrack(0);
    ASSERT_EQ(designer.state().nodes().size(), 1);

    undo();
    redo();
    undo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")), imported);
    EXPECT_EQ(history().undoStack().size(), 1);
    EXPECT_EQ(designer.state().nodes().size(), 1) << "the set is left as it is too";

    // In a layout of several panels, the panel the DJ works in decides.
    key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier); // dual: library and the flow designer
    WorkspaceNotifier& workspace = f.root().get<WorkspaceNotifier>();
    const QString first = workspace.state().layoutTree->allPanels().at(0)->id;
    const QString second = workspace.state().layoutTree->allPanels().at(1)->id;
    workspace.setPanelContent(first, WorkspacePanel::library);
    workspace.setPanelContent(second, WorkspacePanel::flowDesigner);
    workspace.focusPanel(second);
    undo();
    EXPECT_EQ(overrideOf(QStringLiteral("t1")), imported);
    workspace.focusPanel(first);
    undo();
    EXPECT_TRUE(overrideOf(QStringLiteral("t1")).isEmpty()) << "in the library the import is taken back";
}

// The player bar shows the loaded track as the library has it now: a step taken back with Ctrl+Z
// (or brought again) moves its genre, title, energy and tempo together, also when the track was
// loaded after the change.
TEST_F(UndoInTheWindow, ThePlayerBarFollowsEveryStepOfTheLoadedTrack) {
    DesktopPlayerBar bar(f.root());
    bar.resize(1400, DesktopPlayerBar::kHeight);
    bar.show();
    // The keys go to the main window, as the DJ's do.
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    const auto shown = [&] {
        return QStringList{bar.titleLabel()->text(),
                           bar.findChild<QLabel*>(QStringLiteral("playerBarStyle"))->text(),
                           bar.findChild<EnergyMini*>()->toolTip(),
                           bar.findChild<QLabel*>(QStringLiteral("playerBarBpm"))->text()};
    };
    importGenreAndTempo(QStringLiteral("t1"), QStringLiteral("Deep House"), 124);
    QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().playTrack(track(QStringLiteral("t1"))));
    LibraryFixture::settle();
    EXPECT_EQ(shown(), (QStringList{"One", "Deep House", "Energy: HIGH", "124.00"}));
    editTitleAndEnergy(QStringLiteral("t1"), QStringLiteral("Sunrise"), QStringLiteral("very_high"));
    EXPECT_EQ(shown(), (QStringList{"Sunrise", "Deep House", "Energy: VERY_HIGH", "124.00"}));

    undo(); // the dialog's change
    EXPECT_EQ(shown(), (QStringList{"One", "Deep House", "Energy: HIGH", "124.00"}));
    undo(); // the import's
    EXPECT_EQ(shown(), (QStringList{"One", "techno", "Energy: HIGH", "128.00"}));
    redo();
    EXPECT_EQ(shown(), (QStringList{"One", "Deep House", "Energy: HIGH", "124.00"}));
    const std::optional<TrackMeta>& loaded = f.root().get<DesktopPlayerNotifier>().state().currentTrack;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, track(QStringLiteral("t1"))) << "the loaded track is the library's record";
}
