#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The longest time the UI thread's event loop was blocked while some work ran on it: a 1 ms
// timer notes the gap between its ticks. The UI thread's own CPU time in that gap tells the
// work's share from the time a loaded machine did not schedule the thread.
//
// With MIREVO_STALL_LOG=1 every gap over 30 ms is also printed to stderr: when it began (since
// the work began, and on CLOCK_MONOTONIC, which `perf record -k mono` shares), its wall time, the
// UI thread's CPU time in it, the time the thread sat runnable in the scheduler's queue waiting
// for a core, and how often it was preempted. A gap whose CPU time is near its wall time is
// work on the UI thread; one whose queue wait is near it is a thread no core was given to.
struct UiStall {
    qint64 wallMs = 0; // the longest time the loop was blocked
    double cpuMs = 0;  // the most CPU the UI thread spent in one such span
    int gapsOver50Ms = 0; // how many times the loop was blocked for more than 50 ms
};

inline double uiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU time of the whole process, every thread included: on a machine other work loads, the
// figure that tells what a change costs, and what work spread over several cores costs in all.
inline double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

namespace stall_probe_detail {

inline bool gapLogWanted() {
    static const bool wanted = qEnvironmentVariableIntValue("MIREVO_STALL_LOG") != 0;
    return wanted;
}

inline double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the scheduler counted for the calling thread: the time it waited runnable for a core
// (the second field of /proc/thread-self/schedstat), and its involuntary context switches.
struct SchedulerCounts {
    double queueWaitMs = 0;
    long preempted = 0;
};

inline SchedulerCounts schedulerCounts() {
    SchedulerCounts counts;
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[128] = {};
        if (::read(fd, text, sizeof text - 1) > 0) {
            unsigned long long runNs = 0;
            unsigned long long waitNs = 0;
            if (std::sscanf(text, "%llu %llu", &runNs, &waitNs) == 2) {
                counts.queueWaitMs = double(waitNs) / 1e6;
            }
        }
        ::close(fd);
    }
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        counts.preempted = usage.ru_nivcsw;
    }
    return counts;
}

} // namespace stall_probe_detail

// Runs the task `work()` returns on the event loop until it completes, the timer ticking beside it.
template <class Work> UiStall longestUiStall(Work work) {
    namespace detail = stall_probe_detail;
    const bool logging = detail::gapLogWanted();
    constexpr qint64 kLoggedGapMs = 30;
    QElapsedTimer sinceTick;
    QElapsedTimer sinceStart;
    UiStall longest;
    double cpuAtTick = uiThreadCpuMs();
    detail::SchedulerCounts schedAtTick = logging ? detail::schedulerCounts() : detail::SchedulerCounts{};
    double tickAtMs = 0;
    double monotonicAtTick = logging ? detail::monotonicMs() : 0;
    auto tick = [&] {
        const qint64 gapMs = sinceTick.restart();
        longest.wallMs = std::max(longest.wallMs, gapMs);
        if (gapMs > 50) {
            ++longest.gapsOver50Ms;
        }
        const double cpu = uiThreadCpuMs();
        longest.cpuMs = std::max(longest.cpuMs, cpu - cpuAtTick);
        if (logging) {
            const detail::SchedulerCounts sched = detail::schedulerCounts();
            if (gapMs > kLoggedGapMs) {
                std::fprintf(stderr,
                             "[stall] +%.1f ms: %lld ms wall, %.1f ms UI-thread CPU, %.1f ms waiting for a core, "
                             "%ld preempted (monotonic %.6f s)\n",
                             tickAtMs, static_cast<long long>(gapMs), cpu - cpuAtTick,
                             sched.queueWaitMs - schedAtTick.queueWaitMs, sched.preempted - schedAtTick.preempted,
                             monotonicAtTick / 1e3);
            }
            schedAtTick = sched;
            tickAtMs = double(sinceStart.nsecsElapsed()) / 1e6;
            monotonicAtTick = detail::monotonicMs();
        }
        cpuAtTick = cpu;
    };
    if (logging) {
        std::fprintf(stderr, "[stall] logging gaps over %lld ms of UI thread %ld\n",
                     static_cast<long long>(kLoggedGapMs), long(::syscall(SYS_gettid)));
    }
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    sinceStart.start();
    sinceTick.start();
    ticker.start();
    QCoro::waitFor(work());
    tick();
    return longest;
}
