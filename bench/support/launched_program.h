#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// The built program launched as the DJ launches it (its own process, exec'd from here, on an X
// server) and watched from outside: when its window was mapped (the X server tells), when it
// painted its first frame and its library's first rows (the program's own start log,
// MIREVO_START_LOG, on the monotonic clock both share), how long its UI thread left the window
// unanswered (a window-manager ping, _NET_WM_PING, which the program answers on its UI thread,
// sent every 2 ms while none is waiting) and its memory from /proc. Once the rows were painted
// and `settleMs` passed, its window is closed as the DJ closes it.
struct LaunchFigures {
    double mappedMs = -1; // from the launch
    double frameMs = -1;
    double rowsMs = -1;
    // The longest wait of a ping from the window's map to the rows, and from the rows to the end
    // of the settling.
    double freezeBeforeRowsMs = 0;
    double freezeAfterRowsMs = 0;
    double rssRowsMb = 0;
    double rssLoadedMb = 0; // at the end of the settling
    double peakMb = 0;      // the kernel's resident peak of the run
};

struct LaunchOptions {
    QString program;
    QString display;                 // the X server's name (":12")
    QProcessEnvironment environment; // the program's own; DISPLAY and the log are added
    int settleMs = 8'000;
    int timeoutMs = 120'000;
};

// The program this build made (`mirevo`).
QString builtProgram();

std::optional<LaunchFigures> launchAndWatch(const LaunchOptions& options, QString* error);
