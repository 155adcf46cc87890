/*
 * Reads the processor time the calling thread has used, kernel plus user, from GetThreadTimes on
 * Windows and a POSIX clock elsewhere.
 */
#include "platform/thread_cpu_time.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <ctime>
#endif

std::chrono::nanoseconds threadCpuTime() {
#ifdef Q_OS_WIN
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return std::chrono::nanoseconds(0);
    }
    // Joins the two 32-bit halves into one count: high 1, low 5 gives 4294967301.
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | static_cast<long long>(t.dwLowDateTime);
    };
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100); // 100 ns units
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // tv_nsec holds only the fraction of a second, so both fields are added.
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#endif
}
