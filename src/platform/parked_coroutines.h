#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>

// Coroutines parked in a queue until their owner lets them go on, the way the store helpers here
// wait for a turn or for work in flight.
using ParkedCoroutines = std::deque<std::coroutine_handle<>>;

// Awaited, parks the coroutine at the back of `queue`.
struct ParkIn {
    ParkedCoroutines* queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { queue->push_back(waiting); }
    void await_resume() const noexcept {}
};

// Resumes a parked coroutine from the event loop, not from inside the call that lets it go.
inline void resumeLater(std::coroutine_handle<> parked) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [parked] { parked.resume(); }, Qt::QueuedConnection);
}
