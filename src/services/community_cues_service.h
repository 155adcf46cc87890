#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/community_zone.h"
#include "models/track_cue.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class AppRoot;
class ApiConfig;
class HttpClient;
class PreferenceStore;

// One request of the community client that several callers may wait for: the uploads of one
// track queued before it left, the overlapping fetches of one fingerprint.
class CommunityRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // `data` is what a fetch received; `ok` whether the upload was accepted or the fetch answered.
    void finished(bool ok, const CommunityData& data);
};

// The client of the community's shared cues: it sends the user's cues of a track (after the cue
// editor's changes settle, and after an export that carried cues) and fetches the zones where
// the community put its cues, keeping the last data received per fingerprint for the whole run
// (the waveform editor's zones, the library's popularity stars). The requests go to the engine
// base of ApiConfig as it is when each one leaves, unsigned.
//
// Uploads wait in one queue with at most kMaxUploadsInFlight on the way: an export hands over
// every track with cues at once (tens of thousands), so a waiting upload is found by its
// fingerprint in a hash, never by walking the queue. A track queued again before its upload left
// is sent once, with the newest cues, and every caller hears that upload's result. An export's
// uploads are one batch: their failures are counted into one line when the batch is through,
// not logged track by track. Overlapping fetches of one fingerprint share one request.
//
// Nothing here throws to a caller: a failure is false or empty data and a log line.
class CommunityCuesService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxUploadsInFlight = 2;

    struct Limits {
        std::chrono::milliseconds upload{15000};
        std::chrono::milliseconds fetch{10000};
    };

    explicit CommunityCuesService(AppRoot& root);
    ~CommunityCuesService() override;

    void setLimits(const Limits& limits) { m_limits = limits; }

    // The stored community device id (made and stored when there is none), then held in memory.
    QCoro::Task<QString> deviceId();
    // A new id of the shared form ("mrv_<base 36 µs>_<8 random characters>").
    static QString generateDeviceId();

    // What the last upload reply or fetch brought for this fingerprint; never a request.
    std::optional<CommunityData> getCached(const QString& fingerprint) const;
    // Keeps data for a fingerprint as a reply would, and tells the watchers.
    void putCached(const QString& fingerprint, CommunityData data);
    // The body of an upload, members in the order the community expects.
    static QByteArray uploadBody(const QList<TrackCue>& cues, const QString& fingerprint, const QString& deviceId);

    // True when the community accepted the cues. An empty list or fingerprint sends nothing.
    QCoro::Task<bool> uploadCues(QList<TrackCue> cues, QString fingerprint);
    // The export's hand-over: every (fingerprint, cues) joins the queue; nobody waits.
    void queueUploads(QList<std::pair<QString, QList<TrackCue>>> uploads);
    int uploadsInFlight() const { return m_uploadsInFlight; }
    int uploadsWaiting() const { return int(m_uploadQueue.size()); }
    // The line that closed the last batch of queued uploads ("" before the first one ended).
    QString lastBatchStatus() const { return m_lastBatchStatus; }

    // The zones of a fingerprint: the cached data, else the community's answer (cached when it
    // came with status 200); empty data on any failure, which is not cached.
    QCoro::Task<CommunityData> fetchCommunityZones(QString fingerprint);
    // The same, telling a failure (none) from an answer without zones.
    QCoro::Task<std::optional<CommunityData>> tryFetchCommunityZones(QString fingerprint);

Q_SIGNALS:
    // The cached data of a fingerprint was replaced (an upload reply or a fetch).
    void cacheChanged(const QString& fingerprint);
    // Every upload of a queueUploads call has ended; `status` is the line that was logged.
    void uploadBatchFinished(int total, int failed, const QString& status);

private:
    // The uploads of one queueUploads call, counted as they end.
    struct UploadBatch {
        int total = 0;
        int ended = 0;
        int failed = 0;
        QString lastError;
    };
    struct QueuedUpload {
        QList<TrackCue> cues;
        CommunityRequest* request = nullptr; // made when a caller waits for the result
        QList<std::shared_ptr<UploadBatch>> batches;
    };
    // What one POST gave: none when accepted, else why not.
    using UploadFailure = std::optional<QString>;

    QueuedUpload& enqueue(const QString& fingerprint, QList<TrackCue> cues);
    void pumpUploads();
    QCoro::Task<> sendQueued(QString fingerprint, QueuedUpload upload);
    void batchUploadEnded(UploadBatch& batch, const UploadFailure& failure);
    // `logEach`: the accepted upload's own line; an export's batch has its one line instead.
    QCoro::Task<UploadFailure> postCues(QList<TrackCue> cues, QString fingerprint, bool logEach);
    QCoro::Task<> runFetch(QString fingerprint, CommunityRequest* request);
    QCoro::Task<std::optional<CommunityData>> getZones(QString fingerprint);

    PreferenceStore& m_prefs;
    ApiConfig& m_api;
    HttpClient* m_http;
    Limits m_limits;
    std::optional<QString> m_deviceId;
    QHash<QString, CommunityData> m_cache;
    std::deque<QString> m_uploadQueue;         // fingerprints, in the order they were queued
    QHash<QString, QueuedUpload> m_waitingUploads; // by fingerprint, for those in m_uploadQueue
    QString m_lastBatchStatus;
    int m_uploadsInFlight = 0;
    bool m_pumping = false;
    QHash<QString, CommunityRequest*> m_fetches;
};
