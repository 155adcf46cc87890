/*
 * Checks the Camelot wheel page of a Qt desktop program, from pure layout arithmetic up to real
 * pointer and key events on a shown screen. The page tests share one flow: a fixture fills the
 * library, holders in the app root carry folder scope, hovered code and selected code, providers
 * turn these into segment counts and a filtered track list, and the widgets show the result. State
 * therefore has to be in place before it is read, and widgets that refresh later need the event
 * loop to settle first. Menus are answered in advance by the fixture, so an answer must be set
 * before its menu opens.
 */
#include "ui/desktop/mixing/camelot_wheel_screen.h"

#include "constants/library_colors.h"
#include "mixing_fixture.h"
#include "providers/camelot_providers.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "support/pointer_at.h"
#include "support/screenshot.h"
#include "support/test_data.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "ui/desktop/library_tree/library_folder_tree.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using camelot_wheel::ScreenHeader;
using camelot_wheel::TrackItemList;
using camelot_wheel::WheelArea;

// Keeps the order of the tracks, so one comparison against a list of ids checks both which tracks
// are present and how they are sorted.
QStringList ids(const QList<TrackMeta>& tracks) {
    return trackIds(tracks);
}

// The expected layout lists, in order, the "Expand panel" hint, the details line, the legend and
// the side of the wheel in pixels. The hint replaces the wheel altogether, which is why its side
// is 0 in those cases.
TEST(CamelotPageSizes, WheelArea) {
    struct Case {
        int width;
        int height;
        WheelArea::Layout layout;
    };
    // With room to spare in width, the side is the height less what surrounds the wheel: 16 px
    // alone (110 gives 94), 44 px with the legend (220 gives 176) and 92 px with legend and
    // details (300 gives 208). The width then limits it, as 150 x 2000 gives 150, and so does the
    // cap of 600.
    const Case cases[] = {
        {1000, 70, {true, false, false, 0}},     // "Expand panel" only
        {1000, 220, {false, false, true, 176}},  // legend, no details line
        {1000, 300, {false, true, true, 208}},   // both
        {1000, 2000, {false, true, true, 600}},  // capped
        {30, 500, {true, false, false, 0}},      // too narrow
        {150, 2000, {false, true, true, 150}},   // the width decides
        {100, 110, {false, false, false, 94}},   // neither
        {1000, 120, {false, false, false, 104}}, //
        {1000, 90, {false, false, false, 74}},   //
        {1000, 200, {false, false, true, 156}},  // legend from 200
        {1000, 250, {false, true, true, 158}},   // details from 250
        {1000, 80, {false, false, false, 64}},   // the smallest wheel area
        {80, 1000, {false, true, true, 80}},     //
        {1000, 100, {false, false, false, 84}},  //
    };
    // The size is streamed into the message because the cases share one expectation; without it a
    // failure would not tell which row of the table broke.
    for (const Case& c : cases) {
        EXPECT_EQ(WheelArea::layoutFor(c.width, c.height), c.layout) << c.width << "x" << c.height;
    }
}

// Pairs such as 179 and 180, or 519 and 520, sit on both sides of a breakpoint, so a limit that
// shifts by one pixel fails here. The change between 250 and 300 is pinned less tightly: the table
// fixes no exact width for it.
TEST(CamelotPageSizes, HeaderWidths) {
    const std::pair<int, ScreenHeader::Layout> cases[] = {
        {170, {true, false, false, false}},  {179, {true, false, false, false}},
        {180, {false, false, false, false}}, {250, {false, false, false, false}},
        {300, {false, true, true, false}},   {400, {false, true, true, false}},
        {519, {false, true, true, false}},   {520, {false, true, true, true}},
        {600, {false, true, true, true}},
    };
    for (const auto& [width, layout] : cases) {
        EXPECT_EQ(ScreenHeader::layoutFor(width), layout) << width;
    }
}

TEST(CamelotTrackItem, BadgesAndDuration) {
    TrackMeta t;
    t.bpm = 127.5;
    t.camelot = QStringLiteral("8A");
    t.displayEnergy = QStringLiteral("low");
    t.displayStyle = QStringLiteral("techno");
    // 65,000 ms is 65 seconds, which reads as one minute and five seconds, the seconds padded to
    // two digits.
    t.duration = std::chrono::milliseconds(65'000);
    const auto badges = TrackItemList::infoBadges(t);
    // An assertion that ends the test, because the indexing below would run past the end if a
    // badge were missing. The order matters as well: tempo, code, energy, style.
    ASSERT_EQ(badges.size(), 4);
    EXPECT_EQ(badges[0].first, QStringLiteral("128 BPM")); // halves away from zero
    EXPECT_EQ(badges[0].second.rgba(), 0xFF448AFFu);
    EXPECT_EQ(badges[1].first, QStringLiteral("8A"));
    EXPECT_EQ(badges[2].first, QStringLiteral("Elow"));
    EXPECT_EQ(badges[2].second, EnergyColors::fromKey(QStringLiteral("low")));
    EXPECT_EQ(badges[3].first, QStringLiteral("techno"));
    EXPECT_EQ(TrackItemList::durationText(t), QStringLiteral("1:05"));
    // With tempo, code and style gone, the energy badge is the one left of four, so an absent
    // value drops its badge instead of leaving an empty one.
    t.bpm.reset();
    t.camelot.reset();
    t.displayStyle.clear();
    EXPECT_EQ(TrackItemList::infoBadges(t).size(), 1);
    // 3,609 seconds are 60 full minutes and 9 seconds. Minutes run on past 59 and do not turn into
    // hours, hence "60:09" and not "1:00:09".
    t.duration = std::chrono::milliseconds(3'600'000 + 9'000);
    EXPECT_EQ(TrackItemList::durationText(t), QStringLiteral("60:09"));
}

// GoogleTest builds a new object of this class for each test, so library, scope, hover and
// selection start fresh and no test depends on another. The accessors read the providers at the
// moment of the call, which lets a test change a holder and look at the outcome in the next line.
class CamelotPageTest : public ::testing::Test {
protected:
    AppRoot& root() { return f.root(); }
    const CamelotSegments& segments() { return root().get<CamelotSegmentsProvider>().get(); }
    QList<TrackMeta> filtered() { return root().get<CamelotFilteredTracksProvider>().get(); }
    // Writes the holder that a press on the wheel or the Space key also ends up changing, so a
    // test can choose a code without having a wheel on screen.
    void select(const QString& code) { root().get<CamelotSelectedHolder>().set(code); }

    // Eight tracks: three in 8A at 126, 120 and 126 BPM (levels 9, 3 and 6), two in 9A, one in
    // 3B, one in a spelling that belongs to no segment, one without a code.
    void fillSmallLibrary() {
        // The ids follow library order, which decides between equal tempos: a1 and a3 are both at
        // 126 BPM. The last two tracks are there to be left out of the segments while still
        // counting towards the library's total of eight.
        f.setLibrary({f.spec(QStringLiteral("a1"), QStringLiteral("8A"), 126, 9),
                      f.spec(QStringLiteral("a2"), QStringLiteral("8A"), 120, 3),
                      f.spec(QStringLiteral("a3"), QStringLiteral("8A"), 126, 6),
                      f.spec(QStringLiteral("b1"), QStringLiteral("9A"), 124, 5),
                      f.spec(QStringLiteral("b2"), QStringLiteral("9A"), 122, 5),
                      f.spec(QStringLiteral("c1"), QStringLiteral("3B"), 130, 7),
                      f.spec(QStringLiteral("odd"), QStringLiteral("8a"), 100, 1),
                      f.spec(QStringLiteral("none"), QString(), 100, 1)});
    }

    // The page over the small library with 8A chosen, shown, and its track list.
    std::unique_ptr<CamelotWheelScreen> showSmallLibraryOn8A() {
        // The library and the code are set before the screen exists, so it is built with the track
        // list already open. Settling afterwards lets pending events run, so that row positions
        // can be relied on by the caller, whose rows are a2, a1, a3.
        fillSmallLibrary();
        select(QStringLiteral("8A"));
        auto screen = std::make_unique<CamelotWheelScreen>(root());
        screen->resize(1000, 700);
        screen->show();
        LibraryFixture::settle();
        return screen;
    }

    // The page in a window of its own, which the dialogs opened from it open over.
    CamelotWheelScreen* showInWindow(QWidget& window) {
        // The window is the screen's Qt parent and deletes it, so the returned pointer is
        // borrowed: callers must not delete it or use it after their window is gone.
        window.resize(1200, 800);
        auto* screen = new CamelotWheelScreen(root(), &window);
        screen->resize(1200, 800);
        window.show();
        return screen;
    }

    // Outlives the screens and windows that the tests create as locals, which matters because
    // these hold on to the root it owns.
    MixingFixture f;
};

TEST_F(CamelotPageTest, SegmentsCountAndAverageTheScope) {
    fillSmallLibrary();
    // The levels of 8A are 9, 3 and 6, a sum of 18 over three tracks, so the average is 6.0.
    const CamelotSegmentData eightA = segments().value(QStringLiteral("8A"));
    EXPECT_EQ(eightA.trackCount, 3);
    EXPECT_DOUBLE_EQ(eightA.avgEnergy, 6.0);
    EXPECT_EQ(segments().value(QStringLiteral("9A")), (CamelotSegmentData{2, 5.0}));
    // A segment without tracks reports an average of 5.0, not 0, so code that reads the average
    // has to look at the count to tell an empty segment from a middling one.
    EXPECT_EQ(segments().value(QStringLiteral("8B")), (CamelotSegmentData{0, 5.0}));
    EXPECT_EQ(segments().maxCount(), 3);
    // Tracks sit in 8A, 9A and 3B, which leaves 24 - 3 = 21 empty. The track spelled "8a" and the
    // one without a code fill no segment.
    EXPECT_EQ(segments().emptyCount(), 21);

    // Selecting lists the exact code by ascending BPM; equal tempos keep library order.
    EXPECT_TRUE(filtered().isEmpty());
    select(QStringLiteral("8A"));
    // a2 comes first with 120 BPM; a1 and a3 tie at 126 and stay in library order, which needs a
    // stable sort. The "8a" track is absent because the match is case sensitive.
    EXPECT_EQ(ids(filtered()), (QStringList{"a2", "a1", "a3"}));
}

// Two sources of energy are kept apart here: the word a user sets changes what the row displays,
// while the segment's average goes on using the analysed number.
TEST_F(CamelotPageTest, AnOverrideEnergyWordMovesTheRowNotTheSegment) {
    fillSmallLibrary();
    TrackOverride edit;
    edit.energy = QStringLiteral("low");
    edit.trackType = QStringLiteral("outro");
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("a1"), edit));
    select(QStringLiteral("8A"));
    // Index 1, since a2 with its lower tempo is listed first. The assertion on the id below guards
    // this, so the later checks cannot pass by looking at another track.
    const TrackMeta a1 = filtered().at(1);
    ASSERT_EQ(a1.id, QStringLiteral("a1"));
    EXPECT_EQ(a1.displayEnergy, QStringLiteral("low"));
    // The analysis's type, not the override's.
    EXPECT_EQ(a1.trackType, root().get<AnalysisCacheNotifier>().state().valueAt(0)->trackType);
    EXPECT_NE(a1.trackType, QStringLiteral("outro"));
    // The energy badge is third because a1 has both a tempo and a code in front of it; for a track
    // lacking one of them the index would shift.
    EXPECT_EQ(TrackItemList::infoBadges(a1).at(2).first, QStringLiteral("Elow"));
    // Still (9 + 3 + 6) / 3. Had the word "low" been turned into a number and counted, a1's 9
    // would have dropped out and the average with it.
    EXPECT_DOUBLE_EQ(segments().value(QStringLiteral("8A")).avgEnergy, 6.0);
}

TEST_F(CamelotPageTest, AMissingTitleComesFromTheFileNameWithoutItsLastExtension) {
    // Takes a copy of the analysis so that its title and file name can be edited, then wraps the
    // edited copy for the library.
    AudioAnalysis a = *makeTrackAnalysis(f.spec(QStringLiteral("m"), QStringLiteral("8A"), 120, 5));
    a.track.title.reset();
    a.track.fileName = QStringLiteral("mix.final.wav");
    f.addAnalysis(QStringLiteral("m"), makeAnalysisPtr(a));
    select(QStringLiteral("8A"));
    ASSERT_EQ(filtered().size(), 1);
    // Only what follows the last dot is cut: "mix.final.wav" becomes "mix.final", so a dot inside
    // the name survives.
    EXPECT_EQ(filtered().front().title, QStringLiteral("mix.final"));
    EXPECT_EQ(filtered().front().origin, QStringLiteral("desktop"));
}

// a1 and b1 go into the parent and a2 into the child, so with the parent as scope 8A counts a1
// alone. If subfolders were included it would count two.
TEST_F(CamelotPageTest, AFolderScopeLeavesItsSubfoldersOut) {
    fillSmallLibrary();
    FoldersService& folders = root().get<FoldersService>();
    const LibraryFolder parent = QCoro::waitFor(folders.createFolder(QStringLiteral("Set")));
    const LibraryFolder child = QCoro::waitFor(folders.createFolder(
        QStringLiteral("Deep"), LibraryFolder::kDefaultColor, LibraryFolder::kDefaultIcon, parent.id));
    QCoro::waitFor(folders.addTracksToFolder({QStringLiteral("a1"), QStringLiteral("b1")}, parent.id));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("a2"), child.id));
    // The service calls change the stored folders; the bump is how the providers learn of it. A
    // test that writes through the service and leaves this out may read an outdated scope.
    root().get<FoldersVersionHolder>().bump();
    root().get<SelectedFolderHolder>().set(parent.id);
    select(QStringLiteral("8A"));
    EXPECT_EQ(segments().value(QStringLiteral("8A")).trackCount, 1);
    EXPECT_EQ(ids(filtered()), QStringList{"a1"});

    // The page's total still counts the whole library.
    CamelotWheelScreen screen(root());
    screen.resize(1000, 700);
    screen.show();
    EXPECT_EQ(screen.header()->visibleTexts().at(1), QStringLiteral("8 tracks"));
    // One track gives the singular "1 track". The compatible codes of 8A are its neighbours in the
    // same ring, 7A and 9A, and the same number in the other ring, 8B.
    EXPECT_EQ(screen.trackPanel()->headerLine(), QStringLiteral("1 track | Compatible: 7A, 9A, 8B"));

    // An assignment seen through the folders version.
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("a3"), parent.id));
    root().get<FoldersVersionHolder>().bump();
    EXPECT_EQ(ids(filtered()), (QStringList{"a1", "a3"}));
}

// Follows one menu action through the layers: the answer "favorite" takes a3 out of the
// favourites, the scope shrinks from two tracks to one, and the segment, the filtered list and the
// visible rows all follow.
TEST_F(CamelotPageTest, AFavouriteToggledFromTheMenuLeavesTheFavouritesScopeAtOnce) {
    fillSmallLibrary();
    FavoritesService& favorites = root().get<FavoritesService>();
    QCoro::waitFor(favorites.toggle(QStringLiteral("a1")));
    QCoro::waitFor(favorites.toggle(QStringLiteral("a3")));
    // The service and the holder are filled separately: the toggles above store the favourites,
    // and this set is what the favourites scope is given to work with. Both have to name the same
    // tracks for the toggle in the menu to mean the same thing to each.
    root().get<FavoritesSetHolder>().set({QStringLiteral("a1"), QStringLiteral("a3")});
    root().get<SelectedFolderHolder>().set(QString::fromLatin1(SelectedFolderHolder::kFavoritesScope));
    select(QStringLiteral("8A"));
    CamelotWheelScreen screen(root());
    screen.resize(1000, 700);
    ASSERT_EQ(screen.trackPanel()->list()->tracks().size(), 2);

    f.menu->answer = QStringLiteral("favorite");
    const TrackMeta a3 = filtered().at(1);
    QCoro::waitFor(screen.trackPanel()->showTrackContextMenu(QPoint(), a3, filtered()));
    // Compares the whole menu in order, with "-" for a separator, so an entry that is added,
    // dropped or moved shows up here.
    EXPECT_EQ(entryIds(f.menu->shown.last()),
              (QStringList{"play", "-", "favorite", "edit", "folder", "session", "info", "-", "goToLibrary",
                           "reveal", "copy"}));
    // The provider is already right when the menu action has finished; the list widget below is
    // checked after settling because it refreshes through the event loop.
    EXPECT_EQ(ids(filtered()), QStringList{"a1"});
    EXPECT_EQ(segments().value(QStringLiteral("8A")).trackCount, 1);
    LibraryFixture::settle();
    EXPECT_EQ(ids(screen.trackPanel()->list()->tracks()), QStringList{"a1"});
    EXPECT_FALSE(favorites.isFavorite(QStringLiteral("a3")));
}

TEST_F(CamelotPageTest, MenuActionsPlayAndGoToTheLibrary) {
    fillSmallLibrary();
    select(QStringLiteral("8A"));
    CamelotWheelScreen screen(root());
    const QList<TrackMeta> list = filtered();

    f.menu->answer = QStringLiteral("goToLibrary");
    // Starts on another page, so that arriving at page 0 proves the action switched pages and did
    // not merely find the library open.
    root().get<ActiveShellPageHolder>().set(2);
    QCoro::waitFor(screen.trackPanel()->showTrackContextMenu(QPoint(), list.at(0), list));
    EXPECT_EQ(root().get<GoToLibraryTrackHolder>().get(), QStringLiteral("a2"));
    EXPECT_EQ(root().get<ActiveShellPageHolder>().get(), 0);

    // "edit_notes" has no action here and is not offered; a dismissed menu does nothing.
    f.menu->answer = std::nullopt;
    QCoro::waitFor(screen.trackPanel()->showTrackContextMenu(QPoint(), list.at(0), list));
    EXPECT_FALSE(entryIds(f.menu->shown.last()).contains(QStringLiteral("edit_notes")));

    f.menu->answer = QStringLiteral("play");
    QCoro::waitFor(screen.trackPanel()->showTrackContextMenu(QPoint(), list.at(1), list));
    // Playback begins after the menu call has returned, so the test polls for a current track
    // instead of reading the state straight away.
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return root().get<DesktopPlayerNotifier>().state().currentTrack.has_value(); }));
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().state().currentTrack->id, QStringLiteral("a1"));
    // Playing one row queues the complete list it was shown in, here the three tracks of 8A,
    // though the chosen track was the second.
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().queue().size(), 3);
}

// Covers the two kinds of empty: with no code chosen the track panel stays hidden, and with an
// unused code chosen it opens and says that tracks are missing. The library itself is left
// unfilled.
TEST_F(CamelotPageTest, AnEmptyLibrary) {
    CamelotWheelScreen screen(root());
    screen.resize(1100, 700);
    screen.show();
    EXPECT_EQ(screen.header()->visibleTexts(), (QStringList{"CAMELOT WHEEL", "0 tracks", "0/24 keys",
                                                            "24 empty", "Click a segment to see tracks"}));
    EXPECT_TRUE(screen.trackPanel()->isHidden());
    select(QStringLiteral("5B"));
    // isHidden() reads the panel's own state, whereas isVisible() would also depend on its parents
    // being shown.
    EXPECT_FALSE(screen.trackPanel()->isHidden());
    EXPECT_TRUE(screen.trackPanel()->headerLine().startsWith(QStringLiteral("0 tracks")));
    EXPECT_TRUE(screen.trackPanel()->showsEmptyState());
    EXPECT_EQ(screen.trackPanel()->emptyStateTexts(),
              (QStringList{"No tracks in this key", "Dead zone: you need material in 5B"}));
    EXPECT_EQ(screen.trackPanel()->titleText(), QStringLiteral("Eb (Major)"));
    saveScreenshot(screen, QSize(1100, 700), QStringLiteral("camelot_empty_en"));
}

// Builds its own fixture instead of using the shared class, because the language is given when the
// fixture is constructed.
TEST(CamelotPageSpanish, AnEmptyLibrary) {
    MixingFixture f("es");
    CamelotWheelScreen screen(f.root());
    screen.resize(1100, 700);
    screen.show();
    EXPECT_EQ(screen.header()->visibleTexts().at(3), QStringLiteral("24 vacías"));
    f.root().get<CamelotSelectedHolder>().set(QStringLiteral("8A"));
    EXPECT_EQ(screen.trackPanel()->emptyStateTexts(),
              (QStringList{"No tienes tracks en esta key", "Dead zone: necesitas material en 8A"}));
    EXPECT_EQ(screen.trackPanel()->titleText(), QStringLiteral("Am (Menor)"));
    saveScreenshot(screen, QSize(1100, 700), QStringLiteral("camelot_empty_es"));
}

// The pointer on the real wheel: moves hover, a press selects and a second press lets go,
// the hole and the corners do nothing, and a hover never rebuilds the track list.
TEST_F(CamelotPageTest, ThePointerOnTheWheel) {
    fillSmallLibrary();
    CamelotWheelScreen screen(root());
    // Wide enough that the height sizes the wheel, beside the folder tree, also once the track
    // list opens.
    screen.resize(1400, 700);
    screen.show();
    camelot_wheel::CamelotWheelView* wheel = screen.wheelArea()->wheel();
    ASSERT_TRUE(wheel->isVisible());
    const QSizeF size(wheel->size());
    // Half the shorter side less a margin of 8 px, used as the unit for the points below: 0.5 of
    // it lands in the inner ring of A codes and 0.9 in the outer ring of B codes.
    const double r = std::min(size.width(), size.height()) / 2 - 8;
    const QPoint centre(int(size.width() / 2), int(size.height() / 2));
    // "8A" sits at 120 degrees: down and to the left.
    const QPoint eightA = centre + QPoint(int(0.5 * r * std::cos(2.0944)), int(0.5 * r * std::sin(2.0944)));
    // Confirms with the hit test itself that the computed point lies in 8A. If the wheel's
    // geometry changes, the test stops here and not at some confusing later expectation.
    ASSERT_EQ(hitTestCamelot(QPointF(eightA), size), QStringLiteral("8A"));

    QTest::mouseMove(wheel, eightA);
    EXPECT_EQ(root().get<CamelotHoveredHolder>().get(), QStringLiteral("8A"));
    EXPECT_EQ(wheel->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(screen.wheelArea()->info()->visibleTexts(),
              (QStringList{"8A", "Am (Minor)", "3 tracks", "Compatible: 7A, 9A, 8B"}));

    QTest::mousePress(wheel, Qt::LeftButton, {}, eightA);
    QTest::mouseRelease(wheel, Qt::LeftButton, {}, eightA);
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), QStringLiteral("8A"));
    EXPECT_FALSE(screen.trackPanel()->isHidden());
    EXPECT_EQ(screen.trackPanel()->headerLine(), QStringLiteral("3 tracks | Compatible: 7A, 9A, 8B"));
    const QList<TrackMeta> listed = screen.trackPanel()->list()->tracks();

    // Hovering elsewhere repaints the wheel and the details, not the list.
    const QPoint threeB = centre + QPoint(int(0.9 * r * std::cos(-0.5236)), int(0.9 * r * std::sin(-0.5236)));
    // -0.5236 radians is -30 degrees, and since y grows downwards in Qt this is up and to the
    // right: about 0.78 r across and 0.45 r up.
    QTest::mouseMove(wheel, threeB);
    EXPECT_EQ(root().get<CamelotHoveredHolder>().get(), QStringLiteral("3B"));
    EXPECT_EQ(screen.wheelArea()->info()->visibleTexts().at(0), QStringLiteral("3B"));
    // Compares buffer addresses, not contents. QList shares its data between copies, and the copy
    // in "listed" keeps the old buffer alive, so an equal address means the list was not replaced,
    // even by an identical one.
    EXPECT_EQ(screen.trackPanel()->list()->tracks().constData(), listed.constData());

    QTest::mousePress(wheel, Qt::LeftButton, {}, centre);
    QTest::mousePress(wheel, Qt::LeftButton, {}, QPoint(1, 1));
    // Neither the hole in the middle nor the corner counts as a second press on the code or as a
    // press on nothing that clears it: 8A is still selected.
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), QStringLiteral("8A"));

    QTest::mousePress(wheel, Qt::LeftButton, {}, eightA);
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), std::nullopt);
    EXPECT_TRUE(screen.trackPanel()->isHidden());

    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once and leaves ownership with the caller, which is what allows the
    // event to live on the stack.
    QCoreApplication::sendEvent(wheel, &leave);
    EXPECT_EQ(root().get<CamelotHoveredHolder>().get(), std::nullopt);
    EXPECT_EQ(wheel->cursor().shape(), Qt::ArrowCursor);

    // The panel's close icon lets go of the code too.
    select(QStringLiteral("9A"));
    EXPECT_FALSE(screen.trackPanel()->isHidden());
    camelot_wheel::TrackListPanel* panel = screen.trackPanel();
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), std::nullopt);
}

// The keys' way round the wheel: on in a ring past 12 back to 1, across to the other ring at the
// same number, and "1A" when there is nowhere to go on from.
TEST(CamelotWheelSteps, RoundTheRingAndAcross) {
    // The step count wraps within 12, also for more than one turn: 3 + 13 = 16, and 16 - 12 = 4,
    // so 3B leads to 4B. An empty code and the misspelled "8a" are not places on the wheel, and
    // both lead to 1A.
    const struct {
        const char* from;
        int steps;
        bool across;
        const char* to;
    } cases[] = {{"8A", 1, false, "9A"}, {"12A", 1, false, "1A"}, {"1B", -1, false, "12B"},
                 {"8A", 0, true, "8B"},  {"8B", 0, true, "8A"},   {"3B", 13, false, "4B"},
                 {"", 0, false, "1A"},   {"8a", 1, false, "1A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(camelotWheelStep(QString::fromLatin1(c.from), c.steps, c.across), QString::fromLatin1(c.to))
            << c.from << " " << c.steps;
    }
}

// Tab reaches the wheel, which points out a code at once; the arrows go round it and Space
// chooses the code (its tracks are listed) or, again, lets it go.
TEST_F(CamelotPageTest, TheWheelsSegmentsAreReachedWithTheKeys) {
    fillSmallLibrary();
    CamelotWheelScreen screen(root());
    screen.resize(1400, 700);
    screen.show();
    // Keyboard focus needs an active window; without it there may be no focus widget and the key
    // presses below would fall back to the screen itself.
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    camelot_wheel::CamelotWheelView* wheel = screen.wheelArea()->wheel();
    // Looks up the focus widget anew for each key, because Tab moves the focus, and settles so
    // that the effect of one key is complete before the next.
    const auto press = [&](Qt::Key key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &screen;
        QTest::keyClick(target, key);
        LibraryFixture::settle();
    };
    // The limit of 40 turns a break in the tab order into a failed assertion below instead of an
    // endless loop.
    for (int i = 0; i < 40 && !wheel->hasFocus(); ++i) {
        press(Qt::Key_Tab);
    }
    ASSERT_TRUE(wheel->hasFocus()) << "Tab reaches the wheel";
    auto& hovered = root().get<CamelotHoveredHolder>();
    EXPECT_EQ(hovered.get(), QStringLiteral("1A"));
    // Seven steps on from 1A give 8A.
    for (int i = 0; i < 7; ++i) {
        press(Qt::Key_Right);
    }
    EXPECT_EQ(hovered.get(), QStringLiteral("8A"));
    press(Qt::Key_Space);
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), QStringLiteral("8A"));
    EXPECT_EQ(filtered().size(), 3);
    // The arrows work from the hovered code, independently of the selection: Down goes across from
    // 8A to 8B and Left back to 7B, while 8A stays selected.
    press(Qt::Key_Down);
    EXPECT_EQ(hovered.get(), QStringLiteral("8B"));
    press(Qt::Key_Left);
    EXPECT_EQ(hovered.get(), QStringLiteral("7B"));
    // Right leads from 7B to 8B and Up across to 8A, the selected code, so Return has something to
    // let go of. It acts here as Space does.
    press(Qt::Key_Right);
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_EQ(root().get<CamelotSelectedHolder>().get(), std::nullopt) << "8A again lets it go";
}

TEST_F(CamelotPageTest, HoverSetsTheHolderOnlyWhenTheCodeChanges) {
    CamelotHoveredHolder& hovered = root().get<CamelotHoveredHolder>();
    int notified = 0;
    QObject context;
    hovered.watch(&context, [&] { ++notified; });
    hovered.hover(QStringLiteral("1A"));
    hovered.hover(QStringLiteral("1A"));
    hovered.hover(std::nullopt);
    hovered.hover(std::nullopt);
    // Four calls, two changes: from nothing to 1A and from 1A to nothing. The repeats stay silent,
    // which spares the watchers a repaint for pointer moves within one segment.
    EXPECT_EQ(notified, 2);
}

TEST_F(CamelotPageTest, TrackRowsPlayOnDoubleClickAndOpenTheMenuOnRightClick) {
    const std::unique_ptr<CamelotWheelScreen> screen = showSmallLibraryOn8A();
    TrackItemList* list = screen->trackPanel()->list();
    QWidget* viewport = list->viewport();
    const QPoint second = list->rowRect(1).center();
    QTest::mouseMove(viewport, second);
    // The centre was taken before the row grew, and it still falls inside row 1 because a hovered
    // row grows downwards and its top stays where it was.
    EXPECT_EQ(list->hoveredRow(), 1);
    f.menu->answer = std::nullopt;
    QTest::mousePress(viewport, Qt::RightButton, {}, second);
    // The right press starts the menu without waiting for it, so the test waits until the fixture
    // has recorded one. The answer of nullopt dismisses it.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !f.menu->shown.isEmpty(); }));
    // The row's rectangle is asked for again at this point, since the rows below a hovered one
    // move down as it grows and an earlier position might miss.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, list->rowRect(2).center());
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return root().get<DesktopPlayerNotifier>().state().currentTrack.has_value(); }));
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().state().currentTrack->id, QStringLiteral("a3"));
}

// A DJ without a mouse: Tab reaches the list, the arrows move a marked current row, the menu's
// keys act on it and Enter plays it as a double click does.
TEST_F(CamelotPageTest, TheTrackListWorksFromTheKeyboardAlone) {
    const std::unique_ptr<CamelotWheelScreen> screen = showSmallLibraryOn8A();
    TrackItemList* list = screen->trackPanel()->list();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen.get();
        QTest::keyClick(target, key, mods);
        LibraryFixture::settle();
    };
    for (int i = 0; i < 30 && !list->hasFocus(); ++i) {
        press(Qt::Key_Tab);
    }
    ASSERT_TRUE(list->hasFocus()) << "Tab reaches the track list";
    EXPECT_EQ(list->currentRow(), std::nullopt) << "nothing is current before a key moves";

    // The first Down makes row 0 current, because nothing was current before, and the second moves
    // to row 1.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(list->currentRow(), 1);
    // Remembers the track by its id, so the favourite is checked for the right track even after
    // the list has refreshed.
    const QString second = list->tracks().at(1).id;
    EXPECT_EQ(list->chosenRow(), 1);

    press(Qt::Key_F);
    FavoritesService& favorites = root().get<FavoritesService>();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return favorites.isFavorite(second); }));
    EXPECT_EQ(list->currentRow(), 1) << "the row stays current as the page refreshes";

    f.menu->answer = std::nullopt;
    press(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return f.menu->shown.size() == 1; }));
    // The menu of that track: it offers to take the favourite back.
    const QList<TrackMenuEntry>& entries = f.menu->shown.last();
    // Searches by id instead of by position, so the test holds if the order of the menu changes.
    const auto favorite = std::find_if(entries.begin(), entries.end(),
                                       [](const TrackMenuEntry& e) { return e.id == u"favorite"; });
    ASSERT_NE(favorite, entries.end());
    EXPECT_EQ(favorite->label, QStringLiteral("Remove from favorites"));

    // Up and down stop at the ends; Enter plays the current row within the list.
    press(Qt::Key_Down);
    // Three presses of Down from row 1 would go past the last row; the list has rows 0 to 2 and
    // stays on 2, without wrapping to the top.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 2);
    press(Qt::Key_Up);
    press(Qt::Key_Home);
    // Home has already put row 0 in charge, so this Up has nowhere to go and must not jump to the
    // last row.
    press(Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 0);
    press(Qt::Key_Return);
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return root().get<DesktopPlayerNotifier>().state().currentTrack.has_value(); }));
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().state().currentTrack->id, list->tracks().at(0).id);
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().queue().size(), 3);

    // A press of the mouse makes its row current too.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center());
    EXPECT_EQ(list->currentRow(), 2);
    saveScreenshot(*screen, QSize(1000, 700), QStringLiteral("camelot_keyboard_current_row"));
}

// The hovered row grows by its badge lines over 150 ms and the rows below follow; the row left
// shrinks back from the height it had reached.
TEST_F(CamelotPageTest, TheHoveredRowGrowsOverTimeAndShrinksFromWhereItWas) {
    const std::unique_ptr<CamelotWheelScreen> screen = showSmallLibraryOn8A();
    TrackItemList* list = screen->trackPanel()->list();
    const int rest = list->rowRect(0).height();
    // A row's rectangle is 2 px shorter than the height the row occupies; that difference is the
    // gap to the next row.
    ASSERT_EQ(rest, TrackItemList::kRowHeight - 2);
    QTest::mouseMove(list->viewport(), list->rowRect(0).center());
    ASSERT_EQ(list->hoveredRow(), 0);
    QVariantAnimation* grow = list->hoverAnimation();
    ASSERT_NE(grow, nullptr);
    const int full = rest + list->badgeBlockHeight();
    EXPECT_EQ(list->rowRect(0).height(), rest) << "start";
    // Sets the animation's clock by hand, so the height at half time is reached without waiting
    // and does not depend on how fast the machine is.
    grow->setCurrentTime(TrackItemList::kHoverMs / 2);
    const int middle = list->rowRect(0).height();
    EXPECT_GT(middle, rest);
    EXPECT_LT(middle, full);
    // QRect::bottom() is the last pixel inside the rectangle. One more pixel leaves it and two
    // more cross the gap, which makes 3.
    EXPECT_EQ(list->rowRect(1).top(), list->rowRect(0).bottom() + 3) << "the next row follows";
    EXPECT_EQ(list->rowAt(list->rowRect(1).center()), 1);

    // Out half-way: it shrinks from the height it had.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list, &leave);
    EXPECT_FALSE(list->hoveredRow());
    // Leaving must not make the row jump to its full or resting height first: at the start of the
    // shrinking it is exactly as tall as it was when the pointer left.
    EXPECT_EQ(list->rowRect(0).height(), middle);
    grow->setCurrentTime(grow->duration());
    EXPECT_EQ(list->rowRect(0).height(), rest);

    // In again to the end, then the page hidden: nothing runs, the row is back at rest.
    QTest::mouseMove(list->viewport(), list->rowRect(0).center() + QPoint(4, 0));
    // The animation is fetched again, as the list may have none while at rest; the end of this
    // test shows it returning null.
    ASSERT_NE(list->hoverAnimation(), nullptr);
    list->hoverAnimation()->setCurrentTime(TrackItemList::kHoverMs);
    EXPECT_EQ(list->rowRect(0).height(), full);
    screen->hide();
    QCoreApplication::sendEvent(list, &leave);
    EXPECT_EQ(list->hoverAnimation(), nullptr);
    // Reached without setting the clock: on a hidden page the row drops to its resting height at
    // once instead of animating.
    EXPECT_EQ(list->rowRect(0).height(), rest);
}

// A generated library on the page, plain, hovered and with a selected code, in both languages.
void fillGeneratedLibrary(MixingFixture& f) {
    QList<TrackSpec> specs;
    const QStringList genres{QStringLiteral("techno"), QStringLiteral("house"), QStringLiteral("trance"),
                             QStringLiteral("melodic techno")};
    for (int i = 0; i < 400; ++i) {
        const int n = 1 + (i * 7 + i / 13) % 12;
        // A few keys stay empty, others fill up unevenly.
        if (n == 6 && i % 2 == 0) {
            continue;
        }
        const QString code = QString::number(n) + (i % 3 == 0 ? QLatin1Char('B') : QLatin1Char('A'));
        // Leaves 6B and 11B without tracks. Together with the thinning of the sixes above, this
        // gives the pictures empty, sparse and full segments side by side.
        if (code == u"6B" || code == u"11B") {
            continue;
        }
        TrackSpec s = f.spec(QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0')), code, 118 + (i * 3) % 20,
                             1 + (i * 5) % 10, genres.at(i % genres.size()));
        // The title contains tags on purpose of the picture: it shows how the rows draw text that
        // looks like markup.
        s.title = QStringLiteral("<b>Night</b> Drive %1").arg(i);
        specs.append(s);
    }
    f.setLibrary(specs);
}

TEST(CamelotPageScreenshots, GeneratedLibraryInBothLanguages) {
    for (const char* language : {"en", "es"}) {
        MixingFixture f(language);
        fillGeneratedLibrary(f);
        CamelotWheelScreen screen(f.root());
        screen.resize(1200, 760);
        screen.show();
        const QString suffix = QString::fromLatin1(language);
        EXPECT_FALSE(
            saveScreenshot(screen, QSize(1200, 760), QStringLiteral("camelot_wheel_") + suffix).isEmpty());
        f.root().get<CamelotHoveredHolder>().hover(QStringLiteral("8A"));
        saveScreenshot(screen, QSize(1200, 760), QStringLiteral("camelot_wheel_hover_") + suffix);
        // Clears the hover before selecting, so that the details of 8A do not linger in the
        // pictures taken for 5A.
        f.root().get<CamelotHoveredHolder>().hover(std::nullopt);
        f.root().get<CamelotSelectedHolder>().set(QStringLiteral("5A"));
        LibraryFixture::settle();
        TrackItemList* list = screen.trackPanel()->list();
        // Makes sure that row 1, which is hovered next, exists and has further rows below it to be
        // pushed down.
        ASSERT_GT(list->tracks().size(), 3);
        QTest::mouseMove(list->viewport(), list->rowRect(1).center());
        saveScreenshot(screen, QSize(1200, 760), QStringLiteral("camelot_wheel_selected_") + suffix);
        saveScreenshot(screen, QSize(700, 420), QStringLiteral("camelot_wheel_narrow_") + suffix);
    }
}

} // namespace

namespace {

// The library's dialogs open over the page's window, each on the track as the library shows
// it: the override's track type, which the wheel's own records leave out, reaches the editor.
TEST_F(CamelotPageTest, MenuActionsOpenTheLibrarysDialogs) {
    fillSmallLibrary();
    TrackOverride typed;
    typed.trackType = QStringLiteral("tool");
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("a2"), typed));
    select(QStringLiteral("8A"));
    QWidget window;
    CamelotWheelScreen* screen = showInWindow(window);
    const QList<TrackMeta> list = filtered();
    ASSERT_EQ(list.first().id, QStringLiteral("a2"));
    // Establishes the starting point: the record handed to the menu lacks the override's type, so
    // "tool" in a dialog cannot have come from it.
    ASSERT_FALSE(list.first().trackType == QStringLiteral("tool"));

    const std::pair<const char*, const char*> cases[] = {{"edit", "desktopEditDialog"},
                                                         {"folder", "assignFolderDialog"},
                                                         {"session", "addToSessionDialog"},
                                                         {"info", "trackInfoDialog"}};
    for (const auto& [action, dialog] : cases) {
        f.menu->answer = QString::fromLatin1(action);
        QCoro::waitFor(screen->trackPanel()->showTrackContextMenu(QPoint(), list.first(), list));
        ASSERT_TRUE(LibraryFixture::waitUntil(
            [&, dialog = dialog] { return LibraryFixture::openDialog(&window, QString::fromLatin1(dialog)) != nullptr; }))
            << action;
        QWidget* card = LibraryFixture::openDialog(&window, QString::fromLatin1(dialog));
        // The cast gives null for the other dialogs, so these expectations run for the editor
        // alone and the loop can treat the four actions alike.
        if (auto* edit = qobject_cast<DesktopEditDialog*>(card)) {
            EXPECT_EQ(edit->form().trackType, QStringLiteral("tool"));
            // A type that was overridden earlier is the form's starting value, not an edit, so the
            // freshly opened dialog has nothing to save.
            EXPECT_FALSE(edit->form().hasChanges());
        }
        if (auto* info = qobject_cast<TrackInfoDialog*>(card)) {
            EXPECT_EQ(info->inputs().track.trackType, QStringLiteral("tool"));
        }
        // Closes what the action opened and waits until it is gone. Otherwise a dialog of one
        // round could still lie over the window in the next.
        for (OverlayLayer* layer : OverlayLayer::openModals(&window)) {
            layer->finish();
        }
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return OverlayLayer::openModals(&window).isEmpty(); }))
            << action;
    }
}

// A row's menu opens a dialog over the page; the row it was opened from hears no leave, yet
// once the dialog is up it is no longer hovered, nor after it with the pointer elsewhere.
TEST_F(CamelotPageTest, ARowHoveredBeforeADialogIsAtRestAfterIt) {
    fillSmallLibrary();
    select(QStringLiteral("8A"));
    QWidget window;
    CamelotWheelScreen* screen = showInWindow(window);
    LibraryFixture::settle();
    TrackItemList* list = screen->trackPanel()->list();
    PointerAt pointer;
    // Puts the pointer in a corner first, away from the track rows, so that the hover which
    // follows is the result of the move onto row 0.
    PointerAt::over(&window, QPoint(5, 5));
    PointerAt::unseenMove(list->viewport(), list->rowRect(0).center());
    ASSERT_EQ(list->hoveredRow(), 0);
    const QList<TrackMeta> tracks = filtered();
    f.menu->answer = QStringLiteral("info");
    QCoro::waitFor(screen->trackPanel()->showTrackContextMenu(QPoint(), tracks.first(), tracks));
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(&window, QStringLiteral("trackInfoDialog")) != nullptr; }));
    PointerAt::settle();
    EXPECT_EQ(list->hoveredRow(), std::nullopt) << "the dialog lies over the row";
    for (OverlayLayer* layer : OverlayLayer::openModals(&window)) {
        layer->finish();
    }
    // The far corner of the 1200 x 800 window, well away from row 0. Closing the dialog must not
    // bring the old hover back when the pointer is here.
    PointerAt::over(&window, QPoint(1190, 790));
    PointerAt::settle();
    EXPECT_EQ(list->hoveredRow(), std::nullopt);
}

// The page's left side is the library's folder tree; choosing a folder there narrows the wheel.
TEST_F(CamelotPageTest, TheFolderTreeChoosesTheScope) {
    fillSmallLibrary();
    FoldersService& folders = root().get<FoldersService>();
    const LibraryFolder crate = QCoro::waitFor(folders.createFolder(QStringLiteral("Crate")));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("a1"), crate.id));
    root().get<FoldersVersionHolder>().bump();
    CamelotWheelScreen screen(root());
    screen.resize(1200, 700);
    screen.show();
    LibraryFolderTree* tree = screen.folderTree();
    ASSERT_NE(tree, nullptr);
    // The folder was created by calling the service, so the tree is refreshed before its row is
    // looked up; the assertion below stops the test if the row is missing.
    tree->refresh();
    const LibraryFolderTree::Row* row = tree->folderRow(crate.id);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(tree->list(), Qt::LeftButton, {}, row->rect.center());
    EXPECT_EQ(root().get<SelectedFolderHolder>().get(), crate.id);
    LibraryFixture::settle();
    EXPECT_EQ(segments().value(QStringLiteral("8A")).trackCount, 1);
    // The crate holds just a1, so 8A is the one key with tracks and the header falls from three
    // keys to one.
    EXPECT_TRUE(screen.header()->visibleTexts().contains(QStringLiteral("1/24 keys")))
        << screen.header()->visibleTexts().join(QLatin1Char('|')).toStdString();
}

} // namespace

namespace {

// The segments after each kind of library change equal a count from scratch; a replaced
// analysis is corrected without walking the library.
TEST_F(CamelotPageTest, SegmentsFollowEachKindOfChangeAsACountFromScratch) {
    // Recounts the library from the analyses with nothing carried over, as the measure for the
    // provider's running totals. It applies the same rules: a code that is missing or has no index
    // is skipped, and an absent scope means the whole library.
    const auto fromScratch = [&] {
        CamelotSegments expected;
        std::array<int, CamelotSegments::kCount> counts{};
        std::array<qint64, CamelotSegments::kCount> levels{};
        const std::optional<QSet<QString>> scope = camelotScope(root());
        for (const AnalysisMap::Entry& e : root().get<AnalysisCacheNotifier>().state()) {
            const int i = e.value->key.camelot ? CamelotSegments::indexOf(*e.value->key.camelot) : -1;
            if (i >= 0 && (!scope || scope->contains(e.key))) {
                ++counts[i];
                levels[i] += e.value->energy.energyDJ;
            }
        }
        for (int i = 0; i < CamelotSegments::kCount; ++i) {
            // Segments without tracks are not set and keep their default, which avoids dividing by
            // zero and lets the comparison cover the empty segments too.
            if (counts[i] > 0) {
                expected.set(i, CamelotSegmentData{counts[i], double(levels[i]) / counts[i]});
            }
        }
        return expected;
    };
    QList<TrackSpec> many;
    for (int i = 0; i < 600; ++i) { // more than two chunks of the map
        // Spreads 600 tracks evenly over 24 codes, 25 on each, with levels from 1 to 10.
        many.append(f.spec(QStringLiteral("t%1").arg(i), CamelotSegments::codeAt(i % 24), 120, 1 + i % 10));
    }
    f.setLibrary(many);
    CamelotSegmentsProvider& provider = root().get<CamelotSegmentsProvider>();
    EXPECT_EQ(provider.get(), fromScratch());

    TrackSpec moved = f.spec(QStringLiteral("t300"), QStringLiteral("5B"), 120, 10);
    // t300 lies in the middle of the map and started with level 1 + 300 % 10 = 1. Its old code
    // must lose one track and that level, and 5B must gain one track and a level of 10.
    f.addAnalysis(moved.id, makeTrackAnalysis(moved)); // replaced in place
    EXPECT_EQ(provider.get(), fromScratch());
    // Read after get(), whose work it reports. Fewer than five of 600 entries were looked at,
    // which rules out a full recount hiding behind a correct result.
    EXPECT_LT(provider.lastVisitedCount(), 5);

    TrackSpec added = f.spec(QStringLiteral("new"), QStringLiteral("5B"), 120, 2);
    f.addAnalysis(added.id, makeTrackAnalysis(added)); // appended
    EXPECT_EQ(provider.get(), fromScratch());
    EXPECT_LT(provider.lastVisitedCount(), 5);

    // Works on a copy of the map and hands it back through setState, so the provider sees one
    // change from the old map to the new. No limit on visited entries is expected for a removal.
    AnalysisMap fewer = root().get<AnalysisCacheNotifier>().state();
    fewer.remove(QStringLiteral("t10"));
    root().get<AnalysisCacheNotifier>().setState(fewer); // removed: counted anew
    EXPECT_EQ(provider.get(), fromScratch());

    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t5")));
    root().get<FavoritesSetHolder>().set({QStringLiteral("t5"), QStringLiteral("t29")});
    root().get<SelectedFolderHolder>().set(QString::fromLatin1(SelectedFolderHolder::kFavoritesScope));
    EXPECT_EQ(provider.get(), fromScratch());
    TrackSpec favourite = f.spec(QStringLiteral("t29"), QStringLiteral("1A"), 120, 3);
    f.addAnalysis(favourite.id, makeTrackAnalysis(favourite));
    EXPECT_EQ(provider.get(), fromScratch());
    // t5 and t29 both began on the code with index 5. After t29 moves, 1A holds it alone; a count
    // that ignored the scope would include the other tracks of 1A from the library.
    EXPECT_EQ(provider.get().value(QStringLiteral("1A")).trackCount, 1);
}

} // namespace

namespace {

// The hovered row's badges wrap onto further lines instead of being cut, and the row grows by
// as many lines; its highlight fades in over 150 ms.
TEST_F(CamelotPageTest, HoveredRowBadgesWrapAndTheHighlightFadesIn) {
    TrackMeta t;
    t.bpm = 124;
    t.camelot = QStringLiteral("8A");
    t.displayEnergy = QStringLiteral("very_high");
    t.displayStyle = QStringLiteral("progressive melodic techno with a very long name");
    const auto badges = TrackItemList::infoBadges(t);
    // 2000 px is enough for the four badges on one line, so these boxes give the natural widths
    // from which the narrow case is built.
    const QList<QRect> wide = TrackItemList::badgeBoxes(badges, 2000);
    ASSERT_EQ(wide.size(), 4);
    for (const QRect& box : wide) {
        EXPECT_EQ(box.top(), 0);
    }
    EXPECT_EQ(wide[1].left(), wide[0].right() + 1 + TrackItemList::kBadgeSpacing);
    // The width ends exactly where the second badge does. Two badges must still fit, with no
    // allowance for spacing after the last one, and the third must wrap.
    const QList<QRect> narrow = TrackItemList::badgeBoxes(badges, wide[1].right() + 1);
    EXPECT_EQ(narrow[0].top(), 0);
    EXPECT_EQ(narrow[1].top(), 0);
    EXPECT_EQ(narrow[2], QRect(0, TrackItemList::kBadgeHeight + TrackItemList::kBadgeSpacing, wide[2].width(),
                               TrackItemList::kBadgeHeight));
    EXPECT_EQ(narrow[3].left(), 0); // wider than the row: alone on its line
    // Two full lines lie above the fourth badge, each a badge height plus the spacing.
    EXPECT_EQ(narrow[3].top(), 2 * (TrackItemList::kBadgeHeight + TrackItemList::kBadgeSpacing));

    // a1 has the lower tempo and so becomes row 0, the row hovered below. Its long style name is
    // what forces the badges onto more than one line in the panel.
    f.setLibrary({f.spec(QStringLiteral("a1"), QStringLiteral("8A"), 124, 9, t.displayStyle),
                  f.spec(QStringLiteral("a2"), QStringLiteral("8A"), 126, 3)});
    select(QStringLiteral("8A"));
    CamelotWheelScreen screen(root());
    screen.resize(1100, 700);
    screen.show();
    LibraryFixture::settle();
    TrackItemList* list = screen.trackPanel()->list();
    QTest::mouseMove(list->viewport(), list->rowRect(0).center());
    ASSERT_EQ(list->hoveredRow(), 0);
    ASSERT_NE(list->hoverAnimation(), nullptr);
    EXPECT_EQ(list->hoverAnimation()->duration(), TrackItemList::kHoverMs);
    list->hoverAnimation()->setCurrentTime(TrackItemList::kHoverMs); // the row has grown
    // Taller than a single line of badges, so the wrapping seen in the box arithmetic above also
    // takes place at the list's real width.
    EXPECT_GT(list->badgeBlockHeight(), TrackItemList::kBadgeRowHeight);
    // The full row height plus the wrapped block, less the 2 px gap that a row's rectangle leaves
    // out.
    EXPECT_EQ(list->rowRect(0).height(), TrackItemList::kRowHeight + list->badgeBlockHeight() - 2);
    EXPECT_EQ(list->rowRect(1).top(), list->rowRect(0).bottom() + 3);
    // Finding a row by position has to use the grown heights as well; with fixed heights a click
    // on row 1 would be taken for another row.
    EXPECT_EQ(list->rowAt(list->rowRect(1).center()), 1);
    saveScreenshot(screen, QSize(1100, 700), QStringLiteral("camelot_wrapped_badges_en"));
}

} // namespace
