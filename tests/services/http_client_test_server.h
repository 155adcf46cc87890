#pragma once

#include <httplib.h>

#include "platform/preference_store.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <optional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A real HTTP server on 127.0.0.1 on an ephemeral port for the client tests. Register the
// handlers on server(), then start(); it stops when it goes out of scope. A handler that must
// hold a reply back (time-out tests) waits with holdUntilReleased(), which ends at stop.
class LoopbackServer {
public:
    LoopbackServer() {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(4); };
        // One request per connection: a kept-alive connection would hold stop() for seconds.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return m_server; }

    void start() {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the join would wait for ever.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void stop() {
        m_released = true;
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    void holdUntilReleased(std::chrono::milliseconds atMost = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + atMost;
        while (!m_released && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Requests the handlers saw, in order (they run on the server's threads).
    struct Seen {
        std::string method;
        std::string path;  // decoded, as the server routes it
        std::string target; // as sent, query included
        httplib::Headers headers;
        std::string body;
    };
    void record(const httplib::Request& request) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.method, request.path, request.target, request.headers, request.body});
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::atomic<bool> m_released{false};
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// A port on 127.0.0.1 that refuses connections: bound once to find a free port, then closed.
inline int refusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Runs a task to its end on a nested event loop and returns its result or rethrows its failure.
// (QCoro::waitFor alone never returns when the task ends with an exception.)
template <typename T>
T awaitResult(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& failure) -> QCoro::Task<std::optional<T>> {
        try {
            co_return std::optional<T>(co_await std::move(inner));
        } catch (...) {
            failure = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void awaitResult(QCoro::Task<> task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<> inner, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(guarded(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// Lets the settings writes a test made finish (they are started and not awaited), so none is
// left suspended when the store goes.
inline void settleWrites(PreferenceStore& prefs) {
    prefs.flush();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}
