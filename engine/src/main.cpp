// mirevo_engine: the local analysis engine that Mirevo Pro starts beside itself.
//
//   mirevo_engine [--port N] [--data-dir DIR]
//
// Serves on 127.0.0.1 only (default port 8000; 0 picks a free port). Keeps its SQLite file,
// preview and artwork caches and temporary uploads in DIR (default: "audio_backend" in the
// current folder, where the program's cache upload looks for them). Prints
// "mirevo_engine listening on 127.0.0.1:<port>" once it answers.
//
// The application starts it without arguments; MIREVO_ENGINE_PORT and MIREVO_ENGINE_DATA_DIR in
// the environment it passes on replace the two defaults (the flags still win), so a second
// setup on one machine, such as a test of the whole program, keeps off port 8000 and the
// folder of the build.

#include "analysis_service.h"
#include "engine_server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

mirevo::engine::EngineServer* g_server = nullptr;

void onSignal(int) {
    if (g_server) {
        g_server->stop();
    }
}

bool parsePort(const std::string& text, int& port) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < 0 || parsed > 65535) {
        return false;
    }
    port = int(parsed);
    return true;
}

int usage() {
    std::cerr << "usage: mirevo_engine [--port N] [--data-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8000;
    std::string dataDir = "audio_backend";
    if (const char* fromEnvironment = std::getenv("MIREVO_ENGINE_PORT"); fromEnvironment && *fromEnvironment) {
        if (!parsePort(fromEnvironment, port)) {
            return usage();
        }
    }
    if (const char* fromEnvironment = std::getenv("MIREVO_ENGINE_DATA_DIR"); fromEnvironment && *fromEnvironment) {
        dataDir = fromEnvironment;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--port" || argument == "--data-dir") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--data-dir") {
                dataDir = value;
                continue;
            }
            if (!parsePort(value, port)) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        mirevo::engine::AnalysisService service(dataDir);
        mirevo::engine::EngineServer server(service);
        const int bound = server.bind(port);
        if (bound < 0) {
            std::cerr << "mirevo_engine: cannot listen on 127.0.0.1:" << port << "\n";
            return 1;
        }
        g_server = &server;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::cout << "mirevo_engine listening on 127.0.0.1:" << bound << std::endl;
        const bool ok = server.run();
        g_server = nullptr;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "mirevo_engine: " << e.what() << "\n";
        return 1;
    }
}
