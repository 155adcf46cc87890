#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include "models/ordered_map.h"
#include "platform/http_client.h"
#include "services/cloud_sync_merge.h"
#include "utils/timestamp.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <optional>

class AppRoot;
class JsonValue;

// Persisted nowhere; the order is the one the sync views rely on.
enum class SyncStatus { idle, syncing, success, error, pending };

// "SyncStatus.idle", ...: the form the diagnostics print.
QString syncStatusText(SyncStatus status);

// Counts of the remote changes waiting, keyed by data type and operation ("session_upsert"), in
// the order the backend gave them.
using SyncSummary = OrderedMap<int>;

// Why a full sync ended without syncing, in the terms the DJ is told. noBackend: none is set,
// so nothing was tried.
enum class SyncFailure { unreachable, timedOut, keyRejected, serverError, other, noBackend };

// Whose changes wait, as the backend's pending check names the kinds of device that made them:
// the companion app's, another computer's, or both. A backend that does not say is taken to mean
// the companion app's.
enum class SyncOrigin { mobile, computer, both };
SyncOrigin syncOriginOf(const QStringList& deviceTypes);

// What a full sync came to: synced (with what it moved) or the reason it failed.
struct SyncResult {
    std::optional<SyncFailure> failure;
    int httpStatus = 0; // the backend's answer, for serverError
    int pulled = 0;     // entries the pulls changed here (tracks, edits, sessions, ...)
    int pushed = 0;     // local items the backend took
    // What a copied or restored data folder gave up of its changes, by name (a track, a session,
    // a folder, a collection): another computer had changed it later.
    QStringList givenUp;
};

// The members of a pull reply the sync reads.
struct SyncPullReply {
    int total = 0;
    std::optional<QString> timestamp;
    int changes = 0;
    std::optional<SyncVersions> versions;
};

// One of the companion app's detections as the backend keeps it: the record as the phone sent it
// (a JSON object's text) and, where the backend names it, when the backend took it, on the
// backend's clock (microseconds since the epoch).
struct BackendDetection {
    QByteArray record;
    std::optional<qint64> receivedUsec;
};

// The members of a push reply the sync reads.
struct SyncPushReply {
    int synced = 0;
    int skipped = 0;
};

// The backend refused a push (409): an item moved on since the version it was merged against.
class SyncConflictError : public std::runtime_error {
public:
    SyncConflictError() : std::runtime_error("Push failed: 409") {}
};

// The time limits of the sync's requests. The full sync's pull and push carry the whole library,
// so theirs limit a stall rather than the transfer; the close has one budget for all it waits for,
// so the window always closes.
struct SyncTimeouts {
    std::chrono::milliseconds check{10000};
    std::chrono::milliseconds preCheck{15000};
    std::chrono::milliseconds pull{30000};
    std::chrono::milliseconds push{30000};
    std::chrono::milliseconds detectedTracks{15000};
    std::chrono::milliseconds previewsCheck{10000};
    std::chrono::milliseconds upload{15000};
    std::chrono::milliseconds artworkCheck{5000};
    // The whole of a pull or push (whose own limits are stalls), and of a media upload with its
    // reply: a peer that trickles bytes or never ends a body still ends the exchange.
    std::chrono::milliseconds transferTotal{std::chrono::minutes(10)};
    std::chrono::milliseconds uploadTotal{std::chrono::minutes(2)};
    // All the window's close waits for: the end of a sync under way, then its own pulls and
    // pushes, then the store writes that follow them. What is not sent by then stays pending for
    // the next start.
    std::chrono::milliseconds close{30000};
    // Of that budget, what the exchanges leave for the writes after them (the merge base, the
    // versions, the last sync time): a push that ends at the budget's end still has them stored
    // within it. At most half the budget.
    std::chrono::milliseconds closeWrites{3000};
};

// The close's budget runs out at a point in time: every request it makes is given what is left
// then, not what was left when the close began.
using SyncDeadline = std::chrono::steady_clock::time_point;

// The headers of every signed sync request: "Content-Type: application/json" and "X-Signature",
// the lowercase hexadecimal HMAC-SHA256 of the body's exact bytes keyed with the signing key.
// A GET is signed over the empty body.
HttpHeaders syncHeaders(const QByteArray& body, const QString& signingKey);
QByteArray syncSignature(const QByteArray& body, const QString& signingKey);

// The UTC ISO-8601 form of a time, ending in "Z", as "cloud_sync_last_time" holds it: three
// fractional digits, six when the microseconds are not zero.
QString utcIsoText(const Timestamp& time);

// The client of the cloud backend's sync interface: the sync status the views show, the mark
// that local data changed, the device id that names this installation and the signed requests.
// Every synced store reports its changes through AppRoot::markLocalChange, which this service
// follows from its creation on, so the stores need not know it; a change whose write the disk
// refused is marked once the preference store's own retry has stored it.
//
// Listeners (the changed() signal) are called synchronously, in connection order.
class CloudSyncService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLastSyncKey = "cloud_sync_last_time";
    static constexpr const char* kDeviceIdKey = "community_device_id"; // shared with the community client
    static constexpr const char* kBackupsKey = "sync_backups_v1";
    // What the backend held of each synced store after the last completed exchange, by entry:
    // the base of the three-way merge. Local only: neither synced nor backed up.
    static constexpr const char* kBaseKey = "cloud_sync_base_v1";
    // The backend's version of each synced item after the last completed exchange.
    static constexpr const char* kVersionsKey = "cloud_sync_versions_v1";
    // Set while a local change has not reached the backend, so a failed push at close shows as
    // pending on the next start.
    static constexpr const char* kPendingKey = "cloud_sync_pending_v1";
    // How far the backend's clock is ahead of this computer's (microseconds, negative behind), as
    // the last reply that named its time showed: the last sync time is the backend's.
    static constexpr const char* kClockOffsetKey = "cloud_sync_clock_offset_v1";
    // Pull, merge and push rounds of one sync before a backend that keeps moving is given up on.
    static constexpr int kMaxSyncRounds = 3;
    static constexpr int kMaxBackups = 10;
    static constexpr qint64 kMaxPreviewBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kMaxArtworkBytes = 10LL * 1024 * 1024;
    // Reply caps: a pull carries the whole library; every other reply is small.
    static constexpr qint64 kMaxPullReplyBytes = 2LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxSmallReplyBytes = 16LL * 1024 * 1024;

    using MobileConfirm = std::function<QCoro::Task<std::optional<bool>>(int total, SyncSummary summary)>;
    using Callback = std::function<void()>;

    explicit CloudSyncService(AppRoot& root);
    ~CloudSyncService() override;

    // Points the client at the cloud backend, reads the last sync time and starts one check for
    // remote changes.
    QCoro::Task<> init();

    // ---- remote changes ----
    // Asks the backend what waits for this computer; never fails.
    QCoro::Task<> checkOnce();
    // Asks for confirmation when changes wait, pulls them and applies each one.
    // `confirm`: asks first when changes wait (a retry after a refused push does not ask again).
    // `deadline`: the pull is one exchange that ends by then, neither checked first nor retried;
    // a reply that comes after it is not applied.
    QCoro::Task<SyncPullReply> pullRemoteChanges(bool confirm = true, std::optional<SyncDeadline> deadline = std::nullopt);
    // Applies one pulled change to the stores' keys (three-way, entry by entry).
    QCoro::Task<> applyPulledChange(const PulledChange& change);
    // The same for a change given as its parts, the payload as a parsed value.
    QCoro::Task<> applyRemoteChange(QString dataType, bool deleted, QString itemKey, const JsonValue& payload);
    // The companion app's detections, newest first; empty on any failure. A reply that names
    // the backend's time bounds its clock (backendNowAtLeast).
    QCoro::Task<QList<BackendDetection>> pullDetectedTracks();
    // Tells the backend that detections were removed here; the time it did so on its clock, which
    // dated every detection it took. None without a backend, or when it did not answer so.
    QCoro::Task<std::optional<Timestamp>> noteDetectionsRemoved();

    // ---- push and full sync ----
    QCoro::Task<SyncResult> fullSync();
    QCoro::Task<> rejectAndOverwrite();
    // The push at close, within SyncTimeouts::close; leaves the status as it is.
    QCoro::Task<> syncOnBackground();
    // `closeDeadline`: the push at close, one exchange that ends by then, not retried; not sent
    // when the time is up once its body is made.
    QCoro::Task<SyncPushReply> pushAllLocalData(std::optional<SyncDeadline> closeDeadline = std::nullopt);
    bool hasLocalDataCheck() const;

    // ---- backups ----
    // A copy of the synced stores' texts as one file in the backups folder, listed newest first
    // under "sync_backups_v1"; never fails.
    QCoro::Task<> saveBackupBeforeSync();
    // The sync history: every listed entry that reads, newest first (the newest kMaxBackups and
    // the newest of each of the last seven days beyond them): "timestamp", "file", "tracks",
    // "sessions" (an entry written as a whole backup object lists as it is). restoreBackup counts
    // positions in it.
    QCoro::Task<QList<QByteArray>> getSyncBackups();
    QCoro::Task<bool> restoreBackup(int position);
    // Beside the preference store unless set.
    QString backupFolder() const;
    void setBackupFolder(QString folder) { m_backupFolder = std::move(folder); }

    // ---- media ----
    QCoro::Task<> uploadLocalPreviews();
    QCoro::Task<> uploadLocalArtwork();
    std::optional<QString> findPreviewsDir() const;
    std::optional<QString> findArtworkDir() const;
    // The analysis engine's data folder, looked at before the usual candidates.
    void setEngineDataFolder(QString folder) { m_engineDataFolder = std::move(folder); }
    bool isUploadingMedia() const { return m_uploadingMedia; }
    // Completes when no upload run is under way.
    QCoro::Task<> waitForMediaUploads();

    // Tests shorten the waits.
    void setTimeouts(SyncTimeouts timeouts) { m_timeouts = timeouts; }
    void setRetryDelays(QList<int> ms) { m_retryDelaysMs = std::move(ms); }

    // A store changed: the status turns pending and the listeners hear it at once and once more
    // on the next turn of the event loop. Ignored, with a log line, while a sync runs.
    void markLocalChange();

    SyncStatus status() const { return m_status; }
    void setStatus(SyncStatus status);
    const std::optional<Timestamp>& lastSyncTime() const { return m_lastSyncTime; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    int pendingRemoteTotal() const { return m_pendingRemoteTotal; }
    // A copy: a reader cannot change the service's map, and later checks leave it as it was.
    SyncSummary pendingRemoteSummary() const { return m_pendingRemoteSummary; }
    // Whose are the remote changes the last check found (the one before a pull included).
    SyncOrigin pendingRemoteOrigin() const { return m_pendingRemoteOrigin; }
    // A cloud backend is set: without one nothing is synced, and nothing asks the DJ to sync.
    bool hasBackend() const { return !baseUrl().isEmpty(); }
    bool hasLocalChanges() const { return m_hasLocalChanges; }
    bool isSyncing() const { return m_isSyncing; }
    // The backend answered the last sync's signed request with 401: the sync key is wrong.
    bool keyRejected() const { return m_keyRejected; }
    const SyncVersions& versions() const { return m_versions; }
    // The backend's clock ahead of this computer's, and the time now on it: how long ago the last
    // sync was is measured on the clock that dated it.
    qint64 backendClockOffsetUsec() const { return m_clockOffsetUsec; }
    Timestamp backendNow() const { return Timestamp{Timestamp::now().usecSinceEpoch + m_clockOffsetUsec}; }
    // A time on the backend's clock no earlier than its now, as the last detections reply that
    // named its time showed: whatever the backend took before now was taken at this time or
    // earlier. backendNow() until such a reply came.
    Timestamp backendNowAtLeast() const {
        return Timestamp{Timestamp::now().usecSinceEpoch + m_clockCeilingUsec.value_or(m_clockOffsetUsec)};
    }

    // For the sync operations themselves (check, pull, push); none of them notifies.
    void setLastSyncTime(std::optional<Timestamp> time) { m_lastSyncTime = time; }
    void setLastError(std::optional<QString> error) { m_lastError = std::move(error); }
    void setPendingRemote(int total, SyncSummary summary);
    void setHasLocalChanges(bool value) { m_hasLocalChanges = value; }
    void setSyncing(bool value) { m_isSyncing = value; }

    // One callback each; the last writer wins, an empty function clears the slot.
    const MobileConfirm& onMobileConfirm() const { return m_onMobileConfirm; }
    void setOnMobileConfirm(MobileConfirm callback) { m_onMobileConfirm = std::move(callback); }
    const Callback& onAnalysisPulled() const { return m_onAnalysisPulled; }
    void setOnAnalysisPulled(Callback callback) { m_onAnalysisPulled = std::move(callback); }
    const Callback& onFoldersPulled() const { return m_onFoldersPulled; }
    void setOnFoldersPulled(Callback callback) { m_onFoldersPulled = std::move(callback); }

    // The cloud backend set by init; before it, the engine base of ApiConfig.
    QString baseUrl() const;

    // The stored id, or a new one ("mrv_", the time in microseconds in base 36, "_" and eight
    // random characters from the system's cryptographic source), stored before it is returned.
    QCoro::Task<QString> getDeviceId();

    QCoro::Task<> loadLastSyncTime();
    // Writes nothing while no last sync time is known.
    QCoro::Task<> saveLastSyncTime();

    // "?since=" and the last sync time percent-encoded as a URI component; "" when none is known.
    QString sinceQuery() const;
    // base + path + the device id (percent-encoded as one path segment) + query.
    QUrl deviceUrl(const QString& path, const QString& deviceId, const QString& query = {}) const;

    // A signed GET of path + this installation's device id, with the "?since=" query when asked
    // and a time is known; the device id is stored before the request leaves. Throws HttpError
    // when no reply came, and std::runtime_error, sending nothing, while no signing key is set
    // or the backend's address is not https (loopback excepted).
    QCoro::Task<HttpResponse> signedDeviceGet(QString path, bool withSince, std::chrono::milliseconds timeout,
                                              HttpTimeoutScope scope = HttpTimeoutScope::WholeExchange,
                                              QString fixedQuery = {});
    // A signed POST of exactly `body` to base + path.
    QCoro::Task<HttpResponse> signedPost(QString path, QByteArray body, std::chrono::milliseconds timeout,
                                         HttpTimeoutScope scope = HttpTimeoutScope::WholeExchange);
    // The base address, checked: a backend beyond this machine is reached over https only; throws
    // std::runtime_error with the address (without user info) otherwise.
    QString checkedBaseUrl() const;

Q_SIGNALS:
    void changed();
    void mediaUploadsFinished();
    // A full sync ended; a request that came during it joined it.
    void fullSyncFinished();

private:
    HttpHeaders signedHeaders(const QByteArray& body) const;
    // What is left before `deadline`; throws, sending nothing, when nothing is.
    std::chrono::milliseconds timeLeftBefore(SyncDeadline deadline) const;
    // Tries a request up to three times on a failed connection, a time-out, 429 or 5xx.
    QCoro::Task<HttpResponse> withRetries(std::function<QCoro::Task<HttpResponse>()> attempt);
    QCoro::Task<std::optional<bool>> confirmRemoteChanges(int total, SyncSummary summary);
    // A sync has ended: a change reported while it ran turns the status pending again.
    void takeUpChangesMadeDuringSync();
    SyncBases& bases();
    // Reads the stored base in a worker unless it is read already.
    QCoro::Task<> loadBases();
    void takeBases(SyncBases decoded, const QString& error);
    const SyncBase* baseFor(SyncStore store);
    // A POST whose signature was made beforehand (on a worker, for a body of hundreds of MB).
    QCoro::Task<HttpResponse> sendSignedPost(QString path, QByteArray body, HttpHeaders headers,
                                             std::chrono::milliseconds timeout, HttpTimeoutScope scope);
    QCoro::Task<> saveBases();
    // Records what the backend holds of the stores a pull brought and nothing pushed since.
    void recordPulledBase(SyncStore store, std::optional<SyncBase> whole, const QString& key = {},
                          std::optional<QByteArray> entryHash = std::nullopt, bool entryDeleted = false);
    QCoro::Task<> applyOverride(QString itemKey, const JsonValue& payload, bool deleted);
    QCoro::Task<> applySession(QString itemKey, const JsonValue& payload, bool deleted);
    QCoro::Task<> applyFavorites(const JsonValue& payload);
    QCoro::Task<> applyFolders(const JsonValue& payload);
    QCoro::Task<> applyCollections(const JsonValue& payload);
    QCoro::Task<> applyAnalysis(QString itemKey, const PulledAnalyses* pulled);
    QCoro::Task<bool> writeMergedLibrary(MergedLibrary library);
    void callAnalysisPulled();
    void callFoldersPulled();
    // The rule of the merges: the backend's value where both sides changed, while this data folder
    // is a copy or a restored backup that has not merged yet.
    SyncConflictRule conflictRule() const;
    void noteGivenUp(SyncStore store, const QStringList& keys, const SyncEntries* local = nullptr);
    QString trackDisplayName(const QString& trackId) const;
    QCoro::Task<> mergedAsCopy();
    QCoro::Task<> runMediaUploads();
    // POSTs the file as the one part "file" to endpoint + segment (percent-encoded); true on 200.
    QCoro::Task<bool> uploadFile(QString path, QString endpoint, QString segment);
    QCoro::Task<QSet<QString>> availablePreviews(QStringList ids);
    QString logSafeBaseUrl() const;
    // The versions the next push was merged against.
    const SyncVersions& mergedVersions() const { return m_pulledVersions ? *m_pulledVersions : m_versions; }
    void takePulledRound(const SyncPullReply& pulled);
    // A push reply's versions (`pushedAt`: its time): those of the items it carried and of what
    // the last pull brought are the ones merged against now; another computer's newer item keeps
    // the version merged before. When it shows nothing unseen here, m_pushedUpTo is its time.
    void takePushedVersions(SyncVersions held, const QSet<QString>& carried,
                            const std::optional<QString>& pushedAt);
    // The last sync time moves on to the push that showed nothing unseen, when that came later.
    void takePushedUpTo();
    QCoro::Task<> saveVersions();
    void persistPending(bool pending);
    // A reply named the backend's time (its ISO-8601 text): the offset of its clock follows.
    void takeBackendTime(const std::optional<QString>& time);
    QString engineDataFolder() const;

    AppRoot& m_root;
    HttpClient* m_http;
    SyncStatus m_status = SyncStatus::idle;
    std::optional<Timestamp> m_lastSyncTime;
    std::optional<QString> m_lastError;
    SyncResult m_lastFullSync; // what a request that joined a running sync is answered
    int m_pendingRemoteTotal = 0;
    SyncSummary m_pendingRemoteSummary;
    SyncOrigin m_pendingRemoteOrigin = SyncOrigin::mobile;
    bool m_hasLocalChanges = false;
    bool m_isSyncing = false;
    MobileConfirm m_onMobileConfirm;
    Callback m_onAnalysisPulled;
    Callback m_onFoldersPulled;
    std::optional<QString> m_baseUrl;
    bool m_changedDuringSync = false;
    bool m_analysisPulled = false; // the running full sync wrote the stored library
    std::optional<SyncBases> m_bases;
    SyncBases m_pulledBases;       // of the running full sync, for stores it did not push
    SyncTimeouts m_timeouts;
    QList<int> m_retryDelaysMs{1000, 3000};
    QString m_backupFolder;
    QString m_engineDataFolder;
    bool m_uploadingMedia = false;
    bool m_fullSyncRunning = false;
    bool m_keyRejected = false;
    SyncVersions m_versions;
    std::optional<SyncVersions> m_pulledVersions; // of the running sync, until it pushed
    std::optional<Timestamp> m_sinceOverride;     // the running sync's last pull time
    std::optional<Timestamp> m_pushedUpTo;        // of the running sync: see takePushedVersions
    qint64 m_clockOffsetUsec = 0;
    std::optional<qint64> m_clockCeilingUsec; // see backendNowAtLeast
    int m_pulledEntries = 0; // of the running sync: entries its pulls changed here
    QStringList m_givenUp;   // of the running sync: see SyncResult::givenUp
};
