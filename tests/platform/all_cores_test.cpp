#include "platform/all_cores.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

TEST(AllCores, EveryPartRunsOnceAndTheFirstFailureComesBackAfterTheRest) {
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(5000)}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        forEachOnAllCores(count, [&](qsizetype i) { ++runs[std::size_t(i)]; });
        for (qsizetype i = 0; i < count; ++i) {
            EXPECT_EQ(runs[std::size_t(i)].load(), 1) << i;
        }
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(forEachOnAllCores(200,
                                   [&](qsizetype i) {
                                       ++ran;
                                       if (i % 50 == 3) {
                                           throw std::runtime_error("part failed");
                                       }
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 200);
}

// Counts this part in and waits (within a generous limit) until the other of two parts has begun.
void meetTheOtherPart(std::atomic<int>& started) {
    ++started;
    QDeadlineTimer deadline(30'000);
    while (started.load() < 2 && !deadline.hasExpired()) {
        QThread::yieldCurrentThread();
    }
}

// With a worker free, parts run on it beside the caller: the first part the caller takes waits
// until another thread has taken one, which only a worker can. The wait has a generous limit, so
// a caller that did every part itself fails the test instead of hanging it.
TEST(AllCores, PartsRunOnWorkersBesideTheCaller) {
    if (QThread::idealThreadCount() < 2) {
        GTEST_SKIP() << "one core: the caller does every part";
    }
    QThreadPool::globalInstance()->waitForDone();
    const QThread* caller = QThread::currentThread();
    std::atomic<int> started{0};
    std::atomic<int> offCaller{0};
    forEachOnAllCores(2, [&](qsizetype) {
        if (QThread::currentThread() != caller) {
            ++offCaller;
        }
        meetTheOtherPart(started);
    });
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(offCaller.load(), 1) << "one part ran on a worker";
}

// Every worker of the pool busy elsewhere: the caller does all the parts itself instead of waiting
// for a worker to come free.
TEST(AllCores, TheCallerDoesNotWaitForBusyWorkers) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<int>>(0);
    const int workers = pool.maxThreadCount();
    for (int w = 0; w < workers; ++w) {
        pool.start([release, started] {
            ++*started;
            while (!release->load()) {
                QThread::msleep(1);
            }
        });
    }
    QDeadlineTimer deadline(10'000);
    while (started->load() < workers && !deadline.hasExpired()) {
        QThread::msleep(1);
    }
    ASSERT_EQ(started->load(), workers);
    const QThread* caller = QThread::currentThread();
    std::atomic<int> elsewhere{0};
    forEachOnAllCores(64, [&](qsizetype) {
        if (QThread::currentThread() != caller) {
            ++elsewhere;
        }
    });
    EXPECT_EQ(elsewhere.load(), 0);
    release->store(true);
    pool.waitForDone();
}

struct Counted {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> copies{0}; // copies and moves
    explicit Counted(qsizetype v) : value(v), madeOn(QThread::currentThread()) { ++alive; }
    Counted(const Counted& other) : value(other.value), madeOn(other.madeOn) {
        ++alive;
        ++copies;
    }
    ~Counted() { --alive; }
    qsizetype value;
    const QThread* madeOn;
};

TEST(AllCores, AListIsMadeInPlaceAndAFailedOneLeavesNothingBehind) {
    {
        const QList<Counted> made = listMadeOnAllCores<Counted>(1000, 64, [](qsizetype i) { return Counted(i * 3); });
        ASSERT_EQ(made.size(), 1000);
        for (qsizetype i = 0; i < made.size(); ++i) {
            ASSERT_EQ(made.at(i).value, i * 3);
        }
        EXPECT_EQ(Counted::alive.load(), 1000);
        // Each value was made in its place: none was made elsewhere and copied or moved in, and
        // the list came back without a copy of its values.
        EXPECT_EQ(Counted::copies.load(), 0);
        const QList<QString> texts = listMadeOnAllCores<QString>(3, 2, [](qsizetype i) { return QString::number(i); });
        EXPECT_EQ(texts, (QList<QString>{"0", "1", "2"}));
        EXPECT_TRUE(listMadeOnAllCores<QString>(0, 8, [](qsizetype) { return QString(); }).isEmpty());
    }
    EXPECT_EQ(Counted::alive.load(), 0);
    if (QThread::idealThreadCount() >= 2) {
        // Two places of one value each, made side by side: the worker's value too is made in its
        // place in the list.
        QThreadPool::globalInstance()->waitForDone();
        std::atomic<int> started{0};
        const QList<Counted> pair = listMadeOnAllCores<Counted>(2, 1, [&](qsizetype i) {
            meetTheOtherPart(started);
            return Counted(i);
        });
        ASSERT_EQ(pair.size(), 2);
        EXPECT_EQ(pair.at(0).value, 0);
        EXPECT_EQ(pair.at(1).value, 1);
        EXPECT_NE(pair.at(0).madeOn, pair.at(1).madeOn) << "one value was made on a worker";
        EXPECT_EQ(Counted::copies.load(), 0);
    }
    EXPECT_THROW(listMadeOnAllCores<Counted>(1000, 64,
                                             [](qsizetype i) {
                                                 if (i == 700) {
                                                     throw std::runtime_error("no value");
                                                 }
                                                 return Counted(i);
                                             }),
                 std::runtime_error);
    EXPECT_EQ(Counted::alive.load(), 0);
}

} // namespace
