/*
 * Drives the filter chips, the multi-select bar and the status bar of the library page with clicks
 * and checks them against the state in the root. Most tests share eight tracks, three of which
 * have no file on disk. The holders for selection, search, origin, favourites and missing files
 * link the parts: a tap or a test writes one, and the chips, rows and counts follow. Dialogs and
 * menus finish later than the tap that opens them, so the tests wait for a state before they check
 * it.
 */
#include "ui/desktop/library/filter_chips.h"

#include "library_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/import_controller.h"
#include "services/library_health_service.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_status_bar.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Gives each test a shown page whose health scan has finished. Tests may therefore count on t5, t6
// and t7 being listed as missing from their first line.
class ChipsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<TrackSpec> specs;
        for (int i = 0; i < 8; ++i) {
            TrackSpec s;
            s.id = QStringLiteral("t%1").arg(i);
            s.title = QStringLiteral("Track %1").arg(i);
            s.minutesAgo = i;
            // Makes t1 and t5 mobile tracks and the other six desktop ones.
            s.origin = i % 4 == 1 ? QStringLiteral("mobile") : QStringLiteral("desktop");
            s.bpm = 120 + i;
            s.path = QDir(m_dir.path()).filePath(s.id + QStringLiteral(".mp3"));
            if (i < 5) {
                QFile(s.path).open(QIODevice::WriteOnly); // t5, t6 and t7 have lost their files
            }
            specs.append(s);
        }
        f.setLibrary(specs);
        page.reset(buildLibraryPage(f.root()));
        page->setTiming({0, 0, 0});
        page->resize(1400, 600);
        page->show();
        // Waits for exactly three missing files, as isScanning() alone is also false before the
        // scan begins. A failed ASSERT in SetUp keeps the test body from running on a page that is
        // not ready.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            return !f.root().get<LibraryHealthService>().isScanning() &&
                   root().get<MissingFilesHolder>().get().size() == 3;
        }));
    }

    AppRoot& root() { return f.root(); }
    TrackTableToolbar* toolbar() { return page->toolbar(); }
    // Clicks the middle of the widget and lets the page settle, so direct effects can be checked
    // at once. What waits for a dialog, a menu or a store still needs waitUntil.
    void tap(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        LibraryFixture::settle();
    }
    QStringList notices() { return LibraryFixture::notices(page.get()); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // page goes before the fixture whose root it uses, and the folder with the files goes last.
    QTemporaryDir m_dir;
    LibraryFixture f;
    std::unique_ptr<DesktopTrackTable> page;
};

TEST_F(ChipsTest, TheFavouritesChipShowsTheCountAndSwitchesTheFilter) {
    FavoritesFilterChip* chip = toolbar()->favoritesChip();
    EXPECT_TRUE(chip->look().text.isEmpty()) << "no favourites: the heart alone";
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Show favorites only"));
    QCoro::waitFor(root().get<FavoritesService>().toggleAll({"t1", "t2"}));
    LibraryFixture::settle();
    EXPECT_EQ(chip->look().text, QStringLiteral("2"));
    tap(chip);
    EXPECT_TRUE(root().get<ShowOnlyFavoritesHolder>().get());
    EXPECT_EQ(chip->look().icon, QStringLiteral("favorite"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Show all tracks"));
    EXPECT_EQ(f.visibleIds(), (QStringList{"t1", "t2"}));
    tap(chip);
    EXPECT_FALSE(root().get<ShowOnlyFavoritesHolder>().get());
}

TEST_F(ChipsTest, TheOriginChipChoosesADeviceFromItsMenu) {
    OriginFilterChip* chip = toolbar()->originChip();
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Filter by device"));
    // The fixture's menu replies with this value, so it has to be set before the tap that opens
    // the menu.
    f.menu->answer = QStringLiteral("desktop");
    tap(chip);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return root().get<OriginFilterHolder>().get().has_value(); }));
    EXPECT_EQ(entryIds(f.menu->shown.last()), (QStringList{"all", "desktop", "mobile"}));
    EXPECT_EQ(root().get<OriginFilterHolder>().get(), QStringLiteral("desktop"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Showing: PC only"));
    EXPECT_EQ(chip->look().iconColor.rgba(), 0xFF06B6D4u);
    f.menu->answer.reset(); // closed without a choice
    // Awaits the choice itself instead of tapping: a closed menu leaves the filter as it was, so
    // there would be no change to wait for.
    QCoro::waitFor(chip->chooseOrigin());
    EXPECT_EQ(root().get<OriginFilterHolder>().get(), QStringLiteral("desktop"));
    f.menu->answer = QStringLiteral("all");
    QCoro::waitFor(chip->chooseOrigin());
    // The entry "all" is not stored as a device; it empties the optional, which is how the holder
    // says that no filter is on.
    EXPECT_FALSE(root().get<OriginFilterHolder>().get().has_value());
    EXPECT_EQ(chip->look().icon, QStringLiteral("location_on"));
    EXPECT_EQ(chip->look().iconColor.rgba(), QColor(255, 255, 255, 97).rgba());
}

TEST_F(ChipsTest, TheMissingChipIsASpinnerWhileScanningAndNothingWhenNoneIsMissing) {
    MissingFilesChip* chip = toolbar()->missingChip();
    EXPECT_TRUE(chip->countChip()->isVisible());
    EXPECT_EQ(chip->countChip()->look().text, QStringLiteral("3 missing"));
    // Sets the holder by hand, without a scan. The chip swaps its count for the spinner inside the
    // call, so no settle is needed before the checks.
    root().get<HealthScanningHolder>().set(true);
    EXPECT_TRUE(chip->spinner()->isVisible());
    EXPECT_FALSE(chip->countChip()->isVisible());
    root().get<HealthScanningHolder>().set(false);
    tap(chip->countChip());
    EXPECT_TRUE(root().get<ShowOnlyMissingHolder>().get());
    EXPECT_EQ(f.visibleIds(), (QStringList{"t5", "t6", "t7"}));
    EXPECT_EQ(chip->countChip()->toolTip(), QStringLiteral("Show all tracks"));
    // An empty list hides the whole chip, not just its count.
    root().get<MissingFilesHolder>().set({});
    EXPECT_FALSE(chip->isVisible());
}

// A filter the DJ cannot see is never on: the missing-only filter goes with its chip.
TEST_F(ChipsTest, LocatingTheLastMissingFileTurnsTheMissingOnlyFilterOffWithItsChip) {
    MissingFilesChip* chip = toolbar()->missingChip();
    tap(chip->countChip());
    ASSERT_EQ(f.visibleIds(), (QStringList{"t5", "t6", "t7"}));
    // One file is located per round. The filter and its chip have to last until the third, since
    // files are still missing after the first two.
    for (const QString& id : {QStringLiteral("t5"), QStringLiteral("t6"), QStringLiteral("t7")}) {
        SCOPED_TRACE(id.toStdString());
        const QString found = QDir(m_dir.path()).filePath(id + QStringLiteral(" found.mp3"));
        QFile(found).open(QIODevice::WriteOnly);
        // The answer of the file picker. It and the menu's answer must be in place before the
        // context menu runs, because the relocate action asks for a file while waitFor is still
        // running.
        f.dialogs->files = {found};
        f.menu->answer = QStringLiteral("relocate");
        // The row is looked up again in each round, because the missing-only list gets shorter as
        // files are found: t6 starts in row 1 and moves up once t5 is gone.
        QCoro::waitFor(page->showContextMenu(int(f.visibleIds().indexOf(id)), QPoint(10, 10)));
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !root().get<MissingFilesHolder>().get().contains(id); }));
        LibraryFixture::settle();
    }
    EXPECT_FALSE(chip->isVisible());
    EXPECT_FALSE(root().get<ShowOnlyMissingHolder>().get());
    EXPECT_EQ(f.visibleIds().size(), 8) << "every row shows again";
    // With no file missing, a missing-only filter left on would hide every row, and this search
    // would come back empty.
    root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 6"));
    LibraryFixture::settle();
    EXPECT_EQ(f.visibleIds(), QStringList{"t6"}) << "and the search finds what it looks for";
    // The checks of the located files' audio have ended before the page goes.
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return !root().get<ImportController>().isProcessing(); }));
}

TEST_F(ChipsTest, RemovingMissingTracksAsksRetestsAndKeepsFilesThatCameBack) {
    MissingFilesChip* chip = toolbar()->missingChip();
    // Gives the tracks to be removed some data of their own: t5 an override, t6 a folder and a
    // favourite mark. The first two have to go with the track, while the mark outlives it.
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t5"), TrackOverride{.notes = QStringLiteral("x")}));
    QCoro::waitFor(root().get<FoldersService>().setFoldersForTrack(QStringLiteral("t6"), {QStringLiteral("f")}));
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t6")));
    root().get<TrackTableSelectionHolder>().set({"t0", "t5"});

    // Cancelled: nothing changes.
    tap(chip->removeButton());
    QWidget* dialog = nullptr;
    // The condition also keeps the pointer: it stays null, and so false, until the dialog is open.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(page.get(), "removeMissingDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("This will permanently remove 3 tracks from the library. The audio files will NOT be deleted from disk."));
    ASSERT_TRUE(LibraryFixture::press(page.get(), "removeMissingDialog", "cancelButton"));
    EXPECT_EQ(root().get<AnalysisCacheNotifier>().state().size(), 8);

    // Confirmed, while t7's drive came back: t5 and t6 go, t7 stays.
    QFile(QDir(m_dir.path()).filePath(QStringLiteral("t7.mp3"))).open(QIODevice::WriteOnly);
    root().get<ShowOnlyMissingHolder>().set(true);
    // Counted just before the removal, so that the +1 below stands for this removal alone: one
    // write for the overrides and one for the folders.
    const int overrideWrites = f.store().writes(QStringLiteral("track_overrides"));
    const int folderWrites = f.store().writes(QStringLiteral("track_folders"));
    tap(chip->removeButton());
    ASSERT_TRUE(LibraryFixture::press(page.get(), "removeMissingDialog", "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().contains(QStringLiteral("2 missing tracks removed from library.")); }));
    EXPECT_EQ(root().get<AnalysisCacheNotifier>().state().keys(), (QStringList{"t0", "t1", "t2", "t3", "t4", "t7"}));
    EXPECT_FALSE(root().get<TrackOverridesNotifier>().state().contains(QStringLiteral("t5")));
    EXPECT_TRUE(root().get<FoldersService>().getFoldersForTrack(QStringLiteral("t6")).isEmpty());
    EXPECT_TRUE(root().get<FavoritesService>().isFavorite(QStringLiteral("t6"))) << "favourites stay";
    EXPECT_EQ(f.store().writes(QStringLiteral("track_overrides")), overrideWrites + 1);
    EXPECT_EQ(f.store().writes(QStringLiteral("track_folders")), folderWrites + 1);
    EXPECT_FALSE(root().get<ShowOnlyMissingHolder>().get());
    // The selection held t0 as well, which is still in the library; it is emptied as a whole, not
    // just cut down by the removed ids.
    EXPECT_TRUE(root().get<TrackTableSelectionHolder>().get().isEmpty());
    // Lets a running scan end before the page and the fixture are destroyed.
    EXPECT_TRUE(
        LibraryFixture::waitUntil([&] { return !f.root().get<LibraryHealthService>().isScanning(); }));
}

TEST_F(ChipsTest, TheMultiSelectBarShowsForSeveralTracksAndReadsTheSelectionWhenTapped) {
    MultiSelectActions* bar = toolbar()->multiSelect();
    auto& selection = root().get<TrackTableSelectionHolder>();
    selection.set({"t1"});
    // One selected track is not enough for the bar; it appears from the second one on.
    EXPECT_FALSE(bar->isVisible());
    selection.set({"t1", "t2"});
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->countPill()->text(), QStringLiteral("2 sel."));
    EXPECT_EQ(bar->toggleFavorites()->toolTip(), QStringLiteral("Toggle favorites"));

    // The bar was built for two; the selection holds three by the time of the tap.
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t2")));
    selection.set({"t1", "t2", "t3"});
    const int writes = f.store().writes(QStringLiteral("favorite_track_ids"));
    tap(bar->toggleFavorites());
    // Three flips make one write, so the tracks are toggled together and not one by one.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return f.store().writes(QStringLiteral("favorite_track_ids")) == writes + 1; }));
    EXPECT_EQ(root().get<FavoritesService>().ids(), (QStringList{"t1", "t3"}));

    // Add to session: the ids still analysed, with an empty year.
    selection.set({"t1", "gone", "t3"});
    tap(bar->addToSession());
    QWidget* dialog = nullptr;
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(page.get(), "addToSessionDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogSubtitle"))->text(), QStringLiteral("2 tracks"));
    ASSERT_TRUE(LibraryFixture::press(page.get(), "addToSessionDialog", "cancelButton"));

    tap(bar->assignToFolder());
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(page.get(), "assignFolderDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogSubtitle"))->text(), QStringLiteral("3 tracks selected"));
    ASSERT_TRUE(LibraryFixture::press(page.get(), "assignFolderDialog", "cancelButton"));

    // Delete selected runs the Delete key's path over the whole selection, hidden rows included.
    root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 1"));
    selection.set({"t1", "t3"});
    tap(bar->deleteButton());
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (dialog = LibraryFixture::openDialog(page.get(), "deleteTracksDialog")); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Delete 2 tracks"));
    ASSERT_TRUE(LibraryFixture::press(page.get(), "deleteTracksDialog", "confirmButton"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return root().get<AnalysisCacheNotifier>().state().size() == 6; }));

    selection.set({"t0", "t2"});
    tap(bar->deselectAll());
    EXPECT_TRUE(selection.get().isEmpty());
}

TEST_F(ChipsTest, TheStatusBarCountsAndSumsWhatIsShown) {
    TrackTableStatusBar* bar = page->statusBar();
    // Every track shown: no "total" item. 8 tracks of 180..187 s and tempos 120..127.
    EXPECT_EQ(bar->texts(), (QStringList{"8 tracks", "Duration: 0h 24m", "Avg BPM: 123.5"}));
    root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 1"));
    LibraryFixture::settle();
    // Duration and average now cover the shown row alone: 181 s gives 3 minutes, and the tempo is
    // t1's own 121.
    EXPECT_EQ(bar->texts(), (QStringList{"1 track", "of 8 total", "Duration: 0h 3m", "Avg BPM: 121.0"}));
    // t5 is hidden by the search but still counted, so the number of selected tracks comes from
    // the selection and not from the rows.
    root().get<TrackTableSelectionHolder>().set({"t1", "t5"});
    LibraryFixture::settle();
    EXPECT_EQ(bar->texts().first(), QStringLiteral("2 selected"));
    root().get<TrackTableSearchHolder>().set(QStringLiteral("nothing like it"));
    root().get<TrackTableSelectionHolder>().set({});
    LibraryFixture::settle();
    // With no row shown there is nothing to sum or average, so both items are left out instead of
    // showing zeros.
    EXPECT_EQ(bar->texts(), (QStringList{"0 tracks", "of 8 total"}));
}

TEST(ChipsSpanishTest, TextsFollowTheLanguage) {
    LibraryFixture f("es");
    f.setLibrary({TrackSpec{.id = QStringLiteral("a"), .title = QStringLiteral("A")}});
    std::unique_ptr<DesktopTrackTable> page(buildLibraryPage(f.root()));
    page->show();
    LibraryFixture::settle();
    // "b" is not in the library. It is there to bring up the bar and the plural text, as the count
    // goes by the selected ids.
    f.root().get<TrackTableSelectionHolder>().set({"a", "b"});
    // Put in by hand, so the singular "1 perdido" does not depend on a scan.
    f.root().get<MissingFilesHolder>().set({"a"});
    LibraryFixture::settle();
    EXPECT_EQ(page->toolbar()->favoritesChip()->toolTip(), QStringLiteral("Mostrar solo favoritos"));
    EXPECT_EQ(page->toolbar()->missingChip()->countChip()->look().text, QStringLiteral("1 perdido"));
    EXPECT_EQ(page->toolbar()->multiSelect()->deleteButton()->toolTip(), QStringLiteral("Eliminar seleccionados"));
    EXPECT_EQ(page->statusBar()->texts().first(), QStringLiteral("2 seleccionados"));
    // Duration is the second item here because the only track is shown, which leaves out the "of
    // total" item that would stand before it.
    EXPECT_EQ(page->statusBar()->texts().at(1), QStringLiteral("Duración: 0h 3m"));
    // Going down to one track checks that the singular form is chosen in Spanish too.
    f.root().get<TrackTableSelectionHolder>().set({"a"});
    LibraryFixture::settle();
    EXPECT_EQ(page->statusBar()->texts().first(), QStringLiteral("1 seleccionado"));
}

} // namespace
