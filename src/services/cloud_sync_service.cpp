#include "services/cloud_sync_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "services/community_device_id.h"
#include "utils/api_config.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
const QString kLastSyncKey = QString::fromLatin1(CloudSyncService::kLastSyncKey);
} // namespace

QString syncStatusText(SyncStatus status) {
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("SyncStatus.idle");
    case SyncStatus::syncing:
        return QStringLiteral("SyncStatus.syncing");
    case SyncStatus::success:
        return QStringLiteral("SyncStatus.success");
    case SyncStatus::error:
        return QStringLiteral("SyncStatus.error");
    case SyncStatus::pending:
        return QStringLiteral("SyncStatus.pending");
    }
    return {};
}

SyncOrigin syncOriginOf(const QStringList& deviceTypes) {
    const bool desktop = deviceTypes.contains(QLatin1String("desktop"));
    const bool other = std::any_of(deviceTypes.cbegin(), deviceTypes.cend(),
                                   [](const QString& type) { return type != QLatin1String("desktop"); });
    if (desktop) {
        return other ? SyncOrigin::both : SyncOrigin::computer;
    }
    return SyncOrigin::mobile;
}

QByteArray syncSignature(const QByteArray& body, const QString& signingKey) {
    return QMessageAuthenticationCode::hash(body, signingKey.toUtf8(), QCryptographicHash::Sha256).toHex();
}

HttpHeaders syncHeaders(const QByteArray& body, const QString& signingKey) {
    return HttpHeaders{{"Content-Type", "application/json"},
                       {"X-Signature", syncSignature(body, signingKey)}};
}

QString utcIsoText(const Timestamp& time) { return time.toUtcIso(); }

CloudSyncService::CloudSyncService(AppRoot& root) : m_root(root), m_http(new HttpClient(this)) {
    // Asked for now so that it outlives this service (the root destroys newest first).
    root.get<ApiConfig>();
    // The sync's own bookkeeping, written after every change and exchange: stored again like the
    // rest when a write fails, but no change of the DJ's.
    for (const char* key :
         {kLastSyncKey, kClockOffsetKey, kBaseKey, kVersionsKey, kPendingKey, kBackupsKey}) {
        root.prefs().declareInternal(QString::fromLatin1(key));
    }
    connect(&root, &AppRoot::localChangeMarked, this, &CloudSyncService::markLocalChange);
    // A store reports its change once its write is stored (the push reads what the store holds);
    // a write the disk refused is stored later by the store's own retry, which no store hears of.
    connect(&root.prefs(), &PreferenceStore::retryStored, this, [this](const QStringList& keys) {
        if (std::any_of(keys.cbegin(), keys.cend(),
                        [](const QString& key) { return SyncKeys::all().contains(key); })) {
            markLocalChange();
        }
    });
}

CloudSyncService::~CloudSyncService() = default;

QCoro::Task<> CloudSyncService::init() {
    m_baseUrl = m_root.settings().cloudBackendUrl();
    const QPointer<CloudSyncService> self(this);
    co_await loadLastSyncTime();
    if (!self) {
        co_return;
    }
    if (const std::optional<QByteArray> stored = m_root.prefs().getStringUtf8(QString::fromLatin1(kVersionsKey))) {
        try {
            const JsonDocument document = JsonDocument::parse(*stored);
            m_versions = readSyncVersions(document.root()).value_or(SyncVersions());
        } catch (const JsonError&) {
            // Without versions the next push is refused where the backend holds items, and the
            // sync pulls and merges first: nothing is overwritten.
        }
    }
    if (m_root.prefs().getBool(QString::fromLatin1(kPendingKey)).value_or(false)) {
        // The last session ended with a change the backend never took.
        m_hasLocalChanges = true;
        setStatus(SyncStatus::pending);
    }
    // The first check runs on; this service owns it (its steps stop when the service goes).
    fireAndForget(checkOnce(), "CloudSync: checkOnce");
    debugLog(QStringLiteral("[CloudSync] Init OK. URL: %1, lastSync: %2")
                 .arg(logSafeBaseUrl(), m_lastSyncTime ? utcIsoText(*m_lastSyncTime) : QStringLiteral("null")));
}

QString CloudSyncService::logSafeBaseUrl() const {
    return QUrl(baseUrl()).toString(QUrl::RemoveUserInfo);
}

QString CloudSyncService::checkedBaseUrl() const {
    const QString base = baseUrl();
    const QUrl url(base, QUrl::StrictMode);
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        throw std::runtime_error("no cloud backend address is configured");
    }
    const QString host = url.host().toLower();
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
                          host == QLatin1String("::1");
    if (url.scheme() != QLatin1String("https") && !(loopback && url.scheme() == QLatin1String("http"))) {
        throw std::runtime_error(QStringLiteral("the cloud backend address must use https: %1")
                                     .arg(url.toString(QUrl::RemoveUserInfo))
                                     .toStdString());
    }
    return base;
}

void CloudSyncService::markLocalChange() {
    if (m_isSyncing) {
        // Kept for the end of the sync, which then turns pending, so the push at close carries it.
        debugLog(QStringLiteral("[CloudSync] markLocalChange IGNORADO (_isSyncing=true)"));
        m_changedDuringSync = true;
        persistPending(true);
        return;
    }
    m_hasLocalChanges = true;
    persistPending(true);
    debugLog(QStringLiteral("[CloudSync] markLocalChange → pending (status era: %1)")
                 .arg(syncStatusText(m_status)));
    setStatus(SyncStatus::pending);
    QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });
}

void CloudSyncService::setStatus(SyncStatus status) {
    m_status = status;
    Q_EMIT changed();
}

void CloudSyncService::setPendingRemote(int total, SyncSummary summary) {
    m_pendingRemoteTotal = total;
    m_pendingRemoteSummary = std::move(summary);
}

QString CloudSyncService::baseUrl() const {
    return m_baseUrl ? *m_baseUrl : m_root.get<ApiConfig>().backend();
}

QCoro::Task<QString> CloudSyncService::getDeviceId() {
    // The community client shares this id: whichever asks first makes it. Named, not a
    // temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<QString> reading = communityDeviceId(m_root.prefs());
    co_return co_await std::move(reading);
}

QCoro::Task<> CloudSyncService::loadLastSyncTime() {
    if (const std::optional<QString> stored = m_root.prefs().getString(kLastSyncKey)) {
        if (const std::optional<Timestamp> parsed = Timestamp::parseIso(*stored)) {
            m_lastSyncTime = parsed;
        }
    }
    if (const std::optional<QString> offset =
            m_root.prefs().getString(QString::fromLatin1(kClockOffsetKey))) {
        bool read = false;
        const qint64 usec = offset->toLongLong(&read);
        m_clockOffsetUsec = read ? usec : 0;
    }
    co_return;
}

QCoro::Task<> CloudSyncService::saveLastSyncTime() {
    if (m_lastSyncTime) {
        // One change: the age shown at the next start is the time measured on the offset of the
        // same reply, never one of them without the other.
        QCoro::Task<bool> writing = m_root.prefs().writeTogether(
            {{QString::fromLatin1(kLastSyncKey), utcIsoText(*m_lastSyncTime).toUtf8()},
             {QString::fromLatin1(kClockOffsetKey), QString::number(m_clockOffsetUsec).toUtf8()}});
        co_await writing;
    }
}

void CloudSyncService::takeBackendTime(const std::optional<QString>& time) {
    if (!time) {
        m_clockOffsetUsec = 0; // a reply without its time: the sync is dated on this computer's clock
    } else if (const std::optional<Timestamp> backend = Timestamp::parseIso(*time)) {
        m_clockOffsetUsec = backend->usecSinceEpoch - Timestamp::now().usecSinceEpoch;
    }
}

QString CloudSyncService::sinceQuery() const {
    // Within a sync that pulled already, a second pull asks only for what came after the first.
    const std::optional<Timestamp>& since = m_sinceOverride ? m_sinceOverride : m_lastSyncTime;
    if (!since) {
        return {};
    }
    return QStringLiteral("?since=") + QString::fromLatin1(QUrl::toPercentEncoding(utcIsoText(*since)));
}

void CloudSyncService::persistPending(bool pending) {
    PreferenceStore& prefs = m_root.prefs();
    if (pending && !prefs.getString(QString::fromLatin1(kCommunityDeviceIdKey))) {
        // The first change waiting for the backend binds this folder to an id, even with no backend
        // set yet: a backup of the folder taken from then on holds the binding, so once put back it
        // is told for a restore and its older changes give way to what other computers built on
        // them meanwhile, rather than undoing it.
        fireAndForget(getDeviceId(), "CloudSync: device id");
    }
    const QString key = QString::fromLatin1(kPendingKey);
    if (prefs.getBool(key).value_or(false) == pending) {
        return;
    }
    fireAndForget(pending ? prefs.setBool(key, true) : prefs.remove(key), "CloudSync: pending mark");
}

QUrl CloudSyncService::deviceUrl(const QString& path, const QString& deviceId, const QString& query) const {
    const QString base = baseUrl();
    if (base.isEmpty()) {
        return {}; // no backend configured: the client refuses the request at once
    }
    checkedBaseUrl();
    return QUrl(joinEndpoint(base, path, deviceId) + query, QUrl::StrictMode);
}

HttpHeaders CloudSyncService::signedHeaders(const QByteArray& body) const {
    const QString key = m_root.settings().syncSigningKey();
    if (key.isEmpty()) {
        throw std::runtime_error("no sync signing key is configured");
    }
    return syncHeaders(body, key);
}

QCoro::Task<HttpResponse> CloudSyncService::signedDeviceGet(QString path, bool withSince,
                                                            std::chrono::milliseconds timeout,
                                                            HttpTimeoutScope scope, QString fixedQuery) {
    HttpRequest request;
    request.headers = signedHeaders({});
    request.timeout = timeout;
    request.timeoutScope = scope;
    request.totalLimit = m_timeouts.transferTotal;
    request.maxBodyBytes = scope == HttpTimeoutScope::Stall ? kMaxPullReplyBytes : kMaxSmallReplyBytes;
    const QString query = withSince ? sinceQuery() : fixedQuery;
    const QPointer<CloudSyncService> self(this);
    const QString deviceId = co_await getDeviceId();
    if (!self) {
        throw HttpError(HttpError::Kind::Network, QStringLiteral("the sync client was closed"));
    }
    request.url = deviceUrl(path, deviceId, query);
    co_return co_await m_http->get(std::move(request));
}

QCoro::Task<HttpResponse> CloudSyncService::signedPost(QString path, QByteArray body,
                                                       std::chrono::milliseconds timeout, HttpTimeoutScope scope) {
    HttpHeaders headers = signedHeaders(body);
    QCoro::Task<HttpResponse> sending = sendSignedPost(std::move(path), std::move(body), std::move(headers), timeout, scope);
    co_return co_await sending;
}

QCoro::Task<HttpResponse> CloudSyncService::sendSignedPost(QString path, QByteArray body, HttpHeaders headers,
                                                           std::chrono::milliseconds timeout, HttpTimeoutScope scope) {
    HttpRequest request;
    request.headers = std::move(headers);
    request.timeout = timeout;
    request.timeoutScope = scope;
    request.totalLimit = m_timeouts.transferTotal;
    request.maxBodyBytes = kMaxSmallReplyBytes;
    const QString base = baseUrl();
    if (!base.isEmpty()) {
        checkedBaseUrl();
    }
    request.url = base.isEmpty() ? QUrl() : QUrl(joinEndpoint(base, path), QUrl::StrictMode);
    co_return co_await m_http->post(std::move(request), std::move(body));
}
