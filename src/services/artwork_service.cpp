/*
 * Finds a track's cover by asking ever more distant sources and keeps what it finds in memory.
 * getArtwork goes from the cache to the file itself, the engine and finally the music search,
 * stopping at the first picture; a track with none is marked so that it is not looked up again.
 * cacheArtwork and cacheIdentifiedArtwork put in a cover from elsewhere and lift that mark. The
 * cache is a map, a list of ids in order of arrival and a running byte total, and these three must
 * change together.
 */
#include "services/artwork_service.h"

#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/artwork/embedded_artwork_reader.h"
#include "utils/api_config.h"

#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace {

bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// The public search goes over HTTPS; plain http only to a search service on this machine.
bool isAcceptableSearchUrl(const QUrl& url) {
    return HttpClient::isFetchableUrl(url) &&
           (url.scheme() == QLatin1String("https") || isLoopbackHost(url.host()));
}

} // namespace

DesktopArtworkService::DesktopArtworkService(AppRoot& root) : m_root(root), m_http(new HttpClient(this)) {}

DesktopArtworkService::~DesktopArtworkService() = default;

std::optional<QByteArray> DesktopArtworkService::getCachedArtwork(const QString& trackId) const {
    const auto it = m_cache.constFind(trackId);
    if (it == m_cache.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// The count is capped at the entries there are. The ids leave the list in one go after the loop,
// so the indexes stay valid while the bytes are being subtracted.
void DesktopArtworkService::evictOldest(qsizetype count) {
    count = qMin(count, m_order.size());
    for (qsizetype i = 0; i < count; ++i) {
        m_cachedBytes -= m_cache.take(m_order.at(i)).size();
    }
    m_order.remove(0, count);
}

void DesktopArtworkService::addToCache(const QString& trackId, const QByteArray& bytes) {
    // A full cache drops a third at once, 100 of 300 entries for instance, so that not every later
    // insertion has to evict.
    if (m_order.size() >= kMaxEntries) {
        evictOldest(m_order.size() / 3);
    }
    // Looked up only after the eviction above, which may have removed this very track; an earlier
    // look-up would subtract bytes already gone.
    const auto existing = m_cache.constFind(trackId);
    const qint64 replaced = existing != m_cache.constEnd() ? existing->size() : 0;
    // Keep the bytes under their cap too: a few large pictures must not hold hundreds of MB.
    for (qsizetype i = 0; i < m_order.size() && m_cachedBytes - replaced + bytes.size() > kMaxCacheBytes;) {
        // The track's own entry is passed over, since its old bytes are already discounted. With a
        // cap of 100, 90 held and 20 of them this track's, a new picture of 40 makes 90 - 20 + 40
        // = 110, so the oldest other entry goes. After a removal the index stays, because the next
        // id slides into its place.
        if (m_order.at(i) == trackId) {
            ++i;
            continue;
        }
        m_cachedBytes -= m_cache.take(m_order.at(i)).size();
        m_order.removeAt(i);
    }
    if (auto it = m_cache.find(trackId); it != m_cache.end()) {
        // A replaced picture keeps its place in the order, so age counts from the first insertion,
        // not from the last use.
        m_cachedBytes += bytes.size() - it->size();
        *it = bytes;
    } else {
        m_cache.insert(trackId, bytes);
        m_order.append(trackId);
        m_cachedBytes += bytes.size();
    }
}

void DesktopArtworkService::cacheArtwork(const QString& trackId, const QByteArray& bytes) {
    // While the cover is cached the mark does not matter, since getArtwork looks in the cache
    // first. Left in place, it would block every source once the cover is evicted.
    m_failed.remove(trackId);
    addToCache(trackId, bytes);
}

QByteArray DesktopArtworkService::searchTerm(const QString& artist, const QString& title) {
    static const QRegularExpression brackets(QStringLiteral("[()\\[\\]{}]"));
    QString term = artist + QLatin1Char(' ') + title;
    term.remove(brackets);
    // Brackets go and runs of spaces shrink before encoding: "A & B" with "Song (Live)" becomes
    // "A+%26+B+Song+Live". A plus sign in a name is encoded as %2B first, so it does not mix with
    // those that stand for spaces.
    return QUrl::toPercentEncoding(term.simplified()).replace("%20", "+");
}

QCoro::Task<std::optional<QByteArray>> DesktopArtworkService::fetchFromBackend(QString trackId) {
    try {
        HttpRequest request;
        request.url = m_root.get<ApiConfig>().endpointUrl(QStringLiteral("/artwork/"), trackId);
        request.timeout = m_limits.backend;
        request.maxBodyBytes = kMaxArtworkBytes;
        const HttpResponse response = co_await m_http->get(std::move(request));
        // Bodies of 1000 bytes or fewer count as no cover. That, another status and an exception
        // all give nothing, which sends getArtwork on to the next source.
        if (response.status == 200 && response.body.size() > 1000) {
            co_return response.body;
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> DesktopArtworkService::fetchFromiTunes(QString artist, QString title) {
    try {
        const QString base = m_root.settings().musicSearchUrl();
        if (base.isEmpty()) {
            co_return std::nullopt;
        }
        const QByteArray address =
            joinEndpoint(base, QStringLiteral("/search")).toUtf8() + "?term=" + searchTerm(artist, title) +
            "&media=music&limit=3";
        HttpRequest search;
        // The term is already percent-encoded, so the address is read as encoded bytes; strict
        // mode turns a malformed one into an invalid URL instead of repairing it.
        search.url = QUrl::fromEncoded(address, QUrl::StrictMode);
        if (!isAcceptableSearchUrl(search.url)) {
            co_return std::nullopt;
        }
        search.timeout = m_limits.search;
        search.maxBodyBytes = kMaxArtworkBytes;
        const HttpResponse reply = co_await m_http->get(std::move(search));
        if (reply.status != 200) {
            co_return std::nullopt;
        }
        const JsonDocument doc = JsonDocument::parse(reply.body);
        const JsonValue results = doc.root().array("results");
        for (const JsonValue result : results.elements()) {
            QString artworkUrl = result.optString("artworkUrl100").value_or(QString());
            if (artworkUrl.isEmpty()) {
                continue;
            }
            // Asks for a larger rendition by rewriting the size in the address: "100x100bb.jpg"
            // becomes "600x600bb.jpg". An address without that text is used unchanged.
            artworkUrl.replace(QLatin1String("100x100"), QLatin1String("600x600"));
            HttpRequest image;
            image.url = QUrl(artworkUrl, QUrl::StrictMode);
            // An address from the reply is only ever fetched over the network.
            if (!HttpClient::isFetchableUrl(image.url)) {
                continue;
            }
            image.timeout = m_limits.search;
            image.maxBodyBytes = kMaxArtworkBytes;
            try {
                const HttpResponse picture = co_await m_http->get(std::move(image));
                if (picture.status == 200 && picture.body.size() > 5000) {
                    co_return picture.body;
                }
            } catch (const HttpError& e) {
                // Too large a picture only rules out this result, and the next one is tried. Any
                // other HTTP error ends the whole search by way of the outer handler.
                if (e.kind() != HttpError::Kind::TooLarge) {
                    throw;
                }
            }
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Turns an exception into a value: the caller finds either a response, whatever its status, or the
// error text for its log.
QCoro::Task<DesktopArtworkService::Download> DesktopArtworkService::fetchPicture(QUrl url) {
    Download download;
    try {
        HttpRequest request;
        request.url = url;
        request.timeout = m_limits.backend;
        request.maxBodyBytes = kMaxArtworkBytes;
        download.response = co_await m_http->get(std::move(request));
    } catch (const std::exception& e) {
        download.error = QString::fromUtf8(e.what());
    }
    co_return download;
}

// Only passes the bytes on: nothing is cached, and any body that is not empty will do.
QCoro::Task<std::optional<QByteArray>> DesktopArtworkService::downloadArtwork(QUrl url) {
    const Download download = co_await fetchPicture(std::move(url));
    if (download.response && download.response->status == 200 && !download.response->body.isEmpty()) {
        co_return download.response->body;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> DesktopArtworkService::cacheIdentifiedArtwork(QString trackId, QUrl url) {
    const QPointer<DesktopArtworkService> self(this);
    const Download download = co_await fetchPicture(std::move(url));
    // The service may have been destroyed during the wait, so no member may be touched before this
    // check. The same holds after each later co_await.
    if (!self) {
        co_return false;
    }
    if (!download.response) {
        debugLog(QStringLiteral("EditDialog: artwork download error: ") + download.error);
        co_return false;
    }
    const QByteArray body = download.response->body;
    if (download.response->status != 200 || body.size() <= kMinIdentifiedArtworkBytes) {
        co_return false;
    }
    // A reply that is no picture would stand in the cache as the track's cover and keep every
    // other source from being asked.
    QFuture<bool> decoding = QtConcurrent::run([body] { return !QImage::fromData(body).isNull(); });
    // Decoding a large image takes time, so it runs on a worker with its own copy of the body.
    const bool picture = co_await std::move(decoding);
    if (!self) {
        co_return false;
    }
    if (!picture) {
        debugLog(QStringLiteral("EditDialog: artwork download error: not an image"));
        co_return false;
    }
    cacheArtwork(trackId, body);
    debugLog(QStringLiteral("EditDialog: artwork cached %1b from AudD").arg(body.size()));
    co_return true;
}

// Overlapping calls for one track each do their own look-ups, and the later result replaces the
// earlier one in the cache. The arguments are taken by value because they are needed after several
// waits.
QCoro::Task<std::optional<QByteArray>> DesktopArtworkService::getArtwork(QString trackId,
                                                                         std::optional<QString> filePath,
                                                                         std::optional<QString> artist,
                                                                         QString title) {
    if (auto cached = getCachedArtwork(trackId)) {
        co_return cached;
    }
    if (m_failed.contains(trackId)) {
        co_return std::nullopt;
    }
    // The service may go with its root while a look-up waits; stop quietly then.
    const QPointer<DesktopArtworkService> self(this);

    if (filePath && !filePath->isEmpty()) {
        try {
            // The worker gets its own copy of the path and shares nothing else.
            QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&EmbeddedArtworkReader::read, *filePath);
            const std::optional<QByteArray> local = co_await reading;
            if (!self) {
                co_return std::nullopt;
            }
            if (local && !local->isEmpty()) {
                debugLog(QStringLiteral("Artwork: LOCAL %1b for %2").arg(local->size()).arg(trackId));
                addToCache(trackId, *local);
                co_return local;
            }
        } catch (const std::exception& e) {
            if (!self) {
                co_return std::nullopt;
            }
            // An error while reading the file is only logged; the look-up then goes on with the
            // engine.
            debugLog(QStringLiteral("Artwork: local error: ") + QString::fromUtf8(e.what()));
        }
    }

    const std::optional<QByteArray> fromBackend = co_await fetchFromBackend(trackId);
    if (!self) {
        co_return std::nullopt;
    }
    if (fromBackend) {
        debugLog(QStringLiteral("Artwork: BACKEND %1b for %2").arg(fromBackend->size()).arg(trackId));
        addToCache(trackId, *fromBackend);
        co_return fromBackend;
    }

    // The search needs both names, since one alone would match too many other tracks.
    if (artist && !artist->isEmpty() && !title.isEmpty()) {
        const std::optional<QByteArray> fromSearch = co_await fetchFromiTunes(*artist, title);
        if (!self) {
            co_return std::nullopt;
        }
        if (fromSearch) {
            debugLog(QStringLiteral("Artwork: iTUNES %1b for %2").arg(fromSearch->size()).arg(trackId));
            addToCache(trackId, *fromSearch);
            co_return fromSearch;
        }
    }

    debugLog(QStringLiteral("Artwork: NONE for ") + trackId);
    // From now on the track is answered at once with nothing, even if a later call brings a file
    // path or an artist that this one lacked. A cover handed to cacheArtwork lifts the mark.
    m_failed.insert(trackId);
    co_return std::nullopt;
}
