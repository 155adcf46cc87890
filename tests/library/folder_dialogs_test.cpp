/*
 * Drives the folder edit dialog and the folder assign dialog as a user would, on a shown host
 * widget, and checks the result in the folders service. Tests start a dialog without waiting for
 * it to finish, poll the host until its card appears, then type, click or toggle. After a save
 * they wait for a notice before reading stored folders and track assignments, since saving
 * completes asynchronously. The fixture holds the app root and host that its tests share between
 * dialogs, while the Spanish test builds its own.
 */
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"

#include "constants/folder_styles.h"
#include "library_fixture.h"
#include "services/folders_service.h"

#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using Tick = FolderAssignment::Tick;

// Gives each test a fresh app root, a five-track library and a host widget, plus helpers that poll
// for dialogs and notices instead of assuming they appear at once.
class FolderDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder shows the library's tracks only: the tracks these dialogs assign are in it.
        QList<TrackSpec> library;
        for (const char* id : {"a", "b", "c", "d", "e"}) {
            library.append({QString::fromLatin1(id), QStringLiteral("Track %1").arg(QLatin1String(id))});
        }
        f.setLibrary(library);
        // The host must be shown, because isVisible() on a child is false while an ancestor is
        // hidden, and several tests check visibility.
        host.resize(900, 700);
        host.show();
    }
    AppRoot& root() { return f.root(); }
    FoldersService& folders() { return root().get<FoldersService>(); }
    // Goes straight to the service and blocks until the folder is stored, so the returned copy
    // carries its real id. It adds no notice: tests that call it first still expect their first
    // dialog save to be notice 1.
    LibraryFolder create(const QString& name, std::optional<QString> parent = std::nullopt) {
        return QCoro::waitFor(folders().createFolder(name, LibraryFolder::kDefaultColor, LibraryFolder::kDefaultIcon, parent));
    }
    // Polls for up to 3000 ms; the lambda's assignment is both the wait condition and the way the
    // card gets out. On a timeout the card stays null, and qobject_cast returns nullptr for that
    // as well as for a card of another type, so one null check covers both cases.
    template <class T> T* open(const QString& name) {
        QWidget* card = nullptr;
        LibraryFixture::waitUntil([&] { return (card = LibraryFixture::openDialog(&host, name)); }, 3000);
        return qobject_cast<T*>(card);
    }
    bool press(const QString& dialog, const char* button) { return LibraryFixture::press(&host, dialog, button); }
    QStringList notices() { return LibraryFixture::notices(&host); }
    // Waits until the store has taken what the dialog saved and the notice is out.
    void waitForNotice(qsizetype count) {
        // The count is the total on the host, not the number of new notices: a test's second save
        // waits for 2. ASSERT_TRUE needs a void function and, on failure, returns from this helper
        // only.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == count; }));
    }

    // Declared before the host so that it is destroyed after it: the dialogs on the host go away
    // while the app root they were given still exists.
    LibraryFixture f;
    QWidget host;
};

TEST_F(FolderDialogsTest, TheEditDialogCreatesRootAndSubfoldersWithTheChosenLook) {
    // Awaiting the dialog here would block before the test could act on it, so the task is started
    // and left running.
    fireAndForget(DesktopFolderEditDialog::open(f.root(), &host), "test");
    auto* dialog = open<DesktopFolderEditDialog>(QStringLiteral("folderEditDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New folder"));
    EXPECT_EQ(dialog->mainButton()->text(), QStringLiteral("Create"));
    EXPECT_EQ(dialog->selectedColor(), 0xFF673AB7u);
    EXPECT_TRUE(dialog->colorChoices().first()->isChosen());
    EXPECT_TRUE(dialog->iconChoices().first()->isChosen());
    EXPECT_FALSE(dialog->mainButton()->isEnabled());
    dialog->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->mainButton()->isEnabled()) << "a blank name";
    // Calls save() directly because a disabled button cannot be clicked; the blank name has to be
    // refused by save() itself, leaving no folder behind.
    QCoro::waitFor(dialog->save());
    EXPECT_TRUE(folders().folders().isEmpty());
    // The surrounding spaces are dropped on save: the stored name and the notice below both read
    // "Techno".
    dialog->nameField()->setText(QStringLiteral("  Techno  "));
    EXPECT_TRUE(dialog->mainButton()->isEnabled());
    // The positions matter: colour 6 is 0xFFF44336 and icon 8 is 0xF86B, so reordering the offered
    // choices means changing these expectations.
    QTest::mouseClick(dialog->colorChoices().at(6), Qt::LeftButton);
    QTest::mouseClick(dialog->iconChoices().at(8), Qt::LeftButton);
    EXPECT_EQ(dialog->selectedColor(), 0xFFF44336u);
    EXPECT_TRUE(dialog->iconChoices().at(8)->isChosen());
    // Choosing another icon must release the first one, so that a single icon stays chosen.
    EXPECT_FALSE(dialog->iconChoices().first()->isChosen());
    ASSERT_TRUE(press(QStringLiteral("folderEditDialog"), "mainButton"));
    waitForNotice(1);
    ASSERT_EQ(folders().folders().size(), 1);
    const LibraryFolder techno = folders().folders().first();
    EXPECT_EQ(techno.name, QStringLiteral("Techno"));
    EXPECT_EQ(techno.color, 0xFFF44336u);
    EXPECT_EQ(techno.icon, 0xF86B);
    EXPECT_EQ(notices().last(), QStringLiteral("New folder \"Techno\""));

    // The third argument is the folder to edit and the fourth the parent id. No folder plus a
    // parent therefore means a new subfolder.
    fireAndForget(DesktopFolderEditDialog::open(f.root(), &host, std::nullopt, techno.id), "test");
    dialog = open<DesktopFolderEditDialog>(QStringLiteral("folderEditDialog"));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New subfolder"));
    dialog->nameField()->setText(QStringLiteral("Acid"));
    ASSERT_TRUE(press(QStringLiteral("folderEditDialog"), "mainButton"));
    waitForNotice(2);
    EXPECT_EQ(notices().last(), QStringLiteral("New folder \"Acid\""));
    // value(0) yields a default folder when the list is empty, so a missing subfolder fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(folders().getSubfolders(techno.id).value(0).name, QStringLiteral("Acid"));
}

// Passing an existing folder switches the dialog to editing. Only the name is changed here, so
// everything else must come through the save untouched.
TEST_F(FolderDialogsTest, EditingKeepsIdParentCreationTimeAndTracksAndAnUnknownIcon) {
    const LibraryFolder parent = create(QStringLiteral("Parent"));
    LibraryFolder folder = create(QStringLiteral("Old"), parent.id);
    folder.icon = 0xE0C8; // a value the dialog does not offer
    QCoro::waitFor(folders().updateFolder(folder));
    QCoro::waitFor(folders().addTracksToFolder({"a", "b"}, folder.id));

    fireAndForget(DesktopFolderEditDialog::open(f.root(), &host, folder), "test");
    auto* dialog = open<DesktopFolderEditDialog>(QStringLiteral("folderEditDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Edit folder"));
    EXPECT_EQ(dialog->mainButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Old"));
    // An icon outside the offered ones leaves every choice unchosen. Saving must then keep the
    // stored value rather than fall back to the first choice.
    for (FolderStyleChoice* choice : dialog->iconChoices()) {
        EXPECT_FALSE(choice->isChosen());
    }
    dialog->nameField()->setText(QStringLiteral("New name"));
    ASSERT_TRUE(press(QStringLiteral("folderEditDialog"), "mainButton"));
    waitForNotice(1);
    EXPECT_EQ(notices().last(), QStringLiteral("Folder updated"));
    const LibraryFolder edited = *folders().getFolderById(folder.id);
    EXPECT_EQ(edited.name, QStringLiteral("New name"));
    EXPECT_EQ(edited.parentId, parent.id);
    EXPECT_EQ(edited.createdAt, folder.createdAt);
    EXPECT_EQ(edited.icon, 0xE0C8);
    EXPECT_EQ(folders().getTracksInFolder(folder.id), (QStringList{"a", "b"}));
    // The unoffered value still maps to a drawable glyph, "folder", while a known one maps to its
    // own.
    EXPECT_EQ(FolderStyles::glyphOf(0xE0C8), QStringLiteral("folder"));
    EXPECT_EQ(FolderStyles::glyphOf(0xF0005), QStringLiteral("nightlife"));
}

TEST_F(FolderDialogsTest, AssigningSeveralTracksShowsMixedFoldersAndKeepsThem) {
    const LibraryFolder x = create(QStringLiteral("X"));
    const LibraryFolder y = create(QStringLiteral("Y"));
    const LibraryFolder z = create(QStringLiteral("Z"));
    const LibraryFolder inner = create(QStringLiteral("Inner"), z.id);
    QCoro::waitFor(folders().setFoldersForTrack(QStringLiteral("a"), {x.id}));
    QCoro::waitFor(folders().setFoldersForTrack(QStringLiteral("b"), {y.id}));
    // Both readings are taken after the setup writes, so that only the dialog's save counts
    // towards the differences checked at the end.
    const int version = root().get<FoldersVersionHolder>().get();
    const int writes = f.store().writes(QStringLiteral("track_folders"));

    fireAndForget(DesktopAssignFolderDialog::showMultiple(f.root(), &host, {"a", "b"}), "test");
    auto* dialog = open<DesktopAssignFolderDialog>(QStringLiteral("assignFolderDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogSubtitle")->text(), QStringLiteral("2 tracks selected"));
    ASSERT_EQ(dialog->nodes().size(), 4);
    // Mixed means that some but not all of the selected tracks are in the folder: X holds a but
    // not b, Y holds b but not a, and Z holds neither.
    EXPECT_EQ(dialog->node(x.id)->tick(), Tick::mixed);
    EXPECT_EQ(dialog->node(y.id)->tick(), Tick::mixed);
    EXPECT_EQ(dialog->node(z.id)->tick(), Tick::unticked);
    EXPECT_EQ(dialog->node(inner.id)->depth(), 1);
    // Tick Z by tapping its row; ticking a parent ticks nothing below it.
    QTest::mouseClick(dialog->node(z.id), Qt::LeftButton, {}, QPoint(300, 17));
    LibraryFixture::settle();
    EXPECT_EQ(dialog->node(z.id)->tick(), Tick::ticked);
    EXPECT_EQ(dialog->node(inner.id)->tick(), Tick::unticked);
    // The list keeps its rows on screen after a tick: every row shown, the list as tall as they are.
    auto* list = dialog->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    for (FolderAssignNode* n : dialog->nodes()) {
        EXPECT_TRUE(n->isVisible()) << n->folder().name.toStdString();
    }
    EXPECT_GE(list->height(), 4 * FolderAssignNode::kHeight);
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "saveButton"));
    waitForNotice(1);
    // A mixed folder left alone keeps each track's own state, while a ticked one is added to all.
    // So a goes from X to X and Z, b from Y to Y and Z, and neither gains the other's folder.
    EXPECT_EQ(folders().getFoldersForTrack(QStringLiteral("a")), (QStringList{x.id, z.id}));
    EXPECT_EQ(folders().getFoldersForTrack(QStringLiteral("b")), (QStringList{y.id, z.id}));
    // The count takes in the untouched mixed folders: X and Y plus the ticked Z make 3, although
    // each track is in only 2.
    EXPECT_EQ(notices().last(), QStringLiteral("Assigned to 3 folders"));
    EXPECT_EQ(f.store().writes(QStringLiteral("track_folders")), writes + 1) << "one write for every track";
    EXPECT_GT(root().get<FoldersVersionHolder>().get(), version);
}

TEST_F(FolderDialogsTest, OneTrackStartsFromItsFoldersAndNothingTickedUnassignsIt) {
    const LibraryFolder x = create(QStringLiteral("X"));
    const LibraryFolder y = create(QStringLiteral("Y"));
    QCoro::waitFor(folders().setFoldersForTrack(QStringLiteral("a"), {x.id}));
    fireAndForget(
        DesktopAssignFolderDialog::show(f.root(), &host, QStringLiteral("a"), QStringLiteral("Night Drive")),
        "test");
    auto* dialog = open<DesktopAssignFolderDialog>(QStringLiteral("assignFolderDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogSubtitle")->text(), QStringLiteral("Night Drive"));
    EXPECT_EQ(dialog->node(x.id)->tick(), Tick::ticked);
    // X starts ticked, so this toggle unticks it. Saving with nothing ticked is allowed and clears
    // the track's folders.
    dialog->toggle(x.id);
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "saveButton"));
    waitForNotice(1);
    EXPECT_EQ(notices().last(), QStringLiteral("Unassigned tracks"));
    EXPECT_TRUE(folders().getFoldersForTrack(QStringLiteral("a")).isEmpty());

    // Two folders ticked for five tracks report 2.
    fireAndForget(DesktopAssignFolderDialog::showMultiple(f.root(), &host, {"a", "b", "c", "d", "e"}),
                  "test");
    dialog = open<DesktopAssignFolderDialog>(QStringLiteral("assignFolderDialog"));
    // The save above emptied X, so all five tracks start without folders and each toggle ticks.
    // The notice counts the 2 folders, not the 10 assignments made.
    dialog->toggle(x.id);
    dialog->toggle(y.id);
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "saveButton"));
    waitForNotice(2);
    EXPECT_EQ(notices().last(), QStringLiteral("Assigned to 2 folders"));
    EXPECT_EQ(folders().getTracksInFolder(y.id).size(), 5);
    // Closing without saving changes nothing.
    fireAndForget(DesktopAssignFolderDialog::showMultiple(f.root(), &host, {"a"}), "test");
    dialog = open<DesktopAssignFolderDialog>(QStringLiteral("assignFolderDialog"));
    // Track a is in X by now, so this toggle unticks X; if closing saved, X would be missing from
    // the list below.
    dialog->toggle(x.id);
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "closeButton"));
    EXPECT_EQ(folders().getFoldersForTrack(QStringLiteral("a")), (QStringList{x.id, y.id}));
}

TEST_F(FolderDialogsTest, FoldersCreatedFromTheAssignDialogShowUpUnticked) {
    fireAndForget(DesktopAssignFolderDialog::show(f.root(), &host, QStringLiteral("a"), QStringLiteral("A")),
                  "test");
    auto* dialog = open<DesktopAssignFolderDialog>(QStringLiteral("assignFolderDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->emptyText()->isVisible());
    EXPECT_EQ(dialog->emptyText()->text(), QStringLiteral("No folders created"));
    // The edit dialog opens on the same host while the assign dialog stays open beneath it, so
    // each is looked up by its own name.
    dialog->rootFolderButton()->click();
    auto* edit = open<DesktopFolderEditDialog>(QStringLiteral("folderEditDialog"));
    ASSERT_NE(edit, nullptr);
    edit->nameField()->setText(QStringLiteral("Parent"));
    ASSERT_TRUE(press(QStringLiteral("folderEditDialog"), "mainButton"));
    // The new row arrives after the edit dialog has saved, so the test waits for the row count
    // before touching the list.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->nodes().size() == 1; }));
    const QString parentId = dialog->nodes().first()->folder().id;
    // A subfolder from the row's own button: under that row, unticked, the parent not ticked.
    FolderAssignNode* row = dialog->nodes().first();
    // The subfolder button is an area within the row, so the click goes to the row widget at the
    // centre of that rectangle. Elsewhere on the row, a click would tick the folder.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->subfolderRect().center());
    edit = open<DesktopFolderEditDialog>(QStringLiteral("folderEditDialog"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New subfolder"));
    edit->nameField()->setText(QStringLiteral("Child"));
    ASSERT_TRUE(press(QStringLiteral("folderEditDialog"), "mainButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->nodes().size() == 2; }));
    EXPECT_EQ(dialog->nodes().at(1)->depth(), 1);
    EXPECT_EQ(dialog->nodes().at(1)->tick(), Tick::unticked);
    EXPECT_EQ(dialog->node(parentId)->tick(), Tick::unticked);
    EXPECT_FALSE(dialog->emptyText()->isVisible());
    // The chevron folds the rows below.
    QTest::mouseClick(dialog->node(parentId), Qt::LeftButton, {}, dialog->node(parentId)->chevronRect().center());
    // Folding takes the child out of nodes(), from 2 rows to 1, and does so during the click, as
    // nothing is awaited here. The click must not tick the parent either.
    EXPECT_EQ(dialog->nodes().size(), 1);
    EXPECT_EQ(dialog->node(parentId)->tick(), Tick::unticked);
    ASSERT_TRUE(press(QStringLiteral("assignFolderDialog"), "cancelButton"));
}

// The language goes to the fixture's constructor, so this test cannot use the shared class and
// builds its own fixture and host, in the same order.
TEST(FolderDialogsSpanishTest, TextsFollowTheLanguage) {
    LibraryFixture f("es");
    QWidget host;
    host.resize(900, 700);
    host.show();
    QCoro::waitFor(f.root().get<FoldersService>().createFolder(QStringLiteral("X")));
    fireAndForget(DesktopAssignFolderDialog::showMultiple(f.root(), &host, {"a", "b"}), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(&host, "assignFolderDialog"); }));
    QWidget* assign = LibraryFixture::openDialog(&host, "assignFolderDialog");
    EXPECT_EQ(assign->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Asignar a carpetas"));
    EXPECT_EQ(assign->findChild<QLabel*>("dialogSubtitle")->text(), QStringLiteral("2 tracks seleccionados"));
    EXPECT_EQ(assign->findChild<QPushButton*>("rootFolderButton")->text(), QStringLiteral("+ Carpeta raíz"));
    // Nothing is ticked and neither track has a folder, yet saving still posts the notice for
    // unassigned tracks.
    ASSERT_TRUE(LibraryFixture::press(&host, "assignFolderDialog", "saveButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !LibraryFixture::notices(&host).isEmpty(); }));
    EXPECT_EQ(LibraryFixture::notices(&host).last(), QStringLiteral("Tracks sin carpeta asignada"));
    fireAndForget(DesktopFolderEditDialog::open(f.root(), &host), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(&host, "folderEditDialog"); }));
    auto* edit = qobject_cast<DesktopFolderEditDialog*>(LibraryFixture::openDialog(&host, "folderEditDialog"));
    EXPECT_EQ(edit->nameField()->placeholderText(), QStringLiteral("Ej: Techno, Warm Up, Festival..."));
    EXPECT_EQ(edit->mainButton()->text(), QStringLiteral("Crear"));
}

} // namespace
