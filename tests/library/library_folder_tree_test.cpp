/*
 * Drives the library folder tree with synthetic mouse and drag events and checks the result in the
 * tree's rows, the folder service, the shared state holders and the notices. Most tests share a
 * fixture with twelve tracks and a shown tree, create folders through the service, let the event
 * loop settle and then read row rectangles to aim at. Folder writes, dialogs and drops finish
 * asynchronously, so the tests wait for a visible outcome before checking the details. A last test
 * builds its own library of 2600 tracks for a large drop.
 */
#include "ui/desktop/library_tree/library_folder_tree.h"

#include "library_fixture.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/library_tree_state.h"
#include "services/folders_service.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Kind = LibraryFolderTree::Row::Kind;

// Ids run from zero, so tracks(12) gives t0 to t11; an id such as "unknown" is therefore outside
// the library.
QList<TrackSpec> tracks(int count) {
    QList<TrackSpec> specs;
    for (int i = 0; i < count; ++i) {
        specs.append(TrackSpec{.id = QStringLiteral("t%1").arg(i), .title = QStringLiteral("T%1").arg(i)});
    }
    return specs;
}

class FolderTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is filled before the tree is built, and the tree is sized and shown before
        // settling, so a test starts with laid-out rows to click on.
        f.setLibrary(tracks(12));
        tree = std::make_unique<LibraryFolderTree>(f.root());
        tree->resize(300, 700);
        tree->show();
        LibraryFixture::settle();
    }

    AppRoot& root() { return f.root(); }
    FoldersService& folders() { return root().get<FoldersService>(); }
    // Runs the event loop until the folder exists, so its id can be used at once. The tree may
    // still need a settle before it has a row for it.
    LibraryFolder create(const QString& name, std::optional<QString> parent = std::nullopt, quint32 color = 0xFF2196F3) {
        return QCoro::waitFor(folders().createFolder(name, color, 0xF8ED, parent));
    }
    QList<Kind> kinds() {
        QList<Kind> out;
        for (const LibraryFolderTree::Row& row : tree->rows()) {
            out.append(row.kind);
        }
        return out;
    }
    QStringList folderNames() {
        QStringList names;
        for (const LibraryFolderTree::Row& row : tree->rows()) {
            if (row.kind == Kind::folder) {
                // One dash per level: a root folder gives "House" and its child "-Deep", so a
                // single list checks order and nesting together.
                names.append(QString(row.depth, QLatin1Char('-')) + row.folder.name);
            }
        }
        return names;
    }
    // Rectangles are in the coordinates of the tree's list, which receives the events. A click can
    // change the rows, so callers fetch a fresh rectangle after anything that may move them.
    void click(const QRect& rect, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(tree->list(), button, {}, rect.center());
        LibraryFixture::settle();
    }
    // Sends a drag of these ids over a row and drops it; false when the row would not take it.
    bool drop(const QRect& rect, const QByteArray& data, const QString& type = QString::fromLatin1(TrackDrag::kMimeType)) {
        // Lives only for this call, so whatever a slower drop still needs has to be taken from it
        // before the call returns.
        QMimeData mime;
        mime.setData(type, data);
        QDragEnterEvent enter(rect.center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &enter);
        QDragMoveEvent move(rect.center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &move);
        // Read before the drop is sent, since it asks about the hovering state: the move must be
        // accepted and a row must be marked as the target.
        const bool accepted = move.isAccepted() && tree->list()->dragOverRow().has_value();
        QDropEvent dropped(QPointF(rect.center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent even when the move was refused, so a test can also check that a refused drop
        // changes nothing. The folder write and the notice may arrive after this returns.
        QApplication::sendEvent(tree->list(), &dropped);
        LibraryFixture::settle();
        return accepted;
    }
    QStringList notices() { return LibraryFixture::notices(tree.get()); }

    // Declared before tree, so the tree is destroyed first, while the root it was built on still
    // exists.
    LibraryFixture f;
    std::unique_ptr<LibraryFolderTree> tree;
};

TEST_F(FolderTreeTest, WithoutFoldersTheTreeShowsTheTwoScopesAndThePlaceholder) {
    // The page keeps this mirror of the favourites; the tree only reads it.
    root().get<FavoritesSetHolder>().set({"t1", "t2", "t3"});
    LibraryFixture::settle();
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::library, Kind::favorites, Kind::placeholder}));
    EXPECT_EQ(tree->rows().at(0).count, 12);
    EXPECT_EQ(tree->rows().at(1).count, 3);
    EXPECT_TRUE(tree->rows().at(0).selected);
    click(tree->rows().at(1).rect);
    // The favourites scope shares the holder with real folders under a reserved id, while the
    // whole library is the state with no id at all.
    EXPECT_EQ(root().get<SelectedFolderHolder>().get(), QStringLiteral("__favs__"));
    EXPECT_TRUE(tree->rows().at(1).selected);
    click(tree->rows().at(0).rect);
    EXPECT_FALSE(root().get<SelectedFolderHolder>().get().has_value());
}

TEST_F(FolderTreeTest, AFolderShowsItsDeepCountAndItsOwnPlusTheRestWhenSelected) {
    const LibraryFolder house = create(QStringLiteral("House"));
    const LibraryFolder deep = create(QStringLiteral("Deep"), house.id);
    const LibraryFolder tech = create(QStringLiteral("Tech"), house.id);
    const LibraryFolder plain = create(QStringLiteral("Plain"));
    // House holds three tracks and its children four and three, ten in total. t2 and t5 each occur
    // twice, so the subtree has eight different tracks, t0 to t7.
    QCoro::waitFor(folders().addTracksToFolder({"t0", "t1", "t2"}, house.id));
    QCoro::waitFor(folders().addTracksToFolder({"t2", "t3", "t4", "t5"}, deep.id));
    QCoro::waitFor(folders().addTracksToFolder({"t5", "t6", "t7"}, tech.id));
    QCoro::waitFor(folders().addTracksToFolder({"t8", "t9"}, plain.id));
    LibraryFixture::settle();
    EXPECT_EQ(folderNames(), (QStringList{"House", "-Deep", "-Tech", "Plain"}));
    // This pointer is used only until the next click; later checks look the row up again.
    const LibraryFolderTree::Row* row = tree->folderRow(house.id);
    EXPECT_EQ(row->directCount, 3);
    EXPECT_EQ(row->deepCount, 8);
    EXPECT_EQ(LibraryFolderTree::countText(3, 8, false), QStringLiteral("8"));
    // A selected folder splits its count into its own tracks and the rest of its subtree: 3 and 8
    // - 3 = 5. Unselected it shows only the total.
    EXPECT_EQ(LibraryFolderTree::countText(3, 8, true), QStringLiteral("3+5"));
    // With nothing below the folder the rest is 2 - 2 = 0, and the "+0" is left off.
    EXPECT_EQ(LibraryFolderTree::countText(2, 2, true), QStringLiteral("2"));

    click(tree->folderRow(house.id)->rect);
    EXPECT_EQ(root().get<SelectedFolderHolder>().get(), house.id);
    EXPECT_TRUE(tree->folderRow(house.id)->selected);
    // Selecting a parent also brings in its subfolders' tracks, so the table shows the eight of
    // the deep count and not the three direct ones.
    EXPECT_EQ(f.visibleIds().size(), 8);
    // The chevron folds without changing the scope.
    click(tree->chevronRect(*tree->folderRow(house.id)));
    EXPECT_EQ(folderNames(), (QStringList{"House", "Plain"}));
    EXPECT_EQ(root().get<SelectedFolderHolder>().get(), house.id);
    click(tree->chevronRect(*tree->folderRow(house.id)));
    EXPECT_EQ(folderNames(), (QStringList{"House", "-Deep", "-Tech", "Plain"}));
}

TEST_F(FolderTreeTest, TheWidthHandleStaysWithinItsLimits) {
    EXPECT_EQ(root().get<LibraryTreeWidthHolder>().get(), 220);
    EXPECT_EQ(tree->panel()->width(), 220);
    TreeResizeHandle* handle = tree->resizeHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
    EXPECT_TRUE(handle->isResizing());
    // Only the global position moves, 600 to the right; the local one stays at the press point.
    // The width has to follow global coordinates, since the handle itself shifts as the panel
    // grows. 220 + 600 = 820 is held at 400.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 100), handle->mapToGlobal(QPointF(602, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    EXPECT_EQ(root().get<LibraryTreeWidthHolder>().get(), 400);
    // Far enough to the left that the lower limit is reached even if the handle has moved with the
    // wider panel since the press.
    QMouseEvent back(QEvent::MouseMove, QPointF(2, 100), handle->mapToGlobal(QPointF(-898, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &back);
    EXPECT_EQ(root().get<LibraryTreeWidthHolder>().get(), 140);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2, 100));
    EXPECT_FALSE(handle->isResizing());
    EXPECT_EQ(tree->panel()->width(), 140);
    LibraryFixture other; // the next start of the program
    // A fresh root starts at the default again, so the dragged width of 140 is not carried over.
    EXPECT_EQ(other.root().get<LibraryTreeWidthHolder>().get(), 220);
}

TEST_F(FolderTreeTest, DroppedTracksJoinTheFolderAndTheMessageSaysWhatChanged) {
    const LibraryFolder house = create(QStringLiteral("House"), std::nullopt, 0xFF4CAF50);
    // Puts t1 in the folder before any drop, so a later drop can meet a track that was there
    // already.
    QCoro::waitFor(folders().addTracksToFolder({"t1"}, house.id));
    LibraryFixture::settle();
    const int version = root().get<FoldersVersionHolder>().get();
    // One rectangle serves the whole test because no folder is added, folded or removed after
    // this.
    const QRect target = tree->folderRow(house.id)->rect;

    EXPECT_TRUE(drop(target, TrackDrag::encode({"t0"})));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !notices().isEmpty(); }));
    EXPECT_EQ(notices().last(), QStringLiteral("1 track added to \"House\""));
    EXPECT_GT(root().get<FoldersVersionHolder>().get(), version);
    // Tracks already there are told apart; ids the library does not hold do not count.
    EXPECT_TRUE(drop(target, TrackDrag::encode({"t0", "t1", "t2", "t3", "unknown"})));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices().last(), QStringLiteral("2 tracks added to \"House\" (2 were already there)"));
    // New tracks go behind the existing ones in the order of the drag: t1 came first, then t0,
    // then t2 and t3.
    EXPECT_EQ(folders().getTracksInFolder(house.id), (QStringList{"t1", "t0", "t2", "t3"}));

    // A drop that changes nothing says so, and writes and counts nothing.
    QCoro::waitFor(folders().flushPendingSave());
    const int settled = root().get<FoldersVersionHolder>().get();
    const QString stored = root().prefs().getString(QStringLiteral("track_folders")).value_or(QString());
    EXPECT_TRUE(drop(target, TrackDrag::encode({"t2"})));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == 3; }));
    EXPECT_EQ(notices().last(), QStringLiteral("The track is already in \"House\""));
    EXPECT_TRUE(drop(target, TrackDrag::encode({"t0", "t3"})));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == 4; }));
    EXPECT_EQ(notices().last(), QStringLiteral("The 2 tracks are already in \"House\""));
    QCoro::waitFor(folders().flushPendingSave());
    EXPECT_EQ(root().get<FoldersVersionHolder>().get(), settled);
    EXPECT_EQ(root().prefs().getString(QStringLiteral("track_folders")).value_or(QString()), stored);

    // Nothing is taken from other drags, empty ones, or onto a fixed node.
    EXPECT_FALSE(drop(target, TrackDrag::encode({"unknown"})));
    EXPECT_FALSE(drop(target, QByteArray()));
    EXPECT_FALSE(drop(target, "t3", QStringLiteral("text/plain")));
    // t4 is in the library and not yet in the folder, so only the fixed row can be the reason for
    // the refusal.
    EXPECT_FALSE(drop(tree->rows().at(0).rect, TrackDrag::encode({"t4"})));
    LibraryFixture::settle();
    EXPECT_EQ(folders().getTrackCountInFolder(house.id), 4);
    EXPECT_EQ(notices().size(), 4);
}

// Track-id data that counts how often its ids are read.
class CountingTrackData : public QMimeData {
public:
    explicit CountingTrackData(const QStringList& ids) { setData(QString::fromLatin1(TrackDrag::kMimeType), TrackDrag::encode(ids)); }
    // Mutable because Qt calls retrieveData on a const object.
    mutable int reads = 0;

protected:
    // QMimeData::data() fetches its bytes through this virtual, so each read of the ids is
    // counted, while merely asking which formats exist is not.
    QVariant retrieveData(const QString& type, QMetaType meta) const override {
        if (type == QLatin1String(TrackDrag::kMimeType)) {
            ++reads;
        }
        return QMimeData::retrieveData(type, meta);
    }
};

TEST_F(FolderTreeTest, ADragIsReadWhenItEntersAndAtTheDropNotOnEveryMove) {
    const LibraryFolder house = create(QStringLiteral("House"));
    const LibraryFolder techno = create(QStringLiteral("Techno"));
    LibraryFixture::settle();
    // The ids are out of numeric order and one is unknown, so the result shows both that the
    // drag's order is kept and that the unknown id is left out.
    CountingTrackData data({"t4", "t2", "unknown", "t9"});
    const QRect target = tree->folderRow(techno.id)->rect;
    QDragEnterEvent enter(tree->folderRow(house.id)->rect.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->list(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    // Over both folders and the fixed rows, back and forth.
    const QList<QRect> over{tree->folderRow(house.id)->rect, tree->rows().at(0).rect, target};
    // Thirty moves over three rows give ten visits each; those with i % 3 == 1 fall on the library
    // row and must be refused.
    for (int i = 0; i < 30; ++i) {
        const QRect rect = over.at(i % over.size());
        QDragMoveEvent move(rect.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &move);
        EXPECT_EQ(move.isAccepted(), rect != tree->rows().at(0).rect) << i;
    }
    // The one read belongs to the enter event. Moves have to answer from what was learned then, as
    // reading the ids each time would grow with the size of the drag.
    EXPECT_EQ(data.reads, 1);
    QDropEvent dropped(QPointF(target.center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->list(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    // The drop reads the ids once more instead of relying on the answer kept from the enter event.
    EXPECT_EQ(data.reads, 2);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().getTrackCountInFolder(techno.id) == 3; }));
    EXPECT_EQ(folders().getTracksInFolder(techno.id), (QStringList{"t4", "t2", "t9"}));

    // The same data entering again is read again: the library lost its tracks meanwhile.
    AnalysisMap fewer = root().get<AnalysisCacheNotifier>().state();
    for (const char* id : {"t2", "t4", "t9"}) {
        fewer.remove(QString::fromLatin1(id));
    }
    root().get<AnalysisCacheNotifier>().setState(fewer);
    QDragEnterEvent again(tree->folderRow(house.id)->rect.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->list(), &again);
    EXPECT_FALSE(again.isAccepted());
}

// The table's own drag carries its ids as a list; other programs, and targets that read the
// bytes, get them as the text of the type. Either way a drop lands the same ids in order.
TEST_F(FolderTreeTest, TheTablesOwnDragAndItsTextLandTheSameTracks) {
    const TrackDragData own({"t5", "t1", "t0", "unknown"});
    EXPECT_EQ(own.formats(), QStringList{QString::fromLatin1(TrackDrag::kMimeType)});
    // One id per line without a final line break, in the given order; "unknown" stays in, since
    // encoding does not consult the library.
    EXPECT_EQ(own.data(QString::fromLatin1(TrackDrag::kMimeType)), QByteArray("t5\nt1\nt0\nunknown"));
    EXPECT_EQ(TrackDrag::decode(&own), (QStringList{"t5", "t1", "t0", "unknown"}));
    // Text from elsewhere may hold blanks and repeats.
    QMimeData text;
    // Holds a line with only a space, a second t5 and a closing line break. Decoding drops the
    // blanks and keeps the first of each id, giving t5, t1, t0, unknown.
    text.setData(QString::fromLatin1(TrackDrag::kMimeType), "t5\nt1\n \nt5\nt0\nunknown\n");
    EXPECT_EQ(TrackDrag::decode(&text), TrackDrag::decode(&own));
    // The rows of a table and its selection, read only when asked: the selected rows in the rows'
    // order, neither the rows left out of the selection nor a selected id no row shows.
    QList<TrackMeta> shown;
    // t2 and t3 are rows outside the selection and t9 below is selected without a row. What
    // remains in row order is t5, t1, t0, unknown.
    for (const char* id : {"t5", "t2", "t1", "t0", "unknown", "t3"}) {
        shown.append(TrackMeta(QString::fromLatin1(id), {}, {}, {}, {}, {}, {}));
    }
    const TrackDragData rows(TrackIndex(shown), QSet<QString>{"t0", "t1", "t5", "unknown", "t9"});
    EXPECT_EQ(rows.data(QString::fromLatin1(TrackDrag::kMimeType)), own.data(QString::fromLatin1(TrackDrag::kMimeType)));
    EXPECT_EQ(TrackDrag::decode(&rows), TrackDrag::decode(&own));
    // Asked whether any suits, the drags answer alike, the unread one included.
    const TrackDragData unread(TrackIndex(shown), QSet<QString>{"t0", "t1", "t5", "unknown", "t9"});
    for (const QMimeData* data : std::initializer_list<const QMimeData*>{&own, &text, &unread}) {
        EXPECT_TRUE(TrackDrag::anyOf(data, [](const QString& id) { return id == u"t0"; }));
        // A drag looking only at its rows would find t2, and one looking only at its selection
        // would find t9; an id has to be in both.
        EXPECT_FALSE(TrackDrag::anyOf(data, [](const QString& id) { return id == u"t2" || id == u"t9"; }));
    }

    // The name labels a failure and also names the folder, so each kind of drag drops into an
    // empty folder of its own.
    struct Case {
        const char* name;
        const QMimeData* data;
    };
    for (const Case& c : {Case{"own", &own}, Case{"rows", &unread}, Case{"text", &text}}) {
        SCOPED_TRACE(c.name);
        const LibraryFolder folder = create(QString::fromLatin1(c.name));
        LibraryFixture::settle();
        // Taken after settling, because the folder just created adds a row in each round.
        const QPoint at = tree->folderRow(folder.id)->rect.center();
        QDragEnterEvent enter(at, Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->list(), &dropped);
        // Three of the four ids arrive, because "unknown" is not among the fixture's tracks.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().getTrackCountInFolder(folder.id) == 3; }));
        EXPECT_EQ(folders().getTracksInFolder(folder.id), (QStringList{"t5", "t1", "t0"}));
    }
}

TEST_F(FolderTreeTest, TheMenuDuplicatesCopiesAndPastesFolders) {
    const LibraryFolder house = create(QStringLiteral("House"), std::nullopt, 0xFFE91E63);
    const LibraryFolder sub = create(QStringLiteral("Sub"), house.id);
    const LibraryFolder other = create(QStringLiteral("Other"));
    QCoro::waitFor(folders().addTracksToFolder({"t1", "t2"}, house.id));
    QCoro::waitFor(folders().addTracksToFolder({"t3"}, sub.id));
    LibraryFixture::settle();

    // The presenter gives this answer as soon as the menu is asked for, so the right click below
    // opens the menu and picks the entry in one go.
    f.menu->answer = QStringLiteral("duplicate");
    click(tree->folderRow(house.id)->rect, Qt::RightButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().folders().size() == 4; }));
    EXPECT_EQ(entryIds(f.menu->shown.last()),
              (QStringList{"header", "-", "sub", "-", "rename", "style", "duplicate", "copy", "-", "delete"}));
    EXPECT_EQ(f.menu->shown.last().at(0).label, QStringLiteral("House"));
    // Counts the subtree: t1 and t2 in House plus t3 in Sub.
    EXPECT_EQ(f.menu->shown.last().at(0).hint, QStringLiteral("3 tracks"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folderNames().size() == 4; }));
    // The duplicate stands at the root after the other folders and has no child row, so Sub was
    // not copied with it.
    EXPECT_EQ(folderNames(), (QStringList{"House", "-Sub", "Other", "House (copia)"}));
    const LibraryFolder copy = folders().folders().last();
    EXPECT_EQ(copy.color, house.color);
    EXPECT_EQ(copy.icon, house.icon);
    // Waited for separately, since the new folder can be seen before its tracks have been added.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().getTracksInFolder(copy.id).size() == 2; }));
    EXPECT_TRUE(folders().getSubfolders(copy.id).isEmpty());
    // The suffix is appended without looking for an existing one, so a duplicate of a duplicate
    // carries it twice.
    QCoro::waitFor(tree->duplicate(copy));
    EXPECT_EQ(folders().folders().last().name, QStringLiteral("House (copia) (copia)"));
    QCoro::waitFor(tree->duplicate(other));
    EXPECT_TRUE(folders().getTracksInFolder(folders().folders().last().id).isEmpty());

    // Copy, then paste into Other: a subfolder with the copied name, look and direct tracks.
    f.menu->answer = QStringLiteral("copy");
    QCoro::waitFor(tree->showContextMenu(house, QPoint()));
    // The clipboard holds the folder's id and not its contents, which is why deleting the folder
    // later leaves nothing to paste.
    EXPECT_EQ(root().get<FolderClipboardHolder>().get(), house.id);
    f.menu->answer = QStringLiteral("paste");
    QCoro::waitFor(tree->showContextMenu(other, QPoint()));
    EXPECT_TRUE(entryIds(f.menu->shown.last()).contains(QStringLiteral("paste")));
    // value(0) yields a default folder when there is none, so a failed paste shows up in the
    // checks below and does not index an empty list.
    const LibraryFolder pasted = folders().getSubfolders(other.id).value(0);
    EXPECT_EQ(pasted.name, QStringLiteral("House"));
    EXPECT_EQ(pasted.color, house.color);
    EXPECT_EQ(folders().getTracksInFolder(pasted.id), (QStringList{"t1", "t2"}));
    // The copied folder deleted since: pasting does nothing and empties the clipboard.
    QCoro::waitFor(folders().deleteFolder(house.id));
    // Counted after the deletion, which also removed Sub, so the comparison covers only the paste.
    const qsizetype before = folders().folders().size();
    QCoro::waitFor(tree->paste(other));
    EXPECT_EQ(folders().folders().size(), before);
    EXPECT_FALSE(root().get<FolderClipboardHolder>().get().has_value());
}

TEST_F(FolderTreeTest, DeletingAFolderAsksDeletesItsSubtreeAndResetsAScopeInside) {
    const LibraryFolder house = create(QStringLiteral("House"));
    const LibraryFolder sub = create(QStringLiteral("Sub"), house.id);
    const LibraryFolder other = create(QStringLiteral("Other"));
    QCoro::waitFor(folders().addTracksToFolder({"t1"}, sub.id));
    // The scope is set to the child while the parent gets deleted, so the reset has to consider
    // the whole subtree and not just the deleted folder's own id.
    root().get<SelectedFolderHolder>().set(sub.id);
    LibraryFixture::settle();
    const int version = root().get<FoldersVersionHolder>().get();

    f.menu->answer = QStringLiteral("delete");
    // Started without waiting, because the task finishes only when the dialog is answered. Waiting
    // here would block the test before it could press a button.
    fireAndForget(tree->showContextMenu(house, QPoint()), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(tree.get(), "deleteFolderDialog"); }));
    EXPECT_EQ(LibraryFixture::openDialog(tree.get(), "deleteFolderDialog")->findChild<QLabel*>("dialogText")->text(),
              QStringLiteral("Delete \"House\"?"));
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "deleteFolderDialog", "cancelButton"));
    // Cancelling leaves the three folders in place, so the same deletion can be asked for again
    // below.
    EXPECT_EQ(folders().folders().size(), 3);

    fireAndForget(tree->showContextMenu(house, QPoint()), "test");
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "deleteFolderDialog", "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().folders().size() == 1; }));
    // Waited for on its own, so the test does not depend on whether the folders or the scope
    // change first.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !root().get<SelectedFolderHolder>().get().has_value(); }));
    EXPECT_GT(root().get<FoldersVersionHolder>().get(), version);
    EXPECT_EQ(folderNames(), QStringList{"Other"});
    // The assignment of t1 lay in the child, so this shows that the subtree's assignments go along
    // with its folders.
    EXPECT_TRUE(folders().getFoldersForTrack(QStringLiteral("t1")).isEmpty());

    // A scope outside the deleted folder stays.
    root().get<SelectedFolderHolder>().set(other.id);
    const LibraryFolder lone = create(QStringLiteral("Lone"));
    // Goes straight to the question, without the menu. The count is two before and one after, with
    // Other left as the selected scope.
    fireAndForget(tree->confirmDelete(lone), "test");
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "deleteFolderDialog", "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folders().folders().size() == 1; }));
    EXPECT_EQ(root().get<SelectedFolderHolder>().get(), other.id);
}

TEST_F(FolderTreeTest, TheMenuOpensTheFolderDialogForSubfoldersAndEdits) {
    const LibraryFolder house = create(QStringLiteral("House"));
    f.menu->answer = QStringLiteral("sub");
    fireAndForget(tree->showContextMenu(house, QPoint()), "test");
    QWidget* dialog = nullptr;
    // The condition also stores the card it finds. That pointer is good only while this dialog is
    // open, so it is fetched again for each later one.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(tree.get(), "folderEditDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New subfolder"));
    dialog->findChild<QLineEdit*>("folderNameField")->setText(QStringLiteral("Afro"));
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "folderEditDialog", "mainButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return folderNames() == QStringList{"House", "-Afro"}; }));
    // The row and the notice are separate results of the same action, so each gets its own wait.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !notices().isEmpty(); }));
    EXPECT_EQ(notices().last(), QStringLiteral("New folder \"Afro\""));

    f.menu->answer = QStringLiteral("style");
    fireAndForget(tree->showContextMenu(house, QPoint()), "test");
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(tree.get(), "folderEditDialog")); }));
    // New folder, new subfolder and edit share one dialog name, so the title is what tells which
    // form was opened.
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Edit folder"));
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "folderEditDialog", "cancelButton"));

    // The header's button and the section's "+" make root folders.
    QTest::mouseClick(tree->newFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(tree.get(), "folderEditDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("New folder"));
    ASSERT_TRUE(LibraryFixture::press(tree.get(), "folderEditDialog", "cancelButton"));
}

} // namespace

// A whole large library dragged onto a folder: the ids are listed and the folder's assignments
// worked out in workers, and the drop lands every library track of the drag in the rows' order,
// with one notice, while the tracks the library lost before the drop stay out.
TEST(FolderTreeLargeDropTest, ALargeDropLandsEveryTrackInTheRowsOrder) {
    // Declared before the tree below, so the root outlives it.
    LibraryFixture f;
    QList<TrackSpec> specs;
    for (int i = 0; i < 2'600; ++i) {
        // Numbers are padded to four digits, t0000 to t2599, so the ids sort as text in the same
        // order as by number.
        specs.append(TrackSpec{.id = QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')), .title = QStringLiteral("T%1").arg(i)});
    }
    f.setLibrary(specs);
    LibraryFolderTree tree(f.root());
    tree.resize(300, 700);
    tree.show();
    FoldersService& folders = f.root().get<FoldersService>();
    const LibraryFolder crate = QCoro::waitFor(folders.createFolder(QStringLiteral("Crate")));
    LibraryFixture::settle();
    // The rows in reverse, all selected but one, and a selected id no row shows.
    QList<TrackMeta> rows = libraryTrackCopies(f.root(), f.root().get<AnalysisCacheNotifier>().state().keys());
    std::reverse(rows.begin(), rows.end());
    QSet<QString> selection;
    QStringList expected;
    for (const TrackMeta& row : rows) {
        // t0100 is a row but not selected. That leaves 2599 expected ids, gathered in row order
        // while the selection itself is an unordered set.
        if (row.id != u"t0100") {
            selection.insert(row.id);
            expected.append(row.id);
        }
    }
    selection.insert(QStringLiteral("never shown"));
    // Made while t2000 is still in the library, so the drag itself names a track that the drop has
    // to leave out.
    const TrackDragData data{TrackIndex(rows), selection};
    // A track the library loses before the drop stays out.
    AnalysisMap fewer = f.root().get<AnalysisCacheNotifier>().state();
    fewer.remove(QStringLiteral("t2000"));
    f.root().get<AnalysisCacheNotifier>().setState(fewer);
    // 2599 - 1 leaves 2598, the number the folder and the notice must both show.
    expected.removeOne(QStringLiteral("t2000"));

    const QPoint at = tree.folderRow(crate.id)->rect.center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.list(), &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.list(), &dropped);
    // Accepted at once, although the tracks are still to be added; the result is checked only
    // after the wait for the notice.
    EXPECT_TRUE(dropped.isAccepted());
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !LibraryFixture::notices(&tree).isEmpty(); }));
    // Checked right after the first notice, so the assignments have to be in place before it is
    // shown.
    EXPECT_EQ(folders.getTracksInFolder(crate.id), expected);
    EXPECT_EQ(folders.getTrackCountInFolder(crate.id), expected.size());
    // Comparing the whole list also catches a second notice, as a drop handled in several parts
    // might give.
    EXPECT_EQ(LibraryFixture::notices(&tree), QStringList{QString::number(expected.size()) + QStringLiteral(" tracks added to \"Crate\"")});
    // Looks in the stored text for one id with its quotes, so it matches a whole id. No flush is
    // called here, so the drop itself has to have brought the write to the store.
    EXPECT_TRUE(f.store().getString(QStringLiteral("track_folders")).value_or(QString()).contains(QStringLiteral("\"t2599\"")));
}
