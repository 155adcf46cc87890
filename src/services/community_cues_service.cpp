/*
 * Shares the cues of tracks with the community endpoint and fetches the zones it returns, both
 * keyed by track fingerprint. Uploads wait in a queue that holds one entry per fingerprint;
 * pumpUploads starts them up to a fixed number in flight, and each one that ends tells its waiting
 * callers and batches, then pumps again. Fetches are answered from the cache where possible, and
 * otherwise join the request already under way for that fingerprint. An upload reply that carries
 * zones fills the same cache. The service can be destroyed while a coroutine is suspended, so code
 * that resumes checks a QPointer before it touches members.
 */
#include "services/community_cues_service.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/signal_wait.h"
#include "services/community_device_id.h"
#include "utils/api_config.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <tuple>

namespace {

QString communityFailureText(const std::exception& e) {
    if (const auto* http = dynamic_cast<const HttpError*>(&e)) {
        return http->message();
    }
    return QString::fromUtf8(e.what());
}

} // namespace

CommunityCuesService::CommunityCuesService(AppRoot& root)
    : m_prefs(root.prefs()), m_api(root.get<ApiConfig>()), m_http(new HttpClient(this)) {}

CommunityCuesService::~CommunityCuesService() = default;

QString CommunityCuesService::generateDeviceId() { return generateCommunityDeviceId(); }

// The first call reads the id through communityDeviceId and later ones answer from m_deviceId.
// Calls that overlap before the id is held each do their own read, and the first to finish sets
// the member. If the service goes away meanwhile, the id is still returned but not kept.
QCoro::Task<QString> CommunityCuesService::deviceId() {
    if (m_deviceId) {
        // A copy: QCoro's co_return moves from any lvalue it is given, and moving the held id
        // out left every later upload with an empty "device_id" (refused with 400).
        const QString held = *m_deviceId;
        co_return held;
    }
    const QPointer<CommunityCuesService> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<QString> reading = communityDeviceId(m_prefs);
    const QString id = co_await std::move(reading);
    if (self && !m_deviceId) {
        m_deviceId = id;
    }
    co_return id;
}

// Returns a copy, so a later putCached does not change what the caller holds. No value means
// nothing is cached for the fingerprint, which differs from a cached answer without zones.
std::optional<CommunityData> CommunityCuesService::getCached(const QString& fingerprint) const {
    const auto it = m_cache.constFind(fingerprint);
    if (it == m_cache.cend()) {
        return std::nullopt;
    }
    return *it;
}

void CommunityCuesService::putCached(const QString& fingerprint, CommunityData data) {
    m_cache.insert(fingerprint, std::move(data));
    // Emitted after the insert, so a directly connected listener that calls getCached here already
    // reads the new data.
    Q_EMIT cacheChanged(fingerprint);
}

QByteArray CommunityCuesService::uploadBody(const QList<TrackCue>& cues, const QString& fingerprint,
                                            const QString& deviceId) {
    JsonWriter body;
    body.beginObject();
    body.field("fingerprint", fingerprint);
    body.field("device_id", deviceId);
    body.key("cues");
    body.beginArray();
    for (const TrackCue& cue : cues) {
        body.beginObject();
        body.field("type", cueTypeId(cue.type));
        body.field("position_ms", cue.positionMs);
        body.field("end_position_ms", cue.endPositionMs);
        body.field("note", cue.note);
        body.endObject();
    }
    body.endArray();
    body.endObject();
    return body.toUtf8();
}

// ---- uploads ----

CommunityCuesService::QueuedUpload& CommunityCuesService::enqueue(const QString& fingerprint, QList<TrackCue> cues) {
    // A fingerprint stands in m_uploadQueue exactly while it has an entry in m_waitingUploads:
    // both are added here and both are removed in pumpUploads. With A and B queued, new cues for A
    // keep the order A, B and replace A's cues. An upload already in flight has left the map, so
    // new cues for it queue a second upload.
    auto waiting = m_waitingUploads.find(fingerprint);
    if (waiting == m_waitingUploads.end()) {
        m_uploadQueue.push_back(fingerprint);
        waiting = m_waitingUploads.insert(fingerprint, QueuedUpload{});
    }
    // Not sent yet: the newest cues replace the older ones, and every caller hears one result.
    waiting->cues = std::move(cues);
    // The reference points into m_waitingUploads, so callers must be done with it before the next
    // enqueue or pumpUploads changes the map.
    return *waiting;
}

// Completes when the upload of this fingerprint has ended. False covers empty input, a failed
// upload and a service destroyed while the caller waits.
QCoro::Task<bool> CommunityCuesService::uploadCues(QList<TrackCue> cues, QString fingerprint) {
    if (cues.isEmpty() || fingerprint.isEmpty()) {
        co_return false;
    }
    QueuedUpload& queued = enqueue(fingerprint, std::move(cues));
    // Callers for the same waiting fingerprint share one request object. An entry that came from
    // queueUploads has none until a caller asks for its result here.
    if (!queued.request) {
        queued.request = new CommunityRequest(this);
    }
    // Waiting starts now, so an upload that ends before this call suspends still counts.
    QCoro::Task<std::optional<std::tuple<bool, CommunityData>>> done =
        signalOrDestroyed(queued.request, &CommunityRequest::finished);
    pumpUploads();
    const std::optional<std::tuple<bool, CommunityData>> result = co_await std::move(done);
    co_return result && std::get<0>(*result);
}

// Returns without waiting; the outcome comes once for the whole list, through uploadBatchFinished.
// Entries without cues or fingerprint are not counted: A, an empty B and A again make a total of
// 1. A list with nothing to send starts no upload and so emits no signal.
void CommunityCuesService::queueUploads(QList<std::pair<QString, QList<TrackCue>>> uploads) {
    // Shared by the queued uploads, which keep it alive until the last of them has ended. One
    // upload can belong to several batches when lists overlap.
    auto batch = std::make_shared<UploadBatch>();
    for (auto& [fingerprint, cues] : uploads) {
        if (cues.isEmpty() || fingerprint.isEmpty()) {
            continue;
        }
        QueuedUpload& queued = enqueue(fingerprint, std::move(cues));
        if (!queued.batches.contains(batch)) { // a track handed over twice is one upload
            queued.batches.append(batch);
            ++batch->total;
        }
    }
    // Pumped only after the loop: an upload can end at once, and with the total still growing the
    // batch would be reported as finished too early.
    pumpUploads();
}

void CommunityCuesService::pumpUploads() {
    // An upload that ends at once (no engine address) pumps again from inside this loop; the
    // outer loop goes on instead, so a long queue never nests.
    if (m_pumping) {
        return;
    }
    m_pumping = true;
    while (m_uploadsInFlight < kMaxUploadsInFlight && !m_uploadQueue.empty()) {
        QString fingerprint = std::move(m_uploadQueue.front());
        m_uploadQueue.pop_front();
        // Taking the entry out together with its queue position lets cues that arrive from now on
        // queue a fresh upload.
        QueuedUpload next = m_waitingUploads.take(fingerprint);
        // Counted before the start, because sendQueued may run to its end inside the call and
        // count itself down again.
        ++m_uploadsInFlight;
        fireAndForget(sendQueued(std::move(fingerprint), std::move(next)), "[Community] upload");
    }
    m_pumping = false;
}

QCoro::Task<> CommunityCuesService::sendQueued(QString fingerprint, QueuedUpload upload) {
    const QPointer<CommunityCuesService> self(this);
    const QPointer<CommunityRequest> request(upload.request);
    // A caller waiting for this upload reads the log; an export's batch counts its uploads.
    const bool logEach = request || upload.batches.isEmpty();
    const UploadFailure failure = co_await postCues(std::move(upload.cues), fingerprint, logEach);
    if (!self) {
        co_return; // the requests went with the service, and their callers heard false
    }
    // Gives back the slot taken in pumpUploads before any listener runs, so an upload started from
    // a listener finds it free.
    --m_uploadsInFlight;
    if (failure && logEach) {
        debugLog(QStringLiteral("[Community] Upload error: ") + *failure);
    }
    for (const std::shared_ptr<UploadBatch>& batch : std::as_const(upload.batches)) {
        batchUploadEnded(*batch, failure);
    }
    // Null when no uploadCues caller asked for this upload. Waiters use only the flag; the zones
    // of the reply reach the cache through postCues.
    if (request) {
        Q_EMIT request->finished(!failure, CommunityData{});
        request->deleteLater();
    }
    pumpUploads();
}

// Called once per upload of the batch, and reports when the last one ends. With 5 uploads of which
// 2 failed, the text says 3 of 5 tracks and 2 failed, with the error of the failure that ended
// last.
void CommunityCuesService::batchUploadEnded(UploadBatch& batch, const UploadFailure& failure) {
    ++batch.ended;
    if (failure) {
        ++batch.failed;
        batch.lastError = *failure;
    }
    if (batch.ended < batch.total) {
        return;
    }
    m_lastBatchStatus =
        batch.failed == 0
            ? QStringLiteral("[Community] Shared the cues of %1 tracks").arg(batch.total)
            : QStringLiteral("[Community] Shared the cues of %1 of %2 tracks; %3 failed (last error: %4)")
                  .arg(batch.total - batch.failed)
                  .arg(batch.total)
                  .arg(batch.failed)
                  .arg(batch.lastError);
    debugLog(m_lastBatchStatus);
    Q_EMIT uploadBatchFinished(batch.total, batch.failed, m_lastBatchStatus);
}

// Returns no value on success and the reason as text otherwise. Success takes both status 200 and
// "status" equal to "ok"; any other reply gives its status number, so a 200 without "ok" fails as
// "200". Standard exceptions become text too, so sendQueued goes on to free its slot and tell its
// callers.
QCoro::Task<CommunityCuesService::UploadFailure> CommunityCuesService::postCues(QList<TrackCue> cues,
                                                                                 QString fingerprint, bool logEach) {
    const QPointer<CommunityCuesService> self(this);
    try {
        QCoro::Task<QString> asking = deviceId();
        const QString device = co_await std::move(asking);
        if (!self) {
            co_return QStringLiteral("the community client closed");
        }
        HttpRequest request;
        request.url = m_api.endpointUrl(QStringLiteral("/community-cues"));
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = m_limits.upload;
        QCoro::Task<HttpResponse> posting = m_http->post(std::move(request), uploadBody(cues, fingerprint, device));
        const HttpResponse response = co_await std::move(posting);
        if (!self) {
            co_return QStringLiteral("the community client closed");
        }
        if (response.status == 200) {
            const JsonDocument reply = JsonDocument::parse(response.body);
            const JsonValue root = reply.root();
            if (root.string("status") == QLatin1String("ok")) {
                const qint64 saved = root.integer("cues_saved", 0);
                const qint64 contributors = root.integer("total_contributors", 0);
                // Read before anything is logged or kept: a zone that does not read fails the upload.
                std::optional<CommunityData> zones;
                // A reply without "zones" leaves the cached entry alone, while an empty list
                // replaces it.
                if (const JsonValue list = root.member("zones"); !list.isMissing()) {
                    zones = CommunityData{CommunityData::zonesFromJson(list), clampedCount(contributors)};
                }
                if (logEach) {
                    debugLog(QStringLiteral("[Community] Subidos %1 cues (total contributors: %2)")
                                 .arg(QString::number(saved), QString::number(contributors)));
                }
                if (zones) {
                    putCached(fingerprint, std::move(*zones));
                }
                co_return std::nullopt;
            }
        }
        co_return QString::number(response.status);
    } catch (const std::exception& e) {
        co_return communityFailureText(e);
    }
}

// ---- zones ----

QCoro::Task<CommunityData> CommunityCuesService::fetchCommunityZones(QString fingerprint) {
    std::optional<CommunityData> data = co_await tryFetchCommunityZones(std::move(fingerprint));
    co_return data ? std::move(*data) : CommunityData::empty();
}

QCoro::Task<std::optional<CommunityData>> CommunityCuesService::tryFetchCommunityZones(QString fingerprint) {
    if (const auto cached = m_cache.constFind(fingerprint); cached != m_cache.cend()) {
        co_return *cached;
    }
    // Two calls for one fingerprint before the reply comes make one GET: the first registers the
    // request and starts it, the second finds it and waits for the same signal.
    CommunityRequest* request = m_fetches.value(fingerprint);
    const bool first = request == nullptr;
    if (first) {
        request = new CommunityRequest(this);
        m_fetches.insert(fingerprint, request);
    }
    // Listening starts before runFetch, which can finish without suspending; a signal emitted
    // before that would be missed and the caller would keep waiting.
    QCoro::Task<std::optional<std::tuple<bool, CommunityData>>> done =
        signalOrDestroyed(request, &CommunityRequest::finished);
    if (first) {
        fireAndForget(runFetch(fingerprint, request), "[Community] fetch");
    }
    std::optional<std::tuple<bool, CommunityData>> result = co_await std::move(done);
    if (!result || !std::get<0>(*result)) {
        co_return std::nullopt;
    }
    co_return std::move(std::get<1>(*result));
}

QCoro::Task<> CommunityCuesService::runFetch(QString fingerprint, CommunityRequest* request) {
    const QPointer<CommunityCuesService> self(this);
    const QPointer<CommunityRequest> alive(request);
    std::optional<CommunityData> data = co_await getZones(fingerprint);
    if (!self) {
        co_return;
    }
    // Removed before the signal goes out, so a caller that asks again after a failure starts a new
    // fetch instead of waiting on a request that has already finished.
    if (m_fetches.value(fingerprint) == request) {
        m_fetches.remove(fingerprint);
    }
    if (alive) {
        Q_EMIT alive->finished(data.has_value(), data.value_or(CommunityData{}));
        alive->deleteLater();
    }
}

QCoro::Task<std::optional<CommunityData>> CommunityCuesService::getZones(QString fingerprint) {
    const QPointer<CommunityCuesService> self(this);
    try {
        HttpRequest request;
        request.url = m_api.endpointUrl(QStringLiteral("/community-cues/"), fingerprint);
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = m_limits.fetch;
        const HttpResponse response = co_await m_http->get(std::move(request));
        if (!self) {
            co_return std::nullopt;
        }
        // Any status but 200, a 404 included, counts as a failure and is not cached, so the next
        // call asks again.
        if (response.status != 200) {
            debugLog(QStringLiteral("[Community] Error %1 para %2").arg(QString::number(response.status), fingerprint));
            co_return std::nullopt;
        }
        const JsonDocument reply = JsonDocument::parse(response.body);
        CommunityData data = CommunityData::fromJson(reply.root());
        if (data.hasData()) {
            debugLog(QStringLiteral("[Community] %1 zonas para %2 (%3 DJs)")
                         .arg(QString::number(data.zoneCount()), fingerprint,
                              QString::number(data.totalContributors)));
        }
        // Stored even when it holds no zones, so a track the community knows nothing about is
        // answered from the cache next time.
        putCached(fingerprint, data);
        co_return data;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Community] Fetch error: ") + communityFailureText(e));
        co_return std::nullopt;
    }
}
