#pragma once

#include <QCoreApplication>
#include <QThreadPool>

// Runs what the global pool's workers were given and what they hand back to this thread, a few
// rounds deep: work that was due (a save encoded in a worker and handed over here) has happened
// afterwards, so a test can tell that work which did not happen was not due.
inline void settleWorkers() {
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}
