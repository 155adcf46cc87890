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
    explicit Counted(qsizetype v) : value(v) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    ~Counted() { --alive; }
    qsizetype value;
};

TEST(AllCores, AListIsMadeInPlaceAndAFailedOneLeavesNothingBehind) {
    {
        const QList<Counted> made = listMadeOnAllCores<Counted>(1000, 64, [](qsizetype i) { return Counted(i * 3); });
        ASSERT_EQ(made.size(), 1000);
        for (qsizetype i = 0; i < made.size(); ++i) {
            ASSERT_EQ(made.at(i).value, i * 3);
        }
        EXPECT_EQ(Counted::alive.load(), 1000);
        const QList<QString> texts = listMadeOnAllCores<QString>(3, 2, [](qsizetype i) { return QString::number(i); });
        EXPECT_EQ(texts, (QList<QString>{"0", "1", "2"}));
        EXPECT_TRUE(listMadeOnAllCores<QString>(0, 8, [](qsizetype) { return QString(); }).isEmpty());
    }
    EXPECT_EQ(Counted::alive.load(), 0);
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
