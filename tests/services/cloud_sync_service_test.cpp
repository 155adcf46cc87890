/*
 * Drives the cloud sync client through a real application root, with a preference store in a
 * folder of its own and, where requests matter, an HTTP server on the loopback interface. The
 * signature tests come first, because the request tests compare headers with the same fixed key
 * and codes. The others follow what the client keeps in the store (device id, last sync time) and
 * what it holds in memory (status, local-change flag, remote summary). Where persistence is the
 * point, a test writes, restarts the root and reads back, so the answer has to come from the
 * store. The last test checks that nested work on the worker pool finishes with a single thread.
 */
#include "services/cloud_sync_service.h"

#include "http_client_test_server.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "platform/hmac_sha256.h"
#include "platform/ordered_runs.h"
#include "platform/preference_store.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/api_service.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/smart_collections_service.h"
#include "support/refused_store.h"
#include "support/task_failure.h"
#include "support/test_root.h"
#include "services/cloud_sync_merge.h"
#include "utils/api_config.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QSignalSpy>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A key made for these tests only; the real one is a setting and never appears in the source.
const QString kFixtureKey = QStringLiteral("fixture-key-not-a-real-secret-1");
// HMAC-SHA256 of the empty text and of kPushBody under kFixtureKey, computed with openssl.
const QByteArray kEmptySignature = "b47523e66e1c485ddf25a84365e3d0b8bf53fc4b37d869a5286f5a01fb889601";
// The signature covers these exact bytes, so a changed space or key order here needs a newly
// computed kPushSignature.
const QByteArray kPushBody = R"({"device_id":"mrv_x","changes":[]})";
const QByteArray kPushSignature = "01cf12e85e16b97ade37427bba439e07fda25b1b0dcde458605b184f0081dbde";

// m_log is declared after m_root, so it is destroyed first and the capture has ended by the time
// the root is torn down.
class CloudSyncTest : public ::testing::Test {
protected:
    // This runs before a test body first asks for the service, so the service cannot have read the
    // variables by then.
    CloudSyncTest() {
        // The environment would win over the settings the tests make.
        qunsetenv("MIREVO_SYNC_KEY");
        qunsetenv("MIREVO_CLOUD_URL");
    }
    // The destructor's body runs before the members go, so the store inside m_root is still there
    // while its writes are settled.
    ~CloudSyncTest() override { settleWrites(prefs()); }

    AppRoot& root() { return m_root.root(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    // Looked up anew on each call, because some tests restart m_root halfway; a reference kept
    // from before the restart would belong to the old root.
    CloudSyncService& sync() { return root().get<CloudSyncService>(); }

    TestRoot m_root;
    DebugLogCapture m_log;
};

} // namespace

TEST(SyncSignatureTest, MatchesKnownHmacSha256Vectors) {
    // RFC 4231, test case 2.
    EXPECT_EQ(syncSignature("what do ya want for nothing?", QStringLiteral("Jefe")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(syncSignature({}, kFixtureKey), kEmptySignature);
    EXPECT_EQ(syncSignature(kPushBody, kFixtureKey), kPushSignature);

    // A request without a body is signed over the empty text, so its code depends on the key
    // alone.
    const HttpHeaders headers = syncHeaders({}, kFixtureKey);
    EXPECT_EQ(headers, (HttpHeaders{{"Content-Type", "application/json"}, {"X-Signature", kEmptySignature}}));
}

// The push body's signer (hashing with the processor's SHA extensions where it has them) gives
// Qt's code for every length of text around the block size, fed in pieces of every size, under
// keys shorter than, as long as and longer than a block; and the RFC 4231 vector.
TEST(SyncSignatureTest, ThePushSignerMatchesQtForEveryLengthAndPiece) {
    // The same 28 bytes as in the one-piece vector above, split 16 and 12: where the text is cut
    // must not change the code.
    HmacSha256 rfc(QByteArrayView("Jefe"));
    rfc.addData(QByteArrayView("what do ya want "));
    rfc.addData(QByteArrayView("for nothing?"));
    EXPECT_EQ(rfc.result().toHex(), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    QByteArray text(300, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // 131 is odd, so any 256 neighbouring bytes are all different (7, 138, 13, ...). A byte
        // taken from the wrong offset therefore changes the code instead of going unnoticed.
        text[i] = char((i * 131 + 7) % 256);
    }
    // HMAC fills a key up to SHA-256's 64-byte block and hashes a longer one first. 64 and 65
    // stand on either side of that switch, and 0 is the empty key.
    for (const qsizetype keySize : {0, 20, 64, 65, 150}) {
        const QByteArray key(keySize, '\x5a');
        // Size 0 is part of the range: addData is then not called at all, and result() must still
        // give the code of the empty text.
        for (qsizetype size = 0; size <= text.size(); ++size) {
            const QByteArrayView data = QByteArrayView(text).first(size);
            // 63, 64 and 65 leave the signer's buffer just short of, at and just past a block,
            // while 300 hands over any of the texts in one call.
            for (const qsizetype piece : {1, 7, 63, 64, 65, 300}) {
                HmacSha256 signer(key);
                for (qsizetype at = 0; at < size; at += piece) {
                    // The last piece is cut to what is left: 130 bytes in pieces of 64 go in as
                    // 64, 64 and 2.
                    signer.addData(data.sliced(at, std::min(piece, size - at)));
                }
                // An ASSERT, so the first mismatch ends the test; there are 5 x 301 x 6 = 9030
                // combinations, and one fault would probably fail a great many of them.
                ASSERT_EQ(signer.result(),
                          QMessageAuthenticationCode::hash(data.toByteArray(), key, QCryptographicHash::Sha256))
                    << "key " << keySize << ", size " << size << ", pieces of " << piece;
            }
        }
    }
}

TEST(SyncStatusTest, TextFormNamesTheValue) {
    EXPECT_EQ(syncStatusText(SyncStatus::idle), "SyncStatus.idle");
    EXPECT_EQ(syncStatusText(SyncStatus::pending), "SyncStatus.pending");
    EXPECT_EQ(syncStatusText(SyncStatus::error), "SyncStatus.error");
}

TEST_F(CloudSyncTest, MarkingALocalChangeTurnsAnyStatusPendingAndNotifiesAgainOnTheNextTurn) {
    // pending is among the starting values because a further change must notify even when the
    // status stays as it is.
    for (SyncStatus from : {SyncStatus::idle, SyncStatus::success, SyncStatus::error, SyncStatus::pending}) {
        sync().setStatus(from);
        sync().setHasLocalChanges(false);
        m_log.clear();
        // The spy and the cleared log come after the setters, so the counts below hold only what
        // markLocalChange itself causes.
        QSignalSpy notified(&sync(), &CloudSyncService::changed);

        sync().markLocalChange();
        EXPECT_EQ(sync().status(), SyncStatus::pending);
        EXPECT_TRUE(sync().hasLocalChanges());
        EXPECT_EQ(notified.count(), 1);
        EXPECT_EQ(m_log.lines(),
                  QStringList{QStringLiteral("[CloudSync] markLocalChange → pending (status era: ") +
                              syncStatusText(from) + QStringLiteral(")")});
        // The second notification waits for the event loop, so it is missing until events are
        // processed.
        QCoreApplication::processEvents();
        EXPECT_EQ(notified.count(), 2);
    }
}

TEST_F(CloudSyncTest, StoresReportThroughTheRootAndAreIgnoredWhileASyncRuns) {
    sync().setStatus(SyncStatus::syncing);
    // The flag and the status are set separately. It is the flag that makes markLocalChange return
    // early, as the second half of the test shows.
    sync().setSyncing(true);
    QSignalSpy notified(&sync(), &CloudSyncService::changed);
    root().markLocalChange();
    // Gives a notification put off to the next turn its chance to arrive, so that the zero below
    // means none was sent.
    QCoreApplication::processEvents();
    EXPECT_EQ(sync().status(), SyncStatus::syncing);
    EXPECT_FALSE(sync().hasLocalChanges());
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] markLocalChange IGNORADO (_isSyncing=true)")));

    // Only the flag is lowered and the status still says syncing, yet the next change is accepted:
    // a status left over from a sync does not block it.
    sync().setSyncing(false);
    root().markLocalChange();
    EXPECT_EQ(sync().status(), SyncStatus::pending);
    EXPECT_TRUE(sync().hasLocalChanges());
}

// A change the full disk refused is no change of the sync's yet (the push reads what the store
// holds); once the store's retry stores it, by its timer or by the close's Retry, it is: pending,
// reported once, for every synced store. A later change stored at once is reported by its store
// alone.
TEST(SyncRefusedWriteTest, AChangeTheStoresRetryStoredIsPendingOnce) {
    // Each entry changes one synced store through its own service. The name is taken by reference,
    // so the caller's string has to live until the task has ended.
    const struct {
        const char* store;
        std::function<QCoro::Task<>(AppRoot&, const QString& name)> change; // a new one each time
    } cases[] = {
        {"overrides",
         [](AppRoot& root, const QString& name) {
             return root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"),
                                                                   TrackOverride{.artist = name});
         }},
        {"sessions",
         [](AppRoot& root, const QString& name) {
             return root.get<SavedSessionsNotifier>().addSession(
                 SavedSession(name, name, Timestamp::now(), {}));
         }},
        {"folders",
         [](AppRoot& root, const QString& name) -> QCoro::Task<> {
             // Awaited inside a coroutine of its own so that the result of the creation is dropped
             // and the entry has the same task type as the others.
             co_await root.get<FoldersService>().createFolder(name);
         }},
        {"favourites",
         [](AppRoot& root, const QString& name) { return root.get<FavoritesService>().toggle(name); }},
        {"collections",
         [](AppRoot& root, const QString& name) -> QCoro::Task<> {
             co_await root.get<SmartCollectionsService>().create(name, {});
         }},
    };
    for (const auto& c : cases) {
        for (const bool byTimer : {true, false}) {
            SCOPED_TRACE(c.store);
            SCOPED_TRACE(byTimer ? "the store's timer" : "the close's Retry");
            // A fresh root for each store and each way of retrying, so a status or a log line from
            // the previous round cannot pass for this one's.
            TestRoot t;
            SqlitePreferenceStore::Options options;
            // With 10 ms the timer does the work at once. With an hour it cannot fire during the
            // test, so only the explicit retry can have stored the change.
            options.firstRetryDelayMs = byTimer ? 10 : 3600 * 1000;
            options.longestRetryDelayMs = options.firstRetryDelayMs;
            AppRoot& root = t.restart(options);
            CloudSyncService& sync = root.get<CloudSyncService>();
            DebugLogCapture log;
            // The prefix also matches the line of an ignored call, so a report that came at the
            // wrong moment would be counted as well.
            const auto reported = [&log] { return log.count(QStringLiteral("[CloudSync] markLocalChange")); };

            refuseStoreWrites(t.storePath());
            // The caller is told of the refusal even though the store keeps the change for a later
            // try.
            EXPECT_TRUE(failureOf(c.change(root, QStringLiteral("first"))));
            EXPECT_EQ(sync.status(), SyncStatus::idle);
            EXPECT_EQ(reported(), 0);
            liftStoreRefusal(t.storePath());
            if (byTimer) {
                // An unsaved count of zero is the sign that the retry went through. The minute is
                // only an upper bound for a slow machine.
                EXPECT_TRUE(QTest::qWaitFor([&] { return t.prefs().unsaved().count == 0; }, 60000));
            } else {
                EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
            }
            // Lets whatever the finished retry left queued on the event loop run before the status
            // is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(sync.status(), SyncStatus::pending);
            EXPECT_TRUE(sync.hasLocalChanges());
            EXPECT_EQ(reported(), 1);

            // Refused again, then stored by the store's own next write before any retry.
            if (!byTimer) {
                // Moved away from pending so that the pending below must come from the new
                // changes. This part is left out with the 10 ms timer, which could store the
                // second change before the third is made.
                sync.setStatus(SyncStatus::success);
                refuseStoreWrites(t.storePath());
                EXPECT_TRUE(failureOf(c.change(root, QStringLiteral("second"))));
                liftStoreRefusal(t.storePath());
                // This write succeeds and takes the refused one with it. Two changes are stored,
                // but the count goes from 1 to 2 and not to 3: one report covers both.
                EXPECT_FALSE(failureOf(c.change(root, QStringLiteral("third"))));
                QCoreApplication::processEvents();
                EXPECT_EQ(t.prefs().unsaved().count, 0);
                EXPECT_EQ(sync.status(), SyncStatus::pending);
                EXPECT_EQ(reported(), 2);
            }
            // Nothing may still be on its way to the store when t and its folder go at the end of
            // the round.
            settleWrites(t.prefs());
        }
    }
}

TEST_F(CloudSyncTest, TheSummaryHandedOutIsACopy) {
    SyncSummary summary;
    summary.insert(QStringLiteral("session_upsert"), 2);
    sync().setPendingRemote(2, summary);
    SyncSummary handedOut = sync().pendingRemoteSummary();
    // Inserting into the copy must leave the service's own summary alone, which the next line
    // reads afresh.
    handedOut.insert(QStringLiteral("analysis_upsert"), 9);
    EXPECT_EQ(sync().pendingRemoteSummary(), summary);

    // The other direction: a copy taken earlier keeps its entries after the service has replaced
    // its summary with an empty one.
    const SyncSummary kept = sync().pendingRemoteSummary();
    sync().setPendingRemote(0, {});
    EXPECT_EQ(kept, summary);
}

TEST_F(CloudSyncTest, InitSwitchesFromTheEngineBaseToTheCloudAndReadsTheLastSyncTime) {
    root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:8000"));
    root().settings().setCloudBackendUrl(QStringLiteral("https://cloud.example.invalid"));
    // Stored before init, which is the step that reads it.
    QCoro::waitFor(prefs().setString(QStringLiteral("cloud_sync_last_time"),
                                     QStringLiteral("2024-05-01T12:00:00.123456Z")));
    // Until init has run, the sync still points at the engine's base, although the cloud address
    // is already set.
    EXPECT_EQ(sync().baseUrl(), "http://127.0.0.1:8000");

    QCoro::waitFor(sync().init());
    EXPECT_EQ(sync().baseUrl(), "https://cloud.example.invalid");
    ASSERT_TRUE(sync().lastSyncTime());
    // Microseconds since the epoch: 1714564800 s is 2024-05-01 12:00:00 UTC, and the fraction
    // .123456 adds 123456. Reading only milliseconds would lose the 456.
    EXPECT_EQ(sync().lastSyncTime()->usecSinceEpoch, 1714564800123456);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Init OK. URL: https://cloud.example.invalid, "
                                              "lastSync: 2024-05-01T12:00:00.123456Z")));
}

TEST_F(CloudSyncTest, AnUnreadableOrAbsentLastSyncTimeCountsAsNeverSynced) {
    // The store is new here, so the key is absent; the unreadable value follows below.
    QCoro::waitFor(sync().init());
    EXPECT_FALSE(sync().lastSyncTime());
    EXPECT_TRUE(m_log.contains(QStringLiteral(", lastSync: null")));

    QCoro::waitFor(prefs().setString(QStringLiteral("cloud_sync_last_time"), QStringLiteral("yesterday")));
    // The restart drops what the first init left in memory, so the second one has to read the text
    // just stored.
    m_root.restart();
    QCoro::waitFor(sync().init());
    EXPECT_FALSE(sync().lastSyncTime());
    // Without a known time the query is left out, so a request then carries no lower bound.
    EXPECT_EQ(sync().sinceQuery(), QString());
    // With no time known nothing is written either.
    QCoro::waitFor(sync().saveLastSyncTime());
    // The unreadable text stays as it was: saving with no time known neither clears nor replaces
    // it.
    EXPECT_EQ(prefs().getString(QStringLiteral("cloud_sync_last_time")), QStringLiteral("yesterday"));
}

TEST_F(CloudSyncTest, TheLastSyncTimeIsStoredInUtcAndSurvivesARestart) {
    // The fraction has six digits when there are microseconds to keep and three when there are
    // none, but it is never dropped: a whole second is written as .000Z.
    const struct {
        qint64 usec;
        const char* stored;
    } cases[] = {{1714564800123456, "2024-05-01T12:00:00.123456Z"},
                 {1714564800000000, "2024-05-01T12:00:00.000Z"}};
    for (const auto& c : cases) {
        sync().setLastSyncTime(Timestamp{c.usec});
        QCoro::waitFor(sync().saveLastSyncTime());
        EXPECT_EQ(prefs().getString(QStringLiteral("cloud_sync_last_time")), QString::fromLatin1(c.stored));
        // Between saving and loading, so the value checked below can only have come from the
        // store.
        m_root.restart();
        QCoro::waitFor(sync().loadLastSyncTime());
        ASSERT_TRUE(sync().lastSyncTime());
        EXPECT_EQ(sync().lastSyncTime()->usecSinceEpoch, c.usec);
    }
    // Still the time of the last case. The colons are percent-encoded because the text goes
    // straight into a URL's query.
    EXPECT_EQ(sync().sinceQuery(), "?since=2024-05-01T12%3A00%3A00.000Z");
}

TEST_F(CloudSyncTest, TheDeviceIdIsRandomStoredBeforeUseAndKeptAfterwards) {
    const QString first = QCoro::waitFor(sync().getDeviceId());
    // The fixed prefix, a part of lower-case letters and digits of any length, and exactly eight
    // more such characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^mrv_[0-9a-z]+_[0-9a-z]{8}$")).match(first).hasMatch())
        << first.toStdString();
    // By the time the caller has the id it can already be read from the store, so a crash after
    // its first use would not lead to a second id.
    EXPECT_EQ(prefs().getString(QStringLiteral("community_device_id")), first);
    EXPECT_EQ(QCoro::waitFor(sync().getDeviceId()), first);

    m_root.restart();
    EXPECT_EQ(QCoro::waitFor(sync().getDeviceId()), first);

    // Another installation gets another id.
    TestRoot other;
    EXPECT_NE(QCoro::waitFor(other.root().get<CloudSyncService>().getDeviceId()), first);
}

// A DJ copies the data folder to a new computer while the old one keeps syncing: the copy takes
// ids of its own (the sync's, shared with the community client, and the engine client's), keeping
// everything else it holds; each keeps its id across restarts. Ids stored before they were bound
// to their folder are kept (nothing tells a copy then), and bound from then on.
TEST_F(CloudSyncTest, ACopiedDataFolderTakesIdsOfItsOwnAndKeepsTheRest) {
    // The sync's id comes first and the engine client's second. Asking for an id also creates,
    // stores or binds it, so every call here may write to the store.
    const auto ids = [](TestRoot& t) {
        return std::pair{awaitResult(t.root().get<CloudSyncService>().getDeviceId()),
                         awaitResult(t.root().get<ApiService>().getDeviceId())};
    };
    for (const bool boundBefore : {true, false}) {
        SCOPED_TRACE(boundBefore ? "ids bound before the copy" : "ids stored before they were bound");
        TestRoot original;
        const auto originalIds = ids(original);
        // An override and the pending flag stand for the rest of the data, which must come through
        // the copy unchanged.
        awaitResult(
            original.prefs().setStringUtf8(QStringLiteral("track_overrides"), R"({"t1":{"energy":5}})"));
        awaitResult(original.prefs().setBool(QString::fromLatin1(CloudSyncService::kPendingKey), true));
        if (!boundBefore) {
            for (const char* key : {"community_device_id_home", "device_id_home"}) {
                // Without these two keys the folder looks like one whose ids were stored before
                // binding: the ids themselves stay.
                awaitResult(original.prefs().remove(QString::fromLatin1(key)));
            }
        }
        settleWrites(original.prefs());
        // The folder is copied from disk next, so the writes must first be finished and then
        // flushed, or the copy could lack some of them.
        original.prefs().flush();

        // Made from the original's folder while the original stays open, like the old computer
        // that goes on syncing.
        TestRoot copy(original.dir());
        const auto copyIds = ids(copy);
        if (boundBefore) {
            EXPECT_NE(copyIds.first, originalIds.first);
            EXPECT_NE(copyIds.second, originalIds.second);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^mrv_[0-9a-z]+_[0-9a-z]{8}$"))
                            .match(copyIds.first)
                            .hasMatch());
            // The engine client's id has a form of its own: 32 hexadecimal digits, without the
            // prefix.
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(copyIds.second).hasMatch());
        } else {
            // With the binding gone a copied folder cannot be told from the first one, so both go
            // on with the same ids.
            EXPECT_EQ(copyIds, originalIds);
        }
        EXPECT_EQ(copy.prefs().getStringUtf8(QStringLiteral("track_overrides")), R"({"t1":{"energy":5}})");
        EXPECT_EQ(copy.prefs().getBool(QString::fromLatin1(CloudSyncService::kPendingKey)), true);
        // The original must not be disturbed by the copy: it recognises its own folder and keeps
        // its ids.
        EXPECT_EQ(ids(original), originalIds);
        for (TestRoot* restarted : {&original, &copy}) {
            // Read before the restart, so that each root is compared with itself, whichever ids it
            // ended up with.
            const auto before = ids(*restarted);
            settleWrites(restarted->prefs());
            restarted->restart();
            EXPECT_EQ(ids(*restarted), before);
        }
        // Bound now: a copy of either takes ids of its own.
        settleWrites(copy.prefs());
        copy.prefs().flush();
        // Reading the copy's ids above bound them to its folder, also in the round that started
        // unbound, so this second copy is recognised in both rounds.
        TestRoot copyOfCopy(copy.dir());
        const auto newest = ids(copyOfCopy);
        EXPECT_NE(newest.first, copyIds.first);
        EXPECT_NE(newest.second, copyIds.second);
        for (TestRoot* t : {&original, &copy, &copyOfCopy}) {
            settleWrites(t->prefs());
        }
    }
}

TEST_F(CloudSyncTest, SignedRequestsCarryTheSignatureAndAnEncodedDeviceId) {
    LoopbackServer server;
    server.server().Get(R"(/sync/pending/.*)",
                        [&server](const httplib::Request& request, httplib::Response& response) {
                            // The handlers run on the server's threads, so they only record the
                            // request; the checks are made afterwards on the test's own thread.
                            server.record(request);
                            response.set_content("{}", "application/json");
                        });
    server.server().Post("/sync/push",
                         [&server](const httplib::Request& request, httplib::Response& response) {
                             server.record(request);
                             response.set_content("{}", "application/json");
                         });
    server.start();
    // The trailing slash is deliberate: the targets below begin with a single slash, so the client
    // must not join the two into a double one.
    root().settings().setCloudBackendUrl(server.url() + QStringLiteral("/"));
    root().settings().setSyncSigningKey(kFixtureKey);
    // Stored beforehand, so the client uses this id instead of making one. Its slash, space and
    // question mark would each break the path if sent as they are.
    QCoro::waitFor(prefs().setString(QStringLiteral("community_device_id"), QStringLiteral("mrv_a/b c?d")));
    QCoro::waitFor(sync().init());
    // init starts the first check for remote changes; it is sent before anything else.
    for (int i = 0; i < 500 && server.seen().empty(); ++i) {
        // At most 500 waits of 10 ms, about five seconds. If nothing arrives, the loop just ends
        // and the count of requests below fails.
        QTest::qWait(10);
    }
    // Set only once the first check has reached the server, which is why the first target has no
    // since and the second one has it.
    sync().setLastSyncTime(Timestamp{1714564800000000});

    EXPECT_EQ(awaitResult(sync().signedDeviceGet(QStringLiteral("/sync/pending/"), true, 10s)).status, 200);
    EXPECT_EQ(awaitResult(sync().signedPost(QStringLiteral("/sync/push"), kPushBody, 30s)).status, 200);

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    // The slash becomes %2F, the space %20 and the question mark %3F, so the whole id stays one
    // path segment.
    EXPECT_EQ(seen[0].target, "/sync/pending/mrv_a%2Fb%20c%3Fd");
    EXPECT_EQ(seen[1].target, "/sync/pending/mrv_a%2Fb%20c%3Fd?since=2024-05-01T12%3A00%3A00.000Z");
    // The server's decoded view of the same request gives back the original id.
    EXPECT_EQ(seen[1].path, "/sync/pending/mrv_a/b c?d");
    // The code of the empty text, although path and query are not empty: the signature covers the
    // body only.
    EXPECT_EQ(seen[1].headers.find("X-Signature")->second, kEmptySignature.toStdString());
    EXPECT_EQ(seen[1].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[2].body, kPushBody.toStdString());
    EXPECT_EQ(seen[2].headers.find("X-Signature")->second, kPushSignature.toStdString());

    for (const QString& line : m_log.lines()) {
        // Init, the check and both requests have logged by now, and none of those lines may hold
        // the key.
        EXPECT_FALSE(line.contains(kFixtureKey)) << line.toStdString();
    }
}

TEST_F(CloudSyncTest, AFirstRequestStoresTheNewDeviceIdItUses) {
    LoopbackServer server;
    server.server().Get(
        R"(/sync/detected-tracks/.*)",
        [&server](const httplib::Request& request, httplib::Response&) { server.record(request); });
    server.start();
    root().settings().setCloudBackendUrl(server.url());
    root().settings().setSyncSigningKey(kFixtureKey);
    QCoro::waitFor(sync().init());

    awaitResult(sync().signedDeviceGet(QStringLiteral("/sync/detected-tracks/"), false, 15s));
    const std::optional<QString> stored = prefs().getString(QStringLiteral("community_device_id"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(server.seen().size(), 1u);
    // The path must hold the very id that was stored; a second one made for the request would
    // differ here.
    EXPECT_EQ(server.seen()[0].path, "/sync/detected-tracks/" + stored->toStdString());
}

TEST_F(CloudSyncTest, WithoutASigningKeyNothingIsSent) {
    LoopbackServer server;
    // Both handlers match any path, so a request of either kind would be recorded, including one
    // from the check that init starts.
    server.server().Get(
        R"(/.*)", [&server](const httplib::Request& request, httplib::Response&) { server.record(request); });
    server.server().Post(
        R"(/.*)", [&server](const httplib::Request& request, httplib::Response&) { server.record(request); });
    server.start();
    root().settings().setCloudBackendUrl(server.url());
    QCoro::waitFor(sync().init());

    // Thrown to the caller and not turned into an empty reply, so a missing key cannot be taken
    // for a server with nothing to say.
    EXPECT_THROW(awaitResult(sync().signedDeviceGet(QStringLiteral("/sync/pull/"), true, 30s)),
                 std::runtime_error);
    EXPECT_THROW(awaitResult(sync().signedPost(QStringLiteral("/sync/push"), kPushBody, 30s)),
                 std::runtime_error);
    EXPECT_TRUE(server.seen().empty());
}

// The check at start reports why it could not ask only when there is a backend to ask: with no
// backend set, as on a first start, it says nothing about the missing key either.
TEST_F(CloudSyncTest, TheCheckAtStartSaysNothingWithoutABackend) {
    const struct {
        const char* backend;
        const char* key;
        bool reported;
    } cases[] = {
        {"", "", false},
        {"", "fixture-key-not-a-real-secret-1", false},
        {"https://cloud.example.invalid", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("backend \"") + c.backend + "\", key \"" + c.key + "\"");
        // Each case gets a root of its own, so init runs for the first time and sees just the
        // settings made below.
        m_root.restart();
        root().settings().setCloudBackendUrl(QString::fromLatin1(c.backend));
        root().settings().setSyncSigningKey(QString::fromLatin1(c.key));
        m_log.clear();
        QCoro::waitFor(sync().init());
        // The check init started, and one more awaited to its end.
        awaitResult(sync().checkOnce());
        const int said =
            m_log.count(QStringLiteral("[CloudSync] checkOnce error: no sync signing key is configured"));
        // Only whether it was said is compared, not how often: init's own check and the awaited
        // one may each add a line.
        EXPECT_EQ(said > 0, c.reported);
        // Every line that mentions the check must be this one message. In the silent cases both
        // counts are 0, so no other complaint from the check gets through either.
        EXPECT_EQ(m_log.count(QStringLiteral("checkOnce")), said) << m_log.lines().join('\n').toStdString();
    }
}

// The push is built on one of the sync's workers and hands its passes to the same pool. With a
// single worker (a two-core machine) that worker must lend its place while it waits.
TEST(SyncWorkerPool, PassesGivenToThePoolByOneOfItsWorkersFinishWithASingleWorker) {
    QThreadPool& pool = syncWorkerPool();
    // The pool is used beyond this test, so its size is remembered and put back.
    const int before = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    // Atomic because the runs may add to it from different threads. Both results are read only
    // after the whole job has ended.
    std::atomic<qsizetype> filled{0};
    std::vector<qsizetype> taken;
    QFuture<void> nested = QtConcurrent::run(&pool, [&filled, &taken, &pool] {
        // The pool's only worker is busy with this very job. If it just waited for the runs, no
        // thread would be left to do them. The lengths of the runs must add up to 100000.
        forEachSyncRun(100'000, [&filled](qsizetype begin, qsizetype end) { filled += end - begin; });
        runAheadInOrder(
            &pool, 40, [](qsizetype i) { return i; },
            [&taken](qsizetype, qsizetype made) {
                taken.push_back(made);
                return true;
            });
    });
    QFutureWatcher<void> watcher;
    // Connected before the future is set, so the signal cannot pass by unheard.
    QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(nested);
    const bool done = nested.isFinished() || finished.wait(20'000);
    // Given back before judging: were the work stuck, the extra worker lets it end.
    pool.setMaxThreadCount(before);
    // The job refers to locals of this test, so it must have ended before they go, even when the
    // wait above timed out.
    nested.waitForFinished();
    EXPECT_TRUE(done);
    EXPECT_EQ(filled.load(), 100'000);
    ASSERT_EQ(taken.size(), 40u);
    for (qsizetype i = 0; i < 40; ++i) {
        // Results arrive in the order of their index, whatever order they were made in.
        EXPECT_EQ(taken[std::size_t(i)], i);
    }
}
