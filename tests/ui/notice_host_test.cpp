#include "platform/debug_console.h"
#include "support/scoped_env.h"
#include "ui/desktop/shell/notice_host.h"

#include <QColor>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A program watched from outside tells each notice in its log as it shows, in its turn, only
// when asked to; otherwise its log holds none.
TEST(NoticeHost, TellsEachNoticeInTheLogAsItShowsOnlyWhenAskedTo) {
    QWidget window;
    window.resize(600, 400);
    NoticeHost* host = NoticeHost::of(&window);
    host->setTimeScale(0.001);
    {
        DebugLogCapture log;
        host->show(Notice(QStringLiteral("Unlogged notice"), Qt::black));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isShowing(); }, 60000));
        EXPECT_EQ(log.count(QLatin1String(NoticeHost::kLogLine)), 0);
    }
    ScopedEnv logged("MIREVO_NOTICE_LOG", "1");
    DebugLogCapture log;
    host->show(Notice(QStringLiteral("2 tracks added to \"Peak Hour\""), Qt::black));
    host->show(Notice(QStringLiteral("Saved"), Qt::black));
    // The second waits for the first to go, and is told only then.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().at(0), QStringLiteral("[Notice] 2 tracks added to \"Peak Hour\""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 2; }, 60000));
    EXPECT_EQ(log.lines().at(1), QStringLiteral("[Notice] Saved"));
}

} // namespace
