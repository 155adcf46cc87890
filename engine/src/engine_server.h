#pragma once

#include "analysis_service.h"

#include <connection_limits.h>
#include <local_request_guard.h>

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace mirevo::engine {

// Uploads larger than this are refused before they are read: a two-hour WAV mix still fits.
inline constexpr std::size_t kMaxUploadBytes = std::size_t(1) << 30;
// A beat-grid correction is a handful of numbers and two ids.
inline constexpr std::size_t kMaxBeatGridBodyBytes = std::size_t(64) << 10;
// A shared-cues body is read whole into memory; a track's cues take a few kilobytes.
inline constexpr std::size_t kMaxSharedCuesBodyBytes = std::size_t(1) << 20;

// The HTTP face of the engine. Binds to 127.0.0.1 only: the engine serves the program on this
// machine and nothing else, and refuses what web pages open in a browser could send it (see
// LocalRequestGuard).
class EngineServer {
public:
    explicit EngineServer(AnalysisService& service, localhttp::ConnectionLimits connections = {});
    ~EngineServer();

    // Binds to the port (0: any free port) and gives the bound port, or -1.
    int bind(int port);
    // Serves until stop() is called.
    bool run();
    void stop();

    // The routes that take a body, with their caps, as the request checks know them.
    static std::vector<localhttp::LocalRequestGuard::Route> requestRoutes();

private:
    void routes();

    AnalysisService& m_service;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<localhttp::LocalRequestGuard> m_guard;
    int m_port = -1;
};

}  // namespace mirevo::engine
