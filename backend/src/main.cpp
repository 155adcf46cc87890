// mirevo_backend: the stand-in cloud backend for running Mirevo Pro's sync against by hand.
//
//   MIREVO_SYNC_KEY=... mirevo_backend [--port N] [--data-dir DIR]
//
// Serves on 127.0.0.1 only (default port 8100; 0 picks a free port) and keeps its SQLite file and
// media in DIR (default "backend_data"). The signing key comes from the environment only; without
// one it refuses to start, and it never prints it. Prints
// "mirevo_backend listening on 127.0.0.1:<port>" once it answers.

#include "backend_server.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

mirevo::backend::BackendServer* g_backend = nullptr;

void onSignal(int) {
    if (g_backend) {
        g_backend->stop();
    }
}

int usage() {
    std::cerr << "usage: MIREVO_SYNC_KEY=<key> mirevo_backend [--port N] [--data-dir DIR] [--clock-offset SECONDS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 8100;
    std::string dataDir = "backend_data";
    long long clockOffsetSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long parsed = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || parsed < 0 || parsed > 65535) {
                return usage();
            }
            port = int(parsed);
        } else if (arg == "--data-dir" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (arg == "--clock-offset" && i + 1 < argc) {
            char* end = nullptr;
            clockOffsetSeconds = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || clockOffsetSeconds < -86400 || clockOffsetSeconds > 86400) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    const char* key = std::getenv("MIREVO_SYNC_KEY");
    if (!key || !*key) {
        std::cerr << "mirevo_backend: MIREVO_SYNC_KEY is not set; refusing to start\n";
        return 1;
    }
    try {
        mirevo::backend::BackendServer backend(QString::fromStdString(dataDir), QByteArray(key));
        backend.setClockOffset(clockOffsetSeconds * 1000000);
        if (backend.bind(port) < 0) {
            std::cerr << "mirevo_backend: cannot listen on 127.0.0.1:" << port << "\n";
            return 1;
        }
        g_backend = &backend;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::cout << "mirevo_backend listening on 127.0.0.1:" << backend.port() << std::endl;
        backend.listen();
        g_backend = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "mirevo_backend: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
