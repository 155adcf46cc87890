/*
 * Starts a program as a child process on an X server and times it from outside until its library
 * rows are painted and a settling time has passed. One loop reads the child's stderr through a
 * pipe and the X events of the root window, and keeps at most one numbered ping in flight. Times
 * are monotonic milliseconds, so those the child logs and those taken here can be subtracted.
 * Afterwards the child is closed or killed, the engines it logged are ended, and the pings are
 * reduced to two freeze figures.
 */
#include "support/launched_program.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include "app/start_timeline.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Reads one memory field of a process in MB, or -1 when the file or the field is not there. The
// kernel gives kB, so "VmRSS: 204800 kB" becomes 200.
double statusMb(pid_t pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return -1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the name when no client has used it yet, so the result is
    // XCB_ATOM_NONE only when no reply came.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

// The process that owns `window`, as the program states it (_NET_WM_PID); 0 when unknown.
pid_t windowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4) {
        pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
    }
    free(reply);
    return pid;
}

// Sends a window-manager message to the client that created `window`: an empty event mask
// addresses that client alone. `stamp` takes the timestamp's place; for a ping it carries the
// ping's number, which comes back in the answer.
void sendProtocol(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t what, uint32_t stamp) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = what;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// The program starts its analysis engine detached, to outlive it (the next start finds it
// running); the one a launch started is ended with the launch, by the id the program logs.
constexpr const char* kEngineLaunchedLine = "[Engine] Proceso lanzado (PID: ";

void endEngine(pid_t engine) {
    // In a session of its own: its group holds the engine and what it spawned.
    const pid_t group = getpgid(engine);
    // A negative target signals the whole group. When the group is this program's own, or getpgid
    // failed with -1, only the engine itself is signalled, as the group signal would also end the
    // benchmark.
    const pid_t target = group > 1 && group != getpgrp() ? -group : engine;
    kill(target, SIGTERM);
    // The engine is no child of this process, so waitpid cannot watch it; signal 0 only tests
    // whether it still exists, for up to 5 seconds.
    for (int waited = 0; waited < 5'000 && kill(engine, 0) == 0; waited += 10) {
        usleep(10'000);
    }
    // Sent even when the engine has ended, for members of its group that outlived it.
    kill(target, SIGKILL);
}

// One ping on the monotonic clock; answeredMs stays -1 until its answer arrives. Its number is its
// position in the list, counted from 1.
struct Ping {
    double sentMs;
    double answeredMs;
};

} // namespace

QString builtProgram() {
    return QStringLiteral(MIREVO_PROGRAM_BINARY);
}

// `error` must point to a string, since each failure path writes to it without a test. An empty
// result means the rows were not seen or the program ended by itself during the watch.
std::optional<LaunchFigures> launchAndWatch(const LaunchOptions& options, QString* error) {
    xcb_connection_t* c = xcb_connect(options.display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        *error = QStringLiteral("no X server at %1").arg(options.display);
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Maps of top-level windows, and the pings' answers, which the program sends to the root.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before the launch, so that the window's map cannot come before the watch for it.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_flush(c);

    QProcessEnvironment env = options.environment;
    env.insert(QStringLiteral("DISPLAY"), options.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("MIREVO_START_LOG"), QStringLiteral("1"));
    std::vector<QByteArray> envTexts;
    for (const QString& entry : env.toStringList()) {
        envTexts.push_back(entry.toLocal8Bit());
    }
    // These pointers reach into envTexts, which must stay alive and unchanged until the spawn; the
    // null entry ends the list.
    std::vector<char*> envp;
    for (QByteArray& text : envTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    QByteArray program = options.program.toLocal8Bit();
    char* argv[] = {program.data(), nullptr};

    int logPipe[2];
    // Both ends close by themselves in the launched program; the copy made onto its stderr below
    // does not carry that flag and stays open.
    if (pipe2(logPipe, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe");
        xcb_disconnect(c);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double launchMs = monotonicMs();
    // The path is used as given, without a search through PATH. The result is an error number, not
    // -1 with errno.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(logPipe[1]);
    if (spawned != 0) {
        ::close(logPipe[0]);
        xcb_disconnect(c);
        *error = QStringLiteral("could not launch %1").arg(options.program);
        return std::nullopt;
    }
    // The read loops below run until nothing is left; on a blocking pipe they would stop the whole
    // watch there.
    fcntl(logPipe[0], F_SETFL, O_NONBLOCK);

    LaunchFigures figures;
    xcb_window_t window = XCB_WINDOW_NONE;
    double mappedAt = -1;
    double rowsAt = -1;
    std::vector<Ping> pings;
    bool waiting = false;
    double nextPingAt = 0;
    QByteArray log;
    QByteArray tail;
    std::vector<pid_t> engines;
    bool running = true;
    const auto parseTime = [](const QByteArray& line, const char* start) {
        return line.mid(qsizetype(std::strlen(start))).split(' ').value(0).toDouble();
    };
    while (running) {
        const double now = monotonicMs();
        // Counted from the launch, so the settling falls under this limit too: with the defaults
        // it runs in full only for rows painted within about 112 seconds.
        if (now - launchMs > options.timeoutMs) {
            *error = QStringLiteral("the launched program showed no library rows");
            break;
        }
        if (rowsAt > 0 && now - rowsAt > options.settleMs) {
            break;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {logPipe[0], POLLIN, 0}};
        // Waits 1 ms at most, so that due pings, the time limits and the child's end are also
        // checked while both sources are quiet.
        poll(fds, 2, 1);
        char buffer[4096];
        for (ssize_t got; (got = ::read(logPipe[0], buffer, sizeof buffer)) > 0;) {
            tail.append(buffer, got);
        }
        // Takes only complete lines; a part without its newline stays in `tail` until the rest is
        // read.
        for (qsizetype end; (end = tail.indexOf('\n')) >= 0;) {
            const QByteArray line = tail.left(end);
            tail.remove(0, end + 1);
            log += line + '\n';
            if (line.startsWith(kEngineLaunchedLine)) {
                engines.push_back(pid_t(line.mid(qsizetype(std::strlen(kEngineLaunchedLine))).split(')').value(0).toInt()));
            } else if (line.startsWith(StartTimeline::kFirstFrameLine)) {
                figures.frameMs = parseTime(line, StartTimeline::kFirstFrameLine) - launchMs;
            } else if (line.startsWith(StartTimeline::kFirstRowsLine)) {
                rowsAt = parseTime(line, StartTimeline::kFirstRowsLine);
                figures.rowsMs = rowsAt - launchMs;
                figures.rssRowsMb = statusMb(pid, "VmRSS");
            }
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const double at = monotonicMs();
            // The top bit marks events another client sent. The ping's answer is one, so it
            // arrives as 161 and matches XCB_CLIENT_MESSAGE, 33, only without that bit.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && window == XCB_WINDOW_NONE) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows, such as menus and tooltips, do not count, nor do
                // windows of other processes. The first match is kept for the whole run.
                if (!map->override_redirect && windowPid(c, map->window, pidAtom) == pid) {
                    window = map->window;
                    mappedAt = at;
                    figures.mappedMs = at - launchMs;
                }
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // Only the answer to the latest ping counts: while the third is waiting, its stamp
                // must be 3.
                if (message->type == protocols && message->data.data32[0] == ping && waiting &&
                    message->data.data32[1] == uint32_t(pings.size())) {
                    pings.back().answeredMs = at;
                    waiting = false;
                    nextPingAt = at + 2;
                }
            }
            free(event);
        }
        // With one ping at a time, a blocked UI thread shows as one long wait instead of a queue
        // of them. The first goes out as soon as the window is known.
        if (window != XCB_WINDOW_NONE && !waiting && monotonicMs() >= nextPingAt) {
            pings.push_back({monotonicMs(), -1});
            waiting = true;
            sendProtocol(c, window, protocols, ping, uint32_t(pings.size()));
        }
        if (xcb_connection_has_error(c)) {
            *error = QStringLiteral("the X server went away");
            break;
        }
        int status = 0;
        // This also reaps the child, so its id may be reused from here on; `running` keeps the
        // code below from reading or signalling it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            running = false;
            *error = QStringLiteral("the launched program ended before its rows: ") +
                     QString::fromLocal8Bit(log.right(2000));
        }
    }
    const bool shown = rowsAt > 0 && running;
    // A ping still waiting counts until the watch ended, not through the close.
    const double watchedUntil = monotonicMs();
    if (running) {
        // Both are read before the close, so what the program does while ending is not in them.
        figures.rssLoadedMb = statusMb(pid, "VmRSS");
        figures.peakMb = statusMb(pid, "VmHWM");
        // Closed as the DJ closes it; killed when it does not end.
        if (window != XCB_WINDOW_NONE) {
            sendProtocol(c, window, protocols, deleteWindow, XCB_CURRENT_TIME);
        }
        bool ended = false;
        for (int waited = 0; waited < 15'000 && !ended; waited += 10) {
            char buffer[4096];
            // The pipe is still emptied while the program closes: once full, it would block the
            // program's writes to stderr and could keep it from ending.
            for (ssize_t got; (got = ::read(logPipe[0], buffer, sizeof buffer)) > 0;) {
                tail.append(buffer, got);
            }
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            if (!ended) {
                usleep(10'000);
            }
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ::close(logPipe[0]);
    xcb_disconnect(c);
    // Lines already handled were removed from `tail`, so this finds only engines logged after the
    // loop's last read and lists none twice.
    for (const QByteArray& line : tail.split('\n')) {
        if (line.startsWith(kEngineLaunchedLine)) {
            engines.push_back(pid_t(line.mid(qsizetype(std::strlen(kEngineLaunchedLine))).split(')').value(0).toInt()));
        }
    }
    for (const pid_t engine : engines) {
        // A line whose number cannot be read gives 0, and kill takes 0 for this program's own
        // group.
        if (engine > 1) {
            endEngine(engine);
        }
    }
    // Tested only now, so that engines are ended after a failed launch too.
    if (!shown) {
        return std::nullopt;
    }
    for (const Ping& p : pings) {
        const double answered = p.answeredMs < 0 ? watchedUntil : p.answeredMs;
        const double wait = answered - p.sentMs;
        // A ping belongs to the phase it was sent in: sent 100 ms before the rows and answered 150
        // ms after them, it counts as 250 ms before the rows.
        if (p.sentMs < rowsAt && mappedAt > 0) {
            figures.freezeBeforeRowsMs = std::max(figures.freezeBeforeRowsMs, wait);
        } else {
            figures.freezeAfterRowsMs = std::max(figures.freezeAfterRowsMs, wait);
        }
    }
    return figures;
}
