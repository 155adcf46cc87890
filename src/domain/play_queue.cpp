/*
 * Finds a queued track by a linear walk that works for either storage.
 */
#include "domain/play_queue.h"

qsizetype PlayQueue::indexOf(const QString& id) const {
    const qsizetype n = size();
    for (qsizetype i = 0; i < n; ++i) {
        if (at(i).id == id) {
            return i;
        }
    }
    return -1;
}
