#pragma once

#include <QThreadPool>

#include <utility>

// Drops `value` on a worker of the global pool. The last reference to a large structure of a
// library (the records of 50,000 tracks, their analyses, an index's keys) takes tens of
// milliseconds to free; handed here, the UI thread only gives up its reference. Only for data
// whose destruction touches nothing but itself (implicitly shared containers, shared pointers to
// immutable values), never for QObjects.
template <class T> void releaseInWorker(T value) {
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { T dropped = std::move(held); });
}
