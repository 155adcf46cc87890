#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <ctime>

// The longest time the UI thread's event loop was blocked while some work ran on it: a 1 ms
// timer notes the gap between its ticks. The UI thread's own CPU time in that gap tells the
// work's share from the time a loaded machine did not schedule the thread.
struct UiStall {
    qint64 wallMs = 0; // the longest time the loop was blocked
    double cpuMs = 0;  // the most CPU the UI thread spent in one such span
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

// Runs the task `work()` returns on the event loop until it completes, the timer ticking beside it.
template <class Work> UiStall longestUiStall(Work work) {
    QElapsedTimer sinceTick;
    UiStall longest;
    double cpuAtTick = uiThreadCpuMs();
    auto tick = [&] {
        longest.wallMs = std::max(longest.wallMs, sinceTick.restart());
        const double cpu = uiThreadCpuMs();
        longest.cpuMs = std::max(longest.cpuMs, cpu - cpuAtTick);
        cpuAtTick = cpu;
    };
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    sinceTick.start();
    ticker.start();
    QCoro::waitFor(work());
    tick();
    return longest;
}
