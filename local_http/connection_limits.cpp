/*
 * Splits each wait into the whole seconds and microseconds the library takes, and sets the
 * server's waits and worker pool.
 */
#include "connection_limits.h"

#include <httplib.h>

#include <algorithm>
#include <utility>

namespace mirevo::localhttp {

namespace {

// For example, 1,500 ms becomes {1, 500000}.
std::pair<time_t, time_t> secondsAndMicros(std::chrono::milliseconds wait) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    return {time_t(micros / 1'000'000), time_t(micros % 1'000'000)};
}

} // namespace

void applyConnectionLimits(httplib::Server& server, const ConnectionLimits& limits) {
    const auto [readSeconds, readMicros] = secondsAndMicros(limits.readTimeout);
    server.set_read_timeout(readSeconds, readMicros);
    const auto [writeSeconds, writeMicros] = secondsAndMicros(limits.writeTimeout);
    server.set_write_timeout(writeSeconds, writeMicros);
    // A pool without threads would run nothing, so 0 becomes 1.
    const std::size_t workers = std::max<std::size_t>(limits.workers, 1);
    // The count is copied in because the server calls this later, when it listens.
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

} // namespace mirevo::localhttp
