#include "ui/desktop/settings/settings_actions.h"

#include "models/audio_analysis.h"
#include "models/saved_session.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/folders_service_test_support.h"
#include "services/http_client_test_server.h"
#include "services/smart_collections_service.h"
#include "settings_test_support.h"
#include "utils/api_config.h"

#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The name doubles as title and file name, and the time is fixed so that a record does not depend
// on when the test runs. The parsed time is dereferenced, so its text must stay valid.
AudioAnalysis analysis(const QString& name) {
    AudioAnalysis a;
    a.track.fileName = name + QStringLiteral(".mp3");
    a.track.title = name;
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-01-01T10:00:00.000"));
    return a;
}

// Keys come out in the map's own order, which the list comparisons below depend on.
QStringList ids(const AnalysisMap& map) {
    QStringList out;
    for (const AnalysisMap::Entry& entry : map) {
        out << entry.key;
    }
    return out;
}

// Every store the settings page deletes from or restores into, over a store that can fail.
class SettingsActionsTest : public ::testing::Test {
protected:
    // A save still pending when the root goes is written by a task that never completes.
    void TearDown() override { QCoro::waitFor(root().get<AnalysisCacheNotifier>().flushPendingSave()); }
    // The helpers below look their object up through this on each call instead of keeping a
    // reference, so after a restart they reach the new root's objects.
    AppRoot& root() { return m_root.root(); }
    RecordingPreferenceStore& store() { return m_root.store(); }
    AnalysisCacheNotifier& cache() { return root().get<AnalysisCacheNotifier>(); }
    SavedSessionsNotifier& sessions() { return root().get<SavedSessionsNotifier>(); }
    TrackOverridesNotifier& overrides() { return root().get<TrackOverridesNotifier>(); }
    FoldersService& folders() { return root().get<FoldersService>(); }
    FavoritesService& favorites() { return root().get<FavoritesService>(); }
    SmartCollectionsService& collections() { return root().get<SmartCollectionsService>(); }

    // Adds the tracks as one batch and waits for an explicit save, so no delayed save is what a
    // test depends on. A test that wants a save still waiting calls `addAll` itself.
    void addTracks(std::initializer_list<const char*> names) {
        AnalysisMap batch;
        for (const char* name : names) {
            batch.insert(QString::fromLatin1(name), makeAnalysisPtr(analysis(QString::fromLatin1(name))));
        }
        cache().addAll(batch);
        QCoro::waitFor(cache().saveToDisk());
    }
    void addSession(const QString& id) {
        QCoro::waitFor(sessions().addSession(SavedSession(id, QStringLiteral("Set ") + id, Timestamp::now(), {})));
    }
    // Sets an override that holds a title and nothing else.
    void setTitle(const QString& trackId, const QString& title) {
        TrackOverride o;
        o.title = title;
        QCoro::waitFor(overrides().setOverride(trackId, o));
    }
    QStringList sessionIds() {
        QStringList out;
        for (const SavedSession& s : sessions().state()) {
            out << s.id;
        }
        return out;
    }
    QStringList folderNames() {
        QStringList out;
        for (const LibraryFolder& f : folders().folders()) {
            out << f.name;
        }
        return out;
    }
    QStringList collectionNames() {
        QStringList out;
        for (const SmartCollection& c : collections().collections()) {
            out << c.name;
        }
        return out;
    }

    RecordingRoot m_root;
};

TEST_F(SettingsActionsTest, DeletingAnalysesStoresTheEmptyLibraryAndNothingElse) {
    addTracks({"a", "b"});
    setTitle(QStringLiteral("a"), QStringLiteral("Mine"));
    addSession(QStringLiteral("1"));
    // A save of the old library still under way must not bring it back after the deletion.
    cache().addAll(AnalysisMap{});
    // A QCoro task starts running when it is called, so this save is under way before the deletion
    // begins. It is waited for only after the deletion has answered, which is the order that could
    // bring old data back.
    QCoro::Task<> lateSave = cache().saveToDisk();
    const int reportsBefore = m_root.localChanges();

    EXPECT_TRUE(QCoro::waitFor(SettingsActions::deleteAllAnalyses(root())));
    QCoro::waitFor(std::move(lateSave));
    // Keeps the event loop turning a little longer, so that a write arriving late would show up in
    // the checks below.
    QTest::qWait(50);

    EXPECT_TRUE(cache().state().isEmpty());
    // An emptied library is stored as an empty object, not as a missing key.
    EXPECT_EQ(store().getString(QStringLiteral("analysis_cache_v1")), QStringLiteral("{}"));
    EXPECT_TRUE(store().getString(QStringLiteral("track_overrides"))->contains(QStringLiteral("Mine")));
    EXPECT_EQ(store().getStringList(QStringLiteral("saved_sessions"))->size(), 1);
    EXPECT_EQ(m_root.localChanges(), reportsBefore) << "the deletion is not reported to the sync";

    // Flushed first, so the restarted root reads what the deletion left behind.
    root().prefs().flush();
    AppRoot& next = m_root.restart();
    QCoro::waitFor(next.get<AnalysisCacheNotifier>().loadFromDisk());
    EXPECT_TRUE(next.get<AnalysisCacheNotifier>().state().isEmpty());
}

TEST_F(SettingsActionsTest, EachDeletionAnswersFalseWhenTheStoreCannotWrite) {
    addTracks({"a"});
    addSession(QStringLiteral("1"));
    addSession(QStringLiteral("2"));
    // Turned on only now, since the helpers above need their own saves to succeed.
    store().failWrites = true;

    EXPECT_FALSE(QCoro::waitFor(SettingsActions::deleteAllAnalyses(root())));
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::deleteAllSessions(root())));
    // Nothing is installed for the detection history yet: there is nothing it could delete.
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::deleteDetections(root())));
    // Writes work again before the test ends, because `TearDown` still flushes the cache's pending
    // save.
    store().failWrites = false;
    EXPECT_EQ(store().getStringList(QStringLiteral("saved_sessions"))->size(), 2);
}

TEST_F(SettingsActionsTest, DeletingSessionsRemovesEveryListedSessionOneAfterTheOther) {
    for (const char* id : {"1", "2", "3"}) {
        addSession(QString::fromLatin1(id));
    }
    // The three additions have written this key already, so only the difference counts for the
    // deletion.
    const int writesBefore = store().writes(QStringLiteral("saved_sessions"));

    EXPECT_TRUE(QCoro::waitFor(SettingsActions::deleteAllSessions(root())));

    EXPECT_TRUE(sessions().state().isEmpty());
    EXPECT_EQ(store().getStringList(QStringLiteral("saved_sessions")), QStringList{});
    // One write for each of the three sessions: they are removed singly, not cleared in one go.
    EXPECT_EQ(store().writes(QStringLiteral("saved_sessions")) - writesBefore, 3);
}

TEST_F(SettingsActionsTest, DetectionDeletionGoesThroughTheInstalledHistory) {
    SettingsHooks& hooks = root().get<SettingsHooks>();
    int cleared = 0;
    bool fail = false;
    // The coroutine reads its captures through the lambda object, which `hooks` holds while the
    // calls run. An exception thrown inside travels in the task to whoever awaits it, and the
    // action turns it into false.
    hooks.clearDetectionHistory = [&]() -> QCoro::Task<> {
        if (fail) {
            throw PreferenceStoreError("disk full");
        }
        ++cleared;
        co_return;
    };
    EXPECT_TRUE(QCoro::waitFor(SettingsActions::deleteDetections(root())));
    fail = true;
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::deleteDetections(root())));
    // Still 1, because the failing call throws before it reaches the increment.
    EXPECT_EQ(cleared, 1);
}

TEST_F(SettingsActionsTest, RestoreReloadsEveryStoreItWrote) {
    addTracks({"a"});
    setTitle(QStringLiteral("a"), QStringLiteral("Backed up"));
    addSession(QStringLiteral("1"));
    addSession(QStringLiteral("2"));
    const LibraryFolder kept = QCoro::waitFor(folders().createFolder(QStringLiteral("Kept")));
    QCoro::waitFor(folders().addTrackToFolder(QStringLiteral("a"), kept.id));
    QCoro::waitFor(favorites().load());
    QCoro::waitFor(favorites().toggle(QStringLiteral("a")));
    QCoro::waitFor(collections().create(QStringLiteral("Old"), {}));
    StandInBackupClient client(root().prefs());
    // The snapshot holds track a with its title, sessions 1 and 2, folder Kept, favourite a and
    // collection Old. Everything changed below this line has to be undone by the restore.
    client.backups.append(StandInBackup::takeFrom(root().prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));

    addTracks({"b"});
    setTitle(QStringLiteral("a"), QStringLiteral("Changed"));
    for (const char* id : {"3", "4", "5"}) {
        addSession(QString::fromLatin1(id));
    }
    QCoro::waitFor(folders().createFolder(QStringLiteral("New")));
    // The second toggle takes a out again and the next one puts b in, so the live favourites are
    // just b and cannot be mistaken for the restored list.
    QCoro::waitFor(favorites().toggle(QStringLiteral("a")));
    QCoro::waitFor(favorites().toggle(QStringLiteral("b")));
    QCoro::waitFor(collections().create(QStringLiteral("Newer"), {}));
    int favouriteNotices = 0;
    // Added after the toggles, so the counter sees none of them and a notice must come from the
    // restore.
    favorites().addListener(&m_root.root(), [&] { ++favouriteNotices; });

    EXPECT_TRUE(QCoro::waitFor(SettingsActions::restoreBackup(root(), client, 0)).restored);
    // Every store has reloaded the restored data.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // None of these holds before the restore: there are two tracks, five sessions, a
            // second folder, favourite b and a second collection. The wait therefore cannot end on
            // the old state.
            return cache().state().size() == 1 && sessionIds().size() == 2 &&
                   folderNames() == QStringList{QStringLiteral("Kept")} &&
                   favorites().ids() == QStringList{QStringLiteral("a")} &&
                   collectionNames() == QStringList{QStringLiteral("Old")};
        },
        60000));

    EXPECT_EQ(ids(cache().state()), QStringList{QStringLiteral("a")});
    EXPECT_EQ(sessionIds(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(overrides().state().value(QStringLiteral("a")).title, QStringLiteral("Backed up"));
    EXPECT_EQ(folderNames(), QStringList{QStringLiteral("Kept")});
    // The folder comes back under its old id, so the assignment made before the backup still finds
    // it.
    EXPECT_EQ(folders().getTracksInFolder(kept.id), QStringList{QStringLiteral("a")});
    EXPECT_EQ(favorites().ids(), QStringList{QStringLiteral("a")});
    EXPECT_GE(favouriteNotices, 1);
    EXPECT_EQ(collectionNames(), QStringList{QStringLiteral("Old")});

    // The next change of each store builds on the restored data instead of writing the old
    // data back over it.
    QCoro::waitFor(favorites().toggle(QStringLiteral("c")));
    // Had the service kept its list from before the restore, b and c would be stored here instead.
    EXPECT_EQ(store().getStringList(QStringLiteral("favorite_track_ids")),
              (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    QCoro::waitFor(collections().create(QStringLiteral("After"), {}));
    EXPECT_FALSE(store().getString(QStringLiteral("smart_collections"))->contains(QStringLiteral("Newer")));
    QCoro::waitFor(folders().createFolder(QStringLiteral("Later")));
    // The quotes make the search match the complete name rather than any text containing it.
    EXPECT_FALSE(store().getString(QStringLiteral("library_folders"))->contains(QStringLiteral("\"New\"")));
}

// A track added just before the restore is still waiting for its save when the DJ confirms: it
// is written before the restore, never after it, and a track an import adds while the restore
// runs is kept on top of the restored library, in memory and in the store.
TEST_F(SettingsActionsTest, ASaveStillWaitingNeverPutsBackWhatTheRestoreReplaced) {
    const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
    addTracks({"a"});
    StandInBackupClient client(root().prefs());
    client.backups.append(StandInBackup::takeFrom(root().prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));
    AnalysisMap added;
    added.insert(QStringLiteral("b"), makeAnalysisPtr(analysis(QStringLiteral("b"))));
    // No save is asked for, so the track waits for the delayed one, which the next line makes sure
    // of.
    cache().addAll(added);
    ASSERT_TRUE(cache().hasPendingSave());

    // While this gate is closed the client stops after writing the backup's data, which holds the
    // restore open for the steps below.
    client.afterWriting.closed = true;
    // Kept as a task and not waited for yet, because the test has to act while the restore is
    // still running.
    QCoro::Task<SettingsActions::RestoreOutcome> restoring = SettingsActions::restoreBackup(root(), client, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.written; }, 60000));
    // The moment the waiting save was due passes while the restore runs, and an import adds a
    // track whose own save is due before the restore ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache().hasPendingSave(); }, 60000));
    AnalysisMap imported;
    imported.insert(QStringLiteral("c"), makeAnalysisPtr(analysis(QStringLiteral("c"))));
    cache().addAll(imported);
    // Waits half a second beyond the save delay, so the save for c comes due while the gate is
    // still closed.
    QTest::qWait(AnalysisCacheNotifier::kSaveDelayMs + 500);
    client.afterWriting.closed = false;
    EXPECT_TRUE(QCoro::waitFor(std::move(restoring)).restored);

    // Track b was added after the backup, so its disappearance is the sign that the restored
    // library has been loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ids(cache().state()).contains(QStringLiteral("b")); }, 60000))
        << "the library from before the restore came back";
    EXPECT_EQ(ids(cache().state()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // The store is read only once no save is waiting and both the cache and the preferences have
    // been flushed; an earlier look could catch a state between two writes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache().hasPendingSave(); }, 60000));
    QCoro::waitFor(cache().flushPendingSave());
    root().prefs().flush();
    const std::optional<PreferenceCollection> library =
        store().getCollection(key, PreferenceCollection::Shape::object);
    ASSERT_TRUE(library);
    QStringList stored;
    for (const PreferenceCollection::Entry& entry : library->entries()) {
        stored << entry.id;
    }
    // Sorted because the comparison is about which entries are stored, not about their order.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

TEST_F(SettingsActionsTest, FailedRestoreStillReloadsWhatWasWritten) {
    addSession(QStringLiteral("1"));
    StandInBackupClient client(root().prefs());
    client.backups.append(StandInBackup::takeFrom(root().prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));
    // The client writes the backup's data first and reports failure afterwards, so the store has
    // changed although the restore did not succeed.
    client.backups.first().failAfterWriting = true;
    addSession(QStringLiteral("2"));

    EXPECT_FALSE(QCoro::waitFor(SettingsActions::restoreBackup(root(), client, 0)).restored);
    // The backup was taken with session 1 alone, so a count of one means memory has followed the
    // store despite the failed outcome.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions().state().size() == 1; }, 60000));
    // There is one backup, so index 5 names none; the answer is a plain failure.
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::restoreBackup(root(), client, 5)).restored);
}

// The library is kept one entry per track, yet the backup reads it as its one JSON text, and a
// restore writing that text back replaces the whole library: after the next start the library
// is stored entry by entry again, holds what the backup held, and a deletion empties it.
TEST_F(SettingsActionsTest, BackupRestoreAndDeletionSeeTheLibraryAsItsText) {
    const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
    addTracks({"a", "b"});
    root().prefs().flush();
    AppRoot& restarted = m_root.restart();
    QCoro::waitFor(restarted.get<AnalysisCacheNotifier>().loadFromDisk());
    // The test needs this starting point: only a library stored entry by entry shows that the
    // backup still gets it as one text.
    ASSERT_FALSE(store().getCollection(key, PreferenceCollection::Shape::object)->holdsWholeText());
    StandInBackupClient client(restarted.prefs());
    client.backups.append(
        StandInBackup::takeFrom(restarted.prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));
    const QString backedUp = client.backups.first().strings.value(key);
    // The text put together from the entries must equal the encoding of the whole library in
    // memory, character for character.
    EXPECT_EQ(backedUp, QString::fromUtf8(AnalysisCacheNotifier::encode(cache().state(), {})));
    EXPECT_EQ(QCoro::waitFor(store().readStringUtf8(key)), backedUp.toUtf8());

    // Brings the library to three tracks, so the count of two awaited below can only come from the
    // restore.
    addTracks({"c"});
    EXPECT_TRUE(QCoro::waitFor(SettingsActions::restoreBackup(root(), client, 0)).restored);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache().state().size() == 2; }, 60000));
    EXPECT_EQ(store().getString(key), backedUp);

    root().prefs().flush();
    AppRoot& next = m_root.restart();
    QCoro::waitFor(next.get<AnalysisCacheNotifier>().loadFromDisk());
    const std::optional<PreferenceCollection> stored =
        store().getCollection(key, PreferenceCollection::Shape::object);
    ASSERT_TRUE(stored);
    // Loading after the restart has split the restored text into entries again, while the check on
    // `backedUp` further down shows that its text did not change.
    EXPECT_FALSE(stored->holdsWholeText());
    EXPECT_EQ(stored->entries().size(), 2);
    EXPECT_EQ(ids(cache().state()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store().getString(key), backedUp);

    EXPECT_TRUE(QCoro::waitFor(SettingsActions::deleteAllAnalyses(root())));
    root().prefs().flush();
    m_root.restart();
    // Nothing is loaded after this restart, so the checks see what the deletion left in the store
    // and not what a cache made of it.
    EXPECT_EQ(store().getString(key), QStringLiteral("{}"));
    EXPECT_TRUE(store().getCollection(key, PreferenceCollection::Shape::object)->entries().isEmpty());
}

// The connection test against a real server on this machine.
TEST(EngineConnectionTest, ReportsStatusOrFailure) {
    LoopbackServer server;
    // Atomic because the server runs its handlers on threads of its own while the test reads the
    // count.
    std::atomic<int> healthRequests = 0;
    server.server().Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        ++healthRequests;
        res.status = 200;
    });
    server.server().Get("/down/health", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server.start();

    // Blanks around the address and a slash at its end must not matter: the request still reaches
    // `/health`, as the count of one confirms.
    const SettingsActions::ConnectionTestResult ok =
        QCoro::waitFor(SettingsActions::testConnection(QStringLiteral("  ") + server.url() + QStringLiteral("/  ")));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, QStringLiteral("Connection OK"));
    EXPECT_EQ(healthRequests, 1);

    // A path in the address is kept, so this asks for `/down/health` and gets the 503.
    const SettingsActions::ConnectionTestResult down =
        QCoro::waitFor(SettingsActions::testConnection(server.url() + QStringLiteral("/down")));
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.message, QStringLiteral("Error: HTTP 503"));

    // Taken before the server stops, so the next attempt goes to a port where nothing listens any
    // more.
    const QString address = server.url();
    server.stop();
    const SettingsActions::ConnectionTestResult refused = QCoro::waitFor(SettingsActions::testConnection(address));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.startsWith(QStringLiteral("Error: "))) << refused.message.toStdString();
    // The prefix `Error: ` takes 7 characters, which leaves at most 53 for the reason, however
    // long the underlying text is.
    EXPECT_LE(refused.message.size(), 7 + 50 + 3);

    // Text that is no address at all ends in an ordinary failure result, not in an exception.
    const SettingsActions::ConnectionTestResult notAnAddress =
        QCoro::waitFor(SettingsActions::testConnection(QStringLiteral("not an address")));
    EXPECT_FALSE(notAnAddress.ok);
    EXPECT_TRUE(notAnAddress.message.startsWith(QStringLiteral("Error: ")));
}

TEST_F(SettingsActionsTest, SavedEngineAddressAppliesOnlyOnceStored) {
    ApiConfig& api = root().get<ApiConfig>();
    api.setBackend(QStringLiteral("https://cloud.example.com"));

    // Without a scheme in front the address is refused before anything is stored.
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::saveEngineAddress(root(), QStringLiteral("localhost:8000"))));
    EXPECT_FALSE(store().containsKey(QStringLiteral("backend_url")));

    store().failWrites = true;
    // This address is acceptable, but the write fails, so the old one must stay in use: memory
    // changes only after the store has taken the new value.
    EXPECT_FALSE(QCoro::waitFor(SettingsActions::saveEngineAddress(root(), QStringLiteral("http://localhost:9000"))));
    EXPECT_EQ(api.backend(), QStringLiteral("https://cloud.example.com"));
    store().failWrites = false;

    // The blanks are trimmed before saving, so the store and the running configuration hold the
    // same text and endpoints can be appended to it directly.
    EXPECT_TRUE(QCoro::waitFor(SettingsActions::saveEngineAddress(root(), QStringLiteral(" http://localhost:9000 "))));
    EXPECT_EQ(store().getString(QStringLiteral("backend_url")), QStringLiteral("http://localhost:9000"));
    EXPECT_EQ(api.backend(), QStringLiteral("http://localhost:9000"));
    EXPECT_TRUE(api.isLocalBackend());
    EXPECT_EQ(api.endpoint(QStringLiteral("/analyze")), QStringLiteral("http://localhost:9000/analyze"));
}

} // namespace
