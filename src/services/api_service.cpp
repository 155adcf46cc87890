/*
 * Talks to the analysis engine over HTTP and turns its replies into library records, or its
 * failures into a small set of error kinds. An upload runs from analyzeFile through
 * analyzeFileReply to handleResponse, which sorts replies by status; transport failures are mapped
 * in the catch blocks around it. The community calls share the same HTTP client and limits but
 * answer a failure with nothing or false. A correction is sent only once the device id has been
 * obtained.
 */
#include "services/api_service.h"

#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "services/api_exception.h"
#include "services/community_device_id.h"
#include "utils/api_config.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace {
constexpr const char* kApiDeviceIdKey = "device_id";
constexpr int kDeviceIdDigits = 32;
} // namespace

ApiService::ApiService(AppRoot& root) : m_root(root), m_http(new HttpClient(this)) {}

ApiService::~ApiService() = default;

HttpHeaders ApiService::headers() {
    return {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"X-Client-Version", "2.3.0"},
        {"X-Platform", "windows"},
    };
}

// The first key that is not null decides, even when it is no text: {"detail": 5, "message": "x"}
// gives nothing, while {"detail": null, "message": "x"} gives "x". A body that does not parse
// gives nothing too, and the validation error then uses its own text.
std::optional<QString> ApiService::extractDetail(const QByteArray& body) {
    try {
        const JsonDocument doc = JsonDocument::parse(body);
        const JsonValue root = doc.root();
        if (!root.isObject()) {
            return std::nullopt;
        }
        for (const char* key : {"detail", "message", "error"}) {
            const JsonValue value = root.member(key);
            if (!value.isNull()) {
                return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
            }
        }
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

std::optional<EngineRefusal> ApiService::extractRefusal(const QByteArray& body) {
    try {
        const JsonDocument doc = JsonDocument::parse(body);
        const JsonValue root = doc.root();
        // Without a reason word there is no refusal at all, whatever seconds the reply holds.
        if (!root.isObject() || !root.member("reason").isString()) {
            return std::nullopt;
        }
        EngineRefusal refusal{root.member("reason").toString()};
        const JsonValue decoded = root.member("decoded_seconds");
        const JsonValue declared = root.member("declared_seconds");
        // The two lengths are taken together or not at all, so a reader that finds one can count
        // on the other.
        if (decoded.isNumber() && declared.isNumber()) {
            refusal.decodedSeconds = decoded.toDouble();
            refusal.declaredSeconds = declared.toDouble();
        }
        return refusal;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty 2xx body counts as an empty object, so the callers can read members without a special
// case. A 2xx body that is valid JSON but, say, a list is an error. Only status 400 has its body
// searched for a detail and a reason; the other failures are told by status alone.
JsonDocument ApiService::handleResponse(const HttpResponse& response) {
    const int status = response.status;
    if (status >= 200 && status <= 299) {
        if (response.body.isEmpty()) {
            return JsonDocument::parse("{}");
        }
        JsonDocument doc = JsonDocument::parse(response.body);
        if (!doc.root().isObject()) {
            throw JsonError("the engine's reply is not a JSON object");
        }
        return doc;
    }
    if (status == 400) {
        throw ValidationException(extractDetail(response.body), extractRefusal(response.body));
    }
    if (status == 404) {
        throw NotFoundException();
    }
    throw ServerException::fromStatus(status);
}

// Both arguments are taken by value because the coroutine outlives the call that started it: a
// reference to the caller's string could dangle after the first co_await.
QCoro::Task<JsonDocument> ApiService::analyzeFileReply(QString path, bool force) {
    HttpRequest request;
    request.url = m_root.get<ApiConfig>().endpointUrl(QStringLiteral("/analyze"));
    if (force) {
        request.url.setQuery(QStringLiteral("force=true"));
    }
    request.headers = headers();
    request.headers.append({"X-Original-Path", path.toUtf8()});
    request.timeout = m_limits.analyze;
    request.timeoutScope = HttpTimeoutScope::UntilHeaders;

    HttpFilePart part;
    part.fileName = QFileInfo(path).fileName();
    part.path = path;

    // A missing or locked file is the caller's file error, not an engine failure.
    if (!QFileInfo(path).isFile()) {
        // Thrown ahead of the try block, so it leaves as it is, with the same File kind that the
        // handler below lets through when the file fails during the upload.
        throw HttpError(HttpError::Kind::File, QStringLiteral("%1: No such file").arg(path));
    }

    try {
        const HttpResponse response = co_await m_http->postMultipart(std::move(request), std::move(part));
        co_return handleResponse(response);
    } catch (const ApiException&) {
        // This handler has to stand before the one for std::exception, from which ApiException
        // derives. Otherwise the NotFound raised by handleResponse for a 404 would be wrapped as a
        // Server error and lose its kind and status.
        throw;
    } catch (const HttpError& e) {
        switch (e.kind()) {
        case HttpError::Kind::File:
            throw;
        case HttpError::Kind::Timeout:
            throw TimeoutException();
        case HttpError::Kind::Network:
            // The current exception is kept as the cause, so the socket error's own text is not
            // lost behind the fixed message.
            throw NetworkException(std::current_exception());
        default:
            throw ServerException::fromError(e.message(), std::current_exception());
        }
    } catch (const std::exception& e) {
        throw ServerException::fromError(QString::fromUtf8(e.what()), std::current_exception());
    }
}

// The second name is tried only when the first gives no value. Path and file name come from the
// caller's path, not from the reply.
TrackInfo ApiService::trackInfoFromReply(const JsonValue& reply, const QString& path) {
    TrackInfo info;
    info.filePath = path;
    info.fileName = QFileInfo(path).fileName();
    info.title = reply.optString("title");
    if (!info.title) {
        info.title = reply.optString("track_title");
    }
    info.artist = reply.optString("artist");
    if (!info.artist) {
        info.artist = reply.optString("track_artist");
    }
    info.album = reply.optString("album");
    info.duration = reply.optNumber("duration");
    return info;
}

// The conversion runs after the upload's own error mapping, so an exception from fromJson reaches
// the caller unchanged.
QCoro::Task<AudioAnalysis> ApiService::analyzeFile(QString path, bool force) {
    const JsonDocument reply = co_await analyzeFileReply(path, force);
    co_return AudioAnalysis::fromJson(reply.root(), trackInfoFromReply(reply.root(), path));
}

QCoro::Task<std::optional<JsonDocument>> ApiService::getCommunityBeatGrid(QString fingerprint) {
    try {
        HttpRequest request;
        request.url =
            m_root.get<ApiConfig>().endpointUrl(QStringLiteral("/community/beat-grid/"), fingerprint);
        request.timeout = m_limits.community;
        const HttpResponse response = co_await m_http->get(std::move(request));
        if (response.status != 200) {
            co_return std::nullopt;
        }
        JsonDocument doc = JsonDocument::parse(response.body);
        const JsonValue root = doc.root();
        // A missing contributor count reads as 0 and so counts as no correction.
        if (!root.isObject() || root.integer("contributors", 0) <= 0) {
            co_return std::nullopt;
        }
        co_return std::optional<JsonDocument>(std::move(doc));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Mind the argument order: the offset comes before the tempo change, while the body is written the
// other way round. Both are doubles, so swapped arguments would compile unnoticed.
QCoro::Task<bool> ApiService::submitBeatGridCorrection(QString fingerprint, double beatOffset, double bpmAdjust,
                                                       double originalBpm) {
    try {
        // Awaited inside the try block: when no id can be had, the answer is false and nothing is
        // sent.
        const QString deviceId = co_await getDeviceId();
        JsonWriter body;
        body.beginObject();
        body.field("fingerprint", fingerprint);
        body.field("device_id", deviceId);
        body.field("bpm_adjust", bpmAdjust);
        body.field("beat_offset", beatOffset);
        body.field("original_bpm", originalBpm);
        body.endObject();

        HttpRequest request;
        request.url = m_root.get<ApiConfig>().endpointUrl(QStringLiteral("/community/beat-grid"));
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = m_limits.community;
        const HttpResponse response = co_await m_http->post(std::move(request), body.toUtf8());
        // Only 200 counts as accepted; a 201 or 204 gives false.
        co_return response.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}

// The lambda makes a fresh id: each of the 32 digits is drawn from the system's random generator
// as an index from 0 to 15 (10 gives "a"), 128 random bits in all.
QCoro::Task<QString> ApiService::getDeviceId() {
    // Bound to this data folder as the sync's id is: a copied folder submits as a device of its own.
    QCoro::Task<QString> reading =
        installationDeviceId(m_root.prefs(), QString::fromLatin1(kApiDeviceIdKey), [] {
            QString id;
            id.reserve(kDeviceIdDigits);
            for (int i = 0; i < kDeviceIdDigits; ++i) {
                id += QChar::fromLatin1("0123456789abcdef"[QRandomGenerator::system()->bounded(16)]);
            }
            return id;
        });
    co_return co_await std::move(reading);
}
