#include "local_request_guard.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace mirevo::localhttp {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The media type of a Content-Type value, without parameters or case.
std::string mediaType(const std::string& contentType) {
    std::string type = lowered(contentType.substr(0, contentType.find(';')));
    const auto first = type.find_first_not_of(" \t");
    const auto last = type.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
}

bool changesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The body's declared length; none when it is not a plain decimal number of at most 18 digits.
std::optional<std::uint64_t> declaredLength(const httplib::Request& request) {
    const std::string length = request.get_header_value("Content-Length");
    const bool digits =
        !length.empty() && length.size() <= 18 &&
        std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); });
    return digits ? std::optional<std::uint64_t>(std::stoull(length)) : std::nullopt;
}

} // namespace

LocalRequestGuard::LocalRequestGuard(std::function<int()> port, std::vector<Route> routes, Refusal refuse)
    : m_port(std::move(port)), m_routes(std::move(routes)), m_refuse(std::move(refuse)) {}

void LocalRequestGuard::install(httplib::Server& server) const {
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
    });
    // Otherwise the library tells such a client to send its body before any check has run.
    server.set_expect_100_continue_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (admit(request, response, BodySent::NotYet)) {
                return 100;
            }
            // The library writes this answer without giving its length, leaving the client to read
            // until the connection closes.
            response.set_header("Content-Length", std::to_string(response.body.size()));
            return response.status;
        });
}

bool LocalRequestGuard::isLoopbackAuthority(const std::string& authority, int port) {
    std::string suffix = ":";
    suffix += std::to_string(port);
    if (port <= 0 || authority.size() <= suffix.size() ||
        authority.compare(authority.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string host = lowered(authority.substr(0, authority.size() - suffix.size()));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool LocalRequestGuard::overCap(const httplib::Request& request) const {
    const Route* route = routeOf(request);
    return request.body.size() > (route ? route->maxBodyBytes : kOtherBodyBytes);
}

const LocalRequestGuard::Route* LocalRequestGuard::routeOf(const httplib::Request& request) const {
    for (const Route& route : m_routes) {
        if (route.method == request.method && startsWith(request.path, route.pathPrefix)) {
            return &route;
        }
    }
    return nullptr;
}

bool LocalRequestGuard::admit(const httplib::Request& request, httplib::Response& response,
                              BodySent body) const {
    // A refusal leaves the body unread; the connection is not kept for a next request after it.
    auto refuse = [&](int status, const std::string& message) {
        response.set_header("Connection", "close");
        m_refuse(response, status, message);
        return false;
    };
    const int port = m_port();
    if (!isLoopbackAuthority(request.get_header_value("Host"), port)) {
        return refuse(421, "This server answers only for 127.0.0.1, localhost or [::1] on its own port");
    }
    if (request.has_header("Origin")) {
        const std::string origin = lowered(request.get_header_value("Origin"));
        if (!startsWith(origin, "http://") || !isLoopbackAuthority(origin.substr(7), port)) {
            return refuse(403, "Requests from web pages are not accepted");
        }
    }
    const Route* route = routeOf(request);
    if (route && !route->json) {
        const std::optional<std::uint64_t> length = declaredLength(request);
        if (request.has_header("Content-Length") &&
            (!length || *length > route->maxBodyBytes + kFormFramingBytes)) {
            return refuse(413, "The upload is larger than this route accepts");
        }
        return true;
    }
    if (route && changesState(request.method) &&
        mediaType(request.get_header_value("Content-Type")) != "application/json") {
        return refuse(415, "The body must be sent as application/json");
    }
    if (!request.has_header("Content-Length")) {
        if (request.has_header("Transfer-Encoding")) {
            return refuse(411, "The body's length must be given");
        }
        return true;
    }
    const std::optional<std::uint64_t> length = declaredLength(request);
    // A body over its route's cap but within kDrainBytes is read (and then refused by the route's
    // handler, see overCap): a client still sending it gets the answer instead of a broken
    // connection. Anything larger, or anything over the cap not sent yet, is refused unread.
    const std::size_t cap = route ? route->maxBodyBytes : kOtherBodyBytes;
    if (!length || *length > (body == BodySent::NotYet ? cap : std::max(cap, kDrainBytes))) {
        return refuse(413, "The body is larger than this route accepts");
    }
    return true;
}

} // namespace mirevo::localhttp
