/*
 * Runs a StartTimeline as an application-wide event filter over a real window and reads its
 * results back from captured debug log lines. Two tables share the window, one filled from the
 * start and one empty inside the named library widget, so the row line can be tied to the right
 * table. The library table stamps the end of its own paint, and that stamp is finally compared
 * with the time in the log.
 */
#include "app/start_timeline.h"
#include "platform/debug_console.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Whole microseconds, the nanosecond remainder cut off: 12 s and 345,678,901 ns give 12,345,678.
qint64 monotonicUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000 + t.tv_nsec / 1'000;
}

// Notes when its last paint ended.
class TimedTable : public QTableView {
public:
    using QTableView::QTableView;
    qint64 paintEndedUs = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        QTableView::paintEvent(event);
        paintEndedUs = monotonicUs();
    }
};

// Reads the number between the prefix and the next space in the first matching line. An unreadable
// number fails the test and returns 0; no matching line gives -1.
double loggedMs(const DebugLogCapture& log, const char* start) {
    for (const QString& line : log.lines()) {
        if (line.startsWith(QLatin1String(start))) {
            bool number = false;
            const double ms = line.mid(qsizetype(qstrlen(start))).section(u' ', 0, 0).toDouble(&number);
            EXPECT_TRUE(number) << line.toStdString();
            return ms;
        }
    }
    return -1;
}

// The moments logged, each once: the window's first frame, then the library's rows only once the
// table inside the library's view has a row to paint; a table elsewhere does not count. The rows
// are logged once they are painted, not as their paint begins.
TEST(StartTimeline, LogsTheFirstFrameThenTheLibrarysFirstRowsOnce) {
    DebugLogCapture log;
    StartTimeline timeline;
    qApp->installEventFilter(&timeline);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QTableView(&window);
    QStandardItemModel otherModel(3, 2);
    other->setModel(&otherModel);
    auto* library = new QWidget(&window);
    library->setObjectName(QStringLiteral("desktopTrackTable"));
    auto* table = new TimedTable(library);
    (new QVBoxLayout(library))->addWidget(table);
    QStandardItemModel model(0, 2);
    table->setModel(&model);
    layout->addWidget(other);
    layout->addWidget(library);
    window.resize(400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(QLatin1String(StartTimeline::kFirstFrameLine)) == 1; },
                                60000));
    // Both repaints are synchronous, and the event loop then runs so that a line logged late would
    // still be counted.
    other->viewport()->repaint();
    table->viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(QLatin1String(StartTimeline::kFirstRowsLine)), 0);

    model.appendRow({new QStandardItem(QStringLiteral("Velvet Circuit")), new QStandardItem(QStringLiteral("8A"))});
    table->viewport()->repaint();
    window.repaint();
    // Taken before the next repaint, which would overwrite it with a later time.
    const qint64 firstRowsPaintedUs = table->paintEndedUs;
    table->viewport()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(QLatin1String(StartTimeline::kFirstRowsLine)) > 0; }, 60000));
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&timeline);
    EXPECT_EQ(log.count(QLatin1String(StartTimeline::kFirstFrameLine)), 1);
    ASSERT_EQ(log.count(QLatin1String(StartTimeline::kFirstRowsLine)), 1);
    // Microseconds become milliseconds here: 12,345,678 is compared as 12,345.678.
    EXPECT_GE(loggedMs(log, StartTimeline::kFirstRowsLine), double(firstRowsPaintedUs) / 1e3);
}

} // namespace
