/*
 * Drives a real desktop shell over a store file that refuses writes, and checks what the DJ is
 * told: the storage notice with its count, and the question asked on closing. SQLite triggers
 * added to the file make the program's own writes fail, and the refused values wait in the store
 * until a retry succeeds. A recording window service shows whether a close went through. Where a
 * value must have reached the disk, the test destroys the shell, restarts the root and reads the
 * key back. The fixture for the program's store options refuses writes from the end of its SetUp,
 * so its tests lift the refusal whenever something has to be stored.
 */
#include "app/program_entry.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "models/saved_session.h"
#include "providers/play_history_provider.h"
#include "providers/saved_sessions_provider.h"
#include "services/community_cues_service.h"
#include "services/cue_service.h"
#include "services/folders_service.h"
#include "support/store_keys.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_start_rows.h"
#include "providers/track_overrides_provider.h"
#include "services/cloud_sync_service.h"
#include "support/refused_store.h"
#include "support/task_failure.h"
#include "support/test_root.h"
#include "services/http_client_test_server.h"
#include "services/import_controller.h"
#include "services/import_test_engine.h"
#include "platform/file_dialogs.h"
#include "ui/desktop/import/import_hooks.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "utils/api_config.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "shell_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// A shown shell whose store file refuses the writes of one key the way a full (or failing) disk
// does, until the refusal is lifted.
class UnsavedChanges : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the shell is built, so the English texts expected below do not depend on the
        // machine's language.
        t.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
        auto service = std::make_unique<RecordingWindowService>();
        // The plain pointer is taken before the move: the root owns the service from then on, and
        // the tests only look at it and close through it.
        window = service.get();
        t.root().setWindowService(std::move(service));
        shell = std::make_unique<DesktopShell>(t.root());
        shell->resize(1200, 800);
        shell->show();
    }

    // Opens a second connection to the store's file. A trigger is part of the database's schema,
    // so one created here also applies to the inserts the program makes through its own
    // connection.
    void sql(const char* statement) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(t.storePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The store may hold the file's lock at this moment; this waits up to 5 seconds for it
        // where the statement would otherwise fail as busy at once.
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The error is still null after a statement that succeeded, and sqlite3_free accepts that.
        sqlite3_free(error);
        sqlite3_close_v2(db);
    }
    // Refuses inserts of the key 'doomed' and lets the others through. The message is pasted
    // between single quotes in the SQL, so it must not hold one itself.
    void refuse(const char* message) {
        sql(QByteArray("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key = 'doomed' BEGIN "
                       "SELECT RAISE(ABORT, '" +
                       QByteArray(message) + "'); END")
                .constData());
    }
    // Uses the same trigger name as refuse(), so one lift() undoes either, and only one of them
    // can be in place at a time.
    void refuseEveryWrite() {
        sql("CREATE TRIGGER refuse BEFORE INSERT ON preferences BEGIN "
            "SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    // Only lets later inserts through. Values refused before it stay waiting until retryUnsaved()
    // or the store's own retry writes them.
    void lift() { sql("DROP TRIGGER refuse"); }
    // The write has to fail, so this needs refuse() or refuseEveryWrite() first. Running the
    // pending events afterwards lets the shell follow, and the tests can read the notice straight
    // away.
    void failAWrite() {
        EXPECT_TRUE(failureOf(t.prefs().setString(QStringLiteral("doomed"), QStringLiteral("my edit"))));
        QCoreApplication::processEvents();
    }

    // Looks the card up anew on each call, as a refused retry replaces one question with another.
    // Null means that none is open.
    QWidget* question() {
        for (OverlayLayer* layer : OverlayLayer::openModals(shell.get())) {
            if (QWidget* card = layer->card(); card->objectName() == QLatin1String("unsavedChangesDialog")) {
                return card;
            }
        }
        return nullptr;
    }
    bool waitForQuestion() {
        return QTest::qWaitFor([&] { return question() != nullptr; }, 60000);
    }
    // Needs the question to be open already, so callers go through waitForQuestion() first.
    void answer(const char* button) {
        QTest::mouseClick(question()->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    bool destroyed() const { return window->calls.contains(QStringLiteral("destroy")); }

    // Declared before the shell: members are destroyed in reverse order, so the root is still
    // there while the shell goes.
    TestRoot t;
    RecordingWindowService* window = nullptr;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(UnsavedChanges, TheStorageNoticeTellsTheReasonWhileAnythingIsUnsaved) {
    EXPECT_FALSE(shell->storageNotice()->isVisible());
    refuse("database or disk is full");
    failAWrite();
    EXPECT_TRUE(shell->storageNotice()->isVisible());
    EXPECT_EQ(shell->storageNotice()->text(),
              QStringLiteral(
                  "Could not save your changes: the disk is full (1 change waiting). They will be saved "
                  "as soon as there is space."));

    // No new write fails here: the notice already on show has to change its words with the
    // language alone.
    t.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("es")});
    EXPECT_EQ(
        shell->storageNotice()->text(),
        QStringLiteral("No se pudieron guardar tus cambios: el disco está lleno (1 cambio en espera). Se "
                       "guardarán en cuanto haya espacio."));

    lift();
    // Dropping the trigger writes nothing by itself, so the retry is what empties the store's
    // waiting list and hides the notice.
    EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    EXPECT_FALSE(shell->storageNotice()->isVisible());
}

TEST_F(UnsavedChanges, AnotherReasonIsToldInItsOwnWords) {
    // A trigger's RAISE(ABORT) gives the same SQLite result code whatever its text, so the message
    // is all that differs from the full disk, and the notice's wording has to follow from it.
    refuse("disk I/O error");
    failAWrite();
    EXPECT_EQ(shell->storageNotice()->text(),
              QStringLiteral(
                  "Could not save your changes: the disk reported an error (1 change waiting). They will "
                  "be saved as soon as the disk allows it."));
    lift();
}

// What the program keeps for itself (the first rows of the next start, the window's layout) is
// written again like the rest but is none of the DJ's changes: three edits read as 3.
TEST_F(UnsavedChanges, TheNoticeCountsTheDJsOwnChangesOnly) {
    t.root().get<LibraryStartRowsWriter>();
    refuseEveryWrite();
    PreferenceStore& prefs = t.prefs();
    // Each key is a change of its own. With the two keys of the program below, five writes are
    // refused and the count must still be 3.
    for (const char* key : {"edit_one", "edit_two", "edit_three"}) {
        EXPECT_TRUE(failureOf(prefs.setString(QString::fromLatin1(key), QStringLiteral("the DJ's"))));
    }
    EXPECT_TRUE(
        failureOf(prefs.setString(QString::fromLatin1(LibraryStartRows::kStorageKey), QStringLiteral("{}"))));
    EXPECT_TRUE(
        failureOf(prefs.setString(QString::fromLatin1(WorkspaceNotifier::kPrefKey), QStringLiteral("{}"))));
    QCoreApplication::processEvents();
    EXPECT_EQ(prefs.unsaved().count, 3);
    EXPECT_EQ(shell->storageNotice()->text(),
              QStringLiteral(
                  "Could not save your changes: the disk is full (3 changes waiting). They will be saved "
                  "as soon as there is space."));
    lift();
    EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    EXPECT_FALSE(shell->storageNotice()->isVisible());
}

// A change marks the library as not yet sent to the cloud. That mark is the sync's own
// bookkeeping: it is written again like the rest, but the notice counts the DJ's changes only.
TEST_F(UnsavedChanges, TheSyncsPendingMarkIsNoChangeOfTheDJs) {
    // Asked for and not used: the service has to be there when the edit is stored, since the
    // pending mark is its own.
    t.root().get<CloudSyncService>();
    const QString pendingKey = QString::fromLatin1(CloudSyncService::kPendingKey);
    // The disk fills up right after an edit is stored: only the mark that follows it is refused.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key <> 'track_overrides' BEGIN "
        "SELECT RAISE(ABORT, 'database or disk is full'); END");
    QCoro::waitFor(t.root().get<TrackOverridesNotifier>().setOverride(
        QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("Acid")}));
    // The mark is written after the edit, so its refusal may come later than the end of
    // setOverride. Once it is there, one key waits and the count is still 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.prefs().unsavedReason(pendingKey).has_value(); }, 60000));
    EXPECT_EQ(t.prefs().unsaved().count, 0);
    EXPECT_FALSE(shell->storageNotice()->isVisible());
    lift();

    // An analysis arriving on a full disk: its own write and the mark are refused; one change waits.
    QCoro::waitFor(t.prefs().remove(pendingKey));
    refuseStoreWrites(t.storePath());
    AudioAnalysis analysis;
    analysis.track.filePath = QStringLiteral("/music/a.mp3");
    t.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("a"), analysis);
    // Saves at once where the library would otherwise save after its delay, so the refusal is in
    // before the count is read.
    QCoro::waitFor(t.root().get<AnalysisCacheNotifier>().saveToDisk());
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.prefs().unsavedReason(pendingKey));
    EXPECT_EQ(t.prefs().unsaved().count, 1);
    EXPECT_EQ(shell->storageNotice()->text(),
              QStringLiteral(
                  "Could not save your changes: the disk is full (1 change waiting). They will be saved "
                  "as soon as there is space."));

    liftStoreRefusal(t.storePath());
    EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    // The shell was built on the current root and goes before the restart. The value read
    // afterwards then comes from the file and not from what the program still held in memory.
    shell.reset();
    t.restart();
    EXPECT_EQ(t.prefs().getBool(pendingKey), true) << "the mark was written once the disk took it";
}

// Nothing of the DJ's waits, so the close asks nothing; what the program keeps for itself is
// written once more first. Lost, the sync's mark would leave an edit the backend never took
// unmarked at the next start.
TEST_F(UnsavedChanges, ClosingWritesTheProgramsOwnWaitingValuesOnceMore) {
    t.root().get<CloudSyncService>();
    const QString pendingKey = QString::fromLatin1(CloudSyncService::kPendingKey);
    // The key is spelled out in the SQL and must stay equal to kPendingKey; if the two differed,
    // the wait for its refusal below would run out.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key = 'cloud_sync_pending_v1' BEGIN "
        "SELECT RAISE(ABORT, 'database or disk is full'); END");
    t.root().markLocalChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.prefs().unsavedReason(pendingKey).has_value(); }, 60000));
    lift(); // before the store's own retry comes round

    // The test itself calls no retry, so the mark found after the restart was not written by its
    // hand.
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed(); }, 60000));
    EXPECT_FALSE(question());
    shell.reset();
    t.restart();
    EXPECT_EQ(t.prefs().getBool(pendingKey), true);
}

// Goes through the question three times with the same change waiting: cancel keeps the window, a
// retry still refused asks again, and a retry after lift() saves and closes.
TEST_F(UnsavedChanges, ClosingAsksAndCancelKeepsTheWindowRetryClosesOnceSaved) {
    refuse("database or disk is full");
    failAWrite();

    window->close();
    ASSERT_TRUE(waitForQuestion());
    EXPECT_EQ(
        question()->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
        QStringLiteral("1 change could not be saved: the disk is full. If you quit now, it is lost."));
    answer("cancelButton");
    // Gives a close that wrongly went on after the cancel some time to reach the window service
    // before the check that it did not.
    QTest::qWait(20);
    EXPECT_FALSE(destroyed());
    EXPECT_FALSE(shell->isClosing()) << "a later close asks again";

    window->close();
    ASSERT_TRUE(waitForQuestion());
    // A QPointer turns null when its card is deleted. A plain pointer could equal that of the next
    // card if this one reused the same memory, and the new question would then go unnoticed.
    const QPointer<QWidget> first = question();
    answer("retryButton"); // still refused: asked again
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* again = question();
            return again && again != first;
        },
        60000));
    EXPECT_FALSE(destroyed());

    // Lifted while the second question is still open, so the same button that was refused before
    // now saves and closes without a third question.
    lift();
    answer("retryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed(); }, 60000));
    shell.reset();
    t.restart();
    EXPECT_EQ(t.prefs().getString(QStringLiteral("doomed")), QStringLiteral("my edit"));
}

TEST_F(UnsavedChanges, QuitWithoutSavingClosesAndNothingUnsavedClosesWithoutAsking) {
    refuse("database or disk is full");
    failAWrite();
    window->close();
    ASSERT_TRUE(waitForQuestion());
    // The trigger is still in place, so the window has to close although the change cannot be
    // written.
    answer("quitButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed(); }, 60000));
    lift();
}

// The store as the program opens it (a track's waveform points kept apart from its record),
// refusing every write the way a full disk does.
class UnsavedChangesOfTheProgram : public UnsavedChanges {
protected:
    // The restart comes first because the base SetUp puts the window service into the root and
    // builds the shell on it. The refusal comes last, when the shell already stands.
    void SetUp() override {
        t.restart(programStoreOptions());
        UnsavedChanges::SetUp();
        refuseStoreWrites(t.storePath());
    }
    // Expects whatever a test left waiting to be stored once the disk takes it, so a value that
    // cannot be written fails the test here.
    void TearDown() override {
        liftStoreRefusal(t.storePath());
        EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    }
};

// The notice counts what the DJ did, one change per import, edit, cue, folder, batch edit and
// set, whatever keys each wrote; what the program keeps for itself (the id it made up for the
// community, the waveform points kept apart, the play history) is none of them.
TEST_F(UnsavedChangesOfTheProgram, TheNoticeCountsOneChangePerActionOfTheDJ) {
    AppRoot& root = t.root();
    // Runs a task to its end and drops the failure: these writes are meant to be refused, and the
    // count afterwards is what matters.
    const auto settled = [&](QCoro::Task<> task) { failureOf(std::move(task)); };
    // The expected number is the total so far, not what the action adds: the actions share one
    // store and build on each other, so their order matters. The play leaves it at 6.
    struct Action {
        const char* name;
        std::function<void()> run;
        int expected;
    };
    const QList<Action> actions{
        {"an import of one track",
         [&] {
             AudioAnalysis analysis;
             analysis.track.fileName = QStringLiteral("a.mp3");
             analysis.track.filePath = QStringLiteral("/music/a.mp3");
             // One point is enough to give this store waveform data to keep apart from the track's
             // record.
             analysis.waveformData = WaveformData::fromJsonText(R"([{"b":0.125,"m":0.5,"t":1.0}])");
             // Without a delay the library's save, and so its refusal, follows the import
             // directly.
             root.get<AnalysisCacheNotifier>().setSaveDelay(0);
             root.get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("a"), std::move(analysis));
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return t.prefs().unsavedReason(test_store_keys::kLibraryKey).has_value(); }, 60000));
         },
         1},
        {"an edit",
         [&] {
             settled(root.get<TrackOverridesNotifier>().setOverride(
                 QStringLiteral("a"), TrackOverride{.style = QStringLiteral("Acid")}));
         },
         2},
        {"a cue, and the community's device id asked for it",
         [&] {
             // The cue's save is held back for a while, so it is flushed here. The device id is
             // refused as well, yet the total goes from 2 to 3 and not to 4.
             root.get<CueService>().addCue(QStringLiteral("a"), 1000, CueType::drop);
             settled(root.get<CueService>().flushPendingSave());
             failureOf(root.get<CommunityCuesService>().deviceId());
         },
         3},
        {"a new folder",
         [&] {
             // The service comes in as a parameter and not as a capture: a coroutine lambda's
             // captures live in the closure, a temporary here, while its parameters are kept in
             // the coroutine's own frame.
             settled([](FoldersService& folders) -> QCoro::Task<> {
                 co_await folders.createFolder(QStringLiteral("Warm up"));
             }(root.get<FoldersService>()));
         },
         4},
        {"a batch edit of five tracks",
         [&] {
             // The function gets a track's present override and gives it back with only the artist
             // changed, so the style set on "a" by the earlier edit stays. Five tracks in one call
             // raise the total by one, from 4 to 5.
             settled(root.get<TrackOverridesNotifier>().editOverrides(
                 {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")},
                 [](TrackOverride present) {
                     present.artist = QStringLiteral("Ana");
                     return present;
                 },
                 QStringLiteral("Batch edit")));
         },
         5},
        {"a set saved",
         [&] {
             settled(root.get<SavedSessionsNotifier>().addSession(
                 SavedSession(QStringLiteral("1"), QStringLiteral("Friday"), Timestamp::now(), {})));
         },
         6},
        {"a play",
         [&] {
             TrackMeta track;
             track.id = QStringLiteral("a");
             track.fileName = QStringLiteral("a.mp3");
             settled(root.get<PlayHistoryNotifier>().record(track));
         },
         6},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        action.run();
        // Builds the whole sentence for the total: 1 gives "1 change waiting", 6 gives "6 changes
        // waiting".
        const QString told =
            QStringLiteral("Could not save your changes: the disk is full (%1). They will be saved as soon as "
                           "there is space.")
                .arg(action.expected == 1 ? QStringLiteral("1 change waiting")
                                          : QStringLiteral("%1 changes waiting").arg(action.expected));
        // The store's last results in, and the notice that follows them.
        static_cast<void>(QTest::qWaitFor([&] { return shell->storageNotice()->text() == told; }, 10000));
        // The result of the wait above is dropped on purpose: after a timeout these two
        // comparisons show whether the count or the text is wrong.
        EXPECT_EQ(t.prefs().unsaved().count, action.expected);
        EXPECT_EQ(shell->storageNotice()->text(), told);
    }
}

// A quit without saving names all it loses: the plays the history could not store are lost with
// the DJ's changes, and are asked about also when they are all that waits.
TEST_F(UnsavedChangesOfTheProgram, TheQuitQuestionNamesThePlaysItLoses) {
    AppRoot& root = t.root();
    const QString playsKey = QString::fromLatin1(PlayHistoryNotifier::kStorageKey);
    // Returns only when the history's key is known to be refused, so that a close right after it
    // finds the play waiting.
    const auto play = [&] {
        TrackMeta track;
        track.id = QStringLiteral("s02");
        track.title = QStringLiteral("Sunrise Dub");
        track.fileName = QStringLiteral("s02 Sunrise Dub.mp3");
        failureOf(root.get<PlayHistoryNotifier>().record(track));
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.prefs().unsavedReason(playsKey).has_value(); }, 60000));
    };
    struct Case {
        const char* name;
        bool withChanges;
        const char* question;
    };
    // The order counts: the first case ends with all its values stored, which leaves the second
    // with nothing but its own play.
    const Case cases[] = {
        {"an edit, a new folder and a play", true,
         "2 changes could not be saved: the disk is full. If you quit now, they are lost. Your latest plays in the "
         "play history are lost with them."},
        {"a play alone", false,
         "Your latest plays could not be saved in the play history: the disk is full. If you quit now, they are "
         "lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withChanges) {
            failureOf(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("s02"),
                                                                      TrackOverride{.style = QStringLiteral("Dub")}));
            failureOf([](FoldersService& folders) -> QCoro::Task<> {
                co_await folders.createFolder(QStringLiteral("Closing"));
            }(root.get<FoldersService>()));
            // Both changes are in before the play is recorded, so the question's "2 changes"
            // cannot be read too early, nor include the play.
            ASSERT_TRUE(QTest::qWaitFor([&] { return t.prefs().unsaved().count == 2; }, 60000));
        }
        play();
        window->close();
        ASSERT_TRUE(waitForQuestion());
        EXPECT_EQ(question()->findChild<QLabel*>(QStringLiteral("dialogText"))->text(), QString::fromUtf8(c.question));
        answer("cancelButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !question(); }, 60000));
        EXPECT_FALSE(destroyed());
        // What waited is stored; only the next play waits.
        liftStoreRefusal(t.storePath());
        ASSERT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
        // Refused again only after the retry has stored everything; with the disk left open the
        // next play would be saved and the close would have nothing to ask.
        refuseStoreWrites(t.storePath());
    }
}

// The file the DJ picks to locate a track.
class PickedFile : public FileDialogs {
public:
    // Set by the test before the action that opens the picker; while it is empty, openFile answers
    // with no file.
    std::optional<QString> file;
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    // A copy: GCC moves a member named in co_return out of the object.
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList) override {
        std::optional<QString> chosen = file;
        co_return chosen;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return std::nullopt; }
};

// However many writes an action takes (an import's batches and its later save, a located file's
// path and its analysis anew, a dialog's "try again"), the notice and the quit question count it
// once; once the disk takes the writes, nothing waits.
TEST_F(UnsavedChangesOfTheProgram, EachActionOfTheDJIsOneChangeHoweverManyWritesItTakes) {
    AppRoot& root = t.root();
    ImportTestEngine engine;
    root.get<ApiConfig>().setBackend(engine.url());
    // A fixed answer, so the test does not depend on whether the machine has ffmpeg.
    root.get<ImportController>().setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    // Comes before the first import, which goes through the shell's importAndAnalyzeFiles hook.
    installImportHooks(root, shell.get());
    auto dialogs = std::make_unique<PickedFile>();
    // The slot takes the dialogs over, so this pointer is how a later step still sets the file to
    // pick.
    PickedFile* picked = dialogs.get();
    root.get<FileDialogsSlot>().set(std::move(dialogs));
    QTemporaryDir music;
    // Creates the folders a path needs and writes the relative path into the file, so two files
    // with the same name, such as old/Sunrise Dub.mp3 and moved/Sunrise Dub.mp3, differ in
    // content.
    const auto file = [&](const QString& relative) {
        const QString path = music.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile audio(path);
        EXPECT_TRUE(audio.open(QIODevice::WriteOnly));
        audio.write("ID3 " + relative.toUtf8());
        return path;
    };
    AnalysisCacheNotifier& library = root.get<AnalysisCacheNotifier>();
    // The test does not choose the ids of imported tracks, so it finds them by path. An empty
    // string means that no track has that path.
    const auto idOf = [&](const QString& path) {
        for (const auto& entry : library.state()) {
            if (entry.value->track.filePath == path) {
                return entry.key;
            }
        }
        return QString();
    };
    // Everything the action wrote has been handed to the store and answered: the library's
    // delayed save included.
    const auto settled = [&] {
        return QTest::qWaitFor(
            [&] {
                // Done on every pass, since the library's delayed save can hand the store new
                // writes between one pass and the next.
                settleWrites(t.prefs());
                const ImportStatus status = root.get<ImportStateHolder>().get().status;
                return status != ImportStatus::analyzing && status != ImportStatus::paused &&
                       !library.hasPendingSave();
            },
            60000);
    };
    // Uploads are counted from the number before the call, so two files wait for two more. An
    // upload only shows that the engine was reached; settled() then waits for the import to end
    // and its writes to be answered.
    const auto import = [&](const QStringList& paths) {
        const int uploads = engine.uploads();
        root.get<ShellHooks>().importAndAnalyzeFiles(paths, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.uploads() == uploads + int(paths.size()); }, 60000));
        ASSERT_TRUE(settled());
    };

    // A track the DJ will locate, stored before the disk filled up.
    liftStoreRefusal(t.storePath());
    const QString kept = file(QStringLiteral("old/Sunrise Dub.mp3"));
    import({kept});
    // Kept for the locate step, which names the track by this id while its file moves to another
    // path.
    const QString keptId = idOf(kept);
    ASSERT_FALSE(keptId.isEmpty());
    EXPECT_EQ(t.prefs().unsaved().count, 0);
    refuseStoreWrites(t.storePath());

    // As above, the expected number is a running total: the import of two files adds one, not two,
    // and the retry of the refused edit adds none.
    struct Step {
        const char* name;
        std::function<void()> run;
        int expected;
    };
    // Shared by the last two steps, as the second try clicks Save in the dialog the first one left
    // open; it is cancelled after the loop.
    QPointer<DesktopEditDialog> editor;
    const auto saveEditor = [&] {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // isVisibleTo asks whether the label would show inside the dialog, whatever the state of
        // the dialog's own window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->failureLabel()->isVisibleTo(editor); }, 60000));
        ASSERT_TRUE(settled());
    };
    const QList<Step> steps{
        {"an import of one file", [&] { import({file(QStringLiteral("Warm Up.mp3"))}); }, 1},
        {"an import of two files",
         [&] { import({file(QStringLiteral("Peak Time.mp3")), file(QStringLiteral("Closing Song.flac"))}); }, 2},
        {"a file located",
         [&] {
             // Set before "relocate" runs, because that action asks the file dialogs for the new
             // place.
             picked->file = file(QStringLiteral("moved/Sunrise Dub.mp3"));
             const int uploads = engine.uploads();
             LibraryTrackActions actions(root, shell.get());
             TrackMeta track;
             track.id = keptId;
             track.title = QStringLiteral("Sunrise Dub");
             track.fileName = QStringLiteral("Sunrise Dub.mp3");
             QCoro::waitFor(actions.perform(QStringLiteral("relocate"), track));
             // The located file is analysed anew, to tell whether it is the track's own audio.
             ASSERT_TRUE(QTest::qWaitFor([&] { return engine.uploads() == uploads + 1; }, 60000));
             ASSERT_TRUE(settled());
         },
         3},
        {"an edit the disk refused",
         [&] {
             TrackMeta track;
             // The same path the first step imported, so this step needs that import to have
             // reached the library.
             track.id = idOf(music.filePath(QStringLiteral("Warm Up.mp3")));
             track.title = QStringLiteral("Warm Up");
             track.fileName = QStringLiteral("Warm Up.mp3");
             editor = DesktopEditDialog::show(root, shell.get(), track);
             editor->titleField()->setText(QStringLiteral("Warm Up (Edit)"));
             saveEditor();
         },
         4},
        {"its try again, still refused", [&] { saveEditor(); }, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        // An ASSERT inside a step's lambda leaves only the lambda. Without this check the loop
        // would go on, and the last step would click in an editor that may never have opened.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(t.prefs().unsaved().count, step.expected);
        // Only the total 1 needs the singular: "(1 changes" becomes "(1 change", while "(4
        // changes" has no match and stays as it is.
        EXPECT_EQ(shell->storageNotice()->text(),
                  QStringLiteral("Could not save your changes: the disk is full (%1 changes waiting). They will be "
                                 "saved as soon as there is space.")
                      .arg(step.expected)
                      .replace(QStringLiteral("(1 changes"), QStringLiteral("(1 change")));
    }

    // The quit question names the number the notice shows.
    editor->cancel();
    window->close();
    ASSERT_TRUE(waitForQuestion());
    // Cancelling the editor does not take its refused edit back, so the question still counts 4.
    EXPECT_EQ(question()->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("4 changes could not be saved: the disk is full. If you quit now, they are lost."));
    answer("cancelButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !question(); }, 60000));

    liftStoreRefusal(t.storePath());
    ASSERT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    EXPECT_EQ(t.prefs().unsaved().count, 0);
    // The store's count is 0 as soon as the retry is done, but the notice may follow a little
    // later, so it is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shell->storageNotice()->isVisible(); }, 60000));
}

} // namespace
