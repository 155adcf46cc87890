/*
 * Runs the library table's track commands on a real page built over a LibraryFixture and checks
 * what they leave behind: provider state, notices, undo steps and stored JSON. A test selects rows
 * through the selection holder, answers the fixture's menu or file dialog, presses dialog buttons
 * by object name, then waits for the state to change. Commands that stop at a dialog are started
 * without being awaited, because the test itself has to answer that dialog. The re-analysis tests
 * add a local engine that can hold a file back or fail it. The dialog-saving tests hold or refuse
 * writes in the store to see how an open dialog reacts.
 */
#include "ui/desktop/library/library_track_actions.h"

#include "l10n/locale_notifier.h"
#include "library_fixture.h"
#include "models/saved_session.h"
#include "platform/debug_console.h"
#include "providers/desktop_player_notifier.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/api_service.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/import_controller.h"
#include "services/import_test_engine.h"
#include "services/library_health_service.h"
#include "services/undo_service.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/library_track_dialogs.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "support/settle_workers.h"
#include "support/test_data.h"
#include "utils/api_config.h"
#include "utils/track_id.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Gives each track a real file in the directory, since the library's health scan marks tracks
// whose file is gone. A count of 6 yields t0 to t5, titled "Track 0" to "Track 5"; tests rely on
// those ids and titles.
QList<TrackSpec> specsIn(const QString& dir, int count) {
    QList<TrackSpec> specs;
    for (int i = 0; i < count; ++i) {
        TrackSpec s;
        s.id = QStringLiteral("t%1").arg(i);
        s.title = QStringLiteral("Track %1").arg(i);
        s.artist = QStringLiteral("Artist %1").arg(i);
        s.minutesAgo = i; // t0 on top
        s.path = QDir(dir).filePath(s.id + QStringLiteral(".mp3"));
        // The temporary QFile closes at the end of the statement, leaving an empty file. Only its
        // existence matters here.
        QFile(s.path).open(QIODevice::WriteOnly);
        specs.append(s);
    }
    return specs;
}

// Builds a session whose tracks carry just enough to be recognised by id. The id doubles as title
// and, with ".mp3" added, as file name, so "t1" here matches the library's t1.
SavedSession sessionWith(const QString& id, const QStringList& trackIds) {
    QList<TrackMeta> tracks;
    for (const QString& t : trackIds) {
        tracks.append(TrackMeta(t, t + QStringLiteral(".mp3"), t, QString(), QStringLiteral("medium"),
                                QStringLiteral("0%"), std::chrono::milliseconds(0)));
    }
    return SavedSession(id, QStringLiteral("Session ") + id, Timestamp::now(), tracks);
}

class TrackActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library and its files come before the page, so the page's first scan finds all six
        // files present.
        f.setLibrary(specsIn(m_dir.path(), 6));
        page.reset(buildLibraryPage(f.root()));
        page->setTiming({0, 0, 0});
        page->resize(1400, 600);
        page->show();
        // The first missing-file scan, after the first frame, is over before a test begins.
        LibraryFixture::waitUntil([&] { return f.root().get<LibraryHealthService>().isScanning(); }, 200);
        LibraryFixture::waitUntil([&] { return !f.root().get<LibraryHealthService>().isScanning(); });
        LibraryFixture::settle();
    }

    AppRoot& root() { return f.root(); }
    LibraryTrackActions& actions() { return *page->findChild<LibraryTrackActions*>(); }
    // Reads the provider afresh, so each call gives the track as it is now. An unknown id gives a
    // default TrackMeta with no matching id, not an error.
    TrackMeta track(const QString& id) {
        for (const TrackMeta& t : root().get<AllTracksProvider>().get()) {
            if (t.id == id) {
                return t;
            }
        }
        return TrackMeta();
    }
    // Finds the row by comparing the whole track, not just its id, so the table must already show
    // the provider's current version. A track hidden by search or folder scope gives -1.
    int row(const QString& id) { return int(page->visibleTracks().indexOf(track(id))); }
    // Settles after setting the holder, so the table has taken up the selection before a menu or
    // toolbar reads it.
    void select(const QSet<QString>& ids) {
        root().get<TrackTableSelectionHolder>().set(ids);
        LibraryFixture::settle();
    }
    // Chooses an entry of the track menu on a row, as the user does.
    void choose(const QString& entry, const QString& id) {
        // The answer is set before the menu opens, because the fixture's menu replies with it in
        // place of a user. The call returns once the entry has been handed on, which can be while
        // the entry's dialog is still open; callers then fetch that dialog with dialog().
        f.menu->answer = entry;
        QCoro::waitFor(page->showContextMenu(row(id), QPoint(10, 10)));
        LibraryFixture::settle();
    }
    bool press(const QString& dialog, const char* button) { return LibraryFixture::press(page.get(), dialog, button); }
    // The dialog once it is open (within a few seconds), or null.
    QWidget* dialog(const QString& name) {
        QWidget* card = nullptr;
        // The assignment inside the condition keeps the last result, so a time-out leaves card
        // null. A test that expects no dialog therefore waits out the full limit.
        LibraryFixture::waitUntil([&] { return (card = LibraryFixture::openDialog(page.get(), name)) != nullptr; });
        return card;
    }
    QString lastNotice(qsizetype atLeast) {
        // Waiting for a count keeps an earlier notice from being taken for the new one: pass 2
        // when one notice is already there. After a time-out the newest existing notice is
        // returned, or an empty string when there is none.
        LibraryFixture::waitUntil([&] { return notices().size() >= atLeast; });
        return notices().value(notices().size() - 1);
    }
    QStringList notices() { return LibraryFixture::notices(page.get()); }
    // The ids come from the analysis cache and not from the table, so search, folder scope and
    // selection do not affect them.
    QStringList libraryIds() { return root().get<AnalysisCacheNotifier>().state().keys(); }
    // Counts the writes made to one store key. Tests compare it before and after an action to show
    // how many times that action wrote.
    int writes(const char* key) { return f.store().writes(QString::fromLatin1(key)); }

    // Members are destroyed in reverse order: the page goes before the fixture whose root it uses,
    // and the directory outlives both.
    QTemporaryDir m_dir;
    LibraryFixture f;
    std::unique_ptr<DesktopTrackTable> page;
    DebugLogCapture log;
};

TEST_F(TrackActionsTest, TheShellsLibraryPageComesWithItsActions) {
    // Uses a separate ShellHooks, so the page comes from the installed page builder and not from
    // the one SetUp created.
    ShellHooks hooks(root());
    installLibraryShellHooks(hooks, root());
    // The builder returns a widget without a parent, so the unique_ptr takes ownership and deletes
    // it at the end of the test.
    std::unique_ptr<QWidget> shown(hooks.pages.at(0)(QStringLiteral("library"), nullptr));
    auto* built = qobject_cast<DesktopTrackTable*>(shown.get());
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->deleteTracks && built->trackAction && built->trackActionIds);
    EXPECT_NE(built->findChild<LibraryTrackActions*>(), nullptr);
    EXPECT_TRUE(built->trackActionIds().contains(QStringLiteral("batch_edit")));
}

TEST_F(TrackActionsTest, TheBuiltPageOffersEveryEntryItPerforms) {
    select({"t1"});
    // With no answer the menu closes without choosing anything, yet the entries it offered are
    // still recorded in shown.
    f.menu->answer.reset();
    QCoro::waitFor(page->showContextMenu(row("t1"), QPoint()));
    EXPECT_EQ(entryIds(f.menu->shown.last()),
              (QStringList{"play", "analyze", "-", "favorite", "edit", "edit_notes", "folder", "session", "info", "-",
                           "reveal", "copy", "-", "delete"}));
    // With the export dialog installed and three tracks selected.
    root().get<ShellHooks>().showExportDialog = [](const QString&, const QList<TrackMeta>&)
        -> QCoro::Task<std::optional<ShellExportResult>> { co_return std::nullopt; };
    // The folder membership brings in "removeFromFolder" and the hook set above brings in
    // "export". Selecting three tracks also turns "edit" into "batch_edit" and drops "edit_notes",
    // which works on one track.
    QCoro::waitFor(root().get<FoldersService>().setFoldersForTrack(QStringLiteral("t1"), {QStringLiteral("f")}));
    select({"t1", "t2", "t3"});
    QCoro::waitFor(page->showContextMenu(row("t1"), QPoint()));
    EXPECT_EQ(entryIds(f.menu->shown.last()),
              (QStringList{"play", "analyze", "-", "favorite", "batch_edit", "folder", "session", "export", "info", "-",
                           "reveal", "copy", "-", "removeFromFolder", "delete"}));
    // A missing file offers its relocation.
    root().get<MissingFilesHolder>().set({"t1"});
    // Only the first three entries are compared: the missing mark puts a header and "relocate"
    // ahead of the usual menu.
    QCoro::waitFor(page->showContextMenu(row("t1"), QPoint()));
    EXPECT_EQ(entryIds(f.menu->shown.last()).mid(0, 3), (QStringList{"header", "relocate", "-"}));
    // The Delete key is the program's too.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, {});
    // The event goes straight to the handler, so the test needs no keyboard focus. A true result
    // means the key was taken.
    EXPECT_TRUE(page->handleKeyboard(&del));
    EXPECT_NE(dialog(QStringLiteral("deleteTracksDialog")), nullptr);
    EXPECT_TRUE(press(QStringLiteral("deleteTracksDialog"), "cancelButton"));
    // An entry nobody performs is only logged.
    page->handleContextAction(QStringLiteral("goToLibrary"), track("t1"));
    EXPECT_TRUE(log.contains(QStringLiteral("Context menu: goToLibrary (no implementado)")));
}

TEST_F(TrackActionsTest, DeleteTakesTheSelectionOnlyWhenItHoldsTheClickedTrack) {
    auto& overrides = root().get<TrackOverridesNotifier>();
    // t4 gets a note, a folder and a favourite before it is deleted, so the checks below can tell
    // which of the three go with the track and which stay.
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t4"), TrackOverride{.notes = QStringLiteral("n")}));
    QCoro::waitFor(root().get<FoldersService>().setFoldersForTrack(QStringLiteral("t4"), {QStringLiteral("f")}));
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t4")));
    // Both lost their files; the scan after the deletion still finds t5.
    QFile::remove(track("t4").path.value_or(QString()));
    QFile::remove(track("t5").path.value_or(QString()));
    // The marks are set by hand so the deletion starts from a known state without waiting for a
    // scan.
    root().get<MissingFilesHolder>().set({"t4", "t5"});

    // The clicked track is no longer in the selection (the player moved on).
    select({"t1", "t2"});
    // Not awaited, because the coroutine stops at the confirmation and the test has to press its
    // button. The selection {t1, t2} lacks the clicked t4, so the title must say 1 track and only
    // t4 may go.
    fireAndForget(actions().handleDelete({"t1", "t2"}, track("t4")), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog(QStringLiteral("deleteTracksDialog")); }));
    EXPECT_EQ(dialog(QStringLiteral("deleteTracksDialog"))->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("Delete 1 track"));
    ASSERT_TRUE(press(QStringLiteral("deleteTracksDialog"), "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !libraryIds().contains(QStringLiteral("t4")); }));
    // The selection is cleared as a separate step after the library has changed, so it gets its
    // own wait.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return root().get<TrackTableSelectionHolder>().get().isEmpty(); }));
    EXPECT_EQ(libraryIds(), (QStringList{"t0", "t1", "t2", "t3", "t5"}));
    EXPECT_FALSE(overrides.state().contains(QStringLiteral("t4")));
    EXPECT_TRUE(root().get<FoldersService>().getFoldersForTrack(QStringLiteral("t4")).isEmpty());
    EXPECT_TRUE(root().get<FavoritesService>().isFavorite(QStringLiteral("t4"))) << "favourites stay";
    // Checked twice: at once, where the deletion must drop t4's mark and leave t5's, and again
    // after the scan, which finds t5's file still gone.
    EXPECT_EQ(root().get<MissingFilesHolder>().get(), QSet<QString>{"t5"});
    ASSERT_TRUE(
        LibraryFixture::waitUntil([&] { return !f.root().get<LibraryHealthService>().isScanning(); }));
    EXPECT_EQ(root().get<MissingFilesHolder>().get(), QSet<QString>{"t5"});
    EXPECT_TRUE(notices().isEmpty()) << "no session held it";

    // Hidden selected tracks go with the selection; cancelling changes nothing.
    root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 1"));
    // The search leaves only t1 visible. t2 and t3 stay in the selection though hidden, so the
    // dialog below must count 3.
    LibraryFixture::settle();
    select({"t1", "t2", "t3"});
    fireAndForget(actions().handleDelete({"t1", "t2", "t3"}, track("t1")), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog(QStringLiteral("deleteTracksDialog")); }));
    EXPECT_EQ(dialog(QStringLiteral("deleteTracksDialog"))->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("Delete 3 tracks"));
    ASSERT_TRUE(press(QStringLiteral("deleteTracksDialog"), "cancelButton"));
    // Six tracks less t4 make 5, so the cancelled deletion removed nothing. The confirmed one
    // below takes three more and leaves 2.
    EXPECT_EQ(libraryIds().size(), 5);
    fireAndForget(actions().handleDelete({"t1", "t2", "t3"}, track("t1")), "test");
    ASSERT_TRUE(press(QStringLiteral("deleteTracksDialog"), "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return libraryIds().size() == 2; }));
    EXPECT_EQ(libraryIds(), (QStringList{"t0", "t5"}));
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return root().get<TrackTableSelectionHolder>().get().isEmpty(); }));
}

TEST_F(TrackActionsTest, DeletionStripsSavedSessionsAndSaysHowManyChanged) {
    auto& sessions = root().get<SavedSessionsNotifier>();
    // t1 is in two sessions, t3 in one and t0 in none, which gives the plural message, the
    // singular message and no message.
    QCoro::waitFor(sessions.addSession(sessionWith("1", {"t1", "t2"})));
    QCoro::waitFor(sessions.addSession(sessionWith("2", {"t1"})));
    QCoro::waitFor(sessions.addSession(sessionWith("3", {"t3"})));
    const struct {
        QSet<QString> ids;
        QString message;
    } cases[] = {
        {{"t1"}, QStringLiteral("2 sessions updated (removed deleted tracks)")},
        {{"t3"}, QStringLiteral("1 session updated (removed deleted tracks)")},
        {{"t0"}, QString()},
    };
    // The cases build on each other: each deletes from the same library and sessions, so the
    // sessions checked after the loop show the sum of all three.
    for (const auto& c : cases) {
        const int before = int(notices().size());
        // Each set holds one id, so its first element serves as the clicked track and is always
        // part of the selection.
        fireAndForget(actions().handleDelete(c.ids, track(*c.ids.begin())), "test");
        ASSERT_TRUE(press(QStringLiteral("deleteTracksDialog"), "confirmButton"));
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !libraryIds().contains(*c.ids.begin()); }));
        // A notice that must not come cannot be waited for, so the silent case allows 50 ms for a
        // stray one. The others get up to ten seconds and end as soon as a notice appears. The
        // result is ignored because the comparison below decides.
        LibraryFixture::waitUntil([&] { return notices().size() > before; }, c.message.isEmpty() ? 50 : 10000);
        // mid(before) leaves out the notices of earlier cases, so exactly one new message, or
        // none, must have been added.
        EXPECT_EQ(notices().mid(before), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
    }
    // Session 1 keeps t2. Session 2 held nothing but t1 and stays in the list as an empty session;
    // it is not removed.
    EXPECT_TRUE(sessions.state().at(0).tracks.size() == 1 && sessions.state().at(0).tracks.at(0).id == "t2");
    EXPECT_TRUE(sessions.state().at(1).tracks.isEmpty());
}

TEST_F(TrackActionsTest, RelocationKeepsTheIdAndClearsTheMissingMark) {
    const QString id = QStringLiteral("t2");
    // A favourite and a folder are tied to the id, so finding both after the relocation shows that
    // the id was kept.
    QCoro::waitFor(root().get<FavoritesService>().toggle(id));
    QCoro::waitFor(root().get<FoldersService>().setFoldersForTrack(id, {QStringLiteral("f")}));
    QFile::remove(track(id).path.value_or(QString()));
    root().get<MissingFilesHolder>().set({id});
    // The new file differs in name and extension, so nothing but the user's choice links it to t2.
    const QString elsewhere = QDir(m_dir.path()).filePath(QStringLiteral("Renamed Copy.flac"));
    QFile(elsewhere).open(QIODevice::WriteOnly);
    // The name contains ".mp3" but ends in ".txt", so a check that merely looked for ".mp3" in it
    // would accept it.
    QFile(QDir(m_dir.path()).filePath(QStringLiteral("t0.mp3.txt"))).open(QIODevice::WriteOnly);

    // Only an existing audio file is taken.
    for (const QString& answer : {QDir(m_dir.path()).filePath(QStringLiteral("absent.mp3")),
                                  QDir(m_dir.path()).filePath(QStringLiteral("t0.mp3.txt"))}) {
        // The first answer names a file that does not exist, the second an existing file of the
        // wrong type. Both must leave the old path, even though that file is gone too.
        f.dialogs->files = {answer};
        QCoro::waitFor(actions().relocateFile(track(id)));
        EXPECT_EQ(track(id).path, QDir(m_dir.path()).filePath(QStringLiteral("t2.mp3")));
    }
    f.dialogs->files = {elsewhere};
    // The accepted file goes through the track menu, which offers "relocate" because t2 is marked
    // missing.
    choose(QStringLiteral("relocate"), id);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return track(id).path == elsewhere; }));
    EXPECT_EQ(f.dialogs->titles.last(), QStringLiteral("Locate file: Track 2"));
    // Still six: the file replaced t2's path and was not added as a seventh track.
    EXPECT_EQ(libraryIds().size(), 6);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return root().get<MissingFilesHolder>().get().isEmpty(); }));
    EXPECT_TRUE(root().get<FavoritesService>().isFavorite(id));
    EXPECT_EQ(root().get<FoldersService>().getFoldersForTrack(id), QStringList{"f"});
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return notices().contains(QStringLiteral("✅ File relocated: Track 2")); }));
    // Written at once, not two seconds later.
    EXPECT_TRUE(LibraryFixture::waitUntil([&] {
        // The 1500 ms limit stays below the two-second delay, so a write that was merely postponed
        // would fail this check.
        return f.store().getString(QStringLiteral("analysis_cache_v1")).value_or(QString()).contains(QStringLiteral("Renamed Copy.flac"));
    }, 1500));
}

TEST_F(TrackActionsTest, CopyInfoPutsTheTablesSixLinesOnTheClipboard) {
    // The length is 75 * 60 + 5 = 4505 seconds and must read "75:05", so minutes run past 59
    // without turning into hours. A bpm of 127.25 is shown with one decimal as 127.3, and the
    // missing artist becomes "Unknown".
    TrackMeta t(QStringLiteral("x"), QStringLiteral("x.mp3"), QStringLiteral("Night"), QStringLiteral("techno"),
                QStringLiteral("very_high"), QStringLiteral("90%"), std::chrono::seconds(75 * 60 + 5));
    t.bpm = 127.25;
    t.camelot = QStringLiteral("8A");
    EXPECT_EQ(DesktopTrackTable::trackInfoText(t),
              QStringLiteral("Unknown - Night\nBPM: 127.3\nKey: 8A\nEnergy: very_high\nGenre: techno\nDuration: 75:05\n"));
    // Without bpm, key and genre their lines are left out completely, not printed empty. Under a
    // minute the length still has its minute digit: 59 seconds gives "0:59".
    TrackMeta bare(QStringLiteral("y"), QStringLiteral("y.mp3"), QStringLiteral("Intro"), QString(),
                   QStringLiteral("low"), QStringLiteral("0%"), std::chrono::seconds(59));
    bare.artist = QStringLiteral("DJ");
    EXPECT_EQ(DesktopTrackTable::trackInfoText(bare), QStringLiteral("DJ - Intro\nEnergy: low\nDuration: 0:59\n"));
    // The first two texts came straight from the formatter; this goes through the menu and shows
    // that the command puts the same text on the clipboard.
    choose(QStringLiteral("copy"), QStringLiteral("t1"));
    EXPECT_EQ(QApplication::clipboard()->text(), DesktopTrackTable::trackInfoText(track("t1")));
    EXPECT_EQ(lastNotice(1), QStringLiteral("Info copied: Track 1"));
}

TEST_F(TrackActionsTest, NotesAreEditedTrimmedAndKeptAlsoWhenEmpty) {
    auto& overrides = root().get<TrackOverridesNotifier>();
    // The override also holds a title, which the notes dialog does not edit, so the title shows
    // whether saving replaces the whole override or only its notes.
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t1"),
                                         TrackOverride{.title = QStringLiteral("Mine"), .notes = QStringLiteral("old")}));
    choose(QStringLiteral("edit_notes"), QStringLiteral("t1"));
    QWidget* card = dialog(QStringLiteral("editNotesDialog"));
    ASSERT_NE(card, nullptr);
    auto* field = card->findChild<QPlainTextEdit*>(QStringLiteral("notesField"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("old"));
    // Blanks and the line break around the text are cut off and the inner spaces stay, giving
    // "drop at 2:10".
    field->setPlainText(QStringLiteral("  drop at 2:10 \n"));
    ASSERT_TRUE(press(QStringLiteral("editNotesDialog"), "saveButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return overrides.state().value("t1").notes == "drop at 2:10"; }));
    EXPECT_EQ(overrides.state().value("t1").title, QStringLiteral("Mine"));
    // One step only: the direct setOverride at the top adds nothing to the history, while the save
    // from the dialog does.
    ASSERT_EQ(root().get<UndoService>().undoStack().size(), 1) << "a notes edit is a step of the DJ's";
    EXPECT_EQ(root().get<UndoService>().undoStack().last().description, QStringLiteral("Edit Notes: Mine"));
    // The step records just the field that changed, so undoing it would not touch the title.
    EXPECT_EQ(root().get<UndoService>().undoStack().last().oldValue, R"({"notes":"old"})");
    // The dialog stays until its note is stored; the next one is opened after it has gone.
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(page.get(), QStringLiteral("editNotesDialog")) == nullptr; }));

    // An empty note on a track without edits creates an override holding empty notes.
    choose(QStringLiteral("edit_notes"), QStringLiteral("t2"));
    // Three blanks are trimmed to an empty note. That is still stored, so an override with empty
    // notes differs from having no override, which the re-analysis tests depend on too.
    dialog(QStringLiteral("editNotesDialog"))->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("   "));
    ASSERT_TRUE(press(QStringLiteral("editNotesDialog"), "saveButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return overrides.state().contains(QStringLiteral("t2")); }));
    EXPECT_EQ(overrides.state().value("t2"), TrackOverride{.notes = QString()});
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(page.get(), QStringLiteral("editNotesDialog")) == nullptr; }));
    // Cancel leaves it alone.
    choose(QStringLiteral("edit_notes"), QStringLiteral("t3"));
    ASSERT_TRUE(press(QStringLiteral("editNotesDialog"), "cancelButton"));
    EXPECT_FALSE(overrides.state().contains(QStringLiteral("t3")));
}

// Enter in either text field of the batch edit applies it, as Enter saves every other dialog.
TEST_F(TrackActionsTest, EnterInTheBatchEditsFieldsApplies) {
    // Typed keys and focus need an active window, so the test stops here if the page does not get
    // it.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    auto& overrides = root().get<TrackOverridesNotifier>();
    // Each round fills one field and leaves the other empty, and an empty field keeps the current
    // value. The genre from the first round must therefore survive the second, which only adds
    // tags.
    for (const char* field : {"genreField", "tagsField"}) {
        SCOPED_TRACE(field);
        select({"t1", "t2"});
        choose(QStringLiteral("batch_edit"), QStringLiteral("t1"));
        QWidget* card = dialog(QStringLiteral("batchEditDialog"));
        ASSERT_NE(card, nullptr);
        auto* edit = card->findChild<QLineEdit*>(QString::fromLatin1(field));
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(edit, QStringLiteral("friday"));
        QTest::keyClick(edit, Qt::Key_Return);
        // The wait also separates the rounds: the next one looks the dialog up by the same name
        // and must not find the old one.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            return LibraryFixture::openDialog(page.get(), QStringLiteral("batchEditDialog")) == nullptr;
        })) << "Enter applied nothing";
    }
    // Tags come from the last round, so once t2 has them both rounds have been stored and can be
    // checked together.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return overrides.state().value("t2").tags.has_value(); }));
    EXPECT_EQ(overrides.state().value("t1").style, QStringLiteral("friday"));
    EXPECT_EQ(overrides.state().value("t2").tags, QStringList{QStringLiteral("friday")});
}

// In the Spanish window the batch edit speaks Spanish throughout: no English word is left in it.
TEST_F(TrackActionsTest, TheBatchEditDialogSpeaksTheWindowsLanguage) {
    // The language is switched before the dialog is built, so the test covers a dialog opened in
    // Spanish and not one translated while open.
    ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    LibraryFixture::settle();
    select({"t1", "t2", "t3"});
    choose(QStringLiteral("batch_edit"), QStringLiteral("t2"));
    QWidget* card = dialog(QStringLiteral("batchEditDialog"));
    ASSERT_NE(card, nullptr);
    // Gathers the text of the dialog's labels and buttons, so the check does not depend on which
    // widget shows which text.
    QStringList shown;
    for (const QLabel* label : card->findChildren<QLabel*>()) {
        shown << label->text();
    }
    for (const QPushButton* button : card->findChildren<QPushButton*>()) {
        shown << button->text();
    }
    // Texts are compared whole, not as parts: "Cancel" does not match "Cancelar", so the short
    // English words can be looked for without false hits.
    const struct {
        const char* english;
        const char* spanish;
    } texts[] = {{"Batch Edit (3 tracks)", "Edición en lote (3 tracks)"},
                 {"Leave empty to keep current value", "Deja vacío para mantener el valor actual"},
                 {"Genre", "Género"},
                 {"Track Type", "Tipo de track"},
                 {"Add Tags (comma separated)", "Añadir tags (separados por comas)"},
                 {"Cancel", "Cancelar"},
                 {"Apply to 3 tracks", "Aplicar a 3 tracks"}};
    for (const auto& t : texts) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(t.spanish))) << t.spanish;
        EXPECT_FALSE(shown.contains(QString::fromUtf8(t.english))) << t.english;
    }
    ASSERT_TRUE(press(QStringLiteral("batchEditDialog"), "cancelButton"));
}

// The hint in the edit dialog's empty notes field is in the window's language, in either one.
TEST_F(TrackActionsTest, TheEditDialogsNotesHintIsInTheWindowsLanguage) {
    // Each language lists the other one's hint as well, so a hint stuck in one language fails in
    // exactly one of the two rounds.
    const struct {
        const char* locale;
        const char* hint;
        const char* otherHint;
    } languages[] = {
        {"en", "Personal notes: mix ideas, cue points, observations...",
         "Notas personales: ideas de mezcla, cue points, observaciones..."},
        {"es", "Notas personales: ideas de mezcla, cue points, observaciones...",
         "Personal notes: mix ideas, cue points, observations..."},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language.locale))));
        LibraryFixture::settle();
        select({"t1"});
        choose(QStringLiteral("edit"), QStringLiteral("t1"));
        QWidget* card = dialog(QStringLiteral("desktopEditDialog"));
        ASSERT_NE(card, nullptr);
        const auto* notes = card->findChild<QPlainTextEdit*>(QStringLiteral("editNotesField"));
        ASSERT_NE(notes, nullptr);
        EXPECT_EQ(notes->placeholderText(), QString::fromUtf8(language.hint));
        EXPECT_NE(notes->placeholderText(), QString::fromUtf8(language.otherHint));
        // The dialog card sits directly on its overlay layer, and the layer is what handles
        // Escape, so the key is sent there and not to the text field.
        auto* layer = qobject_cast<OverlayLayer*>(card->parentWidget());
        ASSERT_NE(layer, nullptr);
        QTest::keyClick(layer, Qt::Key_Escape);
        // The second round opens a dialog of the same name, so the first has to be gone before it
        // starts.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            return LibraryFixture::openDialog(page.get(), QStringLiteral("desktopEditDialog")) == nullptr;
        })) << "the dialog stayed after Escape";
    }
}

TEST_F(TrackActionsTest, BatchEditWritesTheSelectionTakenWhenTheDialogOpened) {
    auto& overrides = root().get<TrackOverridesNotifier>();
    // t1 starts with a title and the tag "b". The batch must leave the title alone and add to the
    // tags, not replace them.
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t1"), TrackOverride{.title = QStringLiteral("Kept"),
                                                                             .tags = QStringList{"b"}}));
    // Two of them hidden by the search.
    root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 2"));
    LibraryFixture::settle();
    // The search leaves only t2 visible, so t2 is the row that can be clicked, while t1 and t3
    // belong to the batch through the selection.
    select({"t1", "t2", "t3"});
    choose(QStringLiteral("batch_edit"), QStringLiteral("t2"));
    QWidget* card = dialog(QStringLiteral("batchEditDialog"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Batch Edit (3 tracks)"));
    EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("applyButton"))->text(), QStringLiteral("Apply to 3 tracks"));
    // The trailing blank must not be stored; the expected style below is "Minimal".
    card->findChild<QLineEdit*>(QStringLiteral("genreField"))->setText(QStringLiteral("Minimal "));
    auto* types = card->findChild<QComboBox*>(QStringLiteral("typeBox"));
    // -1 means no type has been chosen, so a user who leaves the box alone changes no track's
    // type.
    EXPECT_EQ(types->currentIndex(), -1);
    types->setCurrentText(QStringLiteral("Peak"));
    // The repeated "a" must count once. t1 already has "b" and becomes b, a; t3 has no tags and
    // becomes a, b.
    card->findChild<QLineEdit*>(QStringLiteral("tagsField"))->setText(QStringLiteral("a, b, a"));
    select({"t4"}); // changing the selection while the dialog is open changes nothing
    // Counted just before applying, so the check below shows that three tracks cost one write and
    // not three.
    const int before = writes("track_overrides");
    ASSERT_TRUE(press(QStringLiteral("batchEditDialog"), "applyButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().contains(QStringLiteral("Updated 3 tracks")); }));
    EXPECT_EQ(writes("track_overrides"), before + 1);
    // The type chosen as "Peak" is stored in lower case, the existing tag keeps its place in front
    // of the new one, and the title is untouched.
    EXPECT_EQ(overrides.state().value("t1"), (TrackOverride{.style = QStringLiteral("Minimal"),
                                                            .title = QStringLiteral("Kept"),
                                                            .trackType = QStringLiteral("peak"),
                                                            .tags = QStringList{"b", "a"}}));
    EXPECT_EQ(overrides.state().value("t3").tags, (QStringList{"a", "b"}));
    EXPECT_FALSE(overrides.state().contains(QStringLiteral("t4")));

    // A genre of blanks and nothing else: no write, 0 tracks.
    root().get<TrackTableSearchHolder>().set(QString());
    // The search is cleared first, because t4 would otherwise have no row to click.
    select({"t4", "t5"});
    choose(QStringLiteral("batch_edit"), QStringLiteral("t4"));
    dialog(QStringLiteral("batchEditDialog"))->findChild<QLineEdit*>(QStringLiteral("genreField"))->setText(QStringLiteral("  "));
    ASSERT_TRUE(press(QStringLiteral("batchEditDialog"), "applyButton"));
    // The notice still appears with a count of 0, which tells the test that the batch has ended
    // and the write count can be compared.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().contains(QStringLiteral("Updated 0 tracks")); }));
    EXPECT_EQ(writes("track_overrides"), before + 1);
    EXPECT_FALSE(overrides.state().contains(QStringLiteral("t5")));

    // The whole batch is one step of the DJ's, and taking it back leaves each track as it was.
    UndoService& history = root().get<UndoService>();
    ASSERT_EQ(history.undoStack().size(), 1) << "the empty batch is none";
    EXPECT_EQ(history.undoStack().last().description, QStringLiteral("Batch Edit (3 tracks)"));
    // The history only hands out the step; the notifier writes the old values back. Both calls are
    // needed for an undo.
    QCoro::waitFor(overrides.applyUndoStep(*history.undo(), UndoAction::Direction::undo));
    EXPECT_EQ(overrides.state().value("t1"),
              (TrackOverride{.title = QStringLiteral("Kept"), .tags = QStringList{"b"}}));
    // t3 had no override before the batch. value() gives an empty one for an unknown id, so this
    // holds whether the entry was removed or merely emptied.
    EXPECT_TRUE(overrides.state().value("t3").isEmpty());
    QCoro::waitFor(overrides.applyUndoStep(*history.redo(), UndoAction::Direction::redo));
    EXPECT_EQ(overrides.state().value("t3").tags, (QStringList{"a", "b"}));
}

TEST_F(TrackActionsTest, RemoveFromFoldersActsOnTheClickedTrackWithinWhatIsShown) {
    FoldersService& folders = root().get<FoldersService>();
    // Deep lies inside House and Other stands apart, so acting on House has one folder to include
    // and one to spare.
    const LibraryFolder house = QCoro::waitFor(folders.createFolder(QStringLiteral("House")));
    const LibraryFolder deep = QCoro::waitFor(folders.createFolder(QStringLiteral("Deep"), LibraryFolder::kDefaultColor,
                                                                   LibraryFolder::kDefaultIcon, house.id));
    const LibraryFolder other = QCoro::waitFor(folders.createFolder(QStringLiteral("Other")));
    // t1 is in all three folders and t2 in House and Other, so both are shown while the table is
    // scoped to House.
    QCoro::waitFor(folders.setFoldersForTrack(QStringLiteral("t1"), {house.id, deep.id, other.id}));
    QCoro::waitFor(folders.setFoldersForTrack(QStringLiteral("t2"), {house.id, other.id}));
    const int version = root().get<FoldersVersionHolder>().get();

    // Scoped to House: t1 leaves House and Deep below it, keeps Other; the other selected track stays.
    root().get<SelectedFolderHolder>().set(house.id);
    LibraryFixture::settle();
    select({"t1", "t2"});
    choose(QStringLiteral("removeFromFolder"), QStringLiteral("t1"));
    // From {House, Deep, Other} only Other is left: the scope covers the folder shown together
    // with the folders below it.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders.getFoldersForTrack(QStringLiteral("t1")) == QStringList{other.id}; }));
    // t2 was selected too but not clicked. Unlike delete and batch edit, this command does not
    // extend to the selection.
    EXPECT_EQ(folders.getFoldersForTrack(QStringLiteral("t2")), (QStringList{house.id, other.id}));
    EXPECT_EQ(lastNotice(1), QStringLiteral("Removed from \"House\""));
    // The version is what tells others that folder contents changed, so it must have risen above
    // the value read before the removal.
    EXPECT_GT(root().get<FoldersVersionHolder>().get(), version);
    // The scoped table first showed t1 and t2. With t1 out of House only t2 may remain, without
    // the scope being set again.
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return page->visibleTracks().size() == 1; })) << "the scoped table refreshed";

    // The favourites scope acts like the whole library.
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t2")));
    // This id stands for the favourites list and is not a folder, so there is no folder to leave
    // and the track leaves all of them.
    root().get<SelectedFolderHolder>().set(QStringLiteral("__favs__"));
    LibraryFixture::settle();
    choose(QStringLiteral("removeFromFolder"), QStringLiteral("t2"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders.getFoldersForTrack(QStringLiteral("t2")).isEmpty(); }));
    // Asks for at least two notices, because the one about House is still listed and could
    // otherwise be read again.
    EXPECT_EQ(lastNotice(2), QStringLiteral("Removed from all folders"));
}

TEST_F(TrackActionsTest, AssignSessionAndExportTakeOneTrackOrTheSelection) {
    QList<QList<TrackMeta>> exported;
    // Replaces the export dialog with a recorder. It returns no result, as a cancelled dialog
    // would, so nothing is exported and only the tracks handed over are examined.
    root().get<ShellHooks>().showExportDialog =
        [&](const QString& name, const QList<TrackMeta>& tracks) -> QCoro::Task<std::optional<ShellExportResult>> {
        EXPECT_EQ(name, QStringLiteral("Mirevo Export"));
        exported.append(tracks);
        co_return std::nullopt;
    };
    select({"t1", "t2"});
    choose(QStringLiteral("export"), QStringLiteral("t1"));
    ASSERT_EQ(exported.size(), 1);
    EXPECT_EQ(trackIds(exported.last()), (QStringList{"t1", "t2"}));
    // A click outside the selection exports the clicked track alone.
    choose(QStringLiteral("export"), QStringLiteral("t3"));
    ASSERT_EQ(exported.size(), 2);
    // The selection is still {t1, t2}. As with deletion, a clicked track outside it is taken
    // alone.
    EXPECT_EQ(trackIds(exported.last()), QStringList{"t3"});

    select({"t1"});
    choose(QStringLiteral("folder"), QStringLiteral("t1"));
    QWidget* assign = dialog(QStringLiteral("assignFolderDialog"));
    ASSERT_NE(assign, nullptr);
    // One track is named by its title, several by their count, as the session dialog below shows
    // with "3 tracks".
    EXPECT_EQ(assign->findChild<QLabel*>(QStringLiteral("dialogSubtitle"))->text(), QStringLiteral("Track 1"));
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "cancelButton"));
    select({"t1", "t2", "t3"});
    choose(QStringLiteral("session"), QStringLiteral("t1"));
    QWidget* session = dialog(QStringLiteral("addToSessionDialog"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->findChild<QLabel*>(QStringLiteral("dialogSubtitle"))->text(), QStringLiteral("3 tracks"));
    ASSERT_TRUE(press(QStringLiteral("addToSessionDialog"), "cancelButton"));
}

// The track menu's "Add to session" and the selection bar's share one guard: asked again, from
// either, while the selection is gathered or the dialog is open, no second dialog opens.
TEST_F(TrackActionsTest, AddToSessionOpensOneDialogWhicheverAsksAgain) {
    // Counts all open layers with this card, because looking a dialog up by name yields one match
    // and would hide a second.
    const auto sessionDialogs = [&] {
        int open = 0;
        for (OverlayLayer* layer : OverlayLayer::openModals(page.get())) {
            open += layer->card()->objectName() == QLatin1String("addToSessionDialog") ? 1 : 0;
        }
        return open;
    };
    MultiSelectActions* bar = page->toolbar()->multiSelect();
    const auto fromMenu = [&] {
        f.menu->answer = QStringLiteral("session");
        // Started without waiting, unlike choose(), which settles first. The second request has to
        // arrive while the first is still under way.
        fireAndForget(page->showContextMenu(row(QStringLiteral("t1")), QPoint(10, 10)), "test: menu");
    };
    const auto fromBar = [&] { QTest::mouseClick(bar->addToSession(), Qt::LeftButton); };
    select({"t1", "t2", "t3"});
    // Covers a repeat from the same place and both mixed orders, so a guard kept separately by the
    // menu or by the bar would be noticed.
    const struct {
        const char* name;
        std::function<void()> first;
        std::function<void()> again;
    } cases[] = {
        {"the menu twice", fromMenu, fromMenu},
        {"the menu, then the bar", fromMenu, fromBar},
        {"the bar, then the menu", fromBar, fromMenu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked again while the selection is gathered, and once more with the dialog open.
        c.first();
        c.again();
        ASSERT_NE(dialog(QStringLiteral("addToSessionDialog")), nullptr);
        // Lets background work finish before counting, so a second dialog still on its way would
        // have opened by now.
        settleWorkers();
        c.again();
        settleWorkers();
        EXPECT_EQ(sessionDialogs(), 1);
        // Closes every dialog that is open and not just one, so if a case fails the next one still
        // starts with none.
        while (sessionDialogs() > 0) {
            ASSERT_TRUE(press(QStringLiteral("addToSessionDialog"), "cancelButton"));
            ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !LibraryFixture::openDialog(page.get(), "addToSessionDialog"); }));
        }
    }
}

// Re-analysis through the import queue to a stand-in engine.
class ReanalysisTest : public TrackActionsTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because it builds the library and waits out the scan before
        // the services are pointed at the engine.
        TrackActionsTest::SetUp();
        root().get<ApiConfig>().setBackend(engine.url());
        // The tests hold files at the engine on purpose, so the limits are long enough that a held
        // request does not time out.
        root().get<ApiService>().setLimits({.analyze = 60s, .community = 60s});
        // Answers the check with a fixed no, so the outcome does not depend on whether ffmpeg is
        // installed on the machine.
        root().get<ImportController>().setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    }
    void TearDown() override {
        // The import queue must be idle and pending writes done before the members go: the engine
        // belongs to this class and is destroyed before the fixture that sends to it.
        LibraryFixture::waitUntil([&] { return !root().get<ImportController>().isProcessing(); });
        settleWrites(f.store());
    }
    TrackOverridesNotifier& overrides() { return root().get<TrackOverridesNotifier>(); }
    // The DJ confirms a re-analysis of t1, whose file the engine then holds until openGate().
    QCoro::Task<> reanalyseHeldTrack() {
        // Relocating t1 to this file first means the re-analysis sends it in place of t1.mp3, so
        // the test decides when the analysis ends.
        const QString held = QDir(m_dir.path()).filePath(QStringLiteral("gate track.mp3"));
        QFile(held).open(QIODevice::WriteOnly);
        f.dialogs->files = {held};
        QCoro::waitFor(actions().relocateFile(track("t1")));
        QCoro::Task<> running = actions().handleReanalyze(track("t1"));
        EXPECT_TRUE(press(QStringLiteral("reanalyzeDialog"), "confirmButton"));
        // A waiting gate means the upload has reached the engine. What the caller does next
        // therefore happens during the analysis and not before it.
        EXPECT_TRUE(LibraryFixture::waitUntil([&] { return engine.gateWaiting() > 0; }));
        // The task is still running. The caller must call openGate() before awaiting it, or the
        // wait would not end.
        return running;
    }
    QString titleOf(const QString& id) {
        // find() gives null for an unknown id, which becomes an empty title here, so callers can
        // poll before the entry exists.
        const AnalysisPtr* a = root().get<AnalysisCacheNotifier>().state().find(id);
        return a ? (*a)->track.title.value_or(QString()) : QString();
    }

    ImportTestEngine engine;
};

TEST_F(ReanalysisTest, EditsGiveWayToTheNewAnalysisOnlyWhenConfirmedAndNotesStay) {
    // Holds both a style and notes, because a confirmed re-analysis drops the first and keeps the
    // second.
    const TrackOverride edited{.style = QStringLiteral("mine"), .notes = QStringLiteral("warm-up")};
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t1"), edited));
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t2"), TrackOverride{.title = QStringLiteral("T"),
                                                                               .notes = QString()}));
    struct Case {
        const char* name;
        QString id;
        const char* answer; // the dialog's button, or nothing when no dialog may show
        bool analysed;
        std::optional<TrackOverride> after;
    };
    // The order matters for t1: the cancelled case must leave the full override, which the next
    // case then needs as its starting point. With empty notes nothing is worth keeping and the
    // override disappears altogether.
    const Case cases[] = {
        {"cancelled", "t1", "cancelButton", false, edited},
        {"notes kept", "t1", "confirmButton", true, TrackOverride{.notes = QStringLiteral("warm-up")}},
        {"empty notes: the override goes", "t2", "confirmButton", true, std::nullopt},
        {"no override: no question", "t3", nullptr, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so the check is for exactly one upload more, or none after a
        // cancel.
        const int uploads = engine.uploads();
        // The call runs up to its dialog and is awaited only after the button is pressed; awaiting
        // it here would block the test.
        QCoro::Task<> running = actions().handleReanalyze(track(c.id));
        if (c.answer) {
            ASSERT_TRUE(press(QStringLiteral("reanalyzeDialog"), c.answer));
        } else {
            EXPECT_EQ(dialog(QStringLiteral("reanalyzeDialog")), nullptr);
        }
        QCoro::waitFor(std::move(running));
        EXPECT_EQ(engine.uploads(), uploads + (c.analysed ? 1 : 0));
        const TrackOverride* now = overrides().state().find(c.id);
        // Comparing optionals tells a removed override from an empty one, which value() would make
        // look the same.
        EXPECT_EQ(now ? std::optional<TrackOverride>(*now) : std::nullopt, c.after);
    }
    // The engine names a track after its file, so "t3.mp3" in place of "Track 3" shows that the
    // new analysis has reached the cache.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return titleOf(QStringLiteral("t3")) == QStringLiteral("t3.mp3"); }));
    EXPECT_EQ(libraryIds().size(), 6);
}

TEST_F(ReanalysisTest, EditsMadeWhileTheFileWaitsSurviveAndOnlyTheConfirmedOnesAreReset) {
    QCoro::waitFor(
        overrides().setOverride(QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("mine"),
                                                                    .artist = QStringLiteral("Old Artist"),
                                                                    .notes = QStringLiteral("keep"),
                                                                    .bpmAdjust = 1.0}));
    // The edits below land while the file is analysed.
    QCoro::Task<> running = reanalyseHeldTrack();
    // Starts from the override as it was when the user confirmed. Style is changed, title is
    // added, and artist and bpmAdjust are left as they were.
    TrackOverride later = overrides().state().value("t1");
    later.style = QStringLiteral("changed since");
    later.title = QStringLiteral("Alpha Song");
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t1"), later));
    engine.openGate();
    QCoro::waitFor(std::move(running));
    // A field is given up only if it still has the value it had at confirmation. Artist and
    // bpmAdjust are unchanged and go, the new style and title stay, and notes are kept in any
    // case.
    const TrackOverride expected{.style = QStringLiteral("changed since"),
                                 .title = QStringLiteral("Alpha Song"),
                                 .notes = QStringLiteral("keep")};
    EXPECT_EQ(overrides().state().value("t1"), expected);
}

TEST_F(ReanalysisTest, AnEditDialogOpenWhileTheResetLandsSavesOnlyWhatWasChangedInIt) {
    QCoro::waitFor(
        overrides().setOverride(QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("mine"),
                                                                    .title = QStringLiteral("My Title"),
                                                                    .notes = QStringLiteral("keep")}));
    QCoro::Task<> running = reanalyseHeldTrack();
    // While the file is analysed the DJ opens the track's dialog and picks another energy.
    page->resize(1400, 900); // the whole dialog in view
    // The dialog opens while the override still holds the style and title, so its fields are
    // filled with values that are given up before it is saved. The QPointer turns null once the
    // dialog is deleted.
    QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(root(), page.get(), track("t1"));
    LibraryFixture::settle();
    EditChoiceChips* energy = dialog->energyChips();
    // The chips are one widget, so the click has to be aimed at the middle of the first chip's
    // rectangle.
    QTest::mouseClick(energy, Qt::LeftButton, {}, energy->chipRect(0).center()); // LOW
    engine.openGate();
    QCoro::waitFor(std::move(running));
    // Confirms that the reset came first, while the dialog is still open with the old values.
    // Otherwise the save below would prove nothing.
    ASSERT_EQ(overrides().state().value("t1"), TrackOverride{.notes = QStringLiteral("keep")});

    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        // The dialog is deleted through the event queue. Sending the deferred deletes here makes
        // the QPointer null, which is the sign that the save is over.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !dialog;
    }));
    // Only the energy was changed in the dialog, so only that is added to the stored notes.
    // Writing every field would have brought back "mine" and "My Title".
    EXPECT_EQ(overrides().state().value("t1"),
              (TrackOverride{.energy = QStringLiteral("low"), .notes = QStringLiteral("keep")}))
        << "the genre and title given up for the new analysis stay given up";
}

TEST_F(ReanalysisTest, AFailedAnalysisKeepsTheEditsAndARelocatedTrackKeepsItsId) {
    const TrackOverride edited{.style = QStringLiteral("mine")};
    QCoro::waitFor(overrides().setOverride(QStringLiteral("t1"), edited));
    // The file now answers with a server error.
    const QString failing = QDir(m_dir.path()).filePath(QStringLiteral("bad500.mp3"));
    QFile(failing).open(QIODevice::WriteOnly);
    f.dialogs->files = {failing};
    QCoro::waitFor(actions().relocateFile(track("t1")));
    QCoro::Task<> running = actions().handleReanalyze(track("t1"));
    ASSERT_TRUE(press(QStringLiteral("reanalyzeDialog"), "confirmButton"));
    QCoro::waitFor(std::move(running));
    // The user had confirmed giving the style up, but that takes effect only with a finished
    // analysis, so the failure leaves the override as it was.
    EXPECT_EQ(overrides().state().value("t1"), edited);
    EXPECT_TRUE(notices().contains(QStringLiteral("Re-analysis did not finish: your edits were kept")));

    // Relocated to a file of another name: analysed again under the track's own id.
    const QString moved = QDir(m_dir.path()).filePath(QStringLiteral("Moved Track.mp3"));
    QFile(moved).open(QIODevice::WriteOnly);
    f.dialogs->files = {moved};
    QCoro::waitFor(actions().relocateFile(track("t1")));
    // The same track and override go again with a file that can be analysed, which shows that the
    // failed attempt does not stand in the way of a new one.
    running = actions().handleReanalyze(track("t1"));
    ASSERT_TRUE(press(QStringLiteral("reanalyzeDialog"), "confirmButton"));
    QCoro::waitFor(std::move(running));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return titleOf(QStringLiteral("t1")) == QStringLiteral("Moved Track.mp3"); }));
    EXPECT_EQ(libraryIds().size(), 6);
    // This is the id the file would get if it were imported as a new track. Its absence shows that
    // the result was stored under t1.
    EXPECT_FALSE(libraryIds().contains(generateTrackId(moved)));
    // This override had no notes, so once the style is given up nothing remains and the entry
    // goes.
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("t1")));
    // A track without a file path is not sent.
    TrackMeta pathless = track("t2");
    pathless.path.reset();
    const int uploads = engine.uploads();
    // Can be awaited directly: t2 has no override, so no question is asked and no button has to be
    // pressed.
    QCoro::waitFor(actions().handleReanalyze(pathless));
    EXPECT_EQ(engine.uploads(), uploads);
}

// "Locate file…" points a track at a file whose audio the engine then hears: an analysis of
// another song never stays on it, and the DJ's edits stay whatever it is.
TEST_F(ReanalysisTest, ALocatedFileOfOtherAudioIsAnalysedAgainWithTheEditsKept) {
    const QDir music(m_dir.path());
    ASSERT_TRUE(music.mkpath(QStringLiteral("a")) && music.mkpath(QStringLiteral("b")));
    const QString original = music.filePath(QStringLiteral("a/Song.mp3"));
    QFile(original).open(QIODevice::WriteOnly);
    // Goes through the real import, so the stored analysis carries the engine's fingerprint, which
    // the tracks set up by the fixture are not shown to have.
    QCoro::waitFor(root().get<ImportController>().importFiles({original}));
    const QString id = generateTrackId(original);
    // track() returns an empty track until the import is listed, so comparing the id waits for the
    // real entry.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return track(id).id == id; }));
    // A copy, used as the starting point of each case, since every relocation changes the entry in
    // the cache.
    const AudioAnalysis analysed = *root().get<AnalysisCacheNotifier>().state().value(id);
    // The engine derives the fingerprint from the file name. A file called Song.mp3 in another
    // folder therefore counts as the same audio, and Other Song.mp3 as different audio.
    ASSERT_EQ(analysed.fingerprint, QStringLiteral("fp-Song.mp3"));
    const TrackOverride edited{.style = QStringLiteral("mine"), .notes = QStringLiteral("peak time")};
    QCoro::waitFor(overrides().setOverride(id, edited));
    ASSERT_TRUE(QFile::remove(original));

    // The three cases are an equal fingerprint, a different one, and none stored. Only the first
    // keeps the old analysis; the third uses the same file as the first but has nothing to compare
    // it with.
    const struct {
        const char* what;
        const char* file;
        bool storedWithoutFingerprint;
        std::optional<QString> told; // none: the analysis stays
    } cases[] = {
        {"the same audio, moved", "b/Song.mp3", false, std::nullopt},
        {"another song", "b/Other Song.mp3", false,
         QStringLiteral(
             "Song.mp3: the located file's audio is not the one analysed before, so it was analysed "
             "again (your edits were kept)")},
        {"an analysis without a fingerprint to compare with", "b/Song.mp3", true,
         QStringLiteral(
             "Song.mp3: the earlier analysis could not be compared with the located file's audio, so it "
             "was analysed again (your edits were kept)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioAnalysis before = analysed;
        if (c.storedWithoutFingerprint) {
            before.fingerprint.reset();
        }
        // Puts the entry back under the same id with its original path, undoing the relocation and
        // analysis of the case before.
        root().get<AnalysisCacheNotifier>().addAnalysis(id, before);
        root().get<MissingFilesHolder>().set({id});
        LibraryFixture::settle(); // the row shows the track as it is now
        const QString located = music.filePath(QString::fromLatin1(c.file));
        QFile(located).open(QIODevice::WriteOnly);
        const int uploads = engine.uploads();
        const qsizetype noticesBefore = notices().size();

        f.dialogs->files = {located};
        choose(QStringLiteral("relocate"), id);
        // One upload is expected in every case, even for the same audio, because the engine has to
        // hear the file before the fingerprints can be compared. The queue must also be idle, so
        // that the result has been dealt with.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            return engine.uploads() == uploads + 1 && !root().get<ImportController>().isProcessing();
        }));
        LibraryFixture::settle();
        const AnalysisPtr now = root().get<AnalysisCacheNotifier>().state().value(id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->track.filePath, located);
        EXPECT_EQ(root().get<MissingFilesHolder>().get(), QSet<QString>{});
        EXPECT_EQ(overrides().state().value(id), edited) << "the DJ's edits stay";
        // The six tracks of the set-up and the imported one: relocating must not add an eighth.
        EXPECT_EQ(libraryIds().size(), 7);
        if (!c.told) {
            // The expected entry is the earlier analysis with nothing but the path changed, so any
            // other altered field would show up.
            AudioAnalysis kept = before;
            kept.track.filePath = located;
            EXPECT_EQ(*now, kept) << "the analysis of this very audio stays";
            EXPECT_EQ(notices().mid(noticesBefore),
                      QStringList{QStringLiteral("✅ File relocated: Song.mp3")});
            continue;
        }
        EXPECT_EQ(now->fingerprint, QStringLiteral("fp-") + QFileInfo(located).fileName())
            << "analysed again";
        // A later time rules out that the old analysis was kept with just its fingerprint
        // replaced.
        EXPECT_GT(now->analyzedAt, analysed.analyzedAt);
        EXPECT_TRUE(LibraryFixture::waitUntil([&] { return notices().contains(*c.told); }));
    }
}

} // namespace

namespace {

// A change made in a dialog of the library page, and where the store shows it.
struct DialogChange {
    const char* dialog;
    // The steps are stored as functions, so a case can be listed before its dialog exists and run
    // when its turn comes.
    std::function<void()> open;
    std::function<QPushButton*(QWidget*)> change; // makes the change, yields the saving button
    std::function<bool()> stored;
};

class DialogSaveTest : public TrackActionsTest {
protected:
    // Reads the inner store beneath the one that can hold or refuse writes, so a change counts
    // only once it has got through. A missing key or unreadable text gives an empty object.
    QJsonObject storedObject(const QString& key) {
        return QJsonDocument::fromJson(f.store().inner().getString(key).value_or(QString()).toUtf8())
            .object();
    }
    // A missing track or field gives an undefined value, which equals no text, so comparisons fail
    // until the change is really there.
    QJsonValue storedOverride(const QString& id, const QString& field) {
        return storedObject(QStringLiteral("track_overrides")).value(id).toObject().value(field);
    }
    // The functions run after this one has returned, so they hold their own copies of ids and
    // genre. ids must not be empty, as the first is the row that is clicked.
    DialogChange batchEdit(QStringList ids, QString genre) {
        return {"batchEditDialog",
                [this, ids] {
                    select(QSet<QString>(ids.cbegin(), ids.cend()));
                    choose(QStringLiteral("batch_edit"), ids.first());
                },
                [genre](QWidget* card) {
                    auto* batch = qobject_cast<BatchEditDialog*>(card);
                    batch->genreField()->setText(genre);
                    return batch->applyButton();
                },
                [this, ids, genre] {
                    // Every track must have the genre, so a batch that was stored only in part
                    // does not pass.
                    return std::all_of(ids.cbegin(), ids.cend(), [&](const QString& id) {
                        return storedOverride(id, QStringLiteral("style")) == genre;
                    });
                }};
    }
    DialogChange notesEdit(QString id, QString notes) {
        return {"editNotesDialog", [this, id] { choose(QStringLiteral("edit_notes"), id); },
                [notes](QWidget* card) {
                    auto* dialog = qobject_cast<EditNotesDialog*>(card);
                    dialog->field()->setPlainText(notes);
                    return dialog->saveButton();
                },
                [this, id, notes] { return storedOverride(id, QStringLiteral("notes")) == notes; }};
    }
    // Opens the case's dialog and makes its change: the dialog and its saving button, or no
    // button (the failure told) when either is missing.
    std::pair<QPointer<QWidget>, QPushButton*> openAndChange(const DialogChange& c) {
        // The steps must run in this order: the change needs the open card, and the saving button
        // is taken from that same card. If the dialog did not open, the change is skipped and the
        // failure is recorded without ending the test.
        c.open();
        QWidget* card = dialog(QString::fromLatin1(c.dialog));
        QPushButton* save = card ? c.change(card) : nullptr;
        if (!save) {
            ADD_FAILURE() << c.dialog << (card ? " has no saving button" : " did not open");
        }
        // The card goes back as a QPointer because the tests watch it disappear. The button is a
        // plain pointer and may be used only while the card is still there.
        return {card, save};
    }
};

} // namespace

// A dialog stays until the store holds its change, showing that it saves: a dialog gone is a
// change stored, whether it takes many tracks or one track's notes. Held back by the store, each
// waits with "Saving…", takes neither Apply nor Escape again; released, it closes and every track
// is in the store.
TEST_F(DialogSaveTest, DialogsCloseOnceTheStoreHoldsTheirChange) {
    // Created before the store is held, so the folder itself is already stored and only the
    // assignment is delayed.
    const LibraryFolder crate = QCoro::waitFor(root().get<FoldersService>().createFolder(QStringLiteral("Crate")));
    const QStringList all{"t0", "t1", "t2", "t3", "t4", "t5"};
    const DialogChange cases[] = {
        batchEdit(all, QStringLiteral("House")),
        {"assignFolderDialog",
         [&] {
             select(QSet<QString>(all.cbegin(), all.cend()));
             choose(QStringLiteral("folder"), QStringLiteral("t0"));
         },
         [&](QWidget* card) {
             auto* assign = qobject_cast<DesktopAssignFolderDialog*>(card);
             assign->toggle(crate.id);
             return assign->saveButton();
         },
         [&] {
             // Stored as one object that lists folder ids under each track id, so each of the six
             // entries has to contain the new folder.
             const QJsonObject stored = storedObject(FoldersService::kTrackFoldersKey);
             return std::all_of(all.cbegin(), all.cend(), [&](const QString& id) {
                 return stored.value(id).toArray().contains(crate.id);
             });
         }},
        {"desktopEditDialog",
         [&] {
             select({"t2"});
             choose(QStringLiteral("edit"), QStringLiteral("t2"));
         },
         [](QWidget* card) {
             auto* edit = qobject_cast<DesktopEditDialog*>(card);
             edit->titleField()->setText(QStringLiteral("Renamed"));
             return edit->saveButton();
         },
         [&] {
             return storedOverride(QStringLiteral("t2"), QStringLiteral("title")) ==
                    QStringLiteral("Renamed");
         }},
        notesEdit(QStringLiteral("t3"), QStringLiteral("drop at 2:10")),
    };
    for (const DialogChange& c : cases) {
        SCOPED_TRACE(c.dialog);
        const auto opened = openAndChange(c);
        const auto open = opened.first;
        const auto save = opened.second;
        if (!save) {
            // openAndChange() has already recorded the failure, so the remaining dialogs are still
            // tested.
            continue;
        }
        // The hold comes before the click. Otherwise the write could finish before the saving
        // state is looked at.
        f.store().hold();
        QTest::mouseClick(save, Qt::LeftButton);
        LibraryFixture::settle();
        ASSERT_TRUE(open) << "gone before the store holds the change";
        EXPECT_EQ(save->text(), QStringLiteral("Saving…"));
        EXPECT_FALSE(save->isEnabled());
        auto* layer = qobject_cast<OverlayLayer*>(open->parentWidget());
        ASSERT_NE(layer, nullptr);
        QTest::keyClick(layer, Qt::Key_Escape);
        LibraryFixture::settle();
        ASSERT_TRUE(open) << "Escape does not take it away while it saves";
        f.store().release();
        // Checks the QPointer first, since a deleted dialog can no longer be asked whether it is
        // visible. Hidden but not yet deleted counts as closed too.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !open || !open->isVisible(); }))
            << "closes once stored";
        // Looked up right after closing and without a wait, because a closed dialog must mean that
        // the store already holds the change.
        EXPECT_TRUE(c.stored());
    }
}

// A batch edit or a track's notes the disk refuses are told in the dialog, which stays with its
// button live again: the change is kept and stored once the disk allows it, and saving again
// stores the same edit.
TEST_F(DialogSaveTest, AChangeTheDiskRefusesIsToldInTheDialogWhichStays) {
    const DialogChange cases[] = {
        batchEdit({"t1", "t2"}, QStringLiteral("Techno")),
        notesEdit(QStringLiteral("t4"), QStringLiteral("long intro")),
    };
    for (const DialogChange& c : cases) {
        SCOPED_TRACE(c.dialog);
        const auto opened = openAndChange(c);
        const auto open = opened.first;
        const auto save = opened.second;
        if (!save) {
            continue;
        }
        // The failure label exists from the start and is only hidden, so it can be fetched before
        // anything has gone wrong.
        auto* failure = open->findChild<QLabel*>(QStringLiteral("saveFailure"));
        ASSERT_NE(failure, nullptr);
        auto* cancel = open->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        ASSERT_NE(cancel, nullptr);
        // The button changes its text while saving, so the original is kept to check that it comes
        // back after the failure.
        const QString saveText = save->text();
        f.store().failWrites = true;
        QTest::mouseClick(save, Qt::LeftButton);
        // Ends on either outcome, so a dialog that wrongly closes fails at the next check at once
        // and not after a time-out. Testing open first also avoids touching the label of a deleted
        // dialog.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !open || failure->isVisible(); }));
        ASSERT_TRUE(open);
        EXPECT_TRUE(failure->text().startsWith(QStringLiteral("Not saved: ")))
            << failure->text().toStdString();
        EXPECT_TRUE(save->isEnabled());
        EXPECT_EQ(save->text(), saveText);
        // Cancel has to work again too, or the user would be stuck in a dialog that cannot save.
        EXPECT_TRUE(cancel->isEnabled());

        // Nothing is typed again before the second click, so what is stored must be the edit the
        // dialog kept through the failure.
        f.store().failWrites = false;
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !open || !open->isVisible(); }));
        EXPECT_TRUE(c.stored());
    }
}
