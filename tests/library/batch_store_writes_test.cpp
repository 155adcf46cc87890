// Every action on many tracks changes each store once: one write per store, however many tracks.
#include "library_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// The stores whose writes are counted. A write to a store that is not listed here goes unnoticed
// by these tests.
const QStringList kStoreKeys{"analysis_cache_v1", "track_overrides", "library_folders", "track_folders",
                             "favorite_track_ids", "saved_sessions"};

// Builds a library of 300 tracks with content in the stores before the page opens, so that the
// actions under test have something to change in them. A test acts, then compares written() with
// only(...).
class BatchWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<TrackSpec> specs;
        QStringList ids;
        for (int i = 0; i < kTracks; ++i) {
            specs.append(TrackSpec{.id = QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')),
                                   .title = QStringLiteral("T%1").arg(i), .minutesAgo = i});
            ids.append(specs.last().id);
        }
        f.setLibrary(specs);
        OverridesMap edits;
        for (const QString& id : ids) {
            // A note on each track gives the final deletion 300 overrides to remove.
            edits.insert(id, TrackOverride{.notes = QStringLiteral("n")});
        }
        QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverrides(edits));
        folder = QCoro::waitFor(root().get<FoldersService>().createFolder(QStringLiteral("F")));
        // Puts all the tracks in the folder, so that toggling it in the dialog later takes them
        // out.
        QCoro::waitFor(root().get<FoldersService>().addTracksToFolder(ids, folder.id));
        // Makes the first 150 tracks favourites and leaves the other 150 plain.
        QCoro::waitFor(root().get<FavoritesService>().toggleAll(ids.mid(0, kTracks / 2)));
        QCoro::waitFor(root().get<SavedSessionsNotifier>().addSession(
            SavedSession("s", "S", Timestamp::now(), libraryTrackCopies(root(), ids.mid(0, 10)))));
        page.reset(buildLibraryPage(root()));
        page->resize(1400, 600);
        page->show();
        LibraryFixture::settle();
        // Taken last, after the page has settled, so the writes of this set-up do not count
        // towards the first action.
        before = counts();
    }

    AppRoot& root() { return f.root(); }
    QHash<QString, int> counts() {
        QHash<QString, int> c;
        for (const QString& key : kStoreKeys) {
            c.insert(key, f.store().writes(key));
        }
        return c;
    }
    // The writes of each store since the last look.
    QHash<QString, int> written() {
        const QHash<QString, int> now = counts();
        QHash<QString, int> delta;
        for (const QString& key : kStoreKeys) {
            delta.insert(key, now.value(key) - before.value(key));
        }
        // Moves the baseline on, so call this once per action: a second call straight after the
        // first gives zeros.
        before = now;
        return delta;
    }
    // Lists the stores not named with a zero, so that comparing with it also fails on a write to a
    // store the action should leave alone.
    static QHash<QString, int> only(std::initializer_list<const char*> keys) {
        QHash<QString, int> expected;
        for (const QString& key : kStoreKeys) {
            expected.insert(key, 0);
        }
        for (const char* key : keys) {
            // Inserting replaces the zero put there above. A misspelt key would add a seventh
            // entry and could not match.
            expected.insert(QString::fromLatin1(key), 1);
        }
        return expected;
    }

    static constexpr int kTracks = 300;
    LibraryFixture f;
    LibraryFolder folder;
    // Declared after the library fixture, so the page is destroyed while the root it was built on
    // still exists.
    std::unique_ptr<DesktopTrackTable> page;
    QHash<QString, int> before;
};

// The actions share one selection of all 300 tracks and build on each other's results; the
// deletion comes last because it empties the library.
TEST_F(BatchWritesTest, EachActionOnTheWholeSelectionWritesEachOfItsStoresOnce) {
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(page->handleKeyboard(&selectAll));
    LibraryFixture::settle();
    MultiSelectActions* bar = page->toolbar()->multiSelect();

    QTest::mouseClick(bar->toggleFavorites(), Qt::LeftButton);
    // Watches the store's own count, since calling written() here would move the baseline.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return f.store().writes("favorite_track_ids") > before.value("favorite_track_ids"); }));
    // Each track is switched on its own: 150 favourites are dropped and the other 150 become
    // favourites, so the size stays 150.
    EXPECT_EQ(root().get<FavoritesService>().ids().size(), kTracks / 2);
    EXPECT_EQ(written(), only({"favorite_track_ids"}));

    // Calls the batch edit directly instead of through its dialog. Just the first input is given;
    // the other two stay unset.
    const int count = QCoro::waitFor(page->findChild<LibraryTrackActions*>()->applyBatchEdit(
        selectedIdsInOrder(root()), BatchEdit::fromInput(QStringLiteral("House"), std::nullopt, std::nullopt)));
    EXPECT_EQ(count, kTracks);
    EXPECT_EQ(written(), only({"track_overrides"}));

    QTest::mouseClick(bar->assignToFolder(), Qt::LeftButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(page.get(), "assignFolderDialog"); }));
    qobject_cast<DesktopAssignFolderDialog*>(LibraryFixture::openDialog(page.get(), "assignFolderDialog"))->toggle(folder.id);
    ASSERT_TRUE(LibraryFixture::press(page.get(), "assignFolderDialog", "saveButton"));
    // The folder held all 300 tracks, so toggling it for the selection removes them and its count
    // falls to zero.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return root().get<FoldersService>().getTrackCountInFolder(folder.id) == 0; }));
    EXPECT_EQ(written(), only({"library_folders", "track_folders"}));

    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, {});
    ASSERT_TRUE(page->handleKeyboard(&del));
    ASSERT_TRUE(LibraryFixture::press(page.get(), "deleteTracksDialog", "confirmButton"));
    // The selection running empty marks the end of the deletion, so the stores are looked at after
    // this.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return root().get<TrackTableSelectionHolder>().get().isEmpty(); }));
    EXPECT_TRUE(root().get<AnalysisCacheNotifier>().state().isEmpty());
    EXPECT_TRUE(root().get<TrackOverridesNotifier>().state().isEmpty());
    // The session itself stays, with its ten tracks taken out.
    EXPECT_TRUE(root().get<SavedSessionsNotifier>().state().first().tracks.isEmpty());
    // Five of the six stores change once; the favourites' store is expected to get no write.
    EXPECT_EQ(written(), only({"analysis_cache_v1", "track_overrides", "library_folders", "track_folders", "saved_sessions"}));
}

} // namespace
