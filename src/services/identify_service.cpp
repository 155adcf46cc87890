/*
 * Sends an audio file to the recognition endpoint and turns the reply into a title, an artist and
 * optional details. identify() lets one request through at a time and hands it to send(), which
 * picks the whole file or its opening bytes, posts them and checks the answer. A reply with a
 * match goes through resultFromReply(). The busy flag is the state shared between calls, and it
 * stays set until send() has finished.
 */
#include "services/identify_service.h"

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/http_client.h"
#include "utils/api_config.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

DesktopIdentifyService::DesktopIdentifyService(AppRoot& root) : m_root(root), m_http(new HttpClient(this)) {}

DesktopIdentifyService::~DesktopIdentifyService() = default;

QString DesktopIdentifyService::chunkFileName(const QString& path) {
    // From the file name only: a dot in a folder name must not make a "/" part of the name.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "Mix.FLAC" has its last dot at 3 and gives "chunk.flac"; a name ending in a dot, like
    // "song.", leaves an empty extension and becomes "chunk.bin".
    const QString extension = dot >= 0 ? name.mid(dot + 1).toLower() : QString();
    return QStringLiteral("chunk.") + (extension.isEmpty() ? QStringLiteral("bin") : extension);
}

IdentifyResult DesktopIdentifyService::resultFromReply(const JsonValue& reply) {
    IdentifyResult result;
    result.title = reply.optString("title").value_or(QStringLiteral("Unknown Title"));
    result.artist = reply.optString("artist").value_or(QStringLiteral("Unknown Artist"));
    result.album = reply.optString("album");
    result.label = reply.optString("label");
    result.genre = reply.optString("genre");
    result.artworkUrl = reply.optString("artwork_url");
    // Artwork is taken in order: the reply's own link, the first Spotify image, then the Deezer
    // cover. A first image without a link still leaves the Deezer one to be tried.
    if (!result.artworkUrl) {
        // An empty image list is no Spotify image: the next source is tried, the result stays.
        const JsonValue images = reply.object("spotify").object("album").array("images");
        if (images.size() > 0) {
            result.artworkUrl = (*images.elements().begin()).optString("url");
        }
    }
    if (!result.artworkUrl) {
        result.artworkUrl = reply.object("deezer").object("album").optString("cover_big");
    }
    return result;
}

QCoro::Task<std::optional<IdentifyResult>> DesktopIdentifyService::identify(QString path) {
    if (m_busy) {
        co_return std::nullopt;
    }
    m_busy = true;
    // The guard lives in this coroutine's frame, so the flag clears on every way out, an exception
    // included, and not before the awaited send() ends.
    auto idle = qScopeGuard([this] { m_busy = false; });
    co_return co_await send(std::move(path));
}

QCoro::Task<std::optional<IdentifyResult>> DesktopIdentifyService::send(QString path) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        debugLog(QStringLiteral("IdentifyService: file not found: ") + path);
        co_return std::nullopt;
    }
    try {
        const qint64 length = info.size();
        debugLog(QStringLiteral("IdentifyService: sending %1 (%2 MB)")
                     .arg(path, QString::number(double(length) / 1024 / 1024, 'f', 1)));

        HttpFilePart part;
        // A file of exactly 15728640 bytes still goes whole, by its path; one byte more and the
        // first 15728640 are read into memory instead.
        if (length <= kMaxUploadBytes) {
            part.fileName = info.fileName();
            part.path = path;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw HttpError(HttpError::Kind::File, file.errorString());
            }
            part.data = file.read(kMaxUploadBytes);
            // A read can come back short, for example when the file shrank after its size was
            // taken; no partial piece is posted then.
            if (part.data.size() != kMaxUploadBytes) {
                throw HttpError(HttpError::Kind::File, QStringLiteral("short read: ") + file.errorString());
            }
            part.fileName = chunkFileName(path);
        }

        HttpRequest request;
        request.url = m_root.get<ApiConfig>().endpointUrl(QStringLiteral("/recognize"));
        request.timeout = m_timeout;
        request.timeoutScope = HttpTimeoutScope::UntilHeaders;
        const HttpResponse response = co_await m_http->postMultipart(std::move(request), std::move(part));
        const QString body = response.text();
        if (response.status != 200) {
            // The body is filled in last, so a "%1" inside it is logged as it stands.
            debugLog(QStringLiteral("IdentifyService: server error %1: %2").arg(response.status).arg(body));
            co_return std::nullopt;
        }
        const JsonDocument doc = JsonDocument::parse(body);
        const JsonValue reply = doc.root();
        // A reply without a status compares unequal too, and so counts as not found.
        if (reply.optString("status") != QStringLiteral("found")) {
            debugLog(QStringLiteral("IdentifyService: track not found"));
            co_return std::nullopt;
        }
        co_return resultFromReply(reply);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("IdentifyService error: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}
