// The program's real file and folder dialogs (Qt's own widget dialogs on the offscreen platform),
// answered as a person answers them, alone and behind the shell's Ctrl+O.

#include "l10n/locale_notifier.h"
#include "platform/qt_window_service.h"
#include "support/file_dialog_driver.h"
#include "support/test_root.h"
#include "ui/desktop/import/import_hooks.h"
#include "ui/desktop/import/qt_file_dialogs.h"
#include "ui/desktop/import/desktop_library_import_dialog.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "platform/file_dialogs.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Gives each test a temporary folder with two audio files and one text file, a visible parent
// window, and the dialogs under test over that window. The tests start a request, answer the
// dialog it opened, then collect the result with finished().
class RealFileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.mp3", "b.wav", "notes.txt"}) {
            // Opening for writing creates the file, and the temporary QFile closes it at once, so
            // the three files exist but are empty. The dialogs only need their names.
            QFile(QDir(music.path()).filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        }
        window.show();
    }
    QString path(const char* name) const { return QDir(music.path()).filePath(QString::fromLatin1(name)); }
    // Turns the event loop until the coroutine has resumed, because a dialog's answer reaches it
    // through events. The task is then moved out to read its result, so the caller must not use it
    // again.
    template <class T> T finished(QCoro::Task<T>& task) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 60000))
            << "the dialog's caller never resumed";
        return QCoro::waitFor(std::move(task));
    }

    QTemporaryDir music;
    QWidget window;
    // Takes the address of the window, which therefore has to be declared before it. On teardown
    // this member goes first, while its window still exists.
    QtFileDialogs dialogs{&window};
};

// Once a dialog has its answer the keys are back in the window it was over, whatever window
// manager there is or is not (the keyboard goes on with the imported files at once).
TEST_F(RealFileDialogs, TheWindowUnderTheDialogHasTheKeyboardBackAfterIt) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Accepting and cancelling both have to return the keyboard, so the same sequence runs once
    // for each.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        auto picked = dialogs.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3")});
        QFileDialog* dialog = visibleFileDialog();
        ASSERT_NE(dialog, nullptr);
        // The dialog is made active first; otherwise the window could have stayed active all along
        // and the check after the answer would prove nothing.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        if (accept) {
            ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("a.mp3")}));
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        finished(picked);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 60000))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                             : "none");
    }
}

// Walks the multi-file and folder requests through acceptance and cancellation. A cancelled file
// request gives an empty list, and a cancelled folder request gives no value.
TEST_F(RealFileDialogs, TheAcceptedFilesReachTheCallerAndCancellingGivesNothing) {
    auto picked = dialogs.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3"), QStringLiteral("wav")});
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select audio files"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // Both extensions are folded into a single filter, so the user sees one entry that covers
    // every accepted type.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Audio (*.mp3 *.wav)")});
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // A QPointer turns null when its object is deleted, which lets the test watch for the deletion
    // without touching freed memory.
    QPointer<QFileDialog> gone(dialog);
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("a.mp3"), QStringLiteral("b.wav")}));
    // The result holds full paths in the order in which the names were given to the dialog.
    EXPECT_EQ(finished(picked), (QStringList{path("a.mp3"), path("b.wav")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 60000)) << "deleted once its answer was read";

    auto cancelled = dialogs.openFiles(QStringLiteral("Select audio files"), {QStringLiteral("mp3")});
    ASSERT_NE(visibleFileDialog(), nullptr);
    QTest::keyClick(visibleFileDialog(), Qt::Key_Escape);
    EXPECT_TRUE(finished(cancelled).isEmpty());

    auto folder = dialogs.chooseFolder(QStringLiteral("Select music folder"));
    dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // The dialog is pointed at the temporary folder above and given the wanted folder as its
    // entry, so the result has to be the chosen folder and not the one being browsed.
    ASSERT_TRUE(answerFileDialog(dialog, QDir::tempPath(), {music.path()}));
    EXPECT_EQ(finished(folder), std::optional<QString>(music.path()));

    auto noFolder = dialogs.chooseFolder(QStringLiteral("Select music folder"));
    ASSERT_NE(visibleFileDialog(), nullptr);
    visibleFileDialog()->reject();
    EXPECT_EQ(finished(noFolder), std::nullopt);

    // The picker opens where the caller's folder already is.
    auto fromStart = dialogs.chooseFolder(QStringLiteral("Select folder"), music.path());
    ASSERT_NE(visibleFileDialog(), nullptr);
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link, which would make two spellings of the same folder differ.
    EXPECT_EQ(QDir(visibleFileDialog()->directory()).canonicalPath(), QDir(music.path()).canonicalPath());
    visibleFileDialog()->reject();
    EXPECT_EQ(finished(fromStart), std::nullopt);
}

// The single-file request returns an optional path: the chosen file, or no value after Escape.
TEST_F(RealFileDialogs, TheOneFileChoiceTakesOneFileOrNothing) {
    auto picked = dialogs.openFile(QStringLiteral("Locate file: Song"), {QStringLiteral("mp3"), QStringLiteral("wav")});
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Locate file: Song"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // Here the filter's label is built from the upper-case extensions, unlike the fixed "Audio"
    // label of the multi-file request.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("MP3 WAV (*.mp3 *.wav)")});
    QPointer<QFileDialog> gone(dialog);
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("b.wav")}));
    EXPECT_EQ(finished(picked), std::optional<QString>(path("b.wav")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 60000)) << "deleted once its answer was read";

    auto cancelled = dialogs.openFile(QStringLiteral("Locate file: Song"), {QStringLiteral("mp3")});
    ASSERT_NE(visibleFileDialog(), nullptr);
    QTest::keyClick(visibleFileDialog(), Qt::Key_Escape);
    EXPECT_EQ(finished(cancelled), std::nullopt);
}

// A caller waiting for an answer must resume even when the window under the dialog goes away. The
// test covers both ways: the window service ending its window, and the parent widget being
// deleted.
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));

    // A dialog destroyed outright (its parent deleted) ends the wait as well.
    auto* parent = new QWidget(&window);
    QtFileDialogs overChild(parent);
    auto folder = overChild.chooseFolder(QStringLiteral("Select music folder"));
    ASSERT_NE(visibleFileDialog(), nullptr);
    // Deleting a widget deletes its child widgets, so the dialog goes without being accepted or
    // rejected. The waiting task still has to complete, with no value.
    delete parent;
    EXPECT_EQ(finished(folder), std::nullopt);
    EXPECT_EQ(visibleFileDialog(), nullptr);
}

TEST_F(RealFileDialogs, CtrlOInTheShellQueuesWhatTheDialogAccepted) {
    TestRoot t;
    t.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
    // Installs the real picker over the window. The import hook is then replaced below, so the
    // accepted files are recorded instead of analysed.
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
    // The shortcut starts a coroutine, so the dialog may only appear after some turns of the event
    // loop.
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleFileDialog() != nullptr; }, 60000));
    ASSERT_TRUE(answerFileDialog(visibleFileDialog(), music.path(), {QStringLiteral("b.wav")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !imported.isEmpty(); }, 60000));
    // One inner list with one path: the accepted file arrives as a single batch and is queued
    // once.
    EXPECT_EQ(imported, (QList<QStringList>{{path("b.wav")}}));
}

TEST_F(RealFileDialogs, OneLibraryFileFilteredByItsExtension) {
    // Adds the file next to the fixture's audio files, so the dialog has something that matches
    // the xml filter.
    QFile(path("library.xml")).open(QIODevice::WriteOnly);
    auto picked = dialogs.openFile(QStringLiteral("Select Rekordbox XML"), {QStringLiteral("xml")});
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Rekordbox XML"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("XML (*.xml)")});
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("library.xml")}));
    EXPECT_EQ(finished(picked), std::optional<QString>(path("library.xml")));

    auto cancelled = dialogs.openFile(QStringLiteral("Select Traktor NML"), {QStringLiteral("nml")});
    ASSERT_NE(visibleFileDialog(), nullptr);
    visibleFileDialog()->reject();
    EXPECT_EQ(finished(cancelled), std::nullopt);
}

// The import wizard over the real dialog: the file a person picks is the one it reads.
TEST_F(RealFileDialogs, TheImportWizardReadsTheFileThePersonPicked) {
    TestRoot t;
    ASSERT_TRUE(QCoro::waitFor(t.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
    // The slot takes ownership of the dialogs, which keep pointing at the fixture's window, so
    // both must be gone before that window is.
    t.root().get<FileDialogsSlot>().set(std::make_unique<QtFileDialogs>(&window));
    QFile library(path("collection.nml"));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("<NML><COLLECTION><ENTRY TITLE=\"Only\" ARTIST=\"One\"/></COLLECTION></NML>");
    // Closing flushes the buffered text to disk, so the wizard reads the complete file later.
    library.close();
    window.resize(1000, 700);
    OverlayLayer* layer = DesktopLibraryImportDialog::open(t.root(), &window);
    auto* wizard = qobject_cast<DesktopLibraryImportDialog*>(layer->card());
    ASSERT_NE(wizard, nullptr);
    QTest::mouseClick(wizard->formatCard(ImportFormat::traktor), Qt::LeftButton);
    QTest::mouseClick(wizard->fileField(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleFileDialog() != nullptr; }, 60000));
    EXPECT_EQ(visibleFileDialog()->nameFilters(), QStringList{QStringLiteral("NML (*.nml)")});
    ASSERT_TRUE(answerFileDialog(visibleFileDialog(), music.path(), {QStringLiteral("collection.nml")}));
    // The path reaches the wizard's state after the dialog's answer has been processed; pressing
    // the primary button before that would act without a file.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return wizard->state().selectedPath == path("collection.nml"); }, 60000));
    QTest::mouseClick(wizard->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->state().step == 1; }, 60000));
    // The file holds one entry and the fresh root has an empty library, so one track is found,
    // none matches and one is left without a match.
    EXPECT_EQ(wizard->previewBadges(), (QStringList{"1 track found", "0 match your library", "1 no match"}));
    // Ends the overlay while the root it was opened with is still alive, because the root is a
    // local of this test.
    layer->finish(0);
}

} // namespace
