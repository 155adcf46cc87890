/*
 * Runs child programs straight from an argument list and collects or streams what they print. Both
 * runners follow one path: make two pipes, wire them to the child through spawn actions, close the
 * parent's copies of the child's ends, pump data with poll until the streams end or time runs out,
 * then wait for the child and turn its status into a result. The pipes sit in owning wrappers, so
 * an early return closes whatever is still open.
 */
#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mirevo::engine {

namespace {

// Owns one descriptor, with -1 meaning none. Resetting to -1 makes a second close, or the
// destructor after a close, do nothing. Pass it by reference: a copy would close the same number
// again.
struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose ends are not inherited by programs started later (the spawned child gets its own
// copies through dup2).
std::unique_ptr<Pipe> makePipe() {
    int ends[2];
    // The flag is set in the call that creates the pipe, so no other thread can spawn a child in
    // between that inherits the ends. A stray copy of a write end would keep the reader from ever
    // seeing end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    auto made = std::make_unique<Pipe>();
    made->read.fd = ends[0];
    made->write.fd = ends[1];
    return made;
}

// The wait status of the ended child, nullopt when it cannot be waited for.
std::optional<int> waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait before the child has ended, so only other errors give
        // up.
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return status;
}

// The environment less what a child never needs and must never see: the cloud's signing key and
// an address that may carry a user name and password.
std::vector<char*> childEnvironment() {
    // The entries point into the live environment and are not copied, so the list must be used
    // before that changes.
    std::vector<char*> kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        // The "=" is part of the match, so only these exact names are dropped: MIREVO_SYNC_KEYS=1
        // would be kept.
        if (!variable.starts_with("MIREVO_SYNC_KEY=") && !variable.starts_with("MIREVO_CLOUD_URL=")) {
            kept.push_back(*entry);
        }
    }
    kept.push_back(nullptr);
    return kept;
}

// Milliseconds to the deadline for poll, at least 0.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cap of 60,000 ms keeps the value within an int, so with ten minutes left poll wakes
    // after one. Less than a millisecond left counts as 0.
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// Starts the program found on PATH with the given arguments (no shell); consumes `actions`.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        // The pointers borrow from the caller's strings, which outlive the call; the cast only
        // satisfies the C signature.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    std::vector<char*> environment = childEnvironment();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

std::optional<ProcessResult> runProgram(const std::vector<std::string>& arguments, std::size_t outputCap,
                                        const std::string& standardInput, std::chrono::milliseconds timeLimit) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<Pipe> out = makePipe();
    const std::unique_ptr<Pipe> in = out ? makePipe() : nullptr;
    if (!in) {
        return std::nullopt;
    }
    Fd& outRead = out->read;
    Fd& outWrite = out->write;
    Fd& inRead = in->read;
    Fd& inWrite = in->write;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag and survive into the program, while the
    // original ends close there.
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const std::optional<pid_t> started = spawn(arguments, actions);
    if (!started) {
        return std::nullopt;
    }
    const pid_t pid = *started;
    // While the parent still held this write end, reading would not reach end of file even after
    // the child had exited.
    outWrite.close();
    inRead.close();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool overran = false;
    std::size_t written = 0;
    if (standardInput.empty()) {
        inWrite.close();
    } else {
        // Without this, writing more than the pipe has room for would block here and stop the
        // reading of output.
        fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
    }
    // Input and output are pumped together: a child that writes before it has read all its input
    // would otherwise block on a full pipe while we block writing to it.
    char buffer[65536];
    while (outRead.fd >= 0) {
        pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {inWrite.fd, POLLOUT, 0}};
        const nfds_t count = inWrite.fd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A poll that timed out may only have hit the one-minute cap, so the deadline is checked
        // again before the child is killed.
        if (ready == 0 && remainingMs(deadline) == 0) {
            overran = true;
            kill(pid, SIGKILL);
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A write may take only part of the input. If 65,536 of 100,000 bytes fit, written
            // moves there and the next round offers the other 34,464.
            const ssize_t n = ::write(inWrite.fd, standardInput.data() + written,
                                      standardInput.size() - written);
            if (n > 0) {
                written += std::size_t(n);
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                inWrite.close();
            } else if (written == standardInput.size()) {
                // Closing is what tells the child that its input is complete.
                inWrite.close();
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(outRead.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                outRead.close();
                break;
            }
            // The piece that would pass the cap is dropped whole: with a cap of 100 and 90 bytes
            // held, 20 more leave the output at 90 and set truncated.
            if (result.output.size() + std::size_t(n) > outputCap) {
                result.truncated = true;
                kill(pid, SIGKILL);
                outRead.close();
                break;
            }
            result.output.append(buffer, std::size_t(n));
        }
    }
    inWrite.close();
    const std::optional<int> waited = waitForChild(pid);
    if (!waited) {
        return std::nullopt;
    }
    const int status = *waited;
    // Judged only after the wait, so that a child killed for running late is reaped too.
    if (overran) {
        return std::nullopt;
    }
    if (!WIFEXITED(status)) {
        // A child killed at the cap did not exit normally, yet its partial output is returned,
        // with exitCode still -1. Any other death by signal gives nothing.
        return result.truncated ? std::optional<ProcessResult>(result) : std::nullopt;
    }
    result.exitCode = WEXITSTATUS(status);
    return result;
}

std::optional<StreamedProcess> streamProgram(const std::vector<std::string>& arguments,
                                             const std::function<bool(const char* data, std::size_t size)>& onOutput,
                                             std::size_t errorCap, std::chrono::milliseconds timeLimit) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<Pipe> out = makePipe();
    const std::unique_ptr<Pipe> err = out ? makePipe() : nullptr;
    if (!err) {
        return std::nullopt;
    }
    Fd& outRead = out->read;
    Fd& outWrite = out->write;
    Fd& errRead = err->read;
    Fd& errWrite = err->write;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, STDERR_FILENO);

    const std::optional<pid_t> started = spawn(arguments, actions);
    if (!started) {
        return std::nullopt;
    }
    const pid_t pid = *started;
    outWrite.close();
    errWrite.close();

    StreamedProcess result;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool overran = false;
    // Large reads: fewer wake-ups while the decoder fills the pipe.
    std::vector<char> buffer(1u << 17);
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        // poll ignores a negative descriptor, so a stream that has ended can keep its place while
        // the other is still read.
        pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
        const int ready = poll(fds, 2, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0 && remainingMs(deadline) == 0) {
            overran = true;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            Fd& source = i == 0 ? outRead : errRead;
            if (source.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            // A piece is whatever the pipe holds, up to 131,072 bytes, so it can end in the middle
            // of a sample or a line. The buffer is reused, so a handler must copy what it wants to
            // keep.
            const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                source.close();
                continue;
            }
            if (i == 1) {
                // The inner min keeps the subtraction from wrapping below zero. With a cap of 100
                // and 90 bytes kept, 30 more add 10 and the other 20 are dropped.
                const std::size_t room = errorCap - std::min(errorCap, result.errorOutput.size());
                result.errorOutput.append(buffer.data(), std::min(room, std::size_t(n)));
            } else if (!onOutput(buffer.data(), std::size_t(n))) {
                result.stopped = true;
                kill(pid, SIGKILL);
                // Closing both ends stops the outer loop, and makes the pass for standard error
                // skip its now closed descriptor.
                outRead.close();
                errRead.close();
            }
        }
    }
    const std::optional<int> waited = waitForChild(pid);
    if (!waited) {
        return std::nullopt;
    }
    const int status = *waited;
    if (overran) {
        return std::nullopt;
    }
    if (!WIFEXITED(status)) {
        // A child killed at the handler's request still counts as a result, with exitCode left at
        // -1.
        return result.stopped ? std::optional<StreamedProcess>(result) : std::nullopt;
    }
    result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string ffmpegInput(const std::string& absolutePath) {
    return "file:" + absolutePath;
}

}  // namespace mirevo::engine
