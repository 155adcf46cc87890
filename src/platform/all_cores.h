#pragma once

#include <QList>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// Runs work(i) once for every i in [0, count), on the global pool's workers and on the calling
// thread together, and returns when all are done. The caller takes the next part itself instead
// of waiting for workers to start: on a busy machine the pool's workers may get no core for tens
// of milliseconds (or be busy with other jobs), and a UI thread that waited for them froze the
// window that long. It waits only for parts a worker has already begun. The first exception
// thrown by a part is rethrown here once every part has run.
template <class Work> void forEachOnAllCores(qsizetype count, Work work) {
    if (count <= 0) {
        return;
    }
    struct Shared {
        std::atomic<qsizetype> next{0};
        qsizetype count = 0;
        std::function<void(qsizetype)> work; // valid while the caller waits: only parts it counts call it
        std::mutex mutex;
        std::condition_variable allDone;
        qsizetype done = 0;
        std::exception_ptr failure;

        // Takes parts until none is left; false when this thread had none.
        void takeParts() {
            for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                std::exception_ptr thrown;
                try {
                    work(i);
                } catch (...) {
                    thrown = std::current_exception();
                }
                const std::lock_guard lock(mutex);
                if (thrown && !failure) {
                    failure = thrown;
                }
                if (++done == count) {
                    allDone.notify_all();
                }
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = [&work](qsizetype i) { work(i); };
    // A worker that starts after the last part was taken finds none and only drops its reference.
    const qsizetype helpers = std::min<qsizetype>(count - 1, QThread::idealThreadCount() - 1);
    for (qsizetype h = 0; h < helpers; ++h) {
        QThreadPool::globalInstance()->start([shared] { shared->takeParts(); });
    }
    shared->takeParts();
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == count; });
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
}

// A list of `count` values, make(i) at place i, each made in its place on all cores as
// forEachOnAllCores runs parts of `partSize` places. A large list lands in fresh memory, where
// the first write to every page costs a page fault: made this way the faults fall on the threads
// that make the values, and no value is first made empty and then overwritten. When a value
// throws, those already made are destroyed and the exception is rethrown.
template <class T, class Make> QList<T> listMadeOnAllCores(qsizetype count, qsizetype partSize, Make make) {
    if (count <= 0) {
        return {};
    }
    auto allocated = QTypedArrayData<T>::allocate(count);
    if (!allocated.second) {
        throw std::bad_alloc();
    }
    QArrayDataPointer<T> storage(allocated, 0);
    T* const places = storage.data();
    const qsizetype parts = (count + partSize - 1) / partSize;
    std::vector<qsizetype> made(static_cast<std::size_t>(parts), 0); // values made, per part
    try {
        forEachOnAllCores(parts, [&](qsizetype part) {
            const qsizetype first = part * partSize;
            const qsizetype last = std::min(count, first + partSize);
            for (qsizetype i = first; i < last; ++i) {
                new (places + i) T(make(i));
                ++made[static_cast<std::size_t>(part)];
            }
        });
    } catch (...) {
        for (qsizetype part = 0; part < parts; ++part) {
            std::destroy_n(places + part * partSize, made[static_cast<std::size_t>(part)]);
        }
        throw;
    }
    storage.size = count;
    return QList<T>(std::move(storage));
}
