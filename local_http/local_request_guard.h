#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace mirevo::localhttp {

// The checks a server on 127.0.0.1 makes before it reads a request's body, since any web page the
// user opens can send requests to it:
// - the Host must name this machine's loopback with the server's own port (421 otherwise), so a
//   page whose name was rebound to 127.0.0.1 cannot read or write through the server;
// - a request carrying a browser's Origin of anything but that loopback address is refused (403):
//   a form post of a file needs no preflight, and nothing but a browser sends an Origin;
// - a route that reads JSON takes it only as "application/json" (415 otherwise), which a page
//   can send only after a preflight that these servers never grant;
// - a body over its route's cap (kOtherBodyBytes on routes without one) is refused (413): unread
//   past kDrainBytes or when the client asks before sending it, else by the handler (overCap);
//   one of unknown length is refused (411).
// Routes that stream their body (uploads) count the file's bytes against their cap themselves, so
// a body without a length is left to them; one that declares a length past the cap (and the
// form's framing) is refused unread. A client that asks to go on before sending its body
// ("Expect: 100-continue") gets the refusal instead.
class LocalRequestGuard {
public:
    // Requests of no listed route (reads, the odd unknown path) carry no body worth more.
    static constexpr std::size_t kOtherBodyBytes = 64 * 1024;
    // Bodies over their cap up to this size are read before they are refused.
    static constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
    // What a multipart form adds around an uploaded file: boundaries and part headers, a few
    // hundred bytes, allowed generously.
    static constexpr std::size_t kFormFramingBytes = 64 * 1024;

    struct Route {
        std::string method;
        std::string pathPrefix; // the request's path starts with it
        std::size_t maxBodyBytes = 0;
        bool json = true; // needs "application/json"; false: a multipart upload read as a stream
    };
    using Refusal = std::function<void(httplib::Response&, int status, const std::string& message)>;

    // `port` is asked on every request: the server may learn it only once it is bound.
    LocalRequestGuard(std::function<int()> port, std::vector<Route> routes, Refusal refuse);

    // Installs the checks as the server's pre-routing handler and as its answer to a client that
    // asks before sending its body.
    void install(httplib::Server& server) const;

    // True when the request may go on to its handler; otherwise the refusal has been written.
    bool admit(const httplib::Request& request, httplib::Response& response) const {
        return admit(request, response, BodySent::Maybe);
    }

    // True when the body a handler was given passes its route's cap: the handler answers 413.
    bool overCap(const httplib::Request& request) const;

    // True for "127.0.0.1", "localhost" and "[::1]" followed by ":<port>".
    static bool isLoopbackAuthority(const std::string& authority, int port);

private:
    // Whether the client may be sending the body already; one that asked first ("Expect:
    // 100-continue") is not, so nothing needs reading before it is refused.
    enum class BodySent { Maybe, NotYet };
    bool admit(const httplib::Request& request, httplib::Response& response, BodySent body) const;
    const Route* routeOf(const httplib::Request& request) const;

    std::function<int()> m_port;
    std::vector<Route> m_routes;
    Refusal m_refuse;
};

} // namespace mirevo::localhttp
