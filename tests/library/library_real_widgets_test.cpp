// The library page's real platform pieces, driven as a person drives them: its keys inside the
// real shell (where the window's shortcuts compete for them), the folder question and the
// folder and file dialogs of the import buttons, the pop-up track menu, and the desktop's
// handler behind "show in folder".

#include "library_fixture.h"

#include "l10n/app_localizations.h"
#include "models/undo_action.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/undo_service.h"
#include "support/file_dialog_driver.h"
#include "ui/desktop/import/qt_file_dialogs.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/workspace/workspace_notifier.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The one visible dialog of the program that is not a file dialog, if any.
QDialog* visibleQuestion() {
    // The list holds hidden windows too, hence the visibility check. A file dialog is also a
    // QDialog, so it has to be ruled out by its own type.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && !qobject_cast<QFileDialog*>(dialog)) {
            return dialog;
        }
    }
    return nullptr;
}

QMenu* visibleMenu() {
    // A pop-up menu is a window of its own, so it is found among the top-level widgets even when
    // it has a parent.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// A finished task, else a failure that names what was left waiting.
template <class T> T finished(QCoro::Task<T>& task, const char* what) {
    // The wait runs the event loop, which the dialogs and menus need to finish. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value. The task is moved from
    // below, so it can be passed here only once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 60000)) << what << " never finished";
    return QCoro::waitFor(std::move(task));
}

// The library page inside the real shell, over three tracks.
class LibraryInShell : public ::testing::Test {
protected:
    void SetUp() override {
        f.setLibrary({{.id = QStringLiteral("t1"), .title = QStringLiteral("One")},
                      {.id = QStringLiteral("t2"), .title = QStringLiteral("Two")},
                      {.id = QStringLiteral("t3"), .title = QStringLiteral("Three")}});
        // The hooks go in before the shell is made, since the shell builds its pages through them.
        installLibraryShellHooks(f.root().get<ShellHooks>(), f.root());
        shell = std::make_unique<DesktopShell>(f.root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        // Keyboard focus and window shortcuts work only in the active window, so no key may be
        // sent before this. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        ASSERT_NE(page(), nullptr);
    }

    // The page as the workspace shows it now (a layout change builds it anew).
    DesktopTrackTable* page() {
        DesktopTrackTable* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Hidden pages are passed over, as one from an earlier layout may still be among
                // the children. Were several visible, the last one found would be returned; after
                // a minute without any the result is null.
                for (DesktopTrackTable* p : shell->findChildren<DesktopTrackTable*>()) {
                    if (p->isVisible()) {
                        found = p;
                    }
                }
                return found != nullptr;
            },
            60000);
        return found;
    }
    // Looked up anew at each call, so a test must not keep the pointer across a layout change.
    QLineEdit* searchField() { return page()->toolbar()->searchField(); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The key goes to whatever widget has the focus, as a real one would, so a test must place
        // the focus before it calls this.
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    }
    WorkspaceNotifier& workspace() { return f.root().get<WorkspaceNotifier>(); }
    const QSet<QString>& selection() { return f.root().get<TrackTableSelectionHolder>().get(); }

    // Declared before the shell, so the shell is destroyed first, while the root it was built on
    // still exists.
    LibraryFixture f;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(LibraryInShell, EscapeIsThePagesOwnKeyAndTheWindowsOnlyOutsideIt) {
    workspace().setTemplate(QStringLiteral("dual"));
    // The maximized panel serves as the marker: the window's Escape restores it, so as long as an
    // id is set here, that shortcut has not fired.
    workspace().toggleMaximize(QStringLiteral("a"));
    ASSERT_TRUE(workspace().state().maximizedPanelId);

    searchField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return searchField()->hasFocus(); }, 60000));
    key(Qt::Key_Escape);
    EXPECT_TRUE(page()->view()->hasFocus()) << "from the search field, Escape moves to the table";
    EXPECT_TRUE(workspace().state().maximizedPanelId) << "and the window's Escape does not fire";

    // Nothing is current in the table yet, so Down lands on the first row and gives the next
    // Escape a selection to empty.
    key(Qt::Key_Down);
    EXPECT_EQ(selection(), QSet<QString>{page()->visibleTracks().first().id});
    key(Qt::Key_Escape);
    EXPECT_TRUE(selection().isEmpty()) << "on the table, Escape empties the selection";
    EXPECT_TRUE(workspace().state().maximizedPanelId) << "and is handled there";

    // The sidebar belongs to the shell but lies outside the page, so here the same key has no
    // other taker and reaches the window.
    shell->sidebar()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_FALSE(workspace().state().maximizedPanelId) << "elsewhere in the frame it restores the panel";
}

TEST_F(LibraryInShell, TheTableKeysWinAndTheOthersReachTheWindow) {
    page()->view()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->view()->hasFocus(); }, 60000));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection().size(), 3) << "Ctrl+A selects every row";

    // The first call lays down the value to return to and the second makes the labelled edit, so
    // one undo must lead from Acid back to Deep.
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(
        QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("Deep")}));
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().updateOverrideField(
        QStringLiteral("t1"), {.style = QStringLiteral("Acid")}, QStringLiteral("Genre: Acid")));
    key(Qt::Key_Z, Qt::ControlModifier);
    // The undo goes through the overrides' asynchronous writes, so the value is waited for and not
    // read at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return f.root().get<TrackOverridesNotifier>().state().value(QStringLiteral("t1")).style ==
                   QStringLiteral("Deep");
        },
        60000))
        << "the table leaves Ctrl+Z to the window's undo";

    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return searchField()->hasFocus(); }, 60000))
        << "and Ctrl+F to the window";
}

TEST_F(LibraryInShell, TheSearchFieldKeepsItsTextEditingKeys) {
    // An edit that could be undone is put in place first; without it, a Ctrl+Z that wrongly
    // reached the window would have nothing to change and go unnoticed.
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(
        QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("Deep")}));
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().updateOverrideField(
        QStringLiteral("t1"), {.style = QStringLiteral("Acid")}, QStringLiteral("Genre: Acid")));
    searchField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return searchField()->hasFocus(); }, 60000));
    QTest::keyClicks(searchField(), QStringLiteral("two"));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(searchField()->selectedText(), QStringLiteral("two")) << "Ctrl+A selects the text, not the rows";
    EXPECT_TRUE(selection().isEmpty());
    key(Qt::Key_Z, Qt::ControlModifier);
    // Only a difference is checked, since how much typing one undo step takes back is the line
    // edit's own matter.
    EXPECT_NE(searchField()->text(), QStringLiteral("two")) << "Ctrl+Z undoes the typing";
    // Gives an undo that had wrongly reached the window the time to take effect before the style
    // is read.
    f.settle();
    EXPECT_EQ(f.root().get<TrackOverridesNotifier>().state().value(QStringLiteral("t1")).style,
              QStringLiteral("Acid"))
        << "and no track edit";
    // The edit is still waiting to be undone. The count of one also shows that the plain
    // setOverride above leaves no undo entry.
    EXPECT_EQ(f.root().get<UndoService>().undoStack().size(), 1);

    // Pages count from zero, so Ctrl+3 gives index 2.
    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 2) << "keys a field has no use for reach the window";
}

TEST(FolderQuestion, EachAnswerReachesTheCallerAndAVanishedDialogEndsTheWait) {
    LibraryFixture f;
    FolderPickResult pick;
    pick.folderName = QStringLiteral("Set");
    // The same two files are given twice, as a flat list and grouped by subfolder, where the empty
    // key stands for files lying directly in the folder.
    pick.files = {QStringLiteral("/m/Set/a.mp3"), QStringLiteral("/m/Set/x/b.mp3")};
    pick.filesBySubfolder.insert(QString(), {QStringLiteral("/m/Set/a.mp3")});
    pick.filesBySubfolder.insert(QStringLiteral("x"), {QStringLiteral("/m/Set/x/b.mp3")});
    QWidget window;
    window.show();

    struct Case {
        const char* name;
        const char* button; // none: Escape
        std::optional<bool> answer;
    };
    for (const Case& c : {Case{"create", "Create with subfolders", true}, Case{"just import", "Just import", false},
                          Case{"dismissed", nullptr, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // The call returns with the dialog already open and the answer pending, so the dialog can
        // be looked up without a wait.
        auto task = showFolderImportDialog(AppLocalizations::of(f.root()), &window, pick);
        QDialog* dialog = visibleQuestion();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create folder in Mirevo?"));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        // The guarded pointer turns null when the dialog is destroyed, which a plain pointer could
        // not tell.
        QPointer<QDialog> gone(dialog);
        if (c.button) {
            QPushButton* button = dialogButton(dialog, QString::fromLatin1(c.button));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        // Closing by Escape must give no answer at all, which differs from false, the answer of
        // "Just import".
        EXPECT_EQ(finished(task, "the question"), c.answer);
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 60000))
            << "the dialog is deleted once answered";
    }

    // A child widget stands in as the parent, so it can be deleted while the window lives on. The
    // dialog goes with it, and the waiting task must still end, with no answer, instead of
    // hanging.
    auto* parent = new QWidget(&window);
    auto task = showFolderImportDialog(AppLocalizations::of(f.root()), parent, pick);
    ASSERT_NE(visibleQuestion(), nullptr);
    delete parent;
    EXPECT_EQ(finished(task, "a question whose parent went away"), std::nullopt);
    EXPECT_EQ(visibleQuestion(), nullptr);
}

TEST(LibraryToolbarImport, FilesAndFoldersComeThroughTheRealDialogs) {
    QTemporaryDir music;
    const QDir root(music.path());
    // Makes both levels at once. It has to come before the files, because opening a file for
    // writing does not create its folder.
    root.mkpath(QStringLiteral("Set/Warmup"));
    for (const char* name : {"a.mp3", "b.wav", "notes.txt", "Set/c.flac", "Set/Warmup/d.ogg"}) {
        QFile(root.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    }
    LibraryFixture f;
    QWidget window;
    window.show();
    // Puts the real dialogs in the slot the toolbar takes them from; the import calls below then
    // open windows the test has to answer.
    f.root().get<FileDialogsSlot>().set(std::make_unique<QtFileDialogs>(&window));
    TrackTableToolbar toolbar(f.root(), &window);

    // The task stays pending while its dialog is open, so the test can answer the dialog and only
    // then collect the result.
    auto files = toolbar.importFiles();
    QFileDialog* dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->parentWidget(), &window);
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {QStringLiteral("a.mp3"), QStringLiteral("b.wav")}));
    finished(files, "the file import");
    ASSERT_EQ(f.imported.size(), 1);
    EXPECT_EQ(f.imported[0], (QStringList{root.filePath(QStringLiteral("a.mp3")), root.filePath(QStringLiteral("b.wav"))}));

    auto cancelled = toolbar.importFiles();
    dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    finished(cancelled, "a cancelled file import");
    // The earlier import is still the only one, so a cancelled dialog does not even pass on an
    // empty list.
    EXPECT_EQ(f.imported.size(), 1) << "cancelled: nothing imported";

    auto folder = toolbar.importFolder();
    dialog = visibleFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    ASSERT_TRUE(answerFileDialog(dialog, music.path(), {root.filePath(QStringLiteral("Set"))}));
    // The question comes only after the folder dialog has been answered, so it needs a wait,
    // unlike the dialogs above.
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleQuestion() != nullptr; }, 60000));
    QTest::mouseClick(dialogButton(visibleQuestion(), QStringLiteral("Create with subfolders")), Qt::LeftButton);
    finished(folder, "the folder import");
    ASSERT_EQ(f.imported.size(), 2);
    // Both c.flac and the nested d.ogg arrive in a single import, whatever folders they lie in.
    EXPECT_EQ(f.imported[1].size(), 2);
    QStringList names;
    for (const LibraryFolder& created : f.root().get<FoldersService>().folders()) {
        names << created.name;
    }
    // Sorted because the order in which the folders are created is not what is tested.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Set", "Warmup"}));
}

TEST(PopupTrackMenu, ReturnsTheChosenEntryNothingWhenDismissedAndEndsWithItsWindow) {
    LibraryFixture f;
    TrackMenuPresenterSlot real(f.root()); // the program's own presenter, not the fixture's script
    QWidget window;
    window.resize(400, 300);
    window.show();
    TrackMenuOptions options;
    const QList<TrackMenuEntry> entries =
        UnifiedTrackContextMenu::entries(TrackMeta(), options, AppLocalizations::of(f.root()));

    auto chosen = real.get().present(&window, window.mapToGlobal(QPoint(10, 10)), entries);
    QMenu* menu = visibleMenu();
    ASSERT_NE(menu, nullptr);
    QAction* copy = nullptr;
    for (QAction* a : menu->actions()) {
        // Only the start is compared, since an action's text can go on with a tab and a hint, as
        // the folder menu's header does.
        if (a->text().startsWith(QStringLiteral("Copy info"))) {
            copy = a;
        }
    }
    ASSERT_NE(copy, nullptr);
    // Return triggers the highlighted action, so the wanted one is highlighted first, without
    // depending on its place in the menu.
    menu->setActiveAction(copy);
    QTest::keyClick(menu, Qt::Key_Return);
    // The result is the entry's id, not its label, and so does not change with the language.
    EXPECT_EQ(finished(chosen, "a chosen entry"), QStringLiteral("copy"));

    auto dismissed = real.get().present(&window, window.mapToGlobal(QPoint(10, 10)), entries);
    ASSERT_NE(visibleMenu(), nullptr);
    QTest::keyClick(visibleMenu(), Qt::Key_Escape);
    EXPECT_EQ(finished(dismissed, "a dismissed menu"), std::nullopt);

    // The menu belongs to this widget and not to the window. Deleting it while the menu is open
    // has to end the wait with no choice.
    auto* context = new QWidget(&window);
    auto orphaned = real.get().present(context, window.mapToGlobal(QPoint(10, 10)), entries);
    ASSERT_NE(visibleMenu(), nullptr);
    delete context;
    EXPECT_EQ(finished(orphaned, "a menu whose view went away"), std::nullopt);
}

TEST(PopupTrackMenu, AFolderMenusHeaderIsShownButCannotBeChosen) {
    LibraryFixture f;
    TrackMenuPresenterSlot real(f.root());
    QWidget window;
    window.resize(400, 300);
    window.show();
    TrackMenuEntry header;
    header.kind = TrackMenuEntry::Kind::header;
    header.label = QStringLiteral("R&B House");
    header.hint = QStringLiteral("3 tracks");
    header.color = QColor(Qt::red);
    TrackMenuEntry divider;
    divider.kind = TrackMenuEntry::Kind::divider;
    TrackMenuEntry rename;
    rename.id = QStringLiteral("rename");
    rename.icon = QStringLiteral("edit");
    rename.label = QStringLiteral("Rename");

    auto chosen = real.get().present(&window, window.mapToGlobal(QPoint(10, 10)), {header, divider, rename});
    QMenu* menu = visibleMenu();
    ASSERT_NE(menu, nullptr);
    // Each entry gives one action in the same order, so 0, 1 and 2 are the header, the divider and
    // the rename entry. The hint follows the label after a tab, which Qt shows in the column for
    // shortcuts.
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions.at(0)->isEnabled()) << "the header is not an entry";
    // The "&" of a folder's name is shown, not taken as a shortcut mark.
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("R&&B House\t3 tracks"));
    EXPECT_TRUE(actions.at(1)->isSeparator());
    menu->setActiveAction(actions.at(2));
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(finished(chosen, "a chosen folder entry"), QStringLiteral("rename"));
}

// Records what the desktop was asked to open, in place of the file manager.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Qt calls this slot by the name given to setUrlHandler, so the two must match and the class
    // needs its Q_OBJECT and the moc include at the end.
    void open(const QUrl& url) { opened.append(url); }
};

TEST(RevealInFileManager, AnExistingFileOpensItsFolderThroughTheDesktop) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("a.mp3"));
    // Creates the file, since the case tested is that of a track whose file exists.
    QFile(path).open(QIODevice::WriteOnly);
    UrlRecorder recorder;
    // The handler holds for the whole process and every file link, which is why it is taken out
    // again before the recorder goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    TrackMeta track;
    track.path = path;
    EXPECT_TRUE(UnifiedTrackContextMenu::revealInExplorer(track));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.path())})) << "the folder, not the file";
}

} // namespace

#include "library_real_widgets_test.moc"
