#pragma once

#include <QThreadPool>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Drops `value` on a worker of the global pool. The last reference to a large structure of a
// library (the records of 50,000 tracks, their analyses, an index's keys) takes tens of
// milliseconds to free; handed here, the UI thread only gives up its reference. Only for data
// whose destruction touches nothing but itself (implicitly shared containers, shared pointers to
// immutable values), never for QObjects.
// `thenReturnMemory`: hands the heap's free pages back afterwards (see returnFreedMemory()).
template <class T> void releaseInWorker(T value, bool thenReturnMemory = false) {
    QThreadPool::globalInstance()->start([held = std::move(value), thenReturnMemory]() mutable {
        { T dropped = std::move(held); }
#ifdef __GLIBC__
        if (thenReturnMemory) {
            malloc_trim(0);
        }
#endif
    });
}

// Hands the heap's free pages back to the system, on a worker (it walks the whole heap, which
// takes a while with a large library). The allocator keeps the blocks that a worker freed for
// that thread's next allocations: after a large passing structure (a document parsed at a start,
// a text rewritten) the process would otherwise stay as large as it was at its peak.
inline void returnFreedMemory() {
#ifdef __GLIBC__
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}
