#include "support/child_processes.h"

#include <QProcess>

#include <array>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirevo::test {

namespace {

// What /proc/PID/stat says of a process: its state letter, parent and process group.
struct ProcessStat {
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Reads only with system calls into buffers on the stack: it runs in signal handlers, where the
// heap may be in the middle of a change.
bool readStat(const char* pidText, ProcessStat& out) {
    std::array<char, 64> path{};
    const char prefix[] = "/proc/";
    std::size_t at = 0;
    for (const char* c = prefix; *c; ++c) {
        path[at++] = *c;
    }
    for (const char* c = pidText; *c && at < path.size() - 6; ++c) {
        path[at++] = *c;
    }
    for (const char* c = "/stat"; *c; ++c) {
        path[at++] = *c;
    }
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::array<char, 512> text{};
    const ssize_t size = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (size <= 0) {
        return false;
    }
    // "pid (name) S ppid pgrp ...": the name may hold spaces and parentheses, so the fields are
    // read after its last closing parenthesis.
    ssize_t close = size - 1;
    while (close >= 0 && text[std::size_t(close)] != ')') {
        --close;
    }
    if (close < 0 || close + 2 >= size) {
        return false;
    }
    const char* p = text.data() + close + 2;
    out.state = *p++;
    long fields[2] = {0, 0};
    for (long& field : fields) {
        while (*p == ' ') {
            ++p;
        }
        bool negative = *p == '-';
        if (negative) {
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            field = field * 10 + (*p++ - '0');
        }
        field = negative ? -field : field;
    }
    out.parent = pid_t(fields[0]);
    out.group = pid_t(fields[1]);
    return true;
}

pid_t parsePid(const char* name) {
    pid_t pid = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

// Kills the running children of this process (and the groups those lead); true when there was one.
bool killRunningChildren() {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return false;
    }
    const pid_t self = ::getpid();
    bool any = false;
    alignas(8) std::array<char, 8192> entries{};
    for (;;) {
        const long read = ::syscall(SYS_getdents64, proc, entries.data(), entries.size());
        if (read <= 0) {
            break;
        }
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries.data() + offset);
            offset += entry->d_reclen;
            const pid_t pid = parsePid(entry->d_name);
            ProcessStat stat;
            if (pid <= 0 || !readStat(entry->d_name, stat) || stat.parent != self || stat.state == 'Z') {
                continue;
            }
            any = true;
            // A child that leads a group of its own (a program started detached, in a session of
            // its own) takes the helpers it spawned with it.
            if (stat.group == pid) {
                ::kill(-pid, SIGKILL);
            }
            ::kill(pid, SIGKILL);
        }
    }
    ::close(proc);
    return any;
}

constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, 32> g_before{};

void endOnSignal(int sig, siginfo_t* info, void* context) {
    endDescendants();
    struct sigaction& before = g_before[std::size_t(sig)];
    if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
        before.sa_sigaction(sig, info, context); // a sanitizer's report, for one
        return;
    }
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    if (before.sa_handler == SIG_IGN) {
        return;
    }
    ::sigaction(sig, &before, nullptr);
    ::raise(sig);
}

}  // namespace

void endWithTheTests(QProcess& process) {
    process.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127); // the test program ended before the signal was asked for
        }
    });
}

void adoptDescendants() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const int sig : kEndingSignals) {
        struct sigaction ending {};
        ending.sa_sigaction = endOnSignal;
        ending.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ending.sa_mask);
        ::sigaction(sig, &ending, &g_before[std::size_t(sig)]);
    }
    std::atexit(endDescendants);
}

void endDescendants() {
    // A killed child's own children come to this process (it adopts them) and are ended in the
    // next round; the rounds end once no child runs. Bounded: a child that cannot be killed (one
    // stopped in a debugger) does not hold the test program forever.
    const timespec pause{0, 2'000'000};
    for (int round = 0; round < 1000 && killRunningChildren(); ++round) {
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace mirevo::test
