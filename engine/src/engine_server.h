#pragma once

#include "analysis_service.h"

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace mirevo::engine {

// Uploads larger than this are refused before they are read: a two-hour WAV mix still fits.
inline constexpr std::size_t kMaxUploadBytes = std::size_t(1) << 30;
// A shared-cues body is read whole into memory; a track's cues take a few kilobytes.
inline constexpr std::size_t kMaxSharedCuesBodyBytes = std::size_t(1) << 20;

// The HTTP face of the engine. Binds to 127.0.0.1 only: the engine serves the program on this
// machine and nothing else.
class EngineServer {
public:
    explicit EngineServer(AnalysisService& service);
    ~EngineServer();

    // Binds to the port (0: any free port) and gives the bound port, or -1.
    int bind(int port);
    // Serves until stop() is called.
    bool run();
    void stop();

private:
    void routes();

    AnalysisService& m_service;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = -1;
};

}  // namespace mirevo::engine
