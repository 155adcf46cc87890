// The program's real file and folder dialogs (Qt's own widget dialogs on the offscreen platform),
// answered as a person answers them, alone and behind the shell's Ctrl+O.

#include "l10n/locale_notifier.h"
#include "platform/qt_window_service.h"
#include "support/file_dialog_driver.h"
#include "support/test_root.h"
#include "ui/desktop/import/import_hooks.h"
#include "ui/desktop/import/qt_file_dialogs.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/shell_hooks.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class RealFileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.mp3", "b.wav", "notes.txt"}) {
            QFile(QDir(music.path()).filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        }
        window.show();
    }
    QString path(const char* name) const { return QDir(music.path()).filePath(QString::fromLatin1(name)); }
    template <class T> T finished(QCoro::Task<T>& task) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 5000)) << "the dialog's caller never resumed";
        return QCoro::waitFor(std::move(task));
    }

    QTemporaryDir music;
    QWidget window;
    QtFileDialogs dialogs{&window};
};

TEST_F(RealFileDialogs, TheAcceptedFilesReachTheCallerAndCancellingGivesNothing) {
    auto picked = dialogs.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3"), QStringLiteral("wav")});
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select audio files"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Audio (*.mp3 *.wav)")});
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QPointer<QFileDialog> gone(dialog);
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("a.mp3"), QStringLiteral("b.wav")}));
    EXPECT_EQ(finished(picked), (QStringList{path("a.mp3"), path("b.wav")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); })) << "deleted once its answer was read";

    auto cancelled = dialogs.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3")});
    ASSERT_NE(visibleFileDialog(), nullptr);
    QTest::keyClick(visibleFileDialog(), Qt::Key_Escape);
    EXPECT_TRUE(finished(cancelled).isEmpty());

    auto folder = dialogs.chooseFolder(QStringLiteral("Select music folder"));
    dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    ASSERT_TRUE(answerFileDialog(dialog, QDir::tempPath(), {music.path()}));
    EXPECT_EQ(finished(folder), std::optional<QString>(music.path()));

    auto noFolder = dialogs.chooseFolder(QStringLiteral("Select music folder"));
    ASSERT_NE(visibleFileDialog(), nullptr);
    visibleFileDialog()->reject();
    EXPECT_EQ(finished(noFolder), std::nullopt);
}

TEST_F(RealFileDialogs, ADialogLeftOpenEndsWithItsWindow) {
    QtWindowService service;
    QCoro::waitFor(service.ensureInitialized());
    service.show();
    QtFileDialogs overMain(service.window());
    auto picked = overMain.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3")});
    QPointer<QFileDialog> dialog = visibleFileDialog();
    ASSERT_FALSE(dialog.isNull());
    service.destroy();
    EXPECT_TRUE(finished(picked).isEmpty()) << "the window's close cancels the dialog over it";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }));

    // A dialog destroyed outright (its parent deleted) ends the wait as well.
    auto* parent = new QWidget(&window);
    QtFileDialogs overChild(parent);
    auto folder = overChild.chooseFolder(QStringLiteral("Select music folder"));
    ASSERT_NE(visibleFileDialog(), nullptr);
    delete parent;
    EXPECT_EQ(finished(folder), std::nullopt);
    EXPECT_EQ(visibleFileDialog(), nullptr);
}

TEST_F(RealFileDialogs, CtrlOInTheShellQueuesWhatTheDialogAccepted) {
    TestRoot t;
    t.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
    installImportHooks(t.root(), &window);
    QList<QStringList> imported;
    t.root().get<ShellHooks>().importAndAnalyzeFiles = [&](const QStringList& files, bool force) {
        EXPECT_FALSE(force);
        imported.append(files);
    };
    DesktopShell shell(t.root(), &window);
    window.resize(1400, 900);
    shell.resize(1400, 900);
    shell.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    shell.setFocus();

    QTest::keyClick(&shell, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleFileDialog() != nullptr; }));
    ASSERT_TRUE(answerFileDialog(visibleFileDialog(), music.path(), {QStringLiteral("b.wav")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !imported.isEmpty(); }));
    EXPECT_EQ(imported, (QList<QStringList>{{path("b.wav")}}));
}

} // namespace
