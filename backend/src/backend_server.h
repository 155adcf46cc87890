#pragma once

#include <QByteArray>
#include <QString>

#include <connection_limits.h>
#include <rapidjson/fwd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mirevo::localhttp {
class LocalRequestGuard;
}

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

struct sqlite3;

namespace mirevo::backend {

// The sync and media interface of the cloud backend for one account, on 127.0.0.1 only. It keeps
// the latest version of each pushed item with the time the server took it and the device that
// pushed it (SQLite in the data folder), answers what changed since a time (the pull whichever
// device pushed it, the pending check what other devices pushed), and keeps media files in the data folder, each renamed into place only once it
// arrived whole.
//
// The four sync routes and the detections' own POST answer 401 unless "X-Signature" is the
// HMAC-SHA256 of the exact body bytes under the signing key, compared in constant time. Every
// request first passes the checks of a server on 127.0.0.1 (LocalRequestGuard): loopback Host,
// no foreign Origin, JSON bodies typed as such and within their route's cap.
class BackendServer {
public:
    struct Limits {
        std::int64_t previewBytes = 32LL * 1024 * 1024;
        std::int64_t artworkBytes = 10LL * 1024 * 1024;
        // A push carries whole stores: a library of 50,000 analyses is a few hundred megabytes.
        std::int64_t pushBytes = 1024LL * 1024 * 1024;
        // The other JSON bodies: ids to check, a few detected tracks.
        std::int64_t jsonBytes = 4LL * 1024 * 1024;
        localhttp::ConnectionLimits connections;
    };

    // Throws std::runtime_error when the data folder or its database cannot be opened.
    BackendServer(const QString& dataDir, QByteArray signingKey, Limits limits);
    BackendServer(const QString& dataDir, QByteArray signingKey) : BackendServer(dataDir, std::move(signingKey), Limits{}) {}
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // Binds 127.0.0.1:port (0: a free one); returns the port, or -1.
    int bind(int port);
    // Serves until stop(); blocks.
    void listen();
    // bind + listen on a thread of its own, returning once it answers; the port, or -1.
    int start(int port = 0);
    void stop();
    int port() const { return m_port; }

    // The server's clock in microseconds since the epoch, each reading later than the last.
    std::int64_t tick();
    // Shifts the server's clock against this machine's, as a backend elsewhere may run apart
    // from the computers that sync with it.
    void setClockOffset(std::int64_t micros) { m_clockOffset = micros; }
    static std::string isoTime(std::int64_t micros);
    // -1 when the text is no ISO-8601 time.
    static std::int64_t parseIsoTime(const std::string& text);

private:
    void routes();
    bool verified(const httplib::Request& request, httplib::Response& response) const;
    // Signed, and a JSON object read into `body`; otherwise answered 401 or 400.
    bool verifiedObject(const httplib::Request& request, httplib::Response& response, rapidjson::Document& body) const;
    static std::optional<std::int64_t> sinceOf(const httplib::Request& request, httplib::Response& response);
    void pending(const httplib::Request& request, httplib::Response& response);
    void pull(const httplib::Request& request, httplib::Response& response);
    void push(const httplib::Request& request, httplib::Response& response);
    void detectedTracks(const httplib::Request& request, httplib::Response& response);
    void addDetectedTracks(const httplib::Request& request, httplib::Response& response);
    void detectedTracksRemoved(const httplib::Request& request, httplib::Response& response);
    // Callers hold m_mutex.
    std::string versionsJson();
    std::int64_t versionOf(const std::string& dataType, const std::string& itemKey);

    QString m_dataDir;
    QByteArray m_key;
    Limits m_limits;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<localhttp::LocalRequestGuard> m_guard;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex; // the database and the clock
    std::int64_t m_lastTick = 0;
    std::int64_t m_clockOffset = 0;
    // The entry counts of whole-store items, by data type and item key, with the server time of
    // the version counted: a device that never synced is told them without the stored text (a
    // library of hundreds of megabytes) being read again for every pending check.
    std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> m_entryCounts;
    int m_port = -1;
    std::thread m_thread;
};

} // namespace mirevo::backend
