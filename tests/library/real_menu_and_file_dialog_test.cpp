// The real pop-up menu and the real file dialog behind the library's interfaces, driven on the
// offscreen platform as a user would answer them.
#include "ui/desktop/import/qt_file_dialogs.h"
#include "ui/desktop/library/unified_track_context_menu.h"

#include "support/test_root.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Returns the first visible top-level widget that casts to T, or nullptr. The visibility check
// matters because a menu or dialog that was already answered may still exist as a hidden top-level
// widget and must not be taken for the next one.
template <class T> T* findTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(w); found && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

TEST(RealMenuPresenterTest, ThePopUpMenuYieldsTheTriggeredEntryOrNothing) {
    TestRoot t;
    QWidget host;
    host.show();
    TrackMenuEntry header;
    header.kind = TrackMenuEntry::Kind::header;
    header.label = QStringLiteral("House");
    header.hint = QStringLiteral("3 tracks");
    header.color = QColor(Qt::red);
    TrackMenuEntry divider;
    divider.kind = TrackMenuEntry::Kind::divider;
    // The only entry given an id, so it is the only one whose choice can be told apart in the
    // result.
    TrackMenuEntry rename;
    rename.id = QStringLiteral("rename");
    rename.icon = QStringLiteral("edit");
    rename.label = QStringLiteral("Rename");
    const QList<TrackMenuEntry> entries{header, divider, rename};
    TrackMenuPresenter& presenter = t.root().get<TrackMenuPresenterSlot>().get();

    QCoro::Task<std::optional<QString>> chosen = presenter.present(&host, QPoint(20, 20), entries);
    QMenu* menu = nullptr;
    // qWaitFor runs the event loop while it polls, so the menu can appear even if it is not shown
    // at once. ASSERT leaves the test on a timeout, before the null pointer is used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = findTopLevel<QMenu>()) != nullptr; }, 3000));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions.at(0)->isEnabled()) << "the header is not an entry";
    // Label and hint are joined by a tab; QMenu draws what follows a tab in the shortcut column.
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("House\t3 tracks"));
    EXPECT_TRUE(actions.at(1)->isSeparator());
    actions.at(2)->trigger();
    // Triggering an action from code does not close the menu as a click would. The result must
    // stay "rename" although the hide comes after the trigger.
    menu->hide();
    EXPECT_EQ(QCoro::waitFor(std::move(chosen)), QStringLiteral("rename"));

    QCoro::Task<std::optional<QString>> dismissed = presenter.present(&host, QPoint(20, 20), entries);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = findTopLevel<QMenu>()) != nullptr; }, 3000));
    // Hiding without a trigger stands for the user clicking elsewhere, which must give nullopt and
    // not an empty id.
    menu->hide();
    EXPECT_EQ(QCoro::waitFor(std::move(dismissed)), std::nullopt);
}

TEST(RealFileDialogsTest, TheOneFileChoiceReturnsTheAcceptedFileOrNothing) {
    QTemporaryDir dir;
    const QString song = QDir(dir.path()).filePath(QStringLiteral("song.flac"));
    // The temporary QFile creates an empty song.flac and closes it at the end of the statement.
    // ExistingFile mode accepts only a file that is really there.
    QFile(song).open(QIODevice::WriteOnly);
    QtFileDialogs dialogs;

    QCoro::Task<std::optional<QString>> picked = dialogs.openFile(QStringLiteral("Locate file: Song"), {"mp3", "flac"});
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = findTopLevel<QFileDialog>()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Locate file: Song"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->setDirectory(dir.path());
    dialog->selectFile(song);
    // accept is virtual, so the call through the base class still runs QFileDialog's own checks on
    // the selected file.
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it, QDialog offers it
    EXPECT_EQ(QCoro::waitFor(std::move(picked)), song);

    QCoro::Task<std::optional<QString>> cancelled = dialogs.openFile(QStringLiteral("Locate file"), {"mp3"});
    // The lambda overwrites dialog on each poll, so the pointer left from the first dialog is
    // never used again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = findTopLevel<QFileDialog>()) != nullptr; }, 5000));
    dialog->reject();
    EXPECT_EQ(QCoro::waitFor(std::move(cancelled)), std::nullopt);
}

} // namespace
