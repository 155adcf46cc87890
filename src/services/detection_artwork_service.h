#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/state.h"

#include <functional>
#include <memory>

class AppRoot;
class HttpClient;

// A detection's cover as its card draws it: the picture and the same picture blurred for the
// expanded panel's background.
struct DetectionArtwork {
    QImage picture;
    QImage backdrop;
};

// The covers of the detections, by address. The address comes from cloud data, so only http and
// https are fetched, with a size cap; each picture is decoded and blurred off the UI thread,
// once, and kept for the run.
class DetectionArtworkService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 5LL * 1024 * 1024;

    explicit DetectionArtworkService(AppRoot& root);
    ~DetectionArtworkService() override;

    // Loading, then the picture or the failure's message.
    StateHolder<AsyncValue<std::shared_ptr<const DetectionArtwork>>>& artwork(const QString& address) {
        return m_images(address);
    }

    // Decodes and blurs downloaded bytes; a null picture when they are none. Thread-safe.
    static DetectionArtwork decode(const QByteArray& bytes);

private:
    QCoro::Task<std::shared_ptr<const DetectionArtwork>> fetch(QString address);

    HttpClient* m_http;
    AsyncFamily<QString, std::shared_ptr<const DetectionArtwork>> m_images;
};
