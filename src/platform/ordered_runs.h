#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <type_traits>

// While a worker of `pool` waits for work it gave to the same pool, its place serves that work:
// without it a pool of one worker (a two-core machine) would wait for itself. Called from a thread
// outside the pool, the pool runs one worker more meanwhile.
class LentPoolPlace {
public:
    explicit LentPoolPlace(QThreadPool& pool) : m_pool(pool) { m_pool.releaseThread(); }
    ~LentPoolPlace() { m_pool.reserveThread(); }
    LentPoolPlace(const LentPoolPlace&) = delete;
    LentPoolPlace& operator=(const LentPoolPlace&) = delete;
    QThreadPool& pool() const { return m_pool; }

private:
    QThreadPool& m_pool;
};

// Work cut into runs that are made on all cores but taken in order: a body signed as it is put
// together, a file written front to back. The runs are made a window ahead of the taker, enough
// to keep every core busy while the taker works and few enough that finished runs never pile up
// in memory beside what the taker builds.
//
// make(i) runs on `pool` and returns run i's result; take(i, result) runs on the calling thread,
// in order, and returns false to stop (runs already begun are waited for, no other is begun).
// While the calling thread waits, its place in the pool serves the runs.
template <typename Make, typename Take>
void runAheadInOrder(QThreadPool* pool, qsizetype count, Make make, Take take) {
    using Result = std::invoke_result_t<Make&, qsizetype>;
    const qsizetype window = 3 * qsizetype(std::max(1, pool->maxThreadCount()));
    // Waits for every run begun before `make` goes, whatever way this function is left.
    struct Ahead {
        LentPoolPlace lent; // given back after the runs below are waited for
        std::deque<QFuture<Result>> runs;
        explicit Ahead(QThreadPool* p) : lent(*p) {}
        ~Ahead() {
            for (QFuture<Result>& run : runs) {
                run.waitForFinished();
            }
        }
        Ahead(const Ahead&) = delete;
        Ahead& operator=(const Ahead&) = delete;
    } ahead(pool);
    qsizetype launched = 0;
    const auto launch = [&] {
        while (launched < count && qsizetype(ahead.runs.size()) < window) {
            ahead.runs.push_back(QtConcurrent::run(pool, [&make, i = launched] { return make(i); }));
            ++launched;
        }
    };
    launch();
    for (qsizetype i = 0; i < count; ++i) {
        QFuture<Result> next = std::move(ahead.runs.front());
        ahead.runs.pop_front();
        Result result = next.takeResult();
        launch();
        if (!take(i, std::move(result))) {
            break;
        }
    }
}
