/*
 * Checks how a wait through signalOrDestroyed ends: with the arguments of the first emission, or
 * with an empty result when the sender is destroyed or null. Each test starts the wait, makes the
 * sender speak or go, then lets finished() collect the outcome.
 */
#include "platform/signal_wait.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

class Speaker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void said(int number, const QString& text);
    void done();
};

template <class T> T finished(QCoro::Task<T>& task) {
    // qWaitFor keeps processing events, which a resumption on a later turn depends on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 60000))
        << "the waiting coroutine never resumed";
    return QCoro::waitFor(std::move(task));
}

TEST(SignalOrDestroyed, TheFirstEmissionCarriesItsArgumentsAndResumesOnALaterTurn) {
    Speaker speaker;
    auto heard = signalOrDestroyed(&speaker, &Speaker::said);
    Q_EMIT speaker.said(7, QStringLiteral("seven"));
    EXPECT_FALSE(heard.isReady()) << "never resumed inside the sender's own call";
    Q_EMIT speaker.said(8, QStringLiteral("eight"));
    const auto value = finished(heard);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::make_tuple(7, QStringLiteral("seven")));
}

// The sender deletes itself right after it speaks, as a dialog deleted on close does: the answer
// still arrives. Deleted without speaking, the wait ends with nothing.
TEST(SignalOrDestroyed, ASenderThatGoesAwayStillEndsTheWait) {
    auto* speaker = new Speaker;
    auto answered = signalOrDestroyed(speaker, &Speaker::done);
    // The timer fires only once finished() runs the event loop, so the wait is already in place
    // when the sender speaks and is deleted within one call.
    QTimer::singleShot(0, speaker, [speaker] {
        Q_EMIT speaker->done();
        delete speaker;
    });
    EXPECT_TRUE(finished(answered).has_value());

    auto* silent = new Speaker;
    auto abandoned = signalOrDestroyed(silent, &Speaker::done);
    silent->deleteLater();
    EXPECT_FALSE(finished(abandoned).has_value());

    Speaker* none = nullptr;
    auto nothing = signalOrDestroyed(none, &Speaker::done);
    EXPECT_FALSE(finished(nothing).has_value());
}

} // namespace

#include "signal_wait_test.moc"
