/*
 * Downloads a cover and turns it into the two images a card draws. A lookup in m_images runs
 * fetch, which checks the address, awaits the response and has a worker run decode on the body. A
 * refused address, an error status or bytes that are no picture end in an exception rather than an
 * empty artwork.
 */
#include "services/detection_artwork_service.h"

#include "domain/detection_rules.h"
#include "platform/app_root.h"
#include "platform/http_client.h"
#include "utils/blurred_backdrop.h"

#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <stdexcept>
#include <string>

DetectionArtworkService::DetectionArtworkService(AppRoot&)
    : m_http(new HttpClient(this)),
      m_images([this](QString address) { return fetch(std::move(address)); }) {}

DetectionArtworkService::~DetectionArtworkService() = default;

// Scaling by expanding brings the shorter side to 260 and crops nothing: 1000 x 500 becomes 520 x
// 260.
DetectionArtwork DetectionArtworkService::decode(const QByteArray& bytes) {
    DetectionArtwork artwork;
    QImage picture = QImage::fromData(bytes);
    if (picture.isNull()) {
        // Both images stay null; fetch tests the picture and turns this into its error.
        return artwork;
    }
    // The card shows it at most 130 px wide; kept at twice that for sharp high-density screens.
    artwork.picture = picture.scaled(260, 260, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    artwork.backdrop = blurredBackdrop(bytes, QSize(800, 260), 50);
    return artwork;
}

QCoro::Task<std::shared_ptr<const DetectionArtwork>> DetectionArtworkService::fetch(QString address) {
    if (!isOpenableWebAddress(address)) {
        throw std::runtime_error("not an http or https address");
    }
    const QPointer<DetectionArtworkService> self(this);
    HttpRequest request;
    request.url = QUrl(address);
    request.timeout = std::chrono::seconds(15);
    request.maxBodyBytes = kMaxBytes;
    const HttpResponse response = co_await m_http->get(std::move(request));
    if (!response.isSuccess()) {
        throw std::runtime_error("artwork status " + std::to_string(response.status));
    }
    const QByteArray bytes = response.body;
    // The lambda holds its own reference to the byte buffer, so the worker depends on neither this
    // frame nor the service.
    DetectionArtwork artwork = co_await QtConcurrent::run([bytes] { return decode(bytes); });
    if (artwork.picture.isNull()) {
        throw std::runtime_error("not a picture");
    }
    co_return std::make_shared<const DetectionArtwork>(std::move(artwork));
}
