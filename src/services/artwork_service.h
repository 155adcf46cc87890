#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "platform/http_client.h"

class AppRoot;

// Supplies the cover picture of a track, as the bytes found (normally JPEG or PNG), for the
// thumbnails, the track information dialog and the player bar. Sources in order: the memory
// cache, the picture embedded in the file (read in a background worker), the engine's artwork
// endpoint, and the public music search by artist and title. A track for which every source
// failed is not searched again during the run, so each track costs at most one full search.
//
// Pictures from outside are fetched over http/https only and up to kMaxArtworkBytes; the cache
// keeps at most kMaxEntries pictures and kMaxCacheBytes bytes. Nothing is stored on disk.
class DesktopArtworkService : public QObject {
    Q_OBJECT
public:
    explicit DesktopArtworkService(AppRoot& root);
    ~DesktopArtworkService() override;

    static constexpr int kMaxEntries = 300;
    static constexpr qint64 kMaxCacheBytes = 96 * 1024 * 1024;
    static constexpr qint64 kMaxArtworkBytes = 16 * 1024 * 1024;

    struct Limits {
        std::chrono::milliseconds backend{8000};
        std::chrono::milliseconds search{6000};
    };
    void setLimits(const Limits& limits) { m_limits = limits; }

    // Never fails outward: nothing when no source has a picture.
    QCoro::Task<std::optional<QByteArray>> getArtwork(QString trackId, std::optional<QString> filePath,
                                                      std::optional<QString> artist, QString title);
    // The memory cache only, at once.
    std::optional<QByteArray> getCachedArtwork(const QString& trackId) const;
    // A picture found elsewhere (after an identification): the track is no longer "failed".
    void cacheArtwork(const QString& trackId, const QByteArray& bytes);
    // A picture at an outside address (an identification's artwork URL): http/https only, up
    // to kMaxArtworkBytes; nothing on any failure.
    QCoro::Task<std::optional<QByteArray>> downloadArtwork(QUrl url);

    // The cover an identification found, fetched like downloadArtwork and cached for the track
    // only when the body is longer than kMinIdentifiedArtworkBytes (smaller ones are the
    // recognition service's placeholders) and decodes as a picture; the check runs on a worker.
    // Failures are logged, never thrown; true when cached. It belongs to the service, not to the
    // view that asked for it, so it ends with the root at the latest.
    QCoro::Task<bool> cacheIdentifiedArtwork(QString trackId, QUrl url);
    static constexpr qint64 kMinIdentifiedArtworkBytes = 5000;

    int cachedCount() const { return int(m_order.size()); }
    qint64 cachedBytes() const { return m_cachedBytes; }
    bool hasFailed(const QString& trackId) const { return m_failed.contains(trackId); }

    // The public search's term: artist and title without brackets, white space collapsed,
    // form-encoded.
    static QByteArray searchTerm(const QString& artist, const QString& title);

private:
    struct Download {
        std::optional<HttpResponse> response; // none when the exchange failed
        QString error;
    };
    QCoro::Task<Download> fetchPicture(QUrl url);
    void addToCache(const QString& trackId, const QByteArray& bytes);
    void evictOldest(qsizetype count);
    QCoro::Task<std::optional<QByteArray>> fetchFromBackend(QString trackId);
    QCoro::Task<std::optional<QByteArray>> fetchFromiTunes(QString artist, QString title);

    AppRoot& m_root;
    HttpClient* m_http;
    Limits m_limits;
    QHash<QString, QByteArray> m_cache;
    QList<QString> m_order; // insertion order of m_cache's keys
    qint64 m_cachedBytes = 0;
    QSet<QString> m_failed;
};
