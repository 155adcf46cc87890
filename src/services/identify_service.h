#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/json.h"

#include <chrono>
#include <optional>

class HttpClient;
class AppRoot;

// The recording the engine recognised in an audio file.
struct IdentifyResult {
    QString title;
    QString artist;
    std::optional<QString> album;
    std::optional<QString> label;
    std::optional<QString> genre;
    std::optional<QString> artworkUrl;

    bool operator==(const IdentifyResult&) const = default;
};

// Asks the analysis engine to recognise the music in a file, for the track edit dialog. One
// request at a time for the whole program: a call while one is running yields nothing at once.
// Never fails outward; every failure is logged and yields nothing.
class DesktopIdentifyService : public QObject {
    Q_OBJECT
public:
    explicit DesktopIdentifyService(AppRoot& root);
    ~DesktopIdentifyService() override;

    // Larger files are sent as their first this many bytes.
    static constexpr qint64 kMaxUploadBytes = 15 * 1024 * 1024;

    QCoro::Task<std::optional<IdentifyResult>> identify(QString path);
    bool isBusy() const { return m_busy; }

    // Until the engine's status and headers arrive.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The result of a "found" reply; throws JsonError on a value of the wrong kind.
    static IdentifyResult resultFromReply(const JsonValue& reply);
    // The part name of a file sent in part: "chunk." + its extension in lower case, taken from
    // the file name alone ("chunk.bin" when it has none).
    static QString chunkFileName(const QString& path);

private:
    QCoro::Task<std::optional<IdentifyResult>> send(QString path);

    AppRoot& m_root;
    HttpClient* m_http;
    bool m_busy = false;
    std::chrono::milliseconds m_timeout{60000};
};
