// A selection of library rows dragged onto a folder in the program's real window: the press that
// starts the drag lands on a selected row, and the drop must carry every selected track.

#include "app/helpers/window_scenario.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using namespace window_scenario;

namespace {

// The title cell of row `row` of the library table as it opens (t0 on top).
QPoint rowTitle(int row) {
    return kFirstRowTitle + QPoint(0, row * 34);
}

TEST_F(WindowScenario, ASelectionDraggedFromOneOfItsRowsIsAllAssignedToTheFolder) {
    QString crates;
    prepare([&crates](AppRoot& root) -> QCoro::Task<> {
        co_await addTracks(root, 5);
        crates = co_await addFolder(root, QStringLiteral("Crates"));
    });
    start();
    // Rows 0 to 2: a click, then a Shift+click.
    ASSERT_TRUE(display().click(rowTitle(0)));
    const QPoint third = rowTitle(2);
    ASSERT_TRUE(display().xdotool(
        {QStringLiteral("mousemove"), QString::number(third.x()), QString::number(third.y()),
         QStringLiteral("sleep"), QStringLiteral("0.15"), QStringLiteral("keydown"), QStringLiteral("shift"),
         QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("shift")}));
    settle(300);
    // The drag starts on the middle row of the three.
    ASSERT_TRUE(display().drag(rowTitle(1), kFirstFolderRow));
    settle(800);
    display().saveScreenshot(QStringLiteral("scenario_selection_dropped_on_folder"));
    closeNormally();
    QList<QStringList> folders;
    inspect([&folders](AppRoot& root) -> QCoro::Task<> {
        for (int i = 0; i < 4; ++i) {
            folders.append(co_await foldersOf(root, QStringLiteral("t%1").arg(i)));
        }
    });
    ASSERT_EQ(folders.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(folders.at(i), QStringList{crates}) << "t" << i;
    }
    EXPECT_TRUE(folders.at(3).isEmpty()) << "t3 was not selected";
}

} // namespace
