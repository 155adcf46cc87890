#include "platform/http_client.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>
#include <utility>

HttpError::HttpError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message) {}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QByteArray multipartFileName(const QString& name) {
    QByteArray out;
    for (const char c : name.toUtf8()) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// Qt reports a reply with an error status as a reply error; those still carry a complete reply.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

bool isSocketError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// What a reply may hold unread before the network thread stops reading the socket: enough that
// the network thread seldom waits for the UI thread, little enough to copy in a few milliseconds
// when several blocks wait at once.
constexpr qint64 kHttpReplyBufferBytes = 8 * 1024 * 1024;
// A body made of more pieces than one and larger than this is put together in a worker.
constexpr qint64 kHttpJoinInWorkerBytes = 1024 * 1024;

// A reply's body as the network thread handed it over, piece by piece.
struct ReceivedBody {
    QList<QByteArray> pieces;
    qint64 size = 0;
};

// Takes what the reply holds. Asked for exactly what it holds, the reply hands over the block
// the network thread filled without copying it: the UI thread neither copies the body nor
// touches its memory for the first time, which is most of the cost at hundreds of megabytes.
void takeAvailable(QNetworkReply& reply, ReceivedBody& body) {
    for (qint64 available = reply.bytesAvailable(); available > 0; available = reply.bytesAvailable()) {
        QByteArray piece = reply.read(available);
        if (piece.isEmpty()) {
            return;
        }
        body.size += piece.size();
        body.pieces.append(std::move(piece));
    }
}

QByteArray joinedPieces(const QList<QByteArray>& pieces, qint64 size) {
    if (pieces.size() == 1) {
        return pieces.first();
    }
    QByteArray whole;
    whole.reserve(qsizetype(size));
    for (const QByteArray& piece : pieces) {
        whole.append(piece);
    }
    return whole;
}

// Shared between the exchange and the slots that may end it early; the slots outlive the
// coroutine frame when they fire from inside abort().
struct ExchangeFlags {
    bool timedOut = false;
    // Set when the total limit, not the stall (or headers) limit, ended the exchange: the error
    // names the limit that fired, so a trickling peer is not taken for a silent one.
    bool totalLimitFired = false;
    bool tooLarge = false;
};

} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {
    // A cached or cookie-carrying exchange would make replies depend on earlier ones.
    m_manager->setCookieJar(nullptr);
}

HttpClient::~HttpClient() = default;

bool HttpClient::isFetchableUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QNetworkRequest HttpClient::buildRequest(const HttpRequest& request, bool multipart) const {
    if (!isFetchableUrl(request.url)) {
        const QString shown = request.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        throw HttpError(HttpError::Kind::InvalidUrl,
                        shown.isEmpty() ? QStringLiteral("no address configured")
                                        : QStringLiteral("not an http(s) address: %1").arg(shown));
    }
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : request.headers) {
        if (multipart && name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            continue;
        }
        // A line break in a value (a file path may hold one) would start a header of its own.
        QByteArray safe = value;
        safe.replace('\r', "%0D").replace('\n', "%0A");
        req.setRawHeader(name, safe);
    }
    return req;
}

QCoro::Task<HttpResponse> HttpClient::get(HttpRequest request) {
    QNetworkReply* reply = m_manager->get(buildRequest(request, false));
    co_return co_await exchange(reply, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::head(HttpRequest request) {
    QNetworkReply* reply = m_manager->head(buildRequest(request, false));
    co_return co_await exchange(reply, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(HttpRequest request, QByteArray body) {
    QNetworkReply* reply = m_manager->post(buildRequest(request, false), body);
    co_return co_await exchange(reply, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::postMultipart(HttpRequest request, HttpFilePart part) {
    const QNetworkRequest req = buildRequest(request, true);
    auto multi = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=\"" + part.field + "\"; filename=\"" + multipartFileName(part.fileName) + "\"");
    filePart.setRawHeader("Content-Type", part.contentType);
    if (!part.path.isEmpty()) {
        // QHttpMultiPart reads the file in pieces while the request is written.
        auto* file = new QFile(part.path, multi.get());
        if (!file->open(QIODevice::ReadOnly)) {
            throw HttpError(HttpError::Kind::File, QStringLiteral("%1: %2").arg(part.path, file->errorString()));
        }
        filePart.setBodyDevice(file);
    } else {
        filePart.setBody(part.data);
    }
    multi->append(filePart);
    QNetworkReply* reply = m_manager->post(req, multi.get());
    multi.release()->setParent(reply);
    co_return co_await exchange(reply, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::exchange(QNetworkReply* reply, HttpRequest request) {
    // The client (and with it the reply) may be destroyed while the exchange waits.
    const QPointer<QNetworkReply> guarded(reply);
    auto cleanup = qScopeGuard([guarded] {
        if (guarded) {
            guarded->deleteLater();
        }
    });
    auto flags = std::make_shared<ExchangeFlags>();

    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(request.timeout);
    connect(timer, &QTimer::timeout, reply, [reply, flags] {
        flags->timedOut = true;
        reply->abort();
    });
    if (request.timeoutScope == HttpTimeoutScope::UntilHeaders) {
        connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    } else if (request.timeoutScope == HttpTimeoutScope::Stall) {
        auto restart = [timer] { timer->start(); };
        connect(reply, &QNetworkReply::uploadProgress, timer, restart);
        connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    }
    if (request.totalLimit.count() > 0 && request.timeoutScope != HttpTimeoutScope::WholeExchange) {
        auto* total = new QTimer(reply);
        total->setSingleShot(true);
        connect(total, &QTimer::timeout, reply, [reply, flags] {
            // The first limit to fire is the one that ended the exchange.
            flags->totalLimitFired = !flags->timedOut;
            flags->timedOut = true;
            reply->abort();
        });
        total->start(request.totalLimit);
    }
    if (request.maxBodyBytes >= 0) {
        const qint64 cap = request.maxBodyBytes;
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, flags, cap](qint64 received, qint64 total) {
            if (!flags->tooLarge && (received > cap || total > cap)) {
                flags->tooLarge = true;
                reply->abort();
            }
        });
    }
    timer->start(request.timeout);
    // The body is taken as it arrives and put together at the end, in a worker when it is large:
    // copying hundreds of megabytes would hold the UI thread for a long moment. The reply holds
    // only a few megabytes unread, so the network thread waits while the UI thread is busy.
    reply->setReadBufferSize(kHttpReplyBufferBytes);
    auto received = std::make_shared<ReceivedBody>();
    connect(reply, &QIODevice::readyRead, reply, [reply, received] { takeAvailable(*reply, *received); });

    if (!reply->isFinished()) {
        co_await qCoro(reply).waitForFinished();
    }
    if (!guarded) {
        throw HttpError(HttpError::Kind::Network, QStringLiteral("the request was closed"));
    }
    timer->stop();

    const QString where = request.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (flags->totalLimitFired) {
        throw HttpError(HttpError::Kind::Timeout, QStringLiteral("no complete reply from %1 within %2 ms")
                                                      .arg(where)
                                                      .arg(request.totalLimit.count()));
    }
    if (flags->timedOut) {
        throw HttpError(HttpError::Kind::Timeout,
                        QStringLiteral("no reply from %1 within %2 ms").arg(where).arg(request.timeout.count()));
    }
    if (flags->tooLarge) {
        throw HttpError(HttpError::Kind::TooLarge,
                        QStringLiteral("reply from %1 larger than %2 bytes").arg(where).arg(request.maxBodyBytes));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !isStatusError(error)) {
        throw HttpError(isSocketError(error) ? HttpError::Kind::Network : HttpError::Kind::Protocol,
                        reply->errorString());
    }
    if (!status.isValid()) {
        throw HttpError(HttpError::Kind::Protocol, QStringLiteral("no HTTP status from %1").arg(where));
    }

    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    takeAvailable(*reply, *received);
    if (request.maxBodyBytes >= 0 && received->size > request.maxBodyBytes) {
        throw HttpError(HttpError::Kind::TooLarge,
                        QStringLiteral("reply from %1 larger than %2 bytes").arg(where).arg(request.maxBodyBytes));
    }
    if (received->pieces.size() > 1 && received->size > kHttpJoinInWorkerBytes) {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice. The
        // pieces are let go in the worker too.
        QFuture<QByteArray> joining = QtConcurrent::run(
            [pieces = std::exchange(received->pieces, {}), size = received->size] { return joinedPieces(pieces, size); });
        response.body = co_await joining;
    } else {
        response.body = joinedPieces(received->pieces, received->size);
    }
    co_return response;
}
