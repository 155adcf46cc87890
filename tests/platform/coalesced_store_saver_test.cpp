#include "platform/coalesced_store_saver.h"

#include <QCoreApplication>
#include <QThread>
#include <QCoro/QCoroTask>

#include "services/folders_service_test_support.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

const QString kSaverKey = QStringLiteral("saver_value");
const QString kSaverListKey = QStringLiteral("saver_list");

// A store of one text (written as a string and, to cover both kinds, as a one-element list) with
// the saver a real store would own.
class CoalescedStoreSaverTest : public ::testing::Test {
protected:
    RecordingRoot t;
    QString value;
    int written = 0;
    std::unique_ptr<CoalescedStoreSaver> saver = makeSaver();

    // While held, an encoding waits in its worker until release(): a fast worker could
    // otherwise finish before the save looks at it.
    std::shared_ptr<std::promise<void>> gate;
    std::shared_future<void> gateOpen;
    void hold() {
        gate = std::make_shared<std::promise<void>>();
        gateOpen = gate->get_future().share();
    }
    void release() {
        if (gate) {
            gate->set_value();
            gate.reset();
            gateOpen = {};
        }
    }
    void TearDown() override { release(); }

    std::unique_ptr<CoalescedStoreSaver> makeSaver() {
        return std::make_unique<CoalescedStoreSaver>(
            t.root().prefs(),
            [this] {
                return [snapshot = value, open = gateOpen]() -> StoreTexts {
                    // A flush encodes on this thread: only a worker waits.
                    if (open.valid() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
                        open.wait();
                    }
                    return {{kSaverKey, snapshot}, {kSaverListKey, QStringList{snapshot}}};
                };
            },
            [this] { ++written; });
    }
    std::optional<QString> stored() { return t.root().prefs().getString(kSaverKey); }
    std::optional<QStringList> storedList() { return t.root().prefs().getStringList(kSaverListKey); }
    QCoro::Task<> change(const QString& next) {
        value = next;
        return saver->save();
    }
};

// Changes made while a save is encoded are written together by the next write, and that write
// holds the latest of them; every caller resumes once its change is stored.
TEST_F(CoalescedStoreSaverTest, ChangesMadeDuringAnEncodingAreWrittenTogetherLatestWinning) {
    hold();
    QCoro::Task<> first = change(QStringLiteral("one"));
    QCoro::Task<> second = change(QStringLiteral("two"));
    QCoro::Task<> third = change(QStringLiteral("three"));
    EXPECT_TRUE(saver->hasPendingSave());
    release();

    EXPECT_FALSE(failureOf(std::move(first)));
    EXPECT_FALSE(failureOf(std::move(second)));
    EXPECT_EQ(stored(), QStringLiteral("three")) << "the second caller resumes with the later change stored";
    EXPECT_FALSE(failureOf(std::move(third)));

    EXPECT_EQ(storedList(), QStringList{QStringLiteral("three")});
    EXPECT_FALSE(saver->hasPendingSave());
    EXPECT_EQ(t.store().writes(kSaverKey), 2) << "the first change, then the other two at once";
    EXPECT_EQ(t.store().writes(kSaverListKey), 2);
    EXPECT_EQ(written, 2);
}

// A flush (the window's close) writes what is still being encoded, at once and once.
TEST_F(CoalescedStoreSaverTest, AFlushWritesAChangeStillInAWorker) {
    hold();
    QCoro::Task<> saving = change(QStringLiteral("one"));
    value = QStringLiteral("one, edited");
    QCoro::Task<> flushing = saver->flush();
    EXPECT_EQ(stored(), QStringLiteral("one, edited")) << "handed over before the flush returns";
    EXPECT_FALSE(saver->hasPendingSave());
    release();

    EXPECT_FALSE(failureOf(std::move(flushing)));
    EXPECT_FALSE(failureOf(std::move(saving)));
    EXPECT_EQ(stored(), QStringLiteral("one, edited"));
    EXPECT_EQ(t.store().writes(kSaverKey), 1) << "the worker's older encoding is dropped";
    EXPECT_FALSE(failureOf(saver->flush())) << "nothing pending: nothing to write";
    EXPECT_EQ(t.store().writes(kSaverKey), 1);
}

// A saver that goes away with a change in a worker writes it then, and its caller resumes.
TEST_F(CoalescedStoreSaverTest, AChangeStillInAWorkerIsWrittenWhenTheSaverGoesAway) {
    hold();
    QCoro::Task<> saving = change(QStringLiteral("closing"));
    saver.reset();
    release();
    EXPECT_EQ(stored(), QStringLiteral("closing"));
    EXPECT_FALSE(failureOf(std::move(saving)));
    EXPECT_EQ(t.store().writes(kSaverKey), 1);
    EXPECT_EQ(written, 0) << "nothing is reported for a store that is gone";
}

// A failed write reaches every caller whose change it held, and reports nothing; the next change
// is written again.
TEST_F(CoalescedStoreSaverTest, AFailedWriteReachesEveryCallerItHeld) {
    t.store().failWrites = true;
    QCoro::Task<> first = change(QStringLiteral("one"));
    QCoro::Task<> second = change(QStringLiteral("two"));
    QCoro::Task<> third = change(QStringLiteral("three"));
    EXPECT_EQ(failureOf(std::move(first)), QStringLiteral("disk full"));
    EXPECT_EQ(failureOf(std::move(second)), QStringLiteral("disk full"));
    EXPECT_EQ(failureOf(std::move(third)), QStringLiteral("disk full"));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(saver->hasPendingSave());

    t.store().failWrites = false;
    EXPECT_FALSE(failureOf(change(QStringLiteral("four"))));
    EXPECT_EQ(stored(), QStringLiteral("four"));
    EXPECT_EQ(written, 1);

    t.store().failWrites = true;
    value = QStringLiteral("five");
    hold();
    QCoro::Task<> saving = saver->save();
    QCoro::Task<> flushing = saver->flush();
    release();
    EXPECT_EQ(failureOf(std::move(flushing)), QStringLiteral("disk full")) << "a flush reports its failure too";
    EXPECT_EQ(failureOf(std::move(saving)), QStringLiteral("disk full"));
}

} // namespace
