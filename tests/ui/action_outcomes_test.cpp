/*
 * Drives a shown desktop window through real user actions and checks that the notice it gives
 * agrees with what was actually done, in memory and in the store. The ActionOutcomes fixture owns
 * the app root, the shell, two tracks and scripted file dialogs and players; its helpers perform
 * one action each and report the state afterwards. Failures are real ones where possible: full or
 * read-only drives, a store that refuses writes, a server that is down or answers with an error.
 * Cases of a table run in order on one fixture and share its state, so a refusal has to be lifted
 * before the next case, and a sync has to leave a backup before a restore can use it.
 */
#include "backend_server.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/app_settings.h"
#include "platform/file_dialogs.h"
#include "platform/mpv_playback_backend.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/play_history_provider.h"
#include "services/community_cues_service.h"
#include "services/cue_service.h"
#include "services/http_client_test_server.h"
#include "providers/track_overrides_provider.h"
#include "services/cloud_sync_service.h"
#include "support/fake_playback_backend.h"
#include "support/refused_store.h"
#include "support/small_filesystem.h"
#include "support/test_root.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/export/export_hooks.h"
#include "services/folders_service.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/settings/settings_screen.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/sync/sync_hooks.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "utils/api_config.h"
#include "support/widget_tap.h"
#include "shell_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using namespace std::chrono_literals;

// Answers the file dialogs at once with values set beforehand, so no native dialog opens and waits
// for a person.
class AnsweringFolders : public FileDialogs {
public:
    QString folder;
    // Empty until relocate() sets it, which answers openFile as if nothing had been chosen.
    std::optional<QString> file;
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    // A copy: GCC moves a member named in co_return out of the object.
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList) override {
        std::optional<QString> chosen = file;
        co_return chosen;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return folder; }
};

// A shown shell in English with the real export dialog behind its hook and a scripted player: each
// case does what the DJ does and reads what the window tells.
class ActionOutcomes : public ::testing::Test {
protected:
    // The order counts: the language and the services are in place before the shell is built on
    // the root, so nothing in the window starts with the real dialogs or another language.
    void SetUp() override {
        // The expected notices are English literals, so the language must not come from the
        // machine.
        root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
        auto service = std::make_unique<RecordingWindowService>();
        root().setWindowService(std::move(service));
        auto dialogs = std::make_unique<AnsweringFolders>();
        // The raw pointer is taken before ownership moves into the slot; it lets the helpers
        // change the answers later and stays valid while the slot holds the object.
        folders = dialogs.get();
        root().get<FileDialogsSlot>().set(std::move(dialogs));
        // The shell does not exist yet, so the hook gets a lambda that looks it up when an export
        // starts, not a pointer that would be null here.
        installExportHooks(root().get<ShellHooks>(), root(),
                           [this] { return static_cast<QWidget*>(shell.get()); });
        PlayHistoryNotifier* plays = &root().get<PlayHistoryNotifier>();
        // Play history is recorded only through this callback, so plays() counts tracks the player
        // reported as started, not calls to playTrack.
        root().get<DesktopPlayerNotifier>().setOnTrackStarted(
            [plays](const TrackMeta& track) { fireAndForget(plays->record(track), "test: record"); });
        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1200, 800);
        shell->show();
        for (const char* id : {"a", "b"}) {
            TrackMeta t(QString::fromLatin1(id), QStringLiteral("%1.mp3").arg(QLatin1String(id)),
                        QStringLiteral("Title %1").arg(QLatin1String(id)), QStringLiteral("techno"),
                        QStringLiteral("high"), QStringLiteral("90%"), 300s);
            t.path = music.filePath(t.fileName);
            // Opening for writing creates an empty file, which is enough for a path that exists;
            // it closes at the end of each round.
            QFile file(*t.path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            tracks.append(t);
        }
    }

    AppRoot& root() { return t.root(); }
    // Text of the newest notice, or an empty string before the first one. It says nothing about
    // which action caused it, so callers compare the list's size as well.
    QString lastNotice() {
        const QList<Notice> notices = shell->notices()->requested();
        return notices.isEmpty() ? QString() : notices.last().text;
    }

    // Exports the tracks as rekordbox XML into `folder` through the dialog, as the library menu does.
    void exportTo(const QString& folder) {
        // Set before the dialog opens, since the click on the folder row is answered straight from
        // this field.
        folders->folder = folder;
        // A QCoro task starts running when it is called and suspends once it has to wait, here
        // with the dialog open. It is kept and awaited only at the end, after the clicks below
        // have driven the dialog.
        QCoro::Task<> exporting = exportWithNotice(root(), shell.get(), QStringLiteral("Set"), tracks);
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(shell.get());
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and its own checks run.
        ASSERT_FALSE(layers.isEmpty());
        auto* dialog = qobject_cast<DesktopExportDialog*>(layers.last()->card());
        ASSERT_TRUE(dialog);
        dialog->selectFormat(ExportFormat::rekordbox);
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        // The chosen folder comes back through a coroutine, so the export button must not be
        // clicked until the dialog has taken it up; otherwise the export could go to another
        // directory.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == folder; }, 60000))
            << "still " << dialog->state().exportDirectory.toStdString();
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        // Runs the event loop until the export has finished, so the file can be examined as soon
        // as the helper returns.
        QCoro::waitFor(std::move(exporting));
    }

    // Plays the first track; `audio` false: the player stops at once as libmpv does without a device.
    void play(bool audio) {
        QCoro::waitFor(root().get<DesktopPlayerNotifier>().playTrack(tracks.first(), std::nullopt,
                                                                     QStringLiteral("library")));
        FakePlaybackBackend& player = *fakes.players.at(0);
        if (audio) {
            // A reported position stands for sound really playing. The table below expects a
            // history entry after it and none after the error in the other branch.
            player.emitPosition(1s);
        } else {
            player.emitError(QString::fromLatin1(kNoAudioOutputError));
        }
        // Recording a play is fired without being awaited, so the event loop gets a moment to
        // finish it before plays() is read.
        QTest::qWait(20);
    }
    int plays() { return int(root().get<PlayHistoryNotifier>().state().size()); }

    // From now on the store's file refuses every write with SQLite's own message of a full disk;
    // the store keeps what it could not write and writes it once the refusal is lifted.
    void refuseWrites() { refuseStoreWrites(t.storePath()); }
    // Lifting the refusal writes nothing by itself; the retry does. It must succeed, or the
    // leftover changes would make stored() false in the cases that follow.
    void liftRefusal() {
        liftStoreRefusal(t.storePath());
        EXPECT_TRUE(QCoro::waitFor(root().prefs().retryUnsaved()));
    }
    // True when the store holds no unsaved change for the key. A key that was never written
    // therefore counts as stored too, which is why callers also look at the state in memory.
    bool stored(const char* key) { return !root().prefs().unsavedReason(QString::fromLatin1(key)); }

    // Relocates the first track, missing from its old place, to a file the DJ picks.
    void relocate() {
        // Puts the old path back in the cache on every call, so a second relocation starts from a
        // lost file again and cannot pass on the result of the first.
        AudioAnalysis analysis;
        analysis.track.fileName = tracks.first().fileName;
        analysis.track.filePath = QStringLiteral("/gone/a.mp3");
        analysis.track.title = tracks.first().title;
        root().get<AnalysisCacheNotifier>().addAnalysis(tracks.first().id, analysis);
        folders->file = music.filePath(QStringLiteral("moved.mp3"));
        QFile moved(*folders->file);
        // The picked file has to exist, so it is created empty before the action runs.
        EXPECT_TRUE(moved.open(QIODevice::WriteOnly));
        LibraryTrackActions actions(root(), shell.get());
        QCoro::waitFor(actions.perform(QStringLiteral("relocate"), tracks.first()));
    }
    bool relocatedInMemory() {
        const AnalysisPtr* present = root().get<AnalysisCacheNotifier>().state().find(tracks.first().id);
        // Both the lookup and the shared entry it points to can be null, so each is tested before
        // the path is read.
        return present && *present &&
               (*present)->track.filePath == music.filePath(QStringLiteral("moved.mp3"));
    }
    // Both halves are needed: the new path in the cache and nothing of that cache waiting to be
    // written.
    bool relocated() { return relocatedInMemory() && stored("analysis_cache_v1"); }

    // The sync client pointed at `url` (the stand-in backend, or an address nobody answers).
    void syncAt(const QString& url) {
        // The hooks and service settings are installed once per fixture; later calls change only
        // the address and start the client again.
        if (!syncReady) {
            installSyncHooks(root().get<ShellHooks>(), root().get<SettingsHooks>(), root());
            root().settings().setSyncSigningKey(QStringLiteral("fixture-key-not-a-real-secret-3"));
            // Backups go below the test's own directory, where loseBackupFiles() later finds and
            // deletes them.
            root().get<CloudSyncService>().setBackupFolder(t.dir() + QStringLiteral("/sync_backups"));
            // Short delays keep the cases with an unreachable server from waiting through the
            // usual pauses between attempts.
            root().get<CloudSyncService>().setRetryDelays({5, 5});
            syncReady = true;
        }
        root().settings().setCloudBackendUrl(url);
        // The client takes its address up when it starts.
        QCoro::waitFor(root().get<CloudSyncService>().init());
    }
    // "Sync now" on the settings page.
    void syncNow(const QString& url) {
        syncAt(url);
        // Counted after syncAt, so a notice raised while the client starts is not taken for the
        // outcome of this sync.
        const qsizetype before = shell->notices()->requested().size();
        root().get<SettingsHooks>().syncNow(shell.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell->notices()->requested().size() > before; }, 60000));
    }
    bool synced() { return root().get<CloudSyncService>().status() == SyncStatus::success; }

    // Restores the newest backup from the settings page's sync history.
    void restoreNewest() {
        SettingsScreen page(root(), QStringLiteral("settings_main"), shell.get());
        page.resize(760, 2600);
        page.show();
        auto* history = page.findChild<QWidget*>(QStringLiteral("syncHistoryRow"));
        ASSERT_TRUE(history);
        tapCentre(history);
        QWidget* pill = nullptr;
        // The history opens over the shell and not inside the settings page, so the pill is
        // searched for there. findChild gives the first match, and the assignment inside the
        // condition keeps it for the tap.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (pill = shell->findChild<QWidget*>(QStringLiteral("restorePill"))) != nullptr; },
            60000));
        tapCentre(pill);
        QPushButton* confirm = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (confirm = shell->findChild<QPushButton*>(QStringLiteral("restoreConfirm"))) !=
                       nullptr;
            },
            60000));
        // Taken just before the confirming click, so only a notice that follows the click ends the
        // wait.
        const qsizetype before = shell->notices()->requested().size();
        confirm->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell->notices()->requested().size() > before; }, 60000));
    }
    // The library in memory is the backup's: the first track, without the second one added since.
    // The stores reload after the restore has told its outcome.
    bool restoredInMemory() {
        // Waits for both halves at once: the first track present and the second gone. A library
        // that merely lost everything would not pass.
        return QTest::qWaitFor(
            [&] {
                const AnalysisMap& library = root().get<AnalysisCacheNotifier>().state();
                return library.find(tracks[0].id) && !library.find(tracks[1].id);
            },
            60000);
    }
    bool restoredStored() {
        // A restore replaces several stores, so it counts as saved only when none of these four
        // keys has an unsaved change.
        for (const char* key :
             {"analysis_cache_v1", "saved_sessions", "track_overrides", "favorite_track_ids"}) {
            if (!stored(key)) {
                return false;
            }
        }
        return true;
    }
    // The backup files the sync keeps beside the store go; their list stays.
    void loseBackupFiles() {
        QDirIterator files(t.dir() + QStringLiteral("/sync_backups"), {QStringLiteral("*.json")},
                           QDir::Files);
        while (files.hasNext()) {
            QFile::remove(files.next());
        }
    }

    // Declared first and so destroyed last: the players and the shell below use its root and must
    // be gone before it.
    TestRoot t;
    // Set by syncAt once the hooks and the client's settings are in place.
    bool syncReady = false;
    FakePlayers fakes{t.root()};
    // Not owned; the object belongs to the file dialog slot filled in SetUp.
    AnsweringFolders* folders = nullptr;
    std::unique_ptr<DesktopShell> shell;
    QTemporaryDir music;
    QList<TrackMeta> tracks;
};

// Gives an empty array for a file that cannot be opened. A check against "older" therefore also
// notices when a failed export has deleted the previous file, not just when it has overwritten it.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs one table of actions on a single window. Three things must agree for each: the notice,
// whether the action was done, and whether it was meant to succeed.
TEST_F(ActionOutcomes, EachActionTellsItsFailureOrWhatItDidAndRecordsOnlyWhatWasDone) {
    QTemporaryDir backendDir;
    // Uses the same key text that syncAt gives the app, so requests signed by the client match
    // what the server expects.
    mirevo::backend::BackendServer backend(backendDir.path(), "fixture-key-not-a-real-secret-3");
    backend.start();
    // A lambda, because the port is read from the running server when a case asks for the address.
    const auto backendUrl = [&] { return QStringLiteral("http://127.0.0.1:%1").arg(backend.port()); };
    SmallFilesystem full(256);
    SmallFilesystem readOnly(256);
    SmallFilesystem readOnlyWithOld(256);
    QTemporaryDir writable;
    // Mounting may not be permitted on the machine. The cases marked needsMount are then skipped
    // and the others still run.
    const bool mounted = full.available() && readOnly.available() && readOnlyWithOld.available();
    if (mounted) {
        // The older export has to be written before the drive is filled or made read-only, since
        // neither would accept it afterwards.
        for (SmallFilesystem* drive : {&full, &readOnlyWithOld}) {
            QFile old(drive->filePath(QStringLiteral("Set.xml")));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("older");
            old.close();
        }
        full.fill();
        readOnly.makeReadOnly();
        readOnlyWithOld.makeReadOnly();
    }
    // A file where the folder should be: a folder nobody can write into, root or not.
    QFile blocker(writable.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The order of the rows carries state: the sync leaves the backup that the restores use, and
    // the last row deletes the backup files, so no restore can follow it. The callbacks capture
    // the drives and the server by reference and run only in the loop below.
    const struct {
        const char* what;
        bool needsMount;
        std::function<void()> act;
        // An empty text means the action must give no notice at all, as with normal playback.
        QString notice;
        // Looks at the real effect, such as the file or the history, and is compared with
        // succeeds. A false success and a hidden one both fail.
        std::function<bool()> done;
        bool succeeds = false;
        // Cleans up after the checks, for instance by letting the store write again, so the next
        // row starts without a refusal.
        std::function<void()> after = {};
        // While the store refuses writes nothing is stored whatever the action did: what it did
        // in memory, kept for the store to write later.
        std::function<bool()> inMemory = {};
    } cases[] = {
        {"export to a full disk", true, [&] { exportTo(full.path()); },
         QStringLiteral("Export failed: the disk is full"),
         [&] { return contents(full.filePath(QStringLiteral("Set.xml"))) != "older"; }, false},
        {"export to a read-only drive", true, [&] { exportTo(readOnly.path()); },
         QStringLiteral("Export failed: the drive is read-only"),
         [&] { return QFile::exists(readOnly.filePath(QStringLiteral("Set.xml"))); }, false},
        {"export over an older file on a read-only drive", true, [&] { exportTo(readOnlyWithOld.path()); },
         QStringLiteral("Export failed: the drive is read-only"),
         [&] { return contents(readOnlyWithOld.filePath(QStringLiteral("Set.xml"))) != "older"; }, false},
        {"export to an unwritable folder", false,
         [&] { exportTo(writable.filePath(QStringLiteral("blocked/sub"))); },
         QStringLiteral("Export failed: the file could not be written"),
         [&] { return QFile::exists(writable.filePath(QStringLiteral("blocked/sub/Set.xml"))); }, false},
        {"export", false, [&] { exportTo(writable.path()); },
         QStringLiteral("Rekordbox XML exported successfully: Set.xml"),
         [&] { return contents(writable.filePath(QStringLiteral("Set.xml"))).contains("Title b"); }, true},
        {"play without an audio device", false, [&] { play(false); },
         QStringLiteral("No audio output device"), [&] { return plays() > 0; }, false},
        {"play", false, [&] { play(true); }, QString(), [&] { return plays() > 0; }, true},
        {"relocate while the disk refuses the store's writes", false,
         [&] {
             // Refused before relocate() runs, so the cache entry it adds first is held back along
             // with the new path.
             refuseWrites();
             relocate();
         },
         QStringLiteral(
             "File relocated: Title a – not saved yet: the disk is full. It will be saved as soon as "
             "the disk allows it."),
         [&] { return relocated(); }, false, [&] { liftRefusal(); }, [&] { return relocatedInMemory(); }},
        {"relocate", false, [&] { relocate(); }, QStringLiteral("✅ File relocated: Title a"),
         [&] { return relocated(); }, true},
        {"sync now without a cloud backend", false, [&] { syncNow(QString()); },
         QStringLiteral(
             "Sync is off: no cloud backend is set (the setting cloud_backend_url or the environment "
             "variable MIREVO_CLOUD_URL)"),
         [&] { return synced(); }, false},
        {"sync now with the sync server down", false, [&] { syncNow(QStringLiteral("http://127.0.0.1:1")); },
         QStringLiteral("Sync failed: the sync server is unreachable"), [&] { return synced(); }, false},
        {"sync now", false, [&] { syncNow(backendUrl()); },
         QStringLiteral("Sync complete: 0 changes received, 1 sent"), [&] { return synced(); }, true},
        {"sync now refused by the server", false, [&] { syncNow(backendUrl() + QStringLiteral("/nothing")); },
         QStringLiteral("Sync failed: the sync server reported an error (404)"), [&] { return synced(); },
         false},
        {"restore while the disk refuses the store's writes", false,
         [&] {
             // A second track since the backup, so the restore has something to write.
             AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
             AudioAnalysis analysis;
             analysis.track.fileName = tracks[1].fileName;
             analysis.track.filePath = *tracks[1].path;
             cache.addAnalysis(tracks[1].id, analysis);
             // The second track is written while the disk still accepts it. What remains unsaved
             // after the refusal is then the restore's own work.
             QCoro::waitFor(cache.saveToDisk());
             refuseWrites();
             restoreNewest();
         },
         QStringLiteral(
             "Backup restored – not saved yet: the disk is full. It will be saved as soon as the disk "
             "allows it."),
         [&] { return restoredStored(); }, false, [&] { liftRefusal(); }, [&] { return restoredInMemory(); }},
        {"restore", false, [&] { restoreNewest(); }, QStringLiteral("Backup restored"),
         [&] { return restoredStored(); }, true},
        {"restore of a backup whose file is gone", false,
         [&] {
             // Only the files go and the list of backups remains, so the pill can still be tapped
             // and the failure arises when the backup is read.
             loseBackupFiles();
             restoreNewest();
         },
         QStringLiteral("Restore failed: the backup could not be read"), [] { return false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMount && !mounted) {
            continue; // mounting a tmpfs is not permitted here
        }
        // The notices of earlier rows stay in the list, so a new one is recognised by the list
        // growing.
        const qsizetype before = shell->notices()->requested().size();
        c.act();
        // A notice comes after the write it tells of, which a slow machine may finish after the
        // action's own steps have returned.
        if (!c.notice.isEmpty()) {
            (void)QTest::qWaitFor([&] { return shell->notices()->requested().size() > before; }, 60000);
        }
        const bool told = shell->notices()->requested().size() > before;
        // Without a new notice the comparison uses an empty string, so the text of an earlier row
        // cannot pass for this one. A wait that timed out also ends up here and shows the text
        // that was expected.
        EXPECT_EQ(told ? lastNotice() : QString(), c.notice);
        EXPECT_EQ(c.done(), c.succeeds) << "done exactly when it succeeded";
        if (c.inMemory) {
            EXPECT_TRUE(c.inMemory()) << "what the action did is kept until the store can write it";
        }
        if (c.after) {
            c.after();
        }
    }
}

// The community uploads an export starts end in one line in the window for the whole batch, with
// how many went through: a refused track is counted, not told one by one.
TEST_F(ActionOutcomes, AnExportsCommunityUploadsEndInOneNotice) {
    // Atomic because the server's handler reads it on its own thread while the test changes it
    // between rows.
    std::atomic<bool> refuseB{true};
    LoopbackServer community;
    community.server().Post("/community-cues", [&](const httplib::Request& request, httplib::Response& response) {
        // Refuses by content and not by order of arrival, so it is track b that fails however the
        // uploads are scheduled.
        if (refuseB && request.body.find(R"("fingerprint":"b")") != std::string::npos) {
            response.status = 400;
            response.set_content(R"({"detail":"no"})", "application/json");
            return;
        }
        response.set_content(R"({"status":"ok","cues_saved":1,"total_contributors":1})", "application/json");
    });
    community.start();
    root().get<ApiConfig>().setBackend(community.url());
    CueService& cues = root().get<CueService>();
    // Three cues on two tracks: the notice must say 2, which shows that it counts tracks and not
    // cues.
    cues.addCue(QStringLiteral("a"), 1000, CueType::drop);
    cues.addCue(QStringLiteral("a"), 2000, CueType::mixOut);
    cues.addCue(QStringLiteral("b"), 3000, CueType::mixIn);
    QTemporaryDir out;
    // The export also gives a notice of its own, so only the texts that mention the community are
    // collected.
    const auto communityNotices = [&] {
        QStringList texts;
        for (const Notice& notice : shell->notices()->requested()) {
            if (notice.text.contains(QLatin1String("community"))) {
                texts.append(notice.text);
            }
        }
        return texts;
    };

    const struct {
        const char* what;
        bool refuseB;
        QString notice;
    } cases[] = {
        {"one refused", true,
         QStringLiteral("Cues of 1 of 2 tracks shared with the community; 1 could not be sent")},
        {"all taken", false, QStringLiteral("Cues of 2 tracks shared with the community")},
    };
    // Number of community notices seen so far. It grows by one per row, from 0 to 1 and then to 2,
    // and a line for each track would make it grow faster.
    qsizetype shown = 0;
    CommunityCuesService& uploads = root().get<CommunityCuesService>();
    // Connected before the first export, so a batch that finishes quickly is not missed.
    QSignalSpy batches(&uploads, &CommunityCuesService::uploadBatchFinished);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refuseB = c.refuseB;
        // Drops the signal of the previous row, which would otherwise end the wait below before
        // this export's uploads are done.
        batches.clear();
        // Both rows export the same two tracks. Track a is sent again in the second although it
        // was accepted in the first, hence the expected total of 2.
        exportTo(out.path());
        // Once every upload of the export has ended, a line per track would be in too.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !batches.isEmpty() && uploads.uploadsInFlight() == 0 && uploads.uploadsWaiting() == 0;
            },
            60000));
        EXPECT_EQ(batches.count(), 1);
        // Stops the test on a wrong count, since last() below needs a list that is not empty.
        ASSERT_EQ(communityNotices().size(), shown + 1);
        EXPECT_EQ(communityNotices().last(), c.notice);
        shown = communityNotices().size();
    }
}

// The dialogs that save, while the disk refuses the store's writes: each tells it where the DJ
// looks, keeps the change for the store to write later, and never invites a second copy of it.
TEST_F(ActionOutcomes, DialogsThatSaveTellARefusedWriteAndStayUsable) {
    FoldersService& folders = root().get<FoldersService>();
    // Created while the store still accepts writes, so the assign and rename cases work on a
    // folder that is already saved.
    const LibraryFolder crates = QCoro::waitFor(folders.createFolder(QStringLiteral("Crates")));
    // The card of the topmost modal, or null when none is open, which lets the waits below poll it
    // while a dialog is still on its way.
    const auto topCard = [this] {
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(shell.get());
        return layers.isEmpty() ? nullptr : layers.last()->card();
    };
    const QString refused = QStringLiteral(
        "Not saved: the disk is full. Try again, or close: the change is kept and saved as soon as the "
        "disk allows it.");
    const struct {
        const char* what;
        std::function<void()> open;
        // The callbacks receive the open card and cast it to their own dialog class, which lets
        // one loop drive three different dialogs.
        std::function<void(QWidget*)> change;
        std::function<QPushButton*(QWidget*)> save;
        std::function<QLabel*(QWidget*)> failure;
        std::function<bool()> changed;
    } cases[] = {
        {"assign to a folder",
         [&] {
             fireAndForget(
                 DesktopAssignFolderDialog::show(root(), shell.get(), tracks[0].id, tracks[0].title), "test");
         },
         [&](QWidget* card) { tapCentre(qobject_cast<DesktopAssignFolderDialog*>(card)->node(crates.id)); },
         [](QWidget* card) { return qobject_cast<DesktopAssignFolderDialog*>(card)->saveButton(); },
         [](QWidget* card) { return qobject_cast<DesktopAssignFolderDialog*>(card)->failureLabel(); },
         [&] { return folders.getFoldersForTrack(tracks[0].id) == QStringList{crates.id}; }},
        {"rename a folder",
         [&] { fireAndForget(DesktopFolderEditDialog::open(root(), shell.get(), crates), "test"); },
         [](QWidget* card) {
             qobject_cast<DesktopFolderEditDialog*>(card)->nameField()->setText(QStringLiteral("Bins"));
         },
         [](QWidget* card) { return qobject_cast<DesktopFolderEditDialog*>(card)->mainButton(); },
         [](QWidget* card) { return qobject_cast<DesktopFolderEditDialog*>(card)->failureLabel(); },
         [&] { return folders.folders().first().name == u"Bins"; }},
        {"edit a track", [&] { DesktopEditDialog::show(root(), shell.get(), tracks[1]); },
         [](QWidget* card) {
             qobject_cast<DesktopEditDialog*>(card)->titleField()->setText(QStringLiteral("Edited"));
         },
         [](QWidget* card) { return qobject_cast<DesktopEditDialog*>(card)->saveButton(); },
         [](QWidget* card) { return qobject_cast<DesktopEditDialog*>(card)->failureLabel(); },
         [&] {
             // find gives null for a track without an override, so the pointer is checked before
             // the title.
             const TrackOverride* o = root().get<TrackOverridesNotifier>().state().find(tracks[1].id);
             return o && o->title == u"Edited";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        // A QPointer turns null when the dialog is deleted. That is how the loop recognises the
        // close later, where a plain pointer would be left dangling.
        QPointer<QWidget> card;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (card = topCard()) != nullptr; }, 60000));
        // Changes only the fields of the dialog; the click on save is what tries to write, so the
        // refusal can be set up in between.
        c.change(card);
        refuseWrites();
        QTest::mouseClick(c.save(card), Qt::LeftButton);
        // Asks whether the label is shown relative to its card, so the answer does not depend on
        // the visibility of the windows around it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.failure(card)->isVisibleTo(card); }, 60000));
        EXPECT_EQ(c.failure(card)->text(), refused);
        // The message invites another attempt, so the button must not stay disabled after the
        // failed save.
        EXPECT_TRUE(c.save(card)->isEnabled());
        EXPECT_TRUE(c.changed()) << "the change is kept";
        // Once the disk takes writes again, saving again closes the dialog with the change stored.
        liftRefusal();
        QTest::mouseClick(c.save(card), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card; }, 60000));
        EXPECT_TRUE(c.changed());
        // Checks the whole store and not just this dialog's key, so no leftover change reaches the
        // next case.
        EXPECT_EQ(root().prefs().unsaved().count, 0);
    }

    // A new folder the disk refused is in the tree and waits for the disk; the dialog closes, so
    // a second "Create" cannot make a twin.
    fireAndForget(DesktopFolderEditDialog::open(root(), shell.get()), "test");
    QPointer<QWidget> card;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (card = topCard()) != nullptr; }, 60000));
    qobject_cast<DesktopFolderEditDialog*>(card)->nameField()->setText(QStringLiteral("Warmup"));
    refuseWrites();
    QTest::mouseClick(qobject_cast<DesktopFolderEditDialog*>(card)->mainButton(), Qt::LeftButton);
    // Here the dialog closes in spite of the refusal, unlike the three above, and the notice in
    // the window takes over telling it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card; }, 60000));
    EXPECT_EQ(lastNotice(),
              QStringLiteral("New folder \"Warmup\" – not saved yet: the disk is full. It will be "
                             "saved as soon as the disk allows it."));
    // The folder from the start of the test, renamed by now, and the new one: the refused folder
    // is already in the tree, once.
    EXPECT_EQ(folders.folders().size(), 2);
    EXPECT_FALSE(stored("library_folders"));
    liftRefusal();
    EXPECT_TRUE(stored("library_folders"));
    // Reads the saved text itself after the retry and counts the name in it: 0 would mean the
    // folder was lost, 2 that it was written twice.
    EXPECT_EQ(
        root().prefs().getString(QStringLiteral("library_folders")).value_or(QString()).count(u"Warmup"), 1);
}

} // namespace
