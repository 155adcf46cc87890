#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Why an exchange produced no reply. A reply with any status, 4xx and 5xx included, is not an
// error at this level: the caller decides what a status means.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        Timeout,      // the exchange's time limit passed
        Network,      // the socket failed: refused, reset, closed, host not found
        TooLarge,     // the reply body passed the caller's size cap
        InvalidUrl,   // no address, or a scheme other than http/https
        File,         // the file to upload could not be opened
        Protocol,     // TLS, malformed reply and every other failure
    };

    HttpError(Kind kind, const QString& message);

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Which part of the exchange the time limit covers. Uploads limit sending the request and
// receiving the status and headers, then read the body to its end without a limit; small
// fetches limit the whole exchange. Transfers of hundreds of megabytes limit a stall: the time
// without a byte sent or received.
enum class HttpTimeoutScope { WholeExchange, UntilHeaders, Stall };

struct HttpRequest {
    QUrl url;
    HttpHeaders headers;
    std::chrono::milliseconds timeout{30000};
    HttpTimeoutScope timeoutScope = HttpTimeoutScope::WholeExchange;
    // A body longer than this ends the exchange with HttpError::Kind::TooLarge; -1 for none.
    qint64 maxBodyBytes = -1;
    // With UntilHeaders or Stall, a limit on the whole exchange besides: a peer that trickles
    // bytes or never ends its body still ends the exchange (HttpError::Kind::Timeout). 0: none.
    std::chrono::milliseconds totalLimit{0};
};

// The single file part of a multipart form upload. With `path` set the part is streamed from
// disk while it is sent, so the memory an upload takes does not grow with the file; otherwise
// `data` is sent.
struct HttpFilePart {
    QByteArray field = "file";
    QString fileName;
    QString path;
    QByteArray data;
    QByteArray contentType = "application/octet-stream";
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;

    QString text() const { return QString::fromUtf8(body); }
    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// The program's HTTP/1.1 client for every outside peer: the analysis engine, the cloud backend,
// the community service and the public music search. Only http and https addresses are
// accepted, so no reply can make the program read a local file. Redirects are never followed:
// a 3xx comes back as a reply like any other, because a silent hop could carry an upload or a
// signed request to another host.
//
// Runs on the thread it lives on (the UI thread); nothing blocks.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> get(HttpRequest request);
    QCoro::Task<HttpResponse> head(HttpRequest request);
    // The body is sent as given; its content type belongs in the request's headers.
    QCoro::Task<HttpResponse> post(HttpRequest request, QByteArray body);
    // A multipart/form-data POST with one file part; its content type replaces any
    // "Content-Type" among the request's headers.
    QCoro::Task<HttpResponse> postMultipart(HttpRequest request, HttpFilePart part);

    // Checks an address before any request is made: http or https with a host.
    static bool isFetchableUrl(const QUrl& url);

private:
    QNetworkRequest buildRequest(const HttpRequest& request, bool multipart) const;
    QCoro::Task<HttpResponse> exchange(QNetworkReply* reply, HttpRequest request);

    QNetworkAccessManager* m_manager;
};

// The value of a multipart Content-Disposition `filename`: UTF-8, with the characters that
// could end the quoted value or the header line percent-encoded as browsers do.
QByteArray multipartFileName(const QString& name);
