// The media uploads after a full sync: the analysis engine's cached previews and artwork that the
// backend lacks. Each file is checked for presence just before it is sent, so a rerun sends only
// what is missing, and one run goes at a time.

#include "services/cloud_sync_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QCoro/QCoroSignal>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "services/local_engine_service.h"
#include "utils/api_config.h"

#include <stdexcept>

namespace {

// Regular files directly in the folder, whose names end exactly so (case counts), up to a size.
QFileInfoList mediaFiles(const QString& folder, const QStringList& endings, qint64 maxBytes) {
    // The listing is sorted by name, so repeated runs take the files in the same order. The size
    // limit is inclusive: a file of exactly maxBytes still passes. Links are left out, so an
    // upload cannot follow one to a file elsewhere.
    QFileInfoList out;
    const QFileInfoList listed = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : listed) {
        if (info.isSymLink() || !info.isFile() || info.size() > maxBytes) {
            continue;
        }
        // Leaving the loop at the first match keeps a file from being listed twice when two
        // endings fit its name.
        for (const QString& ending : endings) {
            if (info.fileName().endsWith(ending, Qt::CaseSensitive)) {
                out.append(info);
                break;
            }
        }
    }
    return out;
}

// The order of the candidates is their priority. An empty candidate stands for a place that does
// not apply and is passed over; nullopt means that no candidate is an existing folder.
std::optional<QString> firstFolder(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Kept out of the coroutines below: GCC 12 miscompiles braced lists of temporaries in them.
const QStringList& previewEndings() {
    // A function-local static, so the returned reference stays valid while a coroutine that holds
    // it is suspended. The same goes for artworkEndings, whose list uploadLocalArtwork keeps
    // across its waits.
    static const QStringList endings{QStringLiteral(".mp3")};
    return endings;
}

const QStringList& artworkEndings() {
    static const QStringList endings{QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".jpeg")};
    return endings;
}

HttpHeaders jsonContentHeaders() {
    return HttpHeaders{{"Content-Type", "application/json"}};
}

QStringList singleId(const QString& id) {
    return QStringList(id);
}

// Builds the body of the presence check: the ids a and b give {"track_ids":["a","b"]}. JsonWriter
// does the escaping, so file names with quotes cannot break the JSON.
QByteArray previewCheckBody(const QStringList& ids) {
    JsonWriter w;
    w.beginObject();
    w.key("track_ids");
    w.beginArray();
    for (const QString& id : ids) {
        w.value(id);
    }
    w.endArray();
    w.endObject();
    return w.toUtf8();
}

} // namespace

// A folder set on this service wins over the one the engine was launched from. The answer is
// worked out anew on each call, and is empty when no folder is set and no engine service is
// registered.
QString CloudSyncService::engineDataFolder() const {
    if (!m_engineDataFolder.isEmpty()) {
        return m_engineDataFolder;
    }
    return m_root.has<LocalEngineService>() ? m_root.get<LocalEngineService>().launchedFolder() : QString();
}

// The engine's own folder is tried first, then the working directory, then the home folder. With
// no engine folder the candidate must be an empty string: appending to an empty folder would give
// "/audio_backend/previews_cache", a path from the root of the disk.
std::optional<QString> CloudSyncService::findPreviewsDir() const {
    const QString cwd = QDir::currentPath();
    const QString engine = engineDataFolder();
    return firstFolder({engine.isEmpty() ? QString() : engine + "/audio_backend/previews_cache",
                        cwd + "/audio_backend/previews_cache", cwd + "/previews_cache",
                        QDir::homePath() + "/mirevo/audio_backend/previews_cache"});
}

std::optional<QString> CloudSyncService::findArtworkDir() const {
    const QString cwd = QDir::currentPath();
    const QString engine = engineDataFolder();
    return firstFolder({engine.isEmpty() ? QString() : engine + "/audio_backend/artwork_cache",
                        cwd + "/audio_backend/artwork_cache", cwd + "/artwork_cache"});
}

// Runs the two upload steps one after the other under m_uploadingMedia. The flag is tested and set
// before the first wait, so a call made during a run returns at once instead of starting a second
// one. Both steps catch their own std::exception, so a failed upload does not keep the flag from
// being cleared.
QCoro::Task<> CloudSyncService::runMediaUploads() {
    if (m_uploadingMedia) {
        co_return;
    }
    // The service may be destroyed while the coroutine is suspended. The QPointer then turns null,
    // so it is tested after each wait, before a member is touched.
    const QPointer<CloudSyncService> self(this);
    m_uploadingMedia = true;
    co_await uploadLocalPreviews();
    if (!self) {
        co_return;
    }
    co_await uploadLocalArtwork();
    if (self) {
        // Cleared before the signal, so that whoever is woken by it finds no run in progress and
        // can start one.
        m_uploadingMedia = false;
        Q_EMIT mediaUploadsFinished();
    }
}

// Returns at once when no run is in progress, since the signal it waits for would otherwise not
// come.
QCoro::Task<> CloudSyncService::waitForMediaUploads() {
    if (m_uploadingMedia) {
        auto finished = qCoro(this, &CloudSyncService::mediaUploadsFinished);
        co_await finished;
    }
}

// Sends one file as a multipart post. The arguments are taken by value because the coroutine
// outlives the call expression: the frame needs copies of its own. Just status 200 counts as
// uploaded, and exceptions go on to the caller, which handles them file by file.
QCoro::Task<bool> CloudSyncService::uploadFile(QString path, QString endpoint, QString segment) {
    HttpRequest request;
    request.url = QUrl(joinEndpoint(checkedBaseUrl(), endpoint, segment), QUrl::StrictMode);
    request.timeout = m_timeouts.upload;
    request.timeoutScope = HttpTimeoutScope::UntilHeaders;
    // A reply that never ends would leave the upload run, and every later one, waiting.
    request.totalLimit = m_timeouts.uploadTotal;
    request.maxBodyBytes = kMaxSmallReplyBytes;
    HttpFilePart part;
    part.fileName = QFileInfo(path).fileName();
    part.path = path;
    QCoro::Task<HttpResponse> sending = m_http->postMultipart(std::move(request), std::move(part));
    const HttpResponse response = co_await sending;
    co_return response.status == 200;
}

// Asks the backend which of the ids it holds. A status other than 200 gives an empty set, so the
// caller sees those ids as missing and tries to send them. A reply that is not JSON throws
// instead.
QCoro::Task<QSet<QString>> CloudSyncService::availablePreviews(QStringList ids) {
    HttpRequest request;
    request.url = QUrl(joinEndpoint(checkedBaseUrl(), QStringLiteral("/previews/check")), QUrl::StrictMode);
    request.headers = jsonContentHeaders();
    request.timeout = m_timeouts.previewsCheck;
    request.maxBodyBytes = kMaxSmallReplyBytes;
    const QByteArray body = previewCheckBody(ids);
    // The lambda holds its own copies of the request and body, so each attempt sends the same
    // thing.
    const std::function<QCoro::Task<HttpResponse>()> attempt = [this, request, body] { return m_http->post(request, body); };
    QCoro::Task<HttpResponse> checking = withRetries(attempt);
    const HttpResponse response = co_await checking;
    QSet<QString> available;
    if (response.status != 200) {
        co_return available;
    }
    const JsonDocument document = JsonDocument::parse(response.body);
    for (const JsonValue id : document.root().array("available").elements()) {
        if (id.isString()) {
            available.insert(id.toString());
        }
    }
    co_return available;
}

// Asks once about the whole folder, then once more about each missing file just before sending it.
// An exception from the first question ends this step; one from a single file is logged and the
// loop goes on.
QCoro::Task<> CloudSyncService::uploadLocalPreviews() {
    const QPointer<CloudSyncService> self(this);
    try {
        const std::optional<QString> folder = findPreviewsDir();
        if (!folder) {
            co_return;
        }
        const QFileInfoList files = mediaFiles(*folder, previewEndings(), kMaxPreviewBytes);
        if (files.isEmpty()) {
            co_return;
        }
        // ids[i] belongs to files[i]. Both lists keep the same length and order, because the
        // indexes gathered below are used on both.
        QStringList ids;
        for (const QFileInfo& file : files) {
            ids.append(file.fileName().remove(QStringLiteral(".mp3")));
        }
        QCoro::Task<QSet<QString>> checking = availablePreviews(ids);
        const QSet<QString> available = co_await checking;
        if (!self) {
            co_return;
        }
        QList<qsizetype> missing;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (!available.contains(ids[i])) {
                missing.append(i);
            }
        }
        if (missing.isEmpty()) {
            debugLog(QStringLiteral("[CloudSync] Previews: todas ya en Render (%1)").arg(available.size()));
            co_return;
        }
        debugLog(QStringLiteral("[CloudSync] Subiendo %1 previews a Render...").arg(missing.size()));
        int uploaded = 0;
        // Counts the files really sent. With three missing, one found present at the second check
        // and one refused, the log says 1/2.
        int tried = 0;
        for (const qsizetype i : std::as_const(missing)) {
            try {
                // Another computer may have sent it since the list was asked for.
                QCoro::Task<QSet<QString>> checkingOne = availablePreviews(singleId(ids[i]));
                const QSet<QString> present = co_await checkingOne;
                if (!self) {
                    co_return;
                }
                if (present.contains(ids[i])) {
                    continue;
                }
                ++tried;
                QCoro::Task<bool> uploading = uploadFile(files[i].absoluteFilePath(), QStringLiteral("/preview/upload/"), ids[i]);
                if (co_await uploading) {
                    ++uploaded;
                }
            } catch (const std::exception& e) {
                if (!self) {
                    co_return;
                }
                debugLog(QStringLiteral("[CloudSync] Error subiendo preview %1: %2").arg(ids[i], QString::fromUtf8(e.what())));
            }
            if (!self) {
                co_return;
            }
        }
        debugLog(QStringLiteral("[CloudSync] Previews subidas: %1/%2").arg(uploaded).arg(tried));
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Error en upload previews: ") + QString::fromUtf8(e.what()));
        }
    }
}

// Unlike the previews there is no question about the whole folder: each image is asked for with a
// HEAD request, and a status other than 200 leads to an upload.
QCoro::Task<> CloudSyncService::uploadLocalArtwork() {
    const QPointer<CloudSyncService> self(this);
    try {
        const std::optional<QString> folder = findArtworkDir();
        if (!folder) {
            co_return;
        }
        const QStringList& endings = artworkEndings();
        const QFileInfoList files = mediaFiles(*folder, endings, kMaxArtworkBytes);
        if (files.isEmpty()) {
            co_return;
        }
        debugLog(QStringLiteral("[CloudSync] Subiendo %1 artworks a Render...").arg(files.size()));
        int uploaded = 0;
        for (const QFileInfo& file : files) {
            // The id of an image is its name without the ending: "cover.jpeg" becomes "cover".
            // Thus "a.jpg" and "a.png" share one address; the first in name order is sent, and the
            // second is skipped if the backend then answers 200.
            QString name = file.fileName();
            for (const QString& ending : endings) {
                if (name.endsWith(ending)) {
                    name.chop(ending.size());
                    break;
                }
            }
            try {
                HttpRequest head;
                head.url = QUrl(joinEndpoint(checkedBaseUrl(), QStringLiteral("/artwork/"), name), QUrl::StrictMode);
                head.timeout = m_timeouts.artworkCheck;
                const std::function<QCoro::Task<HttpResponse>()> attempt = [this, head] { return m_http->head(head); };
                QCoro::Task<HttpResponse> checking = withRetries(attempt);
                const HttpResponse present = co_await checking;
                if (!self) {
                    co_return;
                }
                if (present.status == 200) {
                    continue;
                }
                QCoro::Task<bool> uploading = uploadFile(file.absoluteFilePath(), QStringLiteral("/artwork/upload/"), name);
                if (co_await uploading) {
                    ++uploaded;
                }
            } catch (const std::exception&) {
                // One image that fails is skipped; the others go on.
            }
            if (!self) {
                co_return;
            }
        }
        if (uploaded > 0) {
            debugLog(QStringLiteral("[CloudSync] Artworks subidos: %1").arg(uploaded));
        }
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Error en upload artwork: ") + QString::fromUtf8(e.what()));
        }
    }
}
