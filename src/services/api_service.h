#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/audio_analysis.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/api_exception.h"

#include <chrono>
#include <optional>

class AppRoot;

// The program's client of the analysis engine: uploads one audio file for analysis, fetches
// and submits community beat-grid corrections, and owns the anonymous device id that goes
// with a submission. Every request goes to the root's `ApiConfig` as it is at that moment.
//
// Only the upload fails outward (with an ApiException kind, or HttpError::Kind::File when the
// file cannot be opened); the community calls swallow every failure.
class ApiService : public QObject {
    Q_OBJECT
public:
    explicit ApiService(AppRoot& root);
    ~ApiService() override;

    struct Limits {
        // Until the engine's status and headers arrive; the body is then read without a limit.
        std::chrono::milliseconds analyze{120000};
        std::chrono::milliseconds community{10000};
    };
    void setLimits(const Limits& limits) { m_limits = limits; }

    // The engine's decoded reply to the upload of `path`: always a JSON object.
    QCoro::Task<JsonDocument> analyzeFileReply(QString path, bool force = false);
    // The upload, read into the library's record together with the file facts the reply
    // carries. A reply value of the wrong kind throws JsonError (the file fails, but it is not
    // an engine failure).
    QCoro::Task<AudioAnalysis> analyzeFile(QString path, bool force = false);
    // The file facts of an engine reply: title, else "track_title"; artist, else
    // "track_artist"; album; duration.
    static TrackInfo trackInfoFromReply(const JsonValue& reply, const QString& path);

    // The community's correction for a fingerprint (or a track id): the whole reply object
    // when it has contributors, else nothing.
    QCoro::Task<std::optional<JsonDocument>> getCommunityBeatGrid(QString fingerprint);
    // True when the engine accepted the correction.
    QCoro::Task<bool> submitBeatGridCorrection(QString fingerprint, double beatOffset, double bpmAdjust,
                                               double originalBpm);
    // 32 lowercase hexadecimal digits, made once per data folder and kept under "device_id" (a
    // copied data folder makes its own: installationDeviceId).
    QCoro::Task<QString> getDeviceId();

    // The headers every engine request may carry.
    static HttpHeaders headers();

    // A reply to the upload as the import sees it: the JSON object of a 2xx, or the
    // ApiException of any other status.
    static JsonDocument handleResponse(const HttpResponse& response);
    // The text under "detail", "message" or "error" (the first present and not null) of a 400
    // reply, when it is a text.
    static std::optional<QString> extractDetail(const QByteArray& body);
    // The engine's reason for refusing an upload ("reason", with "decoded_seconds" and
    // "declared_seconds" for a truncated file), when its 400 reply names one.
    static std::optional<EngineRefusal> extractRefusal(const QByteArray& body);

private:
    AppRoot& m_root;
    HttpClient* m_http;
    Limits m_limits;
};
