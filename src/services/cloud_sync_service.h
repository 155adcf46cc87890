#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include "models/ordered_map.h"
#include "platform/http_client.h"
#include "utils/timestamp.h"

#include <chrono>
#include <functional>
#include <optional>

class AppRoot;

// Persisted nowhere; the order is the one the sync views rely on.
enum class SyncStatus { idle, syncing, success, error, pending };

// "SyncStatus.idle", ...: the form the diagnostics print.
QString syncStatusText(SyncStatus status);

// Counts of the remote changes waiting, keyed by data type and operation ("session_upsert"), in
// the order the backend gave them.
using SyncSummary = OrderedMap<int>;

// What a full sync returns; it carries nothing.
struct SyncResult {};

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
// follows from its creation on, so the stores need not know it.
//
// Listeners (the changed() signal) are called synchronously, in connection order.
class CloudSyncService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLastSyncKey = "cloud_sync_last_time";
    static constexpr const char* kDeviceIdKey = "community_device_id";

    using MobileConfirm = std::function<QCoro::Task<std::optional<bool>>(int total, SyncSummary summary)>;
    using Callback = std::function<void()>;

    explicit CloudSyncService(AppRoot& root);
    ~CloudSyncService() override;

    // Points the client at the cloud backend and reads the last sync time.
    QCoro::Task<> init();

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
    bool hasLocalChanges() const { return m_hasLocalChanges; }
    bool isSyncing() const { return m_isSyncing; }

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
    // when no reply came, and std::runtime_error, sending nothing, while no signing key is set.
    QCoro::Task<HttpResponse> signedDeviceGet(QString path, bool withSince,
                                              std::chrono::milliseconds timeout);
    // A signed POST of exactly `body` to base + path.
    QCoro::Task<HttpResponse> signedPost(QString path, QByteArray body, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void changed();

private:
    HttpHeaders signedHeaders(const QByteArray& body) const;

    AppRoot& m_root;
    HttpClient* m_http;
    SyncStatus m_status = SyncStatus::idle;
    std::optional<Timestamp> m_lastSyncTime;
    std::optional<QString> m_lastError;
    int m_pendingRemoteTotal = 0;
    SyncSummary m_pendingRemoteSummary;
    bool m_hasLocalChanges = false;
    bool m_isSyncing = false;
    MobileConfirm m_onMobileConfirm;
    Callback m_onAnalysisPulled;
    Callback m_onFoldersPulled;
    std::optional<QString> m_baseUrl;
};

CloudSyncService& cloudSyncService();
