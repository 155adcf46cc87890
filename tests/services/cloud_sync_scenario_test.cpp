// Two computers of one DJ syncing through the stand-in backend, run as its own program: no edit
// may be lost, whichever order the computers sync, close or go offline in.

#include "services/cloud_sync_service.h"

#include "app/program_entry.h"
#include "domain/track_edit_form.h"
#include "http_client_test_server.h"
#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cloud_sync_provider.h"
#include "providers/listen_history_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/library_track_removal.h"
#include "support/backend_program.h"
#include "support/blocked_workers.h"
#include "support/companion_app.h"
#include "support/folder_copy.h"
#include "support/store_keys.h"
#include "support/test_root.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const QString kScenarioKey = QStringLiteral("scenario-key-not-a-real-secret-31");
using test_store_keys::kLibraryKey;
using test_store_keys::kPointsKey;

// One computer: its own store, opened as the program opens it, its overrides edited as the track
// editor saves them (or as an earlier version of it stored them).
class Computer {
public:
    explicit Computer(const QString& backendUrl) {
        m_root.restart(programStoreOptions());
        connectTo(backendUrl);
    }
    // A new computer started on a copy of another one's data folder, taken while that one runs.
    Computer(const QString& backendUrl, Computer& copied) : m_root((copied.settle(), copied.m_root.dir())) {
        m_root.restart(programStoreOptions());
        connectTo(backendUrl);
    }
    // A computer started on a data folder put back from a backup kept in `folder`.
    Computer(const QString& backendUrl, const QString& folder) : m_root(folder) {
        m_root.restart(programStoreOptions());
        connectTo(backendUrl);
    }
    QString dir() const { return m_root.dir(); }
    ~Computer() {
        awaitResult(sync().waitForMediaUploads());
        settleWrites(prefs());
    }

    void connectTo(const QString& backendUrl, const QString& signingKey = kScenarioKey) {
        root().settings().setCloudBackendUrl(backendUrl);
        root().settings().setSyncSigningKey(signingKey);
        sync().setBackupFolder(m_root.dir() + QStringLiteral("/sync_backups"));
        sync().setRetryDelays({5, 5});
        awaitResult(sync().init());
    }
    // A restart of the program over the same store.
    void restart(const QString& backendUrl, const QString& signingKey = kScenarioKey) {
        awaitResult(sync().waitForMediaUploads());
        settleWrites(prefs());
        m_root.restart(programStoreOptions());
        connectTo(backendUrl, signingKey);
    }

    AppRoot& root() { return m_root.root(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    CloudSyncService& sync() { return root().get<CloudSyncService>(); }

    // Sets one member of a track's override, as an edit in the track editor does.
    void edit(const QString& track, const char* field, const QByteArray& jsonValue) {
        const QByteArray stored = prefs().getStringUtf8(QStringLiteral("track_overrides")).value_or("{}");
        const JsonDocument document = JsonDocument::parse(stored);
        JsonWriter w;
        w.beginObject();
        bool found = false;
        for (const JsonMember entry : document.root().members()) {
            w.key(entry.key);
            if (entry.key != track) {
                w.raw(entry.value.raw());
                continue;
            }
            found = true;
            w.beginObject();
            for (const JsonMember member : entry.value.members()) {
                if (member.key != QLatin1String(field)) {
                    w.key(member.key);
                    w.raw(member.value.raw());
                }
            }
            w.key(field);
            w.raw(jsonValue);
            w.endObject();
        }
        if (!found) {
            w.key(track);
            w.beginObject();
            w.key(field);
            w.raw(jsonValue);
            w.endObject();
        }
        w.endObject();
        awaitResult(prefs().setStringUtf8(QStringLiteral("track_overrides"), w.toUtf8()));
        root().markLocalChange();
    }
    // Saves a track's edit as the edit dialog does: its form opened on the track as the library
    // shows it, one field changed as the dialog's widget changes it, and the override the form
    // makes of that stored by the overrides' store. The overrides are read from the store first, as
    // the program reads them at its start and after every pull.
    void saveThroughEditForm(const QString& track, const std::function<void(TrackEditForm&)>& change) {
        TrackOverridesNotifier& overrides = root().get<TrackOverridesNotifier>();
        awaitResult(overrides.loadFromDisk());
        const AnalysisPtr* analysis = root().get<AnalysisCacheNotifier>().state().find(track);
        ASSERT_TRUE(analysis && *analysis) << "the dialog opens on a track of the library";
        std::optional<TrackOverride> current;
        if (const TrackOverride* held = overrides.state().find(track)) {
            current = *held;
        }
        TrackEditForm form = TrackEditForm::open(TrackMeta::fromAnalysis(track, **analysis, current),
                                                 analysis->get(), current);
        change(form);
        const std::optional<TrackOverride> next = form.overrideToSave(current);
        ASSERT_TRUE(next);
        awaitResult(overrides.setOverride(track, *next, QStringLiteral("Edit track")));
    }
    // Saves a track's override as an earlier version's edit dialog stored it: its fields with the
    // one changed, each of the nine written, null where it has no value.
    void saveWithNulls(const QString& track, const char* field, const QString& value) {
        const QByteArray stored = prefs().getStringUtf8(QStringLiteral("track_overrides")).value_or("{}");
        const JsonDocument document = JsonDocument::parse(stored);
        const JsonValue present = document.root().member(track.toStdString());
        JsonWriter w;
        w.beginObject();
        for (const JsonMember entry : document.root().members()) {
            if (entry.key != track) {
                w.key(entry.key);
                w.raw(entry.value.raw());
            }
        }
        w.key(track);
        w.beginObject();
        for (const char* name : {"style", "energy", "artist", "title", "notes", "artworkUrl", "trackType"}) {
            w.key(name);
            if (QLatin1String(name) == QLatin1String(field)) {
                w.value(value);
            } else if (present.member(name).isString()) {
                w.value(present.member(name).toString());
            } else {
                w.null();
            }
        }
        for (const char* name : {"beatOffset", "bpmAdjust"}) {
            w.key(name);
            w.raw(present.member(name).isNumber() ? present.member(name).raw() : QByteArray("null"));
        }
        w.endObject();
        w.endObject();
        awaitResult(prefs().setStringUtf8(QStringLiteral("track_overrides"), w.toUtf8()));
        root().markLocalChange();
    }
    // A member of a track's override as JSON text; empty when absent.
    QByteArray field(const QString& track, const char* name) {
        const JsonDocument document =
            JsonDocument::parse(prefs().getStringUtf8(QStringLiteral("track_overrides")).value_or("{}"));
        const JsonValue value = document.root().member(track.toStdString()).member(name);
        return value.isMissing() ? QByteArray() : value.raw();
    }

    // An analysis of the engine with these waveform points, as an import adds it to the library.
    void analyse(const QString& track, const QByteArray& points) {
        AudioAnalysis analysis;
        analysis.track.fileName = track + QStringLiteral(".mp3");
        analysis.tempo.bpm = 126;
        analysis.waveformData = WaveformData::fromJsonText(points);
        root().get<AnalysisCacheNotifier>().addAnalysis(track, std::move(analysis));
    }
    // A track's record as sync, backups and exports read it (its points in it); none when the
    // library has no such track.
    std::optional<QByteArray> record(const QString& track) {
        const std::optional<PreferenceCollection> library =
            awaitResult(prefs().readCollection(kLibraryKey, PreferenceCollection::Shape::object));
        for (const PreferenceCollection::Entry& entry : library ? library->entries() : QList<PreferenceCollection::Entry>()) {
            if (entry.id == track) {
                return entry.text;
            }
        }
        return std::nullopt;
    }
    // Whether the store keeps the track's record without its points.
    bool heldApart(const QString& track) {
        const std::optional<PreferenceCollection> held =
            prefs().getCollection(kLibraryKey, PreferenceCollection::Shape::object);
        for (const PreferenceCollection::Entry& entry : held ? held->entries() : QList<PreferenceCollection::Entry>()) {
            if (entry.id == track) {
                return entry.text.contains("\"waveformData\":\"" + kPointsKey.toUtf8() + ':');
            }
        }
        return false;
    }
    // The row of the track's points in the store's file; none when it holds none.
    std::optional<QByteArray> pointsRow(const QString& track) {
        prefs().flush();
        std::optional<QByteArray> found;
        sqlite3* db = nullptr;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_open_v2(m_root.storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT value FROM collection_entries WHERE key = ?1 AND entry = ?2", -1, &select,
                               nullptr) == SQLITE_OK) {
            const QByteArray key = kPointsKey.toUtf8();
            const QByteArray id = track.toUtf8();
            sqlite3_bind_text(select, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(select, 2, id.constData(), int(id.size()), SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW) {
                found = QByteArray(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                   sqlite3_column_bytes(select, 0));
            }
        }
        sqlite3_finalize(select);
        sqlite3_close_v2(db);
        return found;
    }

    void fullSync() { awaitResult(sync().fullSync()); }
    void closeWindow() { awaitResult(sync().syncOnBackground()); }
    // The detections' store, once it has read what it keeps.
    ListenHistoryNotifier& listenHistory() {
        ListenHistoryNotifier& history = root().get<ListenHistoryNotifier>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !history.state().isLoading; }, 60000));
        return history;
    }
    // Every write made so far is on disk.
    void settle() {
        awaitResult(sync().waitForMediaUploads());
        settleWrites(prefs());
        prefs().flush();
    }

private:
    TestRoot m_root;
};

// The companion app sends detections to the backend.
void sendDetections(const BackendProgram& backend, const std::string& detections) {
    ASSERT_TRUE(sendPhoneDetections(backend, detections));
}

// The backend's clock now, as its detections reply names it; 0 when it does not answer.
qint64 backendClock(const BackendProgram& backend) {
    httplib::Client client("127.0.0.1", backend.port());
    const httplib::Headers signature{{"X-Signature", syncSignature(QByteArray(), kScenarioKey).toStdString()}};
    const httplib::Result answer = client.Get("/sync/detected-tracks/clock-probe?limit=0", signature);
    if (!answer || answer->status != 200) {
        return 0;
    }
    const JsonDocument document = JsonDocument::parse(QByteArray::fromStdString(answer->body));
    const JsonValue time = document.root().member("timestamp");
    const std::optional<Timestamp> parsed = time.isString() ? Timestamp::parseIso(time.toString()) : std::nullopt;
    return parsed ? parsed->usecSinceEpoch : 0;
}

class CloudSyncScenarioTest : public ::testing::Test {
protected:
    CloudSyncScenarioTest() {
        qunsetenv("MIREVO_SYNC_KEY");
        qunsetenv("MIREVO_CLOUD_URL");
    }
    // Both computers hold the same synced track before the scenario starts.
    void syncedStart(Computer& a, Computer& b) {
        a.edit(QStringLiteral("t1"), "bpmAdjust", "1.5");
        a.fullSync();
        b.fullSync();
        ASSERT_EQ(b.field(QStringLiteral("t1"), "bpmAdjust"), "1.5");
        ASSERT_EQ(a.sync().status(), SyncStatus::success);
    }
};

} // namespace

// After a sync that gave both computers a base, and on the first sync of each, with none. Each
// edit saved through the edit dialog's own form, of a track both computers have in their library
// and neither had edited when they last synced; stored as its one member; or as an earlier
// version's edit dialog stored a track's override (every field, null where untouched), which must
// still merge field by field.
TEST_F(CloudSyncScenarioTest, DifferentFieldsOfOneTrackAreBothKept) {
    enum class Saved { throughTheEditForm, oneMember, withNulls };
    for (const bool syncedBefore : {true, false}) {
        for (const Saved saved : {Saved::throughTheEditForm, Saved::oneMember, Saved::withNulls}) {
            SCOPED_TRACE(syncedBefore ? "synced before" : "first sync");
            SCOPED_TRACE(saved == Saved::throughTheEditForm ? "through the edit form"
                         : saved == Saved::oneMember        ? "one member"
                                                            : "with nulls");
            BackendProgram backend(kScenarioKey);
            Computer a(backend.url()), b(backend.url());
            if (syncedBefore) {
                syncedStart(a, b);
            }
            const QString track = saved == Saved::oneMember ? QStringLiteral("t1") : QStringLiteral("t9");
            switch (saved) {
            case Saved::throughTheEditForm:
                for (Computer* computer : {&a, &b}) {
                    computer->analyse(track, R"([{"b":0.5,"m":0.25,"t":1.0}])");
                }
                a.saveThroughEditForm(track,
                                      [](TrackEditForm& form) { form.artist = QStringLiteral("Ana"); });
                b.saveThroughEditForm(track,
                                      [](TrackEditForm& form) { form.energy = QStringLiteral("low"); });
                break;
            case Saved::oneMember:
                a.edit(track, "artist", "\"Ana\"");
                b.edit(track, "energy", "\"low\"");
                break;
            case Saved::withNulls:
                a.saveWithNulls(track, "artist", QStringLiteral("Ana"));
                b.saveWithNulls(track, "energy", QStringLiteral("low"));
                break;
            }
            a.fullSync();
            b.fullSync();
            a.fullSync();
            for (Computer* computer : {&a, &b}) {
                EXPECT_EQ(computer->field(track, "artist"), "\"Ana\"");
                EXPECT_EQ(computer->field(track, "energy"), "\"low\"");
                EXPECT_EQ(computer->field(QStringLiteral("t1"), "bpmAdjust"), syncedBefore ? "1.5" : "");
            }
        }
    }
}

// A third computer joins: its first sync, with one field of a track set as an earlier version's
// edit dialog stored it (nulls in every other field), changes that field everywhere and nothing else.
TEST_F(CloudSyncScenarioTest, AThirdComputersFirstSyncChangesOnlyTheFieldItSet) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    a.saveWithNulls(QStringLiteral("t1"), "energy", QStringLiteral("medium"));
    a.saveWithNulls(QStringLiteral("t1"), "artist", QStringLiteral("Art2 B"));
    a.saveWithNulls(QStringLiteral("t1"), "title", QStringLiteral("WrongKey Edit"));
    a.fullSync();
    b.fullSync();
    ASSERT_EQ(b.field(QStringLiteral("t1"), "title"), "\"WrongKey Edit\"");

    Computer c(backend.url());
    c.saveWithNulls(QStringLiteral("t1"), "energy", QStringLiteral("low"));
    c.fullSync();
    a.fullSync();
    b.fullSync();
    for (Computer* computer : {&a, &b, &c}) {
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "energy"), "\"low\"");
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "artist"), "\"Art2 B\"");
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "title"), "\"WrongKey Edit\"");
    }
}

TEST_F(CloudSyncScenarioTest, SameFieldThisComputerWinsAndTheOtherShowsIt) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    a.edit(QStringLiteral("t1"), "energy", "5");
    b.edit(QStringLiteral("t1"), "energy", "8");
    a.fullSync();
    b.fullSync();
    EXPECT_EQ(b.field(QStringLiteral("t1"), "energy"), "8");
    a.fullSync();
    EXPECT_EQ(a.field(QStringLiteral("t1"), "energy"), "8");
}

TEST_F(CloudSyncScenarioTest, PushAtCloseAfterTheOtherSyncedKeepsItsEdit) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    b.edit(QStringLiteral("t1"), "artist", "\"Bea\"");
    b.fullSync();
    // A has not pulled since; its window closes after an edit of another track.
    a.edit(QStringLiteral("t2"), "energy", "3");
    a.closeWindow();
    EXPECT_FALSE(a.sync().hasLocalChanges());
    EXPECT_EQ(a.field(QStringLiteral("t1"), "artist"), "\"Bea\"");
    b.fullSync();
    EXPECT_EQ(b.field(QStringLiteral("t1"), "artist"), "\"Bea\"");
    EXPECT_EQ(b.field(QStringLiteral("t2"), "energy"), "3");
}

TEST_F(CloudSyncScenarioTest, PushBetweenTheOthersPullAndPushIsMergedNotOverwritten) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    b.edit(QStringLiteral("t1"), "artist", "\"Bea\"");
    b.fullSync();
    a.edit(QStringLiteral("t2"), "energy", "4");
    // While A's sync sits between its pull and its push, B edits and syncs.
    bool once = true;
    a.sync().setOnAnalysisPulled([&] {
        if (std::exchange(once, false)) {
            b.edit(QStringLiteral("t3"), "bpm", "99");
            b.fullSync();
        }
    });
    a.fullSync();
    EXPECT_FALSE(once);
    EXPECT_EQ(a.sync().status(), SyncStatus::success);
    b.fullSync();
    for (Computer* computer : {&a, &b}) {
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "artist"), "\"Bea\"");
        EXPECT_EQ(computer->field(QStringLiteral("t2"), "energy"), "4");
        EXPECT_EQ(computer->field(QStringLiteral("t3"), "bpm"), "99");
    }
}

TEST_F(CloudSyncScenarioTest, IgnoreKeepsThisComputersConflictsButNotLessThanTheBackendsOwnEdits) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    b.edit(QStringLiteral("t1"), "artist", "\"Bea\"");
    b.edit(QStringLiteral("t2"), "energy", "9");
    b.fullSync();
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.edit(QStringLiteral("t1"), "bpm", "128");
    a.sync().setOnMobileConfirm([](int, SyncSummary) -> QCoro::Task<std::optional<bool>> { co_return false; });
    a.fullSync();
    b.fullSync();
    for (Computer* computer : {&a, &b}) {
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "artist"), "\"Ana\"");
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "bpm"), "128");
        EXPECT_EQ(computer->field(QStringLiteral("t2"), "energy"), "9");
    }
}

TEST_F(CloudSyncScenarioTest, BackendDownAtCloseLeavesTheChangePendingForTheNextStart) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    backend.stop();
    a.closeWindow();
    EXPECT_TRUE(a.sync().hasLocalChanges());

    backend.start();
    a.restart(backend.url());
    EXPECT_EQ(a.sync().status(), SyncStatus::pending);
    EXPECT_TRUE(a.sync().hasLocalChanges());
    a.fullSync();
    EXPECT_EQ(a.sync().status(), SyncStatus::success);
    b.connectTo(backend.url());
    b.fullSync();
    EXPECT_EQ(b.field(QStringLiteral("t1"), "artist"), "\"Ana\"");

    // Once the backend took it, a restart shows no change pending.
    a.restart(backend.url());
    EXPECT_FALSE(a.sync().hasLocalChanges());
}

// A backend that answers the check at once but sends its pull a byte at a time: a sync of it runs
// on for minutes. It sends for at most `longest`, then drops the connection.
class TricklingBackend {
public:
    TricklingBackend(const BackendProgram& backend, std::chrono::milliseconds longest) {
        const int port = backend.port();
        m_server.server().Get(
            R"(/sync/pending/(.+))", [port](const httplib::Request& req, httplib::Response& res) {
                httplib::Client backendClient("127.0.0.1", port);
                const httplib::Headers signature{{"X-Signature", req.get_header_value("X-Signature")}};
                const httplib::Result answer = backendClient.Get(req.target, signature);
                res.status = answer ? answer->status : 502;
                res.set_content(answer ? answer->body : std::string(), "application/json");
            });
        m_server.server().Post("/sync/push", [this, port](const httplib::Request& req, httplib::Response& res) {
            ++m_pushes;
            httplib::Client backendClient("127.0.0.1", port);
            const httplib::Headers signature{{"X-Signature", req.get_header_value("X-Signature")}};
            const httplib::Result answer = backendClient.Post(req.target, signature, req.body, "application/json");
            res.status = answer ? answer->status : 502;
            res.set_content(answer ? answer->body : std::string(), "application/json");
        });
        m_server.server().Get(R"(/sync/pull/(.+))",
                              [this, longest](const httplib::Request&, httplib::Response& res) {
                                  ++m_pulls;
                                  const auto end = std::chrono::steady_clock::now() + longest;
                                  res.set_chunked_content_provider(
                                      "application/json", [this, end](size_t, httplib::DataSink& sink) {
                                          while (!m_stopped && std::chrono::steady_clock::now() < end) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                              if (!sink.write(" ", 1)) {
                                                  return false;
                                              }
                                          }
                                          return false; // the connection drops before the reply ends
                                      });
                              });
        m_server.start();
    }
    ~TricklingBackend() { stop(); }
    void stop() {
        m_stopped = true;
        m_server.stop();
    }
    QString url() const { return m_server.url(); }
    int pulls() const { return m_pulls; }
    int pushes() const { return m_pushes; }

private:
    LoopbackServer m_server;
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_pulls{0};
    std::atomic<int> m_pushes{0};
};

// The window closes while a sync is still pulling from a slow backend: the close waits no longer
// than its own budget, and the change it could not send is pending at the next start.
TEST_F(CloudSyncScenarioTest, CloseDuringATricklingPullEndsWithinItsBudgetAndTheChangeStaysPending) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    TricklingBackend slow(backend, std::chrono::seconds(3));
    a.connectTo(slow.url());
    SyncTimeouts timeouts;
    timeouts.close = std::chrono::milliseconds(300);
    a.sync().setTimeouts(timeouts);
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    QCoro::Task<SyncResult> syncing = a.sync().fullSync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.pulls() > 0; }, 60000));

    a.closeWindow();
    // The close came back while the pull still trickled (the backend sends for seconds).
    EXPECT_FALSE(syncing.isReady());
    EXPECT_TRUE(a.sync().hasLocalChanges());
    slow.stop();
    awaitResult(std::move(syncing));

    // The program ended there; its next start shows the change pending and sends it.
    a.restart(backend.url());
    EXPECT_EQ(a.sync().status(), SyncStatus::pending);
    a.fullSync();
    b.fullSync();
    EXPECT_EQ(b.field(QStringLiteral("t1"), "artist"), "\"Ana\"");

    // The budget is spent while the close makes its push's body (for a large library that takes
    // seconds): the close gives up there, sending nothing past its budget, and the change stays
    // pending for the next start.
    TricklingBackend late(backend, std::chrono::seconds(3));
    a.connectTo(late.url());
    a.sync().setTimeouts(timeouts);
    a.edit(QStringLiteral("t1"), "title", "\"Late\"");
    {
        BlockedWorkers making(syncWorkerPool());
        QCoro::Task<> closing = a.sync().syncOnBackground();
        QTest::qWait(int(timeouts.close.count()) * 2); // the whole budget goes by
        EXPECT_FALSE(closing.isReady());
        making.release();
        awaitResult(std::move(closing));
    }
    EXPECT_EQ(late.pushes(), 0);
    EXPECT_TRUE(a.sync().hasLocalChanges());
    late.stop();
    a.restart(backend.url());
    EXPECT_EQ(a.sync().status(), SyncStatus::pending);
}

// A DJ copies the data folder to a new computer (or restores it from a backup) while the old one
// keeps syncing, and a third computer syncs too; each edits a different track and all sync in turn:
// every edit is kept everywhere, also after each program closed and started again. Likewise when
// the folder was copied before this version, whose ids were not bound to their folder: the copy
// and the original then go on under one id.
TEST_F(CloudSyncScenarioTest, ACopiedDataFolderAndAThirdComputerKeepEveryEdit) {
    for (const bool idsBound : {true, false}) {
        SCOPED_TRACE(idsBound ? "copied by this version" : "copied before ids were bound to their folder");
        BackendProgram backend(kScenarioKey);
        Computer original(backend.url());
        original.edit(QStringLiteral("t0"), "bpmAdjust", "1.5");
        original.fullSync();
        if (!idsBound) {
            for (const char* key : {"community_device_id_home", "device_id_home"}) {
                awaitResult(original.prefs().remove(QString::fromLatin1(key)));
            }
        }
        Computer copy(backend.url(), original);
        const QString originalId = awaitResult(original.sync().getDeviceId());
        EXPECT_EQ(awaitResult(copy.sync().getDeviceId()) == originalId, !idsBound);
        Computer third(backend.url());
        third.fullSync();

        third.edit(QStringLiteral("t2"), "energy", "\"low\"");
        third.fullSync();
        copy.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
        copy.fullSync();
        original.edit(QStringLiteral("t3"), "title", "\"New Title\"");
        original.fullSync();
        for (Computer* computer : {&third, &copy, &original}) {
            computer->fullSync();
            EXPECT_EQ(computer->sync().status(), SyncStatus::success);
        }
        for (Computer* computer : {&third, &copy, &original}) {
            computer->closeWindow();
            computer->restart(backend.url());
            EXPECT_EQ(computer->field(QStringLiteral("t0"), "bpmAdjust"), "1.5");
            EXPECT_EQ(computer->field(QStringLiteral("t1"), "artist"), "\"Ana\"");
            EXPECT_EQ(computer->field(QStringLiteral("t2"), "energy"), "\"low\"");
            EXPECT_EQ(computer->field(QStringLiteral("t3"), "title"), "\"New Title\"");
        }
    }
}

// A backup restored on one computer is its change: the close pushes it, and the other takes it.
TEST_F(CloudSyncScenarioTest, ARestoredBackupIsPushedAtCloseAndReachesTheOther) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.fullSync(); // its backup holds Ana
    a.edit(QStringLiteral("t1"), "artist", "\"Bea\"");
    a.fullSync(); // the newest holds Bea
    b.fullSync();
    ASSERT_EQ(b.field(QStringLiteral("t1"), "artist"), "\"Bea\"");

    ASSERT_TRUE(awaitResult(a.sync().restoreBackup(1)));
    EXPECT_EQ(a.field(QStringLiteral("t1"), "artist"), "\"Ana\"");
    a.closeWindow();
    EXPECT_FALSE(a.sync().hasLocalChanges());
    b.fullSync();
    EXPECT_EQ(b.field(QStringLiteral("t1"), "artist"), "\"Ana\"");
}

// A DJ keeps a backup of a computer's data folder, taken while one of its edits was not synced yet.
// The edit is synced later, another computer builds on it, and then the folder is put back from the
// backup: the other computer's later edit stays everywhere, the backup's other changes still go
// out, and the DJ is told which of the backup's changes gave way. Whether the restored folder next
// syncs or only closes; also with the backup taken before the folder ever had a backend set.
TEST_F(CloudSyncScenarioTest, ARestoredBackupNeverUndoesAnotherComputersLaterEdit) {
    struct Case {
        const char* name;
        bool closesFirst;
        bool backendLater;
    };
    for (const Case& c : {Case{"the restored folder syncs", false, false},
                          Case{"the restored folder closes first", true, false},
                          Case{"the backup was taken before any backend was set", false, true}}) {
        SCOPED_TRACE(c.name);
        const bool closesFirst = c.closesFirst;
        BackendProgram backend(kScenarioKey);
        QTemporaryDir backup;
        Computer a(c.backendLater ? QString() : backend.url()), b(backend.url());
        a.edit(QStringLiteral("s07"), "title", "\"E1-pending\"");
        a.edit(QStringLiteral("s08"), "title", "\"Other pending\"");
        a.settle();
        ASSERT_TRUE(copyFolderFiles(a.dir(), backup.path()));
        if (c.backendLater) {
            a.restart(backend.url());
        }
        a.fullSync();
        b.fullSync();
        ASSERT_EQ(b.field(QStringLiteral("s07"), "title"), "\"E1-pending\"");
        b.edit(QStringLiteral("s07"), "title", "\"E1-B-newer\"");
        b.fullSync();

        Computer restored(backend.url(), backup.path());
        EXPECT_NE(awaitResult(restored.sync().getDeviceId()), awaitResult(a.sync().getDeviceId()));
        if (closesFirst) {
            DebugLogCapture log;
            restored.closeWindow();
            EXPECT_FALSE(restored.sync().hasLocalChanges());
            EXPECT_TRUE(log.contains(QStringLiteral("\"s07\" cede ante uno posterior"))) << log.lines().join(u'\n').toStdString();
        } else {
            const SyncResult synced = awaitResult(restored.sync().fullSync());
            ASSERT_EQ(restored.sync().status(), SyncStatus::success);
            EXPECT_EQ(synced.givenUp, QStringList{QStringLiteral("s07")});
        }
        restored.fullSync();
        b.fullSync();
        a.fullSync();
        for (Computer* computer : {&restored, &b, &a}) {
            EXPECT_EQ(computer->field(QStringLiteral("s07"), "title"), "\"E1-B-newer\"");
            EXPECT_EQ(computer->field(QStringLiteral("s08"), "title"), "\"Other pending\"");
        }
        // Merged once, the restored folder's own edits win again as any computer's do.
        restored.edit(QStringLiteral("s07"), "title", "\"Restored later\"");
        b.edit(QStringLiteral("s07"), "title", "\"B meanwhile\"");
        b.fullSync();
        const SyncResult later = awaitResult(restored.sync().fullSync());
        EXPECT_TRUE(later.givenUp.isEmpty());
        EXPECT_EQ(restored.field(QStringLiteral("s07"), "title"), "\"Restored later\"");
    }
}

// Stands between computers and the backend, passes every request on and keeps what passed. While
// it holds, a pull of detections reaches the backend only once the backend's clock has moved on by
// `delay` since it came, as over a slow network: the backend's time in the reply is well after the
// request left. While it refuses, the backend is out of reach: every request is answered 503.
class RouteToBackend {
public:
    struct Exchange {
        std::string method;
        std::string path;
        std::string sent;
        std::string received;
    };

    explicit RouteToBackend(const BackendProgram& backend,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        const int port = backend.port();
        const auto forward = [this, port](const httplib::Request& req, httplib::Response& res) {
            httplib::Client client("127.0.0.1", port);
            const httplib::Headers signature{{"X-Signature", req.get_header_value("X-Signature")}};
            const httplib::Result answer =
                req.method == "POST"
                    ? client.Post(req.target, signature, req.body, req.get_header_value("Content-Type"))
                    : client.Get(req.target, signature);
            res.status = answer ? answer->status : 502;
            res.set_content(answer ? answer->body : std::string(), "application/json");
            const std::lock_guard lock(m_mutex);
            m_exchanges.push_back({req.method, req.path, req.body, answer ? answer->body : std::string()});
        };
        const qint64 delayUsec = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
        m_server.server().Get(".*", [this, &backend, delayUsec, forward](const httplib::Request& req,
                                                                         httplib::Response& res) {
            if (m_refusing) {
                res.status = 503;
                return;
            }
            if (m_holding && req.path.starts_with("/sync/detected-tracks/")) {
                const qint64 came = backendClock(backend);
                while (!m_stopped && backendClock(backend) < came + delayUsec) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            forward(req, res);
        });
        m_server.server().Post(".*", [this, forward](const httplib::Request& req, httplib::Response& res) {
            if (m_refusing) {
                res.status = 503;
                return;
            }
            forward(req, res);
        });
        m_server.start();
    }
    ~RouteToBackend() {
        m_stopped = true;
        m_server.stop();
    }
    QString url() const { return m_server.url(); }
    void setHolding(bool holding) { m_holding = holding; }
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // What passed since the last call, in order.
    std::vector<Exchange> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_exchanges, {});
    }

private:
    LoopbackServer m_server;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::vector<Exchange> m_exchanges;
};

// The removal marks this computer keeps on the backend's clock: the latest of them.
qint64 latestBackendRemovalMark(PreferenceStore& prefs) {
    const QByteArray stored = prefs.getStringUtf8(QString::fromLatin1(ListenHistoryNotifier::kTombstonesKey)).value_or("{}");
    qint64 latest = 0;
    const JsonDocument document = JsonDocument::parse(stored);
    for (const JsonMember member : document.root().members()) {
        if (member.key.startsWith(QLatin1Char('@')) && member.value.isNumber()) {
            latest = std::max(latest, qint64(member.value.toDouble()));
        }
    }
    return latest;
}

// Detections the backend takes after a deletion arrive whatever date the phone gave them, with the
// backend's clock behind or ahead of this computer's and the pull before the deletion slow to
// reach the backend: a song detected again after its detection (dated ten minutes ahead) was
// deleted, and after "Delete all" one a phone with a slow clock dated ten minutes back. What the
// backend took before the deletion stays deleted. With the backend reachable at the deletion, its
// own time is the mark and the later detections are sent as soon as the deletion is done. With
// the backend out of reach, the mark is this computer's reckoning of the backend's clock, never
// behind it: the later detections are those the backend takes once its clock has passed the mark.
TEST_F(CloudSyncScenarioTest, DetectionsSentAfterADeletionArriveWhateverThePhoneDatedThem) {
    const auto detection = [](const char* artist, qint64 aheadSeconds) {
        const Timestamp at{Timestamp::now().usecSinceEpoch + aheadSeconds * 1000000};
        return std::string(R"({"artist":")") + artist + R"(","title":"Song","detected_at":")" +
               utcIsoText(at).toStdString() + "\"}";
    };
    for (const auto& [backendAhead, cleared, reachable] :
         {std::tuple{-300, false, true}, std::tuple{-300, true, true}, std::tuple{300, false, true},
          std::tuple{300, true, true}, std::tuple{-300, false, false}, std::tuple{300, true, false}}) {
        SCOPED_TRACE(testing::Message() << "backend clock " << backendAhead << " s; "
                                        << (cleared ? "Delete all" : "the detection deleted")
                                        << (reachable ? "" : " while the backend is out of reach"));
        BackendProgram backend(kScenarioKey, backendAhead);
        RouteToBackend route(backend, std::chrono::seconds(2));
        sendDetections(backend, "{\"tracks\":[" + detection("Seen", cleared ? -60 : 600) + "]}");
        Computer a(route.url());
        route.setHolding(true);
        ASSERT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 1);
        route.setHolding(false);
        // Taken by the backend before the deletion, not pulled here yet.
        sendDetections(backend, "{\"tracks\":[" + detection("Unseen", 0) + "]}");
        route.setRefusing(!reachable);
        if (cleared) {
            awaitResult(a.listenHistory().clearHistory());
        } else {
            awaitResult(a.listenHistory().removeTrack(a.listenHistory().state().tracks.first()));
        }
        ASSERT_TRUE(a.listenHistory().state().tracks.isEmpty());
        if (!reachable) {
            const qint64 mark = latestBackendRemovalMark(a.prefs());
            ASSERT_GT(mark, 0);
            QDeadlineTimer hang(std::chrono::minutes(1));
            while (backendClock(backend) <= mark && !hang.hasExpired()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_GT(backendClock(backend), mark) << "the mark is not on the backend's clock";
            route.setRefusing(false);
        }

        // After the deletion: the same song dated now, and one dated ten minutes back.
        sendDetections(backend, "{\"tracks\":[" + detection("Seen", cleared ? -600 : 0) + "," +
                                    detection("Late", -600) + "]}");
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), cleared ? 2 : 3);
        a.restart(route.url());
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 0);
        QStringList artists;
        for (const DetectedTrack& track : a.listenHistory().state().tracks) {
            artists.append(track.artist);
        }
        artists.sort();
        EXPECT_EQ(artists, cleared ? QStringList({QStringLiteral("Late"), QStringLiteral("Seen")})
                                   : QStringList({QStringLiteral("Late"), QStringLiteral("Seen"),
                                                  QStringLiteral("Unseen")}));
    }
}

// Detections the companion app sent, one of them without a time: deleted here, or cleared with
// the history, after a restart, none comes back with the next pull.
TEST_F(CloudSyncScenarioTest, ADetectionWithoutATimeStaysDeleted) {
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "history cleared" : "each detection deleted");
        BackendProgram backend(kScenarioKey);
        sendDetections(backend,
                       R"({"tracks":[{"artist":"Undated","title":"Track"},)"
                       R"({"artist":"Dated","title":"Track","detected_at":"2026-01-02T10:00:00Z"}]})");

        Computer a(backend.url());
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 2);
        a.restart(backend.url());
        ListenHistoryNotifier& history = a.listenHistory();
        ASSERT_EQ(history.state().tracks.size(), 2);
        if (cleared) {
            awaitResult(history.clearHistory());
        } else {
            for (const DetectedTrack& detection : QList<DetectedTrack>(history.state().tracks)) {
                awaitResult(history.removeTrack(detection));
            }
        }
        EXPECT_EQ(awaitResult(history.pullFromCloud()), 0);
        EXPECT_TRUE(history.state().tracks.isEmpty());
    }
}

// Detections the backend holds that this computer has not pulled yet, one dated by a phone whose
// clock runs ten minutes fast and one without a time: after "Delete all", or after deleting the
// track they are detections of, none comes back when the tab opens again nor after a restart,
// while what the phone sends afterwards does. The backend's clock runs apart from this computer's.
TEST_F(CloudSyncScenarioTest, DetectionsNotPulledYetStayDeletedWhateverThePhoneDatedThem) {
    const auto detection = [](const char* artist, std::optional<qint64> aheadSeconds) {
        std::string text = std::string(R"({"artist":")") + artist + R"(","title":"Track")";
        if (aheadSeconds) {
            const Timestamp at{Timestamp::now().usecSinceEpoch + *aheadSeconds * 1000000};
            text += R"(,"detected_at":")" + utcIsoText(at).toStdString() + '"';
        }
        return text + '}';
    };
    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "Delete all" : "the track deleted");
        BackendProgram backend(kScenarioKey, -300);
        sendDetections(backend, "{\"tracks\":[" + detection("Kept", -3600) + "]}");
        Computer a(backend.url());
        ASSERT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 1);
        // Of another track for "Delete all"; of the one kept, for its deletion.
        const char* artist = cleared ? "Other" : "Kept";
        sendDetections(backend, "{\"tracks\":[" + detection(artist, 600) + "," +
                                    detection(artist, std::nullopt) + "]}");
        if (cleared) {
            awaitResult(a.listenHistory().clearHistory());
        } else {
            awaitResult(a.listenHistory().removeTrack(a.listenHistory().state().tracks.first()));
        }
        EXPECT_TRUE(a.listenHistory().state().tracks.isEmpty());
        // The tab opened again pulls; so does the next start.
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 0);
        a.restart(backend.url());
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 0);
        EXPECT_TRUE(a.listenHistory().state().tracks.isEmpty());

        // Detected after the deletion: it comes, and only it.
        sendDetections(backend, "{\"tracks\":[" + detection(artist, std::nullopt) + "]}");
        EXPECT_EQ(awaitResult(a.listenHistory().pullFromCloud()), 1);
        EXPECT_EQ(a.listenHistory().state().tracks.size(), 1);
        a.restart(backend.url());
        EXPECT_EQ(a.listenHistory().state().tracks.size(), 1);
    }
}

// What a sync tells it received is the number of entries it changed here, whatever number of
// whole stores carried them.
TEST_F(CloudSyncScenarioTest, ASyncCountsTheEntriesItChangedHere) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.edit(QStringLiteral("t2"), "energy", "4");
    a.edit(QStringLiteral("t3"), "energy", "5");
    a.edit(QStringLiteral("t5"), "energy", "6");
    a.fullSync();
    EXPECT_EQ(awaitResult(b.sync().fullSync()).pulled, 4);
    b.edit(QStringLiteral("t4"), "bpm", "100");
    b.edit(QStringLiteral("t6"), "bpm", "101");
    b.fullSync();
    EXPECT_EQ(awaitResult(a.sync().fullSync()).pulled, 2);
    // Nothing new: nothing changed here.
    EXPECT_EQ(awaitResult(a.sync().fullSync()).pulled, 0);
}

// A DJ imports tracks on one computer and syncs: the next sync, and the check at the next start,
// find nothing new. What a computer pushed (the library's new tracks as much as its edits) is not
// news to it and is not pulled back.
TEST_F(CloudSyncScenarioTest, AComputerNeverPullsBackWhatItPushed) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    a.analyse(QStringLiteral("t1"), R"([{"b":0.5,"m":0.25,"t":1.0}])");
    a.fullSync();
    b.fullSync();
    int asked = 0;
    a.sync().setOnMobileConfirm([&](int, SyncSummary) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return true;
    });
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"an import", [&] { a.analyse(QStringLiteral("t2"), R"([{"b":0.75,"m":0.5,"t":2.0}])"); }},
        {"an edit", [&] { a.edit(QStringLiteral("t1"), "artist", "\"Ana\""); }},
        {"an import and an edit", [&] {
             a.analyse(QStringLiteral("t3"), R"([{"b":0.25,"m":0.125,"t":3.0}])");
             a.edit(QStringLiteral("t3"), "title", "\"Third\"");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const SyncResult pushing = awaitResult(a.sync().fullSync());
        ASSERT_EQ(a.sync().status(), SyncStatus::success);
        EXPECT_GT(pushing.pushed, 0);
        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "in the same run");
            if (restarted) {
                a.restart(backend.url());
                a.sync().setOnMobileConfirm([&](int, SyncSummary) -> QCoro::Task<std::optional<bool>> {
                    ++asked;
                    co_return true;
                });
            }
            awaitResult(a.sync().checkOnce());
            EXPECT_EQ(a.sync().pendingRemoteTotal(), 0);
            EXPECT_NE(a.sync().status(), SyncStatus::pending);
            DebugLogCapture log;
            const SyncResult again = awaitResult(a.sync().fullSync());
            EXPECT_EQ(again.pulled, 0);
            EXPECT_EQ(again.pushed, 0);
            EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Pull: 0 cambios"))) << log.lines().join(u'\n').toStdString();
            EXPECT_EQ(asked, 0) << "no news of its own changes";
        }
        // The other computer takes the change as news, once.
        const SyncResult taken = awaitResult(b.sync().fullSync());
        EXPECT_GT(taken.pulled, 0);
        EXPECT_EQ(awaitResult(b.sync().fullSync()).pulled, 0);
    }
}

// A track imported into a library both computers hold: its sync sends that track alone, the other
// computer's receives it alone, and from then on a sync of either sends nothing and receives
// nothing.
TEST_F(CloudSyncScenarioTest, AnImportSendsAndBringsOnlyItsTrack) {
    BackendProgram backend(kScenarioKey);
    RouteToBackend route(backend);
    Computer a(route.url()), b(route.url());
    const QStringList library{QStringLiteral("Opening Set"), QStringLiteral("Deep Cut"), QStringLiteral("Peak Time")};
    double beat = 0.25;
    for (const QString& track : library) {
        a.analyse(track, QByteArray(R"([{"b":)") + QByteArray::number(beat += 0.125) + R"(,"m":0.25,"t":1.0}])");
    }
    a.fullSync();
    b.fullSync();
    ASSERT_TRUE(b.record(library.last()));
    route.take();
    const auto pushes = [](const std::vector<RouteToBackend::Exchange>& exchanges) {
        std::vector<std::string> bodies;
        for (const RouteToBackend::Exchange& exchange : exchanges) {
            if (exchange.path == "/sync/push") {
                bodies.push_back(exchange.sent);
            }
        }
        return bodies;
    };
    const auto holds = [](const std::string& text, const QString& track) {
        return text.find(QStringLiteral("\"%1\"").arg(track).toStdString()) != std::string::npos;
    };

    a.analyse(QStringLiteral("Closing Track"), R"([{"b":0.875,"m":0.5,"t":2.0}])");
    const SyncResult imported = awaitResult(a.sync().fullSync());
    EXPECT_EQ(imported.pulled, 0);
    const std::vector<std::string> sent = pushes(route.take());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(holds(sent.front(), QStringLiteral("Closing Track")));
    for (const QString& track : library) {
        EXPECT_FALSE(holds(sent.front(), track)) << track.toStdString();
    }

    const SyncResult taken = awaitResult(b.sync().fullSync());
    EXPECT_EQ(taken.pulled, 1);
    EXPECT_EQ(taken.pushed, 0);
    EXPECT_TRUE(b.record(QStringLiteral("Closing Track")));
    for (const RouteToBackend::Exchange& exchange : route.take()) {
        for (const QString& track : library) {
            EXPECT_FALSE(holds(exchange.received, track)) << exchange.path << " brought " << track.toStdString();
        }
    }

    for (int round = 0; round < 2; ++round) {
        for (Computer* computer : {&a, &b}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (computer == &a ? ", A" : ", B"));
            const SyncResult again = awaitResult(computer->sync().fullSync());
            EXPECT_EQ(again.pulled, 0);
            EXPECT_EQ(again.pushed, 0);
            EXPECT_TRUE(pushes(route.take()).empty());
        }
    }
    a.restart(route.url());
    b.restart(route.url());
    for (const QString& track : library + QStringList{QStringLiteral("Closing Track")}) {
        EXPECT_TRUE(a.record(track) && b.record(track)) << track.toStdString();
    }
}

// Three computers edit tracks, each before the others' edits reached it (so each holds the edits in
// its own order), and every edit is synced everywhere: from then on the computers are in step, and
// a sync on any of them receives nothing and sends nothing.
TEST_F(CloudSyncScenarioTest, ComputersInStepSettle) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url()), c(backend.url());
    const QList<Computer*> all{&a, &b, &c};
    const auto syncAll = [&] {
        for (Computer* computer : all) {
            computer->fullSync();
            ASSERT_EQ(computer->sync().status(), SyncStatus::success);
        }
    };
    // One library, imported on the first computer.
    for (const char* track : {"t1", "t2", "t3", "t4", "t5", "t6"}) {
        a.analyse(QString::fromLatin1(track), R"([{"b":0.5,"m":0.25,"t":1.0}])");
    }
    syncAll();
    // Each round, some of the computers edit before any of them syncs.
    const struct {
        Computer* by;
        const char* track;
        const char* field;
        QByteArray value;
    } rounds[][3] = {
        {{&b, "t3", "title", "\"Third\""}, {&a, "t1", "artist", "\"Ana\""}, {&c, "t6", "bpm", "99"}},
        {{&c, "t5", "energy", "7"}, {&b, "t2", "energy", "4"}, {&a, "t4", "style", "\"House\""}},
        {{&a, "t6", "title", "\"Sixth\""}, {&b, "t1", "notes", "\"warm-up\""}, {&c, "t2", "bpm", "124"}},
    };
    for (const auto& round : rounds) {
        for (const auto& edit : round) {
            edit.by->edit(QString::fromLatin1(edit.track), edit.field, edit.value);
        }
        syncAll();
    }
    syncAll();
    for (int round = 0; round < 2; ++round) {
        for (Computer* computer : all) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", computer " << all.indexOf(computer));
            const SyncResult result = awaitResult(computer->sync().fullSync());
            EXPECT_EQ(result.pulled, 0);
            EXPECT_EQ(result.pushed, 0);
        }
    }
    for (Computer* computer : all) {
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "artist"), "\"Ana\"");
        EXPECT_EQ(computer->field(QStringLiteral("t1"), "notes"), "\"warm-up\"");
        EXPECT_EQ(computer->field(QStringLiteral("t6"), "bpm"), "99");
        EXPECT_EQ(computer->field(QStringLiteral("t6"), "title"), "\"Sixth\"");
    }
}

// A backend that takes a push and stores it, but whose reply never reaches the computer (a close
// through a slow connection): the computer's next start tells no news of its own change, and its
// next sync finds it holds what the backend holds.
class LostReplyBackend {
public:
    explicit LostReplyBackend(const BackendProgram& backend) {
        const int port = backend.port();
        m_server.server().Post("/sync/push", [this, port](const httplib::Request& req, httplib::Response& res) {
            httplib::Client backendClient("127.0.0.1", port);
            const httplib::Headers signature{{"X-Signature", req.get_header_value("X-Signature")}};
            const httplib::Result stored = backendClient.Post(req.target, signature, req.body, "application/json");
            m_stored += stored && stored->status == 200 ? 1 : 0;
            res.status = 502;
        });
        m_server.start();
    }
    QString url() const { return m_server.url(); }
    int stored() const { return m_stored; }

private:
    LoopbackServer m_server;
    std::atomic<int> m_stored{0};
};

TEST_F(CloudSyncScenarioTest, APushWhoseReplyWasLostIsNoNewsAtTheNextStart) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    LostReplyBackend lost(backend);
    a.connectTo(lost.url());
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.closeWindow();
    ASSERT_EQ(lost.stored(), 1);
    EXPECT_TRUE(a.sync().hasLocalChanges());

    a.restart(backend.url());
    int asked = 0;
    a.sync().setOnMobileConfirm([&](int, SyncSummary) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return true;
    });
    awaitResult(a.sync().checkOnce());
    EXPECT_EQ(a.sync().pendingRemoteTotal(), 0);
    const SyncResult synced = awaitResult(a.sync().fullSync());
    EXPECT_EQ(synced.pulled, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(a.field(QStringLiteral("t1"), "artist"), "\"Ana\"");
    // It is news to the other computer.
    awaitResult(b.sync().checkOnce());
    EXPECT_GT(b.sync().pendingRemoteTotal(), 0);
    EXPECT_EQ(awaitResult(b.sync().fullSync()).pulled, 1);
}

// A computer that synced before starts with a key the backend refuses: the check at start shows
// the refused key, not the last sync's success.
TEST_F(CloudSyncScenarioTest, AWrongKeyAtStartShowsTheRefusedKey) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url());
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.fullSync();
    ASSERT_EQ(a.sync().status(), SyncStatus::success);

    a.restart(backend.url(), QStringLiteral("not-the-backends-key-of-31-char"));
    // The check at start runs on its own; it ends once the backend has answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.sync().status() == SyncStatus::error; }, 60000));
    const CloudSyncState& shown = a.root().get<CloudSyncNotifier>().state();
    EXPECT_EQ(shown.status, SyncStatus::error);
    EXPECT_TRUE(shown.keyRejected);
}

// The news name whose changes wait: another computer's, the companion app's, or both.
TEST_F(CloudSyncScenarioTest, TheNewsNameWhoseChangesTheyAre) {
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    std::optional<SyncOrigin> asked;
    a.sync().setOnMobileConfirm([&](int, SyncSummary) -> QCoro::Task<std::optional<bool>> {
        asked = a.sync().pendingRemoteOrigin();
        co_return true;
    });
    // The companion app pushes as its own kind of device.
    const auto phonePushes = [&](const char* id) {
        const QByteArray body = R"({"device_id":"phone-1","device_type":"mobile","changes":[{"data_type":"favorite",)"
                                R"("item_key":"all_favorites","payload":{"ids":[")" +
                                QByteArray(id) + R"("]},"deleted":false,"updated_at":"2026-01-01T00:00:00.000Z"}]})";
        ASSERT_EQ(awaitResult(b.sync().signedPost(QStringLiteral("/sync/push"), body, std::chrono::seconds(10))).status,
                  200);
    };
    const auto otherComputerPushes = [&](const char* artist) {
        b.edit(QStringLiteral("t1"), "artist", QByteArray("\"") + artist + "\"");
        b.fullSync();
    };
    const struct {
        const char* what;
        std::function<void()> change;
        SyncOrigin origin;
    } cases[] = {
        {"another computer", [&] { otherComputerPushes("Ana"); }, SyncOrigin::computer},
        {"the companion app", [&] { phonePushes("t1"); }, SyncOrigin::mobile},
        {"both", [&] { phonePushes("t2"); otherComputerPushes("Bea"); }, SyncOrigin::both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        awaitResult(a.sync().checkOnce());
        EXPECT_GT(a.sync().pendingRemoteTotal(), 0);
        EXPECT_EQ(a.sync().pendingRemoteOrigin(), c.origin);
        asked.reset();
        a.fullSync();
        EXPECT_EQ(asked, std::optional<SyncOrigin>(c.origin)) << "the dialog is asked with whose news they are";
    }
}

TEST_F(CloudSyncScenarioTest, AComputerClockTenMinutesAheadStillPullsWhatCameMeanwhile) {
    // The backend's clock ten minutes behind this machine's: the computers' clocks run ahead.
    BackendProgram backend(kScenarioKey, -600);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    a.edit(QStringLiteral("t1"), "artist", "\"Ana\"");
    a.closeWindow();
    b.edit(QStringLiteral("t2"), "energy", "6");
    b.fullSync();
    a.fullSync();
    EXPECT_EQ(a.field(QStringLiteral("t2"), "energy"), "6");
    ASSERT_TRUE(a.sync().lastSyncTime().has_value());
    EXPECT_LT(a.sync().lastSyncTime()->usecSinceEpoch, Timestamp::now().usecSinceEpoch - 500LL * 1000 * 1000);
    // How long ago is measured on the backend's clock, also after a restart: not ten minutes.
    for (const bool restarted : {false, true}) {
        if (restarted) {
            a.restart(backend.url());
        }
        const qint64 age = a.sync().backendNow().usecSinceEpoch - a.sync().lastSyncTime()->usecSinceEpoch;
        EXPECT_GE(age, 0) << restarted;
        EXPECT_LT(age, 60LL * 1000 * 1000) << restarted;
        EXPECT_EQ(a.root().get<CloudSyncNotifier>().state().backendClockOffsetUsec,
                  a.sync().backendClockOffsetUsec());
    }
}

// The waveform points travel with their tracks while each computer keeps them apart from the
// records: an analysis made on one computer reads the same on the other, points included, and a
// track removed on one goes from the other with its points.
TEST_F(CloudSyncScenarioTest, WaveformPointsKeptApartArriveWithTheirTrackAndLeaveWithIt) {
    const QByteArray kept = R"([{"b":0.125,"m":0.5,"t":1.0},{"b":0.25,"m":0.75,"t":0.5}])";
    const QByteArray removed = R"([{"b":0.875,"m":0.375,"t":0.625}])";
    BackendProgram backend(kScenarioKey);
    Computer a(backend.url()), b(backend.url());
    syncedStart(a, b);
    a.analyse(QStringLiteral("t7"), kept);
    a.analyse(QStringLiteral("t8"), removed);
    a.fullSync();
    b.fullSync();
    // The points as a record read logically holds them, byte for byte.
    const auto pointsOf = [](const std::optional<QByteArray>& record) {
        return record ? JsonDocument::parse(*record).root().member("waveformData").raw() : QByteArray();
    };
    // What B's store holds once the program closed, and its library at the next start.
    b.restart(backend.url());
    awaitResult(b.root().get<AnalysisCacheNotifier>().loadFromDisk());
    for (const QString& track : {QStringLiteral("t7"), QStringLiteral("t8")}) {
        SCOPED_TRACE(track.toStdString());
        EXPECT_TRUE(b.root().get<AnalysisCacheNotifier>().state().contains(track));
        const QByteArray& points = track == QLatin1String("t7") ? kept : removed;
        EXPECT_EQ(pointsOf(a.record(track)), points);
        EXPECT_EQ(pointsOf(b.record(track)), points);
        EXPECT_TRUE(b.heldApart(track));
        EXPECT_EQ(b.pointsRow(track), points);
    }

    awaitResult(removeTracksFromLibrary(a.root(), {QStringLiteral("t8")}));
    a.fullSync();
    b.fullSync();
    for (Computer* computer : {&a, &b}) {
        EXPECT_FALSE(computer->root().get<AnalysisCacheNotifier>().state().contains(QStringLiteral("t8")));
        computer->restart(backend.url());
        EXPECT_EQ(computer->record(QStringLiteral("t8")), std::nullopt);
        EXPECT_EQ(computer->pointsRow(QStringLiteral("t8")), std::nullopt);
        EXPECT_EQ(computer->pointsRow(QStringLiteral("t7")), kept);
        EXPECT_EQ(pointsOf(computer->record(QStringLiteral("t7"))), kept);
    }
}
