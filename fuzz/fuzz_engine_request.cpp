// The engine's handling of a request up to its answer, over any bytes: a header block (one
// "Name: value" a line, the first line "METHOD /path") and, after an empty line, the body. The
// checks every request passes come first, then the community routes read the body as they do
// when served.

#include "analysis_service.h"
#include "engine_server.h"

#include <httplib.h>
#include <local_request_guard.h>

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int kPort = 8000;

// One engine for the whole run, as a served engine keeps one.
mirevo::engine::AnalysisService& service() {
    static QTemporaryDir folder;
    static mirevo::engine::AnalysisService engine(folder.path().toStdString());
    return engine;
}

httplib::Request requestOf(const std::string& text, std::string& body) {
    httplib::Request request;
    const auto end = text.find("\n\n");
    const std::string head = text.substr(0, end);
    body = end == std::string::npos ? std::string() : text.substr(end + 2);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        const auto lineEnd = std::min(head.find('\n', start), head.size());
        const std::string line = head.substr(start, lineEnd - start);
        start = lineEnd + 1;
        if (first) {
            first = false;
            const auto space = line.find(' ');
            request.method = line.substr(0, space);
            request.path = space == std::string::npos ? "/" : line.substr(space + 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const auto valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers.emplace(line.substr(0, colon),
                                    valueStart == std::string::npos ? std::string() : line.substr(valueStart));
        }
    }
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mirevo::localhttp::LocalRequestGuard guard(
        [] { return kPort; }, mirevo::engine::EngineServer::requestRoutes(),
        [](httplib::Response& response, int status, const std::string&) { response.status = status; });
    std::string body;
    const httplib::Request request = requestOf(std::string(reinterpret_cast<const char*>(data), size), body);
    httplib::Response response;
    if (!guard.admit(request, response)) {
        if (response.status < 400 || response.status > 499) {
            __builtin_trap();  // a refusal is always the client's fault
        }
        return 0;
    }
    mirevo::engine::Reply reply;
    if (request.path == "/community/beat-grid") {
        reply = service().submitBeatGrid(body);
    } else if (request.path == "/community-cues") {
        reply = service().shareCues(body);
    } else {
        return 0;
    }
    if (reply.status >= 500) {
        __builtin_trap();  // hostile bodies are answered with a 4xx
    }
    return 0;
}
