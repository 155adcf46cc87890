/*
 * Runs the library's track table page against a real root and checks selection, keyboard, drag,
 * player, context menu, search, import and the scan for missing files. Selection, search text and
 * filters live in holders of the root, so tests set or read them there, and they outlast a page
 * that is destroyed and built anew. Some tests call the page's handlers directly, which skips
 * focus; others send real key and mouse events to the view to cover the way there. The toolbar and
 * the header are also tested, the first of them on its own. Changes reach the page through the
 * event loop, so a settle or a wait stands between an action and its checks.
 */
#include "ui/desktop/library/desktop_track_table.h"

#include "library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/shell_providers.h"
#include "services/favorites_service.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/library/track_table_header.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/focus_ring.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Makes tracks whose row equals their number, as long as the list is sorted newest first: t000 is
// the newest. Without a directory the paths stay unset, which suits tests that need no files.
QList<TrackSpec> generated(int count, const QString& dir = {}) {
    QList<TrackSpec> specs;
    for (int i = 0; i < count; ++i) {
        TrackSpec s;
        // Padding to three digits lets a search for "Track 03" find exactly the numbers 030 to 039
        // among the first hundred.
        s.id = QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
        s.title = QStringLiteral("Track %1").arg(i, 3, 10, QLatin1Char('0'));
        s.artist = QStringLiteral("Artist %1").arg(i % 7);
        s.minutesAgo = i; // newest first keeps t000 at the top
        if (!dir.isEmpty()) {
            s.path = QDir(dir).filePath(s.id + QStringLiteral(".mp3"));
        }
        specs.append(s);
    }
    return specs;
}

// Sixty tracks with existing files in a window of about ten rows, so that there is always
// something to scroll. The members are destroyed in reverse order: the page first, then the root
// it uses, then the directory with the files.
class DesktopTrackTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<TrackSpec> specs = generated(60, m_dir.path());
        for (const TrackSpec& s : specs) {
            // Creates an empty file at each path, so the tracks do not count as missing. The
            // temporary object closes it at once.
            QFile(s.path).open(QIODevice::WriteOnly);
        }
        f.setLibrary(specs);
        page = std::make_unique<DesktopTrackTable>(f.root());
        // With all three timings at zero, settling the event loop is enough and no test has to
        // wait for a delay.
        page->setTiming({0, 0, 0});
        // The last term is the room for ten rows of 34 pixels.
        page->resize(1400, 48 + 32 + 10 * 34);
        page->show();
        LibraryFixture::settle();
    }

    QSet<QString> selection() { return f.root().get<TrackTableSelectionHolder>().get(); }
    // Ids of the rows from first to last, both included, as the table shows them at the time of
    // the call: after a search or a sort the same numbers mean other tracks. Both rows have to
    // exist.
    QSet<QString> rows(int from, int to) {
        QSet<QString> ids;
        for (int i = from; i <= to; ++i) {
            ids.insert(page->visibleTracks().at(i).id);
        }
        return ids;
    }
    QString idAt(int row) { return page->visibleTracks().at(row).id; }
    // Hands the key straight to the page, whatever has the focus. The result tells whether the
    // page took the key, which is not the same as whether it had an effect.
    bool key(int k, Qt::KeyboardModifiers mods = {}) {
        QKeyEvent event(QEvent::KeyPress, k, mods);
        return page->handleKeyboard(&event);
    }
    DesktopPlayerNotifier& player() { return f.root().get<DesktopPlayerNotifier>(); }
    // Hands the player the visible list as its queue, as well as the track, and lets the page
    // react to the new track.
    void play(int row) {
        QCoro::waitFor(player().playTrack(page->visibleTracks().at(row), page->visibleTracks()));
        LibraryFixture::settle();
    }
    QScrollBar* scrollBar() { return page->view()->verticalScrollBar(); }
    int viewportHeight() { return page->view()->viewport()->height(); }

    QTemporaryDir m_dir;
    LibraryFixture f;
    std::unique_ptr<DesktopTrackTable> page;
};

TEST_F(DesktopTrackTableTest, ShowsTheVisibleListNewestFirst) {
    EXPECT_EQ(page->view()->trackModel().rowCount(), 60);
    // Track t000 was added zero minutes ago, which makes it the newest.
    EXPECT_EQ(idAt(0), QStringLiteral("t000"));
    EXPECT_EQ(page->view()->rowHeight(0), 34);
    EXPECT_EQ(page->emptyState()->isVisible(), false);
}

TEST_F(DesktopTrackTableTest, ClickShiftAndCtrlFollowTheSelectionRules) {
    page->handleRowClick(10, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(10, 10)) << "Shift without an anchor selects only the row";
    page->handleRowClick(10, {});
    page->handleRowClick(3, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(3, 10));
    // The anchor is row 3 by now, as a Shift+click moves it to the row clicked. The range 3 to 5
    // lies within the selection and changes nothing but the anchor.
    page->handleRowClick(5, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(3, 10)) << "ranges add, never remove";
    EXPECT_EQ(page->anchorIndex(), 5);
    // From the anchor 5 this adds 5 to 12 to the 3 to 10 already selected, which gives 3 to 12.
    page->handleRowClick(12, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(3, 12));
    page->handleRowClick(20, Qt::ControlModifier);
    EXPECT_TRUE(selection().contains(idAt(20)));
    page->handleRowClick(20, Qt::ControlModifier);
    EXPECT_FALSE(selection().contains(idAt(20)));
    page->handleRowClick(7, {});
    // Ctrl takes the row out even when that leaves nothing selected.
    page->handleRowClick(7, Qt::ControlModifier);
    EXPECT_TRUE(selection().isEmpty()) << "Ctrl on the only selected row";
}

TEST_F(DesktopTrackTableTest, MouseClicksOnRowsAndBelowThemReachTheSelection) {
    // Three rows fill 102 pixels and leave free space below them to click on.
    f.setLibrary(generated(3));
    LibraryFixture::settle();
    QWidget* viewport = page->view()->viewport();
    // The middle of row 1: one row height of 34 plus half a row. The viewport starts below the
    // header, so the header's height does not count.
    const QPoint row1(400, 34 + 17);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row1);
    EXPECT_EQ(selection(), rows(1, 1));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 2 * 34 + 17));
    EXPECT_EQ(selection(), rows(1, 2));
    // At 170 pixels, well below the end of the last row at 102.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(400, 5 * 34));
    EXPECT_TRUE(selection().isEmpty()) << "a click below the last row";
}

// Rows 2 to 4 selected by a click and a Shift+click. A press on one of them keeps the three until
// the release, so a drag started from it carries all three; a click on it, as in every list the
// platform draws, leaves it alone selected. Presses that select at once stay so.
TEST_F(DesktopTrackTableTest, APressOnASelectedRowKeepsTheSelectionUntilTheRelease) {
    QWidget* viewport = page->view()->viewport();
    // Holds as long as the table is not scrolled: row 3 is hit at 3 * 34 + 17 = 119.
    const auto at = [](int row) { return QPoint(400, row * 34 + 17); };
    // The plain click on row 2 drops whatever the last case left selected, so the cases start
    // alike. A failing assertion in here leaves the lambda, not the test.
    const auto selectTwoToFour = [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at(2));
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at(4));
        ASSERT_EQ(selection(), rows(2, 4));
    };
    // What is left of rows 2 to 4 when Ctrl takes row 3 out, which happens on the press already.
    const QSet<QString> twoAndFour{idAt(2), idAt(4)};
    const struct {
        const char* press;
        int row;
        Qt::KeyboardModifiers modifiers;
        QSet<QString> pressed;  // the selection while the button is down
        QSet<QString> released; // and after the release
    } presses[] = {
        {"on a selected row", 3, {}, rows(2, 4), rows(3, 3)},
        {"on a row outside the selection", 6, {}, rows(6, 6), rows(6, 6)},
        {"with Ctrl on a selected row", 3, Qt::ControlModifier, twoAndFour, twoAndFour},
    };
    for (const auto& c : presses) {
        SCOPED_TRACE(c.press);
        selectTwoToFour();
        QTest::mousePress(viewport, Qt::LeftButton, c.modifiers, at(c.row));
        EXPECT_EQ(selection(), c.pressed);
        QTest::mouseRelease(viewport, Qt::LeftButton, c.modifiers, at(c.row));
        EXPECT_EQ(selection(), c.released);
        // Whatever happens to the selection, the row pressed becomes the anchor.
        EXPECT_EQ(page->anchorIndex(), c.row);
    }

    // A drag from a selected row: the drag is taken as it starts, with its data and its picture's text.
    QStringList carried;
    QString caption;
    // Takes the place of running the drag, which would otherwise enter the platform's own drag
    // loop. The handler is given the drag and has to delete it.
    page->view()->runDrag = [&](QDrag* drag) {
        // Has to be read before the drag is deleted, since the drag owns its mime data.
        carried = TrackDrag::decode(drag->mimeData());
        caption = page->view()->dragText(3);
        delete drag;
    };
    selectTwoToFour();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at(3));
    // Moves in two steps, the second one far enough to go past the distance at which a press
    // becomes a drag.
    QTest::mouseMove(viewport, at(3) + QPoint(10, 0));
    QTest::mouseMove(viewport, at(3) + QPoint(40, 0));
    EXPECT_EQ(carried, (QStringList{idAt(2), idAt(3), idAt(4)}));
    EXPECT_EQ(caption, QStringLiteral("3 tracks"));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(3) + QPoint(40, 0));
    EXPECT_EQ(selection(), rows(2, 4)) << "the release that ends a drag is no click";
}

// Shift with Up, Down, Page Up, Page Down, Home and End selects from the anchor to the row
// reached, as the platform's own lists do; without Shift the page keys move the one selected row.
// With nothing selected the focused table rings the row the keys are on.
TEST_F(DesktopTrackTableTest, ShiftAndThePageKeysExtendAndMoveAsInThePlatformsLists) {
    // Keyboard focus, and with it the ring checked at the end, needs an active window.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->view()->setFocus(Qt::TabFocusReason);
    // The number of whole rows that fit, which is how far a page key moves; a row cut off at the
    // bottom does not count.
    const int shown = viewportHeight() / 34;
    ASSERT_GE(shown, 3);
    page->handleRowClick(5, {});
    // The steps run in one sequence, each from where the last one ended. With Shift the anchor
    // stays at row 5, so the range shrinks again on Up and swaps sides on Home. A key without
    // Shift moves the anchor too: after End it is 59, so Shift+Up gives 58 to 59.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int first;
        int last;
    } steps[] = {
        {Qt::Key_Down, Qt::ShiftModifier, 5, 6},
        {Qt::Key_Down, Qt::ShiftModifier, 5, 7},
        {Qt::Key_Up, Qt::ShiftModifier, 5, 6},
        {Qt::Key_Home, Qt::ShiftModifier, 0, 5},
        {Qt::Key_End, Qt::ShiftModifier, 5, 59},
        {Qt::Key_PageUp, Qt::ShiftModifier, 5, 59 - shown},
        {Qt::Key_PageDown, Qt::NoModifier, 59, 59},
        {Qt::Key_Home, Qt::NoModifier, 0, 0},
        {Qt::Key_PageDown, Qt::NoModifier, shown, shown},
        {Qt::Key_End, Qt::NoModifier, 59, 59},
        {Qt::Key_Up, Qt::ShiftModifier, 58, 59},
    };
    for (const auto& step : steps) {
        QTest::keyClick(page->view(), step.key, step.modifiers);
        // Compares the whole selection: unlike Shift+clicks, which add to it, Shift with a key
        // replaces the range and may make it smaller.
        EXPECT_EQ(selection(), rows(step.first, step.last))
            << "key " << step.key << " shift " << bool(step.modifiers & Qt::ShiftModifier);
    }
    // The row the keys reached is in view.
    EXPECT_GE(58 * 34, scrollBar()->value());
    // Row 58 spans 1972 to 2006; together with the check above this means that no part of it is
    // cut off.
    EXPECT_LE(58 * 34 + 34, scrollBar()->value() + viewportHeight());

    // While something is selected no row is marked separately.
    EXPECT_EQ(page->view()->markedKeyboardRow(), std::nullopt) << "the selected rows show the place";
    QTest::keyClick(page->view(), Qt::Key_Escape);
    ASSERT_TRUE(selection().isEmpty());
    EXPECT_EQ(page->view()->markedKeyboardRow(), 58) << "the row the keys were on";
    const QImage shot = page->view()->viewport()->grab().toImage();
    const int top = page->view()->rowViewportPosition(58);
    bool ringed = false;
    // Looks for the ring's left edge in the first eight pixels, at half the row's height. A
    // tolerance of 40 for each colour channel allows for an edge blended with the background.
    for (int x = 0; x < 8 && !ringed; ++x) {
        // The picture has device pixels: on a screen scaled by two, the point (3, y) is found at
        // (6, 2y).
        const QColor c = shot.pixelColor(QPoint(x, top + 17) * shot.devicePixelRatio());
        ringed = std::abs(c.red() - FocusRing::color().red()) < 40 &&
                 std::abs(c.blue() - FocusRing::color().blue()) < 40 &&
                 std::abs(c.green() - FocusRing::color().green()) < 40;
    }
    EXPECT_TRUE(ringed) << "the ring is painted on that row";
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), rows(59, 59)) << "the keys go on from there";
}

// Goes through what the keys do and whether the page takes them, first without a loaded track and
// then with one. A key that is not taken is left to others, such as the window.
TEST_F(DesktopTrackTableTest, KeyboardTable) {
    // Nothing loaded.
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(selection(), rows(0, 0));
    page->handleRowClick(59, {});
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(selection(), rows(59, 59)) << "Down on the last row keeps it";
    EXPECT_TRUE(key(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(selection().size(), 60);
    // A without Ctrl is not a key of the table.
    EXPECT_FALSE(key(Qt::Key_A));
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_TRUE(selection().isEmpty());
    EXPECT_FALSE(key(Qt::Key_Delete)) << "empty selection";
    // S and R are taken only without Ctrl, so both combinations are passed on.
    EXPECT_FALSE(key(Qt::Key_S, Qt::ControlModifier));
    EXPECT_FALSE(key(Qt::Key_R, Qt::ControlModifier));
    EXPECT_FALSE(key(Qt::Key_F5));
    // The key is taken although it has no effect, so true here does not mean that shuffle changed.
    EXPECT_TRUE(key(Qt::Key_S));
    EXPECT_FALSE(player().state().isShuffled) << "S does nothing without a loaded track";

    page->handleRowClick(2, {});
    // Leaves rows 2 and 3 selected, which gives Enter no single track to start. The key is still
    // taken.
    page->handleRowClick(3, Qt::ControlModifier);
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_FALSE(player().state().currentTrack) << "Enter with two selected and nothing loaded";

    page->handleRowClick(4, {});
    EXPECT_TRUE(key(Qt::Key_Space));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player().state().currentTrack.has_value(); }));
    EXPECT_EQ(player().state().currentTrack->id, idAt(4));
    // Playing one track queues the whole visible list and not just the selection.
    EXPECT_EQ(player().queue().size(), 60);

    // Loaded.
    EXPECT_TRUE(key(Qt::Key_S));
    EXPECT_TRUE(player().state().isShuffled);
    EXPECT_TRUE(key(Qt::Key_R));
    EXPECT_NE(player().state().repeatMode, RepeatMode::off);
    // With a track loaded Space switches between playing and paused; the state is read first
    // because the change arrives later.
    const bool playing = player().state().isPlaying;
    EXPECT_TRUE(key(Qt::Key_Space));
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return player().state().isPlaying != playing; }));

    // Auto-repeats never act.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, {}, QString(), true);
    EXPECT_FALSE(page->handleKeyboard(&repeat));
}

TEST_F(DesktopTrackTableTest, UpWithoutAnchorSelectsTheFirstRowAndDeleteGoesToItsAction) {
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(selection(), rows(0, 0));
    QList<QString> deleted;
    // Replaces the page's delete action, so nothing is removed. It is given one track and the ids
    // of the whole selection.
    page->deleteTracks = [&](const TrackMeta& track, const QSet<QString>& ids) {
        deleted.append(track.id);
        EXPECT_EQ(ids, rows(0, 0));
    };
    EXPECT_TRUE(key(Qt::Key_Delete));
    EXPECT_EQ(deleted, QList<QString>{idAt(0)});
}

TEST_F(DesktopTrackTableTest, KeysReachThePageThroughTheFocusedTableOnly) {
    page->view()->setFocus();
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), rows(0, 0));
    // The table's keys win over the window's shortcuts (Escape, for one, is also the shell's).
    QKeyEvent escape(QEvent::ShortcutOverride, Qt::Key_Escape, {});
    // Starts from a refused event, so an accepted one afterwards must come from the view.
    escape.ignore();
    QCoreApplication::sendEvent(page->view(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    QKeyEvent ctrlK(QEvent::ShortcutOverride, Qt::Key_K, Qt::ControlModifier);
    ctrlK.ignore();
    QCoreApplication::sendEvent(page->view(), &ctrlK);
    // A combination the table has no use for stays free for the window's shortcuts.
    EXPECT_FALSE(ctrlK.isAccepted());

    QLineEdit* search = page->toolbar()->searchField();
    // In the search field S is a letter: it ends up in the text and leaves player and selection
    // alone.
    QTest::keyClicks(search, QStringLiteral("s"));
    EXPECT_EQ(search->text(), QStringLiteral("s"));
    EXPECT_FALSE(player().state().isShuffled);
    EXPECT_EQ(selection(), rows(0, 0));
}

// Down in the search goes on into what it found: the rows take the keys, the first one when none
// was chosen yet, the chosen one kept otherwise.
TEST_F(DesktopTrackTableTest, DownFromTheSearchEntersItsResults) {
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QLineEdit* search = page->toolbar()->searchField();
    search->setFocus(Qt::ShortcutFocusReason);
    QTest::keyClicks(search, QStringLiteral("s"));
    LibraryFixture::settle();
    ASSERT_FALSE(page->visibleTracks().isEmpty());
    QTest::keyClick(search, Qt::Key_Down);
    // Down hands the focus over as well as choosing a row, so the next Down goes to the table.
    EXPECT_EQ(QApplication::focusWidget(), page->view());
    EXPECT_EQ(selection(), rows(0, 0));
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), rows(1, 1));
    // Back to the search with row 1 chosen: entering the table again must not jump to the first
    // row.
    search->setFocus(Qt::ShortcutFocusReason);
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), page->view());
    EXPECT_EQ(selection(), rows(1, 1)) << "the row chosen before stays";
}

// The page is built anew on each visit and a search changes the rows under the keys: the row the
// keys work from stays the track the DJ chose, so Down goes on from it and Shift+Down grows the
// range from it. Where a search hides it, Down takes the first row shown and the keys act there.
TEST_F(DesktopTrackTableTest, TheKeysKeepTheirRowAcrossVisitsAndSearches) {
    // Leaves the page and comes back: whatever survives must come from the root, since the widget
    // is a new one. The old page is reset before the new one is built, so the two never exist side
    // by side.
    const auto revisit = [&] {
        page.reset();
        page = std::make_unique<DesktopTrackTable>(f.root());
        page->setTiming({0, 0, 0});
        page->resize(1400, 48 + 32 + 10 * 34);
        page->show();
        LibraryFixture::settle();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        page->view()->setFocus(Qt::ShortcutFocusReason);
    };
    // The fixture's page has neither an active window nor focus; this first visit brings both.
    revisit();
    page->handleRowClick(8, {});
    revisit();
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), rows(9, 9)) << "Down goes on from the row chosen before the visit";
    revisit();
    QTest::keyClick(page->view(), Qt::Key_Down, Qt::ShiftModifier);
    // The anchor survived the visit as row 9, so the range starts there.
    EXPECT_EQ(selection(), rows(9, 10));
    revisit();
    // Both ends have to survive: with the anchor alone, the range would again end at row 10.
    QTest::keyClick(page->view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(9, 11)) << "the range grows from where it was";

    // A search that hides the chosen rows: Down from it takes the first row found, E edits it.
    QLineEdit* search = page->toolbar()->searchField();
    search->setFocus(Qt::ShortcutFocusReason);
    QTest::keyClicks(search, QStringLiteral("Track 03"));
    // The tracks 030 to 039; rows 9 to 11, chosen before, are not among them.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return page->visibleTracks().size() == 10; }, 5000));
    QTest::keyClick(search, Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), page->view());
    EXPECT_EQ(selection(), QSet<QString>{QStringLiteral("t030")});
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), QSet<QString>{QStringLiteral("t031")});
    // Here E has to act on t031, the row reached within the results. The check is that a dialog
    // opens.
    QTest::keyClick(page->view(), Qt::Key_E);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return !OverlayLayer::openModals(page.get()).isEmpty(); }, 3000));
    for (OverlayLayer* layer : OverlayLayer::openModals(page.get())) {
        layer->finish(0);
    }
    LibraryFixture::settle();
    // The search cleared: the keys go on from the same track among all the rows.
    search->setFocus(Qt::ShortcutFocusReason);
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(search, Qt::Key_Backspace);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return page->visibleTracks().size() == 60; }, 5000));
    QTest::keyClick(search, Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), page->view());
    // Among all sixty rows the keys are still on t031, so Down reaches row 32.
    QTest::keyClick(page->view(), Qt::Key_Down);
    EXPECT_EQ(selection(), rows(32, 32));
    QTest::keyClick(page->view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selection(), rows(32, 33));
    EXPECT_FALSE(player().state().isShuffled);
}

TEST_F(DesktopTrackTableTest, TheKeysTheTrackMenuShowsWorkOnTheSelectionAndMenuKeysOpenIt) {
    page->view()->setFocus();
    // Gives the name of the open dialog, or an empty string when there is none or more than one,
    // so a dialog opened twice fails the check.
    const auto topCard = [&] {
        const QList<OverlayLayer*> open = OverlayLayer::openModals(page.get());
        return open.size() == 1 ? open[0]->card()->objectName() : QString();
    };
    const auto closeModals = [&] {
        for (OverlayLayer* layer : OverlayLayer::openModals(page.get())) {
            layer->finish(0);
        }
        LibraryFixture::settle();
    };
    // Nothing selected: the keys act on the row the ring is on (the first), which they select.
    ASSERT_TRUE(selection().isEmpty());
    QTest::keyClick(page->view(), Qt::Key_E);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return topCard() == u"desktopEditDialog"; }, 3000));
    closeModals();
    EXPECT_EQ(selection(), rows(0, 0));
    // From here on a row is selected, and the cases below must act on it and leave it selected.
    page->handleRowClick(4, {});
    // The fixture's menu records what it is asked to show and answers without a choice.
    f.menu->answer = std::nullopt;
    // The order counts for the last two cases: the menus shown add up, so the Menu key makes one
    // and Shift+F10 the second.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        std::function<bool()> done;
    } cases[] = {
        {"F: favourite", Qt::Key_F, {}, [&] { return f.root().get<FavoritesService>().isFavorite(idAt(4)); }},
        {"E: edit", Qt::Key_E, {}, [&] { return topCard() == u"desktopEditDialog"; }},
        {"I: information", Qt::Key_I, {}, [&] { return topCard() == u"trackInfoDialog"; }},
        {"Ctrl+C: copy", Qt::Key_C, Qt::ControlModifier,
         [&] { return QApplication::clipboard()->text() == DesktopTrackTable::trackInfoText(page->visibleTracks().at(4)); }},
        {"Menu key", Qt::Key_Menu, {}, [&] { return f.menu->shown.size() == 1; }},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, [&] { return f.menu->shown.size() == 2; }},
    };
    // Makes sure that the text the copy case waits for was not there from before.
    QApplication::clipboard()->clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QKeyEvent probe(QEvent::KeyPress, c.key, c.mods);
        // The view is asked directly here, as a key sent to it would arrive even if a shortcut of
        // the window took precedence in use.
        EXPECT_TRUE(page->view()->handlesKey(&probe)) << "wins over the window's shortcuts";
        QTest::keyClick(page->view(), Qt::Key(c.key), c.mods);
        EXPECT_TRUE(LibraryFixture::waitUntil(c.done, 3000));
        closeModals();
        EXPECT_EQ(selection(), rows(4, 4));
    }
    // Several tracks are edited by the batch entry, which has no key.
    page->handleRowClick(6, Qt::ShiftModifier);
    // Rows 4 to 6 are selected now, so the edit key for a single track is not taken.
    EXPECT_FALSE(key(Qt::Key_E));
    EXPECT_FALSE(key(Qt::Key_F, Qt::ControlModifier)) << "Ctrl+F is the search's";
}

TEST_F(DesktopTrackTableTest, AfterEscapeOnTheDeleteQuestionDeleteAsksAgainAtOnce) {
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->view()->setFocus(Qt::MouseFocusReason);
    page->handleRowClick(2, {});
    // Keeps the tasks of the questions asked, so that their results can be read once they are
    // closed.
    std::vector<QCoro::Task<int>> questions;
    // Puts a real question in place of the deletion: what matters here is where the focus goes,
    // and nothing is deleted.
    page->deleteTracks = [&](const TrackMeta&, const QSet<QString>&) {
        DialogCard::Confirmation q;
        q.objectName = QStringLiteral("deleteQuestion");
        q.cancelLabel = QStringLiteral("Cancel");
        q.confirmLabel = QStringLiteral("Delete");
        questions.push_back(DialogCard::ask(page.get(), q));
    };
    // The second round shows that closing the first question gave the focus back to the table.
    for (int round = 1; round <= 2; ++round) {
        // Sent to whatever has the focus instead of to the table, so a focus left elsewhere makes
        // the round fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        LibraryFixture::settle();
        ASSERT_EQ(questions.size(), std::size_t(round));
        ASSERT_EQ(OverlayLayer::openModals(page.get()).size(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        LibraryFixture::settle();
        EXPECT_EQ(OverlayLayer::openModals(page.get()).size(), 1) << "Enter does not delete by surprise";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        LibraryFixture::settle();
        EXPECT_TRUE(OverlayLayer::openModals(page.get()).isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), page->view());
        // Checked before the wait below, which would not return for a question still open.
        ASSERT_TRUE(questions.back().isReady());
        // Waiting takes the task over, hence the move. Escape counts as dismissing the question,
        // not as an answer.
        EXPECT_EQ(QCoro::waitFor(std::move(questions.back())), DialogCard::kDismissed);
    }
}

TEST_F(DesktopTrackTableTest, ArrowKeysScrollThePartlyHiddenRowIntoView) {
    const int vh = viewportHeight();
    const int visibleRows = vh / 34;
    // Selects the last row that is wholly in view; the scroll bar is then put back to the top in
    // case the click moved it.
    page->handleRowClick(visibleRows - 1, {});
    scrollBar()->setValue(0);
    key(Qt::Key_Down);
    const int top = visibleRows * 34;
    // Scrolls no further than needed. With a viewport of 330 pixels nine rows fit, row 9 starts at
    // 306, and the table scrolls to 306 + 34 - 330 = 10.
    EXPECT_EQ(scrollBar()->value(), top + 34 - vh) << "bottom meets the viewport's bottom";
    // Hides the first ten pixels of the selected row and all of the row above it, which Up then
    // goes to.
    scrollBar()->setValue(top + 10);
    key(Qt::Key_Up);
    EXPECT_EQ(scrollBar()->value(), (visibleRows - 1) * 34) << "top meets the viewport's top";
}

TEST_F(DesktopTrackTableTest, DoubleClickPlaysThenPausesThenResumes) {
    // A copy, so the three double-clicks mean the same track whatever happens to the list
    // meanwhile.
    const TrackMeta track = page->visibleTracks().at(6);
    page->handleDoubleClick(track);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player().state().isPlaying; }));
    EXPECT_EQ(player().state().currentTrack->id, track.id);
    // A double-click on the track already loaded switches between pause and play instead of
    // starting it again.
    page->handleDoubleClick(track);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !player().state().isPlaying; }));
    page->handleDoubleClick(track);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return player().state().isPlaying; }));
}

TEST_F(DesktopTrackTableTest, ThePlayersNewTrackBecomesTheSelectionAndIsCentred) {
    play(40);
    EXPECT_EQ(selection(), rows(40, 40));
    EXPECT_EQ(page->anchorIndex(), 40);
    // Puts the row's middle at the viewport's middle: with a viewport of 340 pixels, 1360 - 170 +
    // 17 = 1207. Near the end of the list the scroll bar's maximum limits it.
    EXPECT_EQ(scrollBar()->value(), std::min(scrollBar()->maximum(), 40 * 34 - viewportHeight() / 2 + 17));
    const int before = scrollBar()->value();
    // Row 41 is next to the centred row and so already in view.
    play(41);
    EXPECT_EQ(scrollBar()->value(), before) << "a row in view stays where it is";
}

TEST_F(DesktopTrackTableTest, TheQueueFollowsTheVisibleList) {
    play(0);
    // Matches the tracks 000 to 009. A track is already playing, so there is a queue to follow the
    // list.
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("Track 00"));
    LibraryFixture::settle();
    EXPECT_EQ(player().queue().tracks(), page->visibleTracks());
    // Compares addresses, not contents: equal copies would pass the check above but not this one.
    EXPECT_EQ(&player().queue().at(3), &page->visibleRows().at(3)) << "the queue shares the rows, no copy";
    EXPECT_EQ(player().queue().size(), 10);
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("nothing matches"));
    LibraryFixture::settle();
    // The ten tracks of the last search that found something stay queued, so the player does not
    // lose its queue to a search without results.
    EXPECT_EQ(player().queue().size(), 10) << "an empty list is not passed";
}

TEST_F(DesktopTrackTableTest, ContextMenuSelectsTheRowUnlessItIsPartOfTheSelection) {
    page->handleRowClick(1, {});
    page->handleRowClick(5, Qt::ShiftModifier);
    f.menu->answer = std::nullopt;
    // Row 3 lies within the rows 1 to 5, so the menu is for all five.
    QCoro::waitFor(page->showContextMenu(3, QPoint(10, 10)));
    EXPECT_EQ(selection(), rows(1, 5)) << "inside a selection of five";
    // Row 9 lies outside and becomes the whole selection before the menu is shown.
    QCoro::waitFor(page->showContextMenu(9, QPoint(10, 10)));
    EXPECT_EQ(selection(), rows(9, 9));
    ASSERT_EQ(f.menu->shown.size(), 2);
    // The dashes are separators. The page in this test has no extra actions set, so entries that
    // need them are left out.
    EXPECT_EQ(entryIds(f.menu->shown[1]),
              (QStringList{QStringLiteral("play"), QStringLiteral("-"), QStringLiteral("favorite"),
                           QStringLiteral("edit"), QStringLiteral("info"), QStringLiteral("-"),
                           QStringLiteral("reveal"), QStringLiteral("copy")}))
        << "only entries whose actions the table has";

    f.menu->answer = QStringLiteral("favorite");
    QCoro::waitFor(page->showContextMenu(9, QPoint(10, 10)));
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return f.root().get<FavoritesService>().isFavorite(idAt(9)); }));
    f.menu->answer = QStringLiteral("copy");
    QCoro::waitFor(page->showContextMenu(9, QPoint(10, 10)));
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("Artist ")));
}

// The batch entry counts the whole selection, however large: the dialog it opens edits them all.
TEST_F(DesktopTrackTableTest, TheBatchEntryCountsTheWholeSelection) {
    // An action that does nothing is enough, as the test reads the entry's label and never chooses
    // it.
    page->trackAction = [](const QString&, const TrackMeta&) {};
    page->trackActionIds = [] { return QSet<QString>{QStringLiteral("batch_edit")}; };
    f.menu->answer = std::nullopt;
    // Searches the menu shown last; an entry that is missing gives an empty label and so fails the
    // comparison.
    const auto batchLabel = [&] {
        for (const TrackMenuEntry& entry : f.menu->shown.last()) {
            if (entry.id == QStringLiteral("batch_edit")) {
                return entry.label;
            }
        }
        return QString();
    };
    page->handleRowClick(0, {});
    page->handleRowClick(2, Qt::ShiftModifier);
    QCoro::waitFor(page->showContextMenu(1, QPoint(10, 10)));
    EXPECT_EQ(batchLabel(), QStringLiteral("Batch Edit (3 tracks)"));
    // More than a thousand, all selected with Ctrl+A.
    f.setLibrary(generated(1200));
    LibraryFixture::settle();
    ASSERT_EQ(page->visibleTracks().size(), 1200);
    page->setFocus();
    EXPECT_TRUE(key(Qt::Key_A, Qt::ControlModifier));
    ASSERT_EQ(selection().size(), 1200);
    QCoro::waitFor(page->showContextMenu(1, QPoint(10, 10)));
    EXPECT_EQ(batchLabel(), QStringLiteral("Batch Edit (1200 tracks)"));
}

TEST_F(DesktopTrackTableTest, RevealClearsTheFiltersSelectsAndCentresTheTrack) {
    // Sets several filters at once, so that the track asked for cannot be seen until they are
    // cleared.
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("zzz"));
    f.root().get<ShowOnlyFavoritesHolder>().set(true);
    f.root().get<OriginFilterHolder>().set(QStringLiteral("mobile"));
    f.root().get<SelectedFolderHolder>().set(QStringLiteral("folder"));
    f.root().get<ShowOnlyMissingHolder>().set(false);
    LibraryFixture::settle();
    ASSERT_TRUE(page->visibleTracks().isEmpty());
    // Setting the holder is the request itself; the page reacts to it and empties the holder when
    // done, as checked below.
    f.root().get<GoToLibraryTrackHolder>().set(QStringLiteral("t045"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return page->anchorIndex() == 45; }));
    EXPECT_EQ(f.root().get<TrackTableSearchHolder>().get(), QString());
    EXPECT_FALSE(f.root().get<ShowOnlyFavoritesHolder>().get());
    EXPECT_FALSE(f.root().get<OriginFilterHolder>().get());
    EXPECT_FALSE(f.root().get<SelectedFolderHolder>().get());
    EXPECT_FALSE(f.root().get<GoToLibraryTrackHolder>().get());
    EXPECT_EQ(selection(), QSet<QString>{QStringLiteral("t045")});
    // With a viewport of 340 pixels this is 1530 - 170 + 17 = 1377. The limits apply to tracks
    // near either end, which cannot be centred.
    EXPECT_EQ(scrollBar()->value(), std::clamp(45 * 34 - viewportHeight() / 2 + 17, 0, scrollBar()->maximum()));
    EXPECT_EQ(page->toolbar()->searchField()->text(), QString());
}

TEST_F(DesktopTrackTableTest, DropImportsOnlySupportedFiles) {
    // The extension is compared without regard to case, and the path is passed on as it was
    // written.
    EXPECT_EQ(page->dropFiles({QStringLiteral("/x/notes.txt"), QStringLiteral("/x/song.FLAC")}),
              QStringList{QStringLiteral("/x/song.FLAC")});
    EXPECT_TRUE(page->dropFiles({QStringLiteral("/x/readme.txt")}).isEmpty());
    // One call in all: a drop without a supported file does not start an import.
    EXPECT_EQ(f.imported, QList<QStringList>{QStringList{QStringLiteral("/x/song.FLAC")}});
}

TEST(DesktopTrackTableEmpty, EmptyLibraryOffersImportAndNoResultsDoesNot) {
    LibraryFixture f;
    DesktopTrackTable page(f.root());
    page.resize(1200, 600);
    page.show();
    LibraryFixture::settle();
    ASSERT_TRUE(page.emptyState()->isVisible());
    // Collected once and read again below, which works because the page changes the texts of these
    // labels instead of making new ones.
    const auto texts = page.emptyState()->findChildren<QLabel*>();
    QStringList shown;
    for (QLabel* label : texts) {
        shown.append(label->text());
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Empty library")));
    ASSERT_TRUE(page.emptyImportButton()->isVisible());

    // The answer the fixture's file dialog gives when the button asks for files.
    f.dialogs->files = {QStringLiteral("/m/a.mp3")};
    QTest::mouseClick(page.emptyImportButton(), Qt::LeftButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !f.imported.isEmpty(); }));
    EXPECT_EQ(f.imported.first(), QStringList{QStringLiteral("/m/a.mp3")});

    f.setLibrary(generated(2));
    // The library now has two tracks and the search hides both, so there is nothing to show
    // although the library is not empty.
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("nothing"));
    LibraryFixture::settle();
    shown.clear();
    for (QLabel* label : texts) {
        shown.append(label->text());
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("No results")));
    EXPECT_FALSE(page.emptyImportButton()->isVisible());
}

TEST(DesktopTrackTableScan, MissingFilesAreFoundAgainOnlyWhenTheLibrarySizeChanges) {
    QTemporaryDir dir;
    LibraryFixture f;
    QList<TrackSpec> specs = generated(3, dir.path());
    // A track without a path counts as missing, just like one whose file does not exist.
    specs[2].path.clear();
    // Only t000 gets a file, which leaves t001 and t002 missing.
    QFile(specs[0].path).open(QIODevice::WriteOnly);
    f.setLibrary(specs);
    auto& missing = f.root().get<MissingFilesHolder>();
    auto& scanning = f.root().get<HealthScanningHolder>();
    DesktopTrackTable page(f.root());
    page.show();
    // Waits for the result as well as the end of the scan, because before the scan starts the
    // scanning flag is off too.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return missing.get().size() == 2 && !scanning.get(); }));
    EXPECT_EQ(missing.get(), (QSet<QString>{QStringLiteral("t001"), QStringLiteral("t002")}));
    EXPECT_FALSE(scanning.get());

    // Same size (an edit): no scan, so a file created meanwhile still counts as missing.
    QFile(specs[1].path).open(QIODevice::WriteOnly);
    specs[0].title = QStringLiteral("Edited");
    f.setLibrary(specs);
    LibraryFixture::settle();
    EXPECT_FALSE(scanning.get());
    // File t001 exists by now but is still listed, which shows that no scan ran.
    EXPECT_EQ(missing.get().size(), 2);

    // A change of the library while a scan runs: the stale result is dropped, one more round runs.
    specs.append(generated(4, dir.path()).last());
    f.setLibrary(specs);
    // Follows the previous change at once, without the event loop running in between. The track
    // has no path and so must turn up as missing.
    specs.append(TrackSpec{QStringLiteral("late"), QStringLiteral("Late")});
    f.setLibrary(specs);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !scanning.get(); }));
    // The new scan sees the file made for t001 and drops it; t003 has a path but no file.
    EXPECT_EQ(missing.get(), (QSet<QString>{QStringLiteral("t002"), QStringLiteral("t003"), QStringLiteral("late")}));
}

TEST(DesktopTrackTableToolbar, SearchIsDebouncedAndClearedAtOnce) {
    LibraryFixture f;
    TrackTableToolbar toolbar(f.root());
    // Short enough for a quick test; the waits of 60 ms below have to stay longer than this.
    toolbar.setDebounceInterval(40);
    toolbar.resize(1200, 48);
    toolbar.show();
    auto& search = f.root().get<TrackTableSearchHolder>();
    QStringList values;
    // Ties the watch to this object. It is declared after the list the callback fills and so is
    // destroyed before it.
    QObject context;
    search.watch(&context, [&] { values.append(search.get()); });
    QTest::keyClicks(toolbar.searchField(), QStringLiteral("abc"));
    EXPECT_TRUE(values.isEmpty());
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !values.isEmpty(); }));
    // Waits past another interval, so that a value sent for each letter would show up as further
    // entries.
    QTest::qWait(60);
    EXPECT_EQ(values, QStringList{QStringLiteral("abc")});
    EXPECT_FALSE(toolbar.clearAction()->isVisible()) << "shown once the page passes the text back";
    // The clear action goes by the text the page hands back and not by what stands in the field.
    toolbar.setValues(0, 0, QStringLiteral("abc"));
    EXPECT_TRUE(toolbar.clearAction()->isVisible());

    // Starts the timer again; clearing must stop it, or "abcd" would come back after the search
    // was emptied.
    QTest::keyClicks(toolbar.searchField(), QStringLiteral("d"));
    toolbar.clearAction()->trigger();
    EXPECT_EQ(search.get(), QString());
    QTest::qWait(60);
    EXPECT_EQ(search.get(), QString()) << "the pending timer never fires";

    toolbar.setValues(0, 0, QStringLiteral("house"));
    EXPECT_EQ(toolbar.searchField()->text(), QStringLiteral("house"));
    // A text set from outside leaves the cursor at its end, ready for typing on.
    EXPECT_EQ(toolbar.searchField()->cursorPosition(), 5);
}

TEST(DesktopTrackTableToolbar, WidthThresholdsAndFocusRequests) {
    LibraryFixture f;
    TrackTableToolbar toolbar(f.root());
    toolbar.show();
    // Widths to both sides of the two thresholds: the toolbar turns compact somewhere between 900
    // and 500, and narrow between 500 and 370.
    const struct {
        int inner;
        bool compact;
        bool narrow;
        const char* hint;
    } cases[] = {{900, false, false, "Search tracks... (Ctrl+F)"},
                 {500, true, false, "Search..."},
                 {370, true, true, "Search..."}};
    for (const auto& c : cases) {
        // The widths in the table are those inside the toolbar's margins, which take 32 pixels
        // together.
        toolbar.resize(c.inner + 32, 48);
        LibraryFixture::settle();
        EXPECT_EQ(toolbar.isCompact(), c.compact) << c.inner;
        EXPECT_EQ(toolbar.importButton()->isCompact(), c.compact) << c.inner;
        // The tooltip gives the name that the compact button no longer shows.
        EXPECT_EQ(toolbar.importButton()->toolTip(), c.compact ? QStringLiteral("Import") : QString()) << c.inner;
        EXPECT_EQ(toolbar.countPill()->isVisible(), !c.narrow) << c.inner;
        EXPECT_EQ(toolbar.suggestToggle()->isVisible(), !c.narrow) << c.inner;
        EXPECT_EQ(toolbar.searchField()->placeholderText(), QString::fromLatin1(c.hint)) << c.inner;
    }
    toolbar.setValues(1234, 0, QString());
    EXPECT_EQ(static_cast<QLabel*>(toolbar.countPill())->text(), QStringLiteral("1234 tracks"));

    toolbar.activateWindow();
    QApplication::setActiveWindow(&toolbar);
    toolbar.searchField()->setText(QStringLiteral("x"));
    // Moves the focus away from the search first, so that having it afterwards is the trigger's
    // doing.
    toolbar.importButton()->setFocus();
    f.root().get<SearchFocusTriggerHolder>().set(1);
    EXPECT_TRUE(toolbar.searchField()->hasFocus());

    auto& suggest = f.root().get<SmartSuggestOpenHolder>();
    // The last case left the toolbar narrow, which hides the toggle; it has to be visible to be
    // clicked.
    toolbar.resize(1000, 48);
    QTest::mouseClick(toolbar.suggestToggle(), Qt::LeftButton);
    EXPECT_TRUE(suggest.get());
    QTest::mouseClick(toolbar.suggestToggle(), Qt::LeftButton);
    EXPECT_FALSE(suggest.get());
}

TEST(DesktopTrackTableToolbar, ImportAndFolderButtons) {
    QTemporaryDir dir;
    LibraryFixture f;
    TrackTableToolbar toolbar(f.root());
    int asked = 0;
    std::optional<bool> answer;
    // Stands in for the question whether to make folders from the picked ones. It counts the
    // questions and gives back the answer set at that moment, where no value means dismissed.
    toolbar.askCreateFolder = [&](QWidget*, FolderPickResult pick) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        EXPECT_EQ(pick.subfolderCount(), 7);
        co_return answer;
    };

    // No files are set in the fixture's dialog, which has the effect of a cancelled one.
    QCoro::waitFor(toolbar.importFiles());
    EXPECT_TRUE(f.imported.isEmpty()) << "cancelled picker";

    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    f.dialogs->folder = dir.filePath(QStringLiteral("empty"));
    QCoro::waitFor(toolbar.importFolder());
    EXPECT_EQ(asked, 0) << "a folder without audio asks nothing";

    const QString root = dir.filePath(QStringLiteral("Set"));
    // Seven subfolders with one audio file in each, so both the number of subfolders and the
    // number of imported files are 7.
    for (int i = 0; i < 7; ++i) {
        const QString sub = root + QStringLiteral("/sub%1").arg(i);
        QDir().mkpath(sub);
        QFile(sub + QStringLiteral("/a.mp3")).open(QIODevice::WriteOnly);
    }
    f.dialogs->folder = root;
    answer = std::nullopt;
    QCoro::waitFor(toolbar.importFolder());
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(f.imported.size(), 1);
    EXPECT_EQ(f.imported[0].size(), 7) << "dismissed: imported anyway";
    // The version rises when folders are created, so zero means that the files came in without
    // any.
    EXPECT_EQ(f.root().get<FoldersVersionHolder>().get(), 0);

    answer = true;
    QCoro::waitFor(toolbar.importFolder());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(f.imported.size(), 2);
    // A yes imports the files as before and also makes the folders, which raises the version once.
    EXPECT_EQ(f.root().get<FoldersVersionHolder>().get(), 1);
}

// Keeps what the header showed the last time it painted.
class HeaderPaints : public QObject {
public:
    // Watches the header from outside and does not own it. Qt drops the filter when this object is
    // destroyed.
    explicit HeaderPaints(TrackTableHeader* header) : m_header(header) { header->installEventFilter(this); }
    // Empty until the first paint after this object was made, which is how a test can tell that no
    // paint came.
    std::optional<QList<TrackTableHeader::Cell>> last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_header && event->type() == QEvent::Paint) {
            last = m_header->cells();
        }
        // Lets the event go on to the header, which still has to paint itself.
        return false;
    }

private:
    TrackTableHeader* m_header;
};

TEST(DesktopTrackTableLayout, TheHeaderFollowsTheRowsWhenTracksArriveAfterAResizeWhileEmpty) {
    // A first start: the window is resized (maximised) while the library is empty, then an import
    // fills it, with more rows than fit (the scroll bar takes its width from the title column).
    LibraryFixture f;
    DesktopTrackTable page(f.root());
    page.setTiming({0, 0, 0});
    page.resize(1000, 48 + 32 + 10 * 34);
    page.show();
    LibraryFixture::settle();
    page.resize(1400, 48 + 32 + 10 * 34);
    LibraryFixture::settle();
    // Installed after the resize has settled, so that what it records belongs to the arrival of
    // the tracks.
    HeaderPaints paints(page.header());
    f.setLibrary(generated(60));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return page.visibleTracks().size() == 60; }));
    LibraryFixture::settle();
    ASSERT_TRUE(paints.last.has_value()) << "the header never painted after the rows arrived";
    for (const TrackColumn column : {TrackColumn::artist, TrackColumn::bpm, TrackColumn::duration}) {
        // The cells are ordered like the columns' enum, so a column's value serves as its index.
        const TrackTableHeader::Cell& cell = paints.last->at(int(column));
        // Header and viewport have origins of their own, so both positions are mapped to the page
        // before they are compared.
        const int headerX = page.header()->mapTo(&page, QPoint(int(std::lround(cell.box.left())), 0)).x();
        const int rowX = page.view()->viewport()->mapTo(&page, QPoint(page.view()->cellX(column), 0)).x();
        EXPECT_EQ(headerX, rowX) << "column " << int(column);
    }
}

} // namespace
