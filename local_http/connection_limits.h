#pragma once

#include <chrono>
#include <cstddef>

namespace httplib {
class Server;
} // namespace httplib

namespace mirevo::localhttp {

// How long a server on 127.0.0.1 waits on a client and how many clients it serves at once. A
// client that opens a connection and sends its request slowly, or not at all, holds a worker
// until a read times out; with few workers and a long wait a handful of such connections (a
// stuck program, a page in the browser) left every other request waiting.
struct ConnectionLimits {
    // The longest wait for the next piece of a request's header or body. It is a wait per read,
    // not a limit on the whole request: an upload that keeps sending is never cut, however long
    // it takes. (A connection that sends nothing at all is closed after the library's keep-alive
    // wait of 5 s.)
    std::chrono::milliseconds readTimeout{10'000};
    // The longest wait for the client to take the next piece of an answer.
    std::chrono::milliseconds writeTimeout{10'000};
    // Connections served at once; more wait for a worker. Each stalled client holds one for up to
    // a read's wait, so a few dozen of them still leave room for everyone else.
    std::size_t workers = 64;
};

// Applies the limits to a server before it listens.
void applyConnectionLimits(httplib::Server& server, const ConnectionLimits& limits);

} // namespace mirevo::localhttp
