#include "app/start_timeline.h"
#include "platform/debug_console.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The moments logged, each once: the window's first frame, then the library's rows only once the
// table inside the library's view has a row to paint; a table elsewhere does not count.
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
    auto* table = new QTableView(library);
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
    other->viewport()->repaint();
    table->viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(QLatin1String(StartTimeline::kFirstRowsLine)), 0);

    model.appendRow({new QStandardItem(QStringLiteral("Velvet Circuit")), new QStandardItem(QStringLiteral("8A"))});
    table->viewport()->repaint();
    window.repaint();
    table->viewport()->repaint();
    qApp->removeEventFilter(&timeline);
    EXPECT_EQ(log.count(QLatin1String(StartTimeline::kFirstFrameLine)), 1);
    ASSERT_EQ(log.count(QLatin1String(StartTimeline::kFirstRowsLine)), 1);
    // The time is a number of milliseconds.
    for (const QString& line : log.lines()) {
        if (line.startsWith(QLatin1String(StartTimeline::kFirstRowsLine))) {
            bool number = false;
            line.mid(qsizetype(qstrlen(StartTimeline::kFirstRowsLine))).section(u' ', 0, 0).toDouble(&number);
            EXPECT_TRUE(number) << line.toStdString();
        }
    }
}

} // namespace
