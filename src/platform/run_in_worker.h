#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work that grows with the number of tracks it is given (edited copies of a whole library's
// overrides, the records of a large selection): from `workerFrom` items on it runs on a worker of
// the global pool and the caller waits without holding the UI thread; below that it runs at once
// on the calling thread, where the hand-over would cost more than the work. Either way `work`
// must touch nothing but what it captured: snapshots of the stores (implicitly shared, so taking
// them is cheap and a later change of the store never reaches them), never a QObject.
inline constexpr qsizetype kTrackWorkInWorkerFrom = 2000;

template <class Work>
QCoro::Task<std::invoke_result_t<Work&>> runInWorkerFrom(qsizetype items, qsizetype workerFrom, Work work) {
    using Result = std::invoke_result_t<Work&>;
    if (items < workerFrom) {
        co_return work();
    }
    // The result is moved out, not copied from the future, which would keep a second reference
    // to it for as long as the awaiting coroutines live: the caller could not move what it got
    // (50,000 track records) without copying each. Named, not a temporary of the co_await
    // expression: GCC 12 destroys those twice.
    auto slot = std::make_shared<std::optional<Result>>();
    QFuture<void> running = QtConcurrent::run([work = std::move(work), slot]() mutable { slot->emplace(work()); });
    co_await running;
    co_return std::move(**slot);
}
