#include "flow/flow_session_fixture.h"

#include "platform/debug_console.h"
#include "providers/track_overrides_provider.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/player/desktop_player_bar.h"

#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace flow_session_panel_test {

class FlowSessionPanelTest : public ::testing::Test {
public:
    FlowSessionPanelTest() { f.setLibraryOf(40); }

    FlowSessionPanel* show(int height = 600) {
        panel = f.place(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, height));
        return panel;
    }
    FlowSessionList& list() { return *panel->list(); }
    QPoint rowCentre(int index) { return list().rowBox(index).center(); }
    void click(int index, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list().viewport(), button, {}, rowCentre(index));
        FlowFixture::settle();
    }
    // Sends the drag-and-drop events of a drop of `data` at the point of the viewport.
    bool drop(QWidget* target, const QMimeData* data, QPoint at) {
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent dropEvent(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropEvent);
        return dropEvent.isAccepted();
    }

    FlowSessionFixture f;
    FlowSessionPanel* panel = nullptr;
};

TEST_F(FlowSessionPanelTest, ReorderMapsTheInsertionIndexToTheMove) {
    f.addToSet({"t0", "t1", "t2", "t3"});
    show();
    // Row 0 dropped below the third row (insertion 3) ends third.
    std::unique_ptr<QMimeData> first(list().rowMimeData(0));
    EXPECT_EQ(list().insertionAt(list().rowBox(3).top() + 5), 3);
    EXPECT_TRUE(drop(list().viewport(), first.get(), QPoint(100, list().rowBox(3).top() + 5)));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t2", "t0", "t3"}));
    EXPECT_EQ(f.designer().state().activeSortMode, SessionSortMode::manual);
    // Row 3 dropped above the second row (insertion 1) ends second.
    std::unique_ptr<QMimeData> fourth(list().rowMimeData(3));
    EXPECT_TRUE(list().dropRow(fourth.get(), 1));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t3", "t2", "t0"}));
    // Dropped where it was: nothing moves.
    std::unique_ptr<QMimeData> same(list().rowMimeData(2));
    EXPECT_TRUE(list().dropRow(same.get(), 3));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t3", "t2", "t0"}));
}

TEST_F(FlowSessionPanelTest, ARowDroppedOutsideTheListOrOnAChangedSetMovesNothing) {
    f.addToSet({"t0", "t1", "t2"});
    f.showScreen(QSize(1400, 600));
    show();
    std::unique_ptr<QMimeData> data(list().rowMimeData(0));
    // Neither the canvas nor the empty view takes a row of the list.
    EXPECT_FALSE(drop(f.canvas().viewport(), data.get(), QPoint(200, 200)));
    EXPECT_FALSE(drop(f.screen->emptyView(), data.get(), QPoint(200, 200)));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t2"}));
    // A drag begun on another set is not applied to this one.
    f.designer().removeTrack(2);
    EXPECT_FALSE(list().dropRow(data.get(), 2));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1"}));
    // Library rows dropped on the list are added.
    QMimeData library;
    library.setData(QString::fromLatin1(TrackDrag::kMimeType), TrackDrag::encode({QStringLiteral("t5")}));
    EXPECT_TRUE(drop(list().viewport(), &library, QPoint(100, 100)));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t5"}));
}

TEST_F(FlowSessionPanelTest, ATapTogglesTheSelectionAndADoubleClickPlaysAfterIt) {
    f.addToSet({"t0", "t1", "t2"});
    show();
    click(1);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 1);
    EXPECT_TRUE(list().isExpanded(1));
    click(1);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, std::nullopt);
    click(2);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 2);

    // Qt delivers the first click before the double click: the selection flips once, then the
    // row plays with the whole set as the queue.
    DebugLogCapture log;
    FlowFixture::doubleClick(list().viewport(), rowCentre(0));
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 0);
    auto& player = f.root().get<DesktopPlayerNotifier>();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player.state().isPlaying; }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t0"));
    EXPECT_TRUE(log.contains(QStringLiteral("DOUBLE TAP PLAY: Title t0")));
    EXPECT_TRUE(log.contains(QStringLiteral("SESSION PLAY: Title t0 path=")));
    // Double-clicking the playing row pauses it.
    FlowFixture::doubleClick(list().viewport(), rowCentre(0));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !player.state().isPlaying; }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t0"));
}

// The set keeps its own copy of a track for its list, but a track played from the list shows in
// the player bar as the library has it now: edited in the library after it was added to the set,
// it plays with the edited title and genre.
TEST_F(FlowSessionPanelTest, ATrackPlayedFromTheListShowsTheLibrarysCurrentRecord) {
    f.addToSet({"t0", "t1"});
    const QString setTitle = f.designer().state().nodes().at(0).track->title;
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(
        QStringLiteral("t0"),
        TrackOverride{.style = QStringLiteral("House"), .title = QStringLiteral("t0 EDITED")}));
    show();
    DesktopPlayerBar bar(f.root());
    bar.resize(1200, DesktopPlayerBar::kHeight);
    bar.show();
    FlowFixture::doubleClick(list().viewport(), rowCentre(0));
    auto& player = f.root().get<DesktopPlayerNotifier>();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player.state().isPlaying; }));
    FlowFixture::settle();
    EXPECT_EQ(bar.titleLabel()->text(), QStringLiteral("t0 EDITED"));
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("playerBarStyle"))->text(), QStringLiteral("House"));
    EXPECT_EQ(player.state().currentTrack->title, QStringLiteral("t0 EDITED"));
    EXPECT_EQ(f.designer().state().nodes().at(0).track->title, setTitle) << "the set's own copy stays";

    // The next track of the set's queue plays as the library has it too.
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(
        QStringLiteral("t1"), TrackOverride{.title = QStringLiteral("t1 EDITED")}));
    QCoro::waitFor(player.next());
    FlowFixture::settle();
    EXPECT_EQ(bar.titleLabel()->text(), QStringLiteral("t1 EDITED"));
}

TEST_F(FlowSessionPanelTest, TheMenuActsOnlyOnTheSetItWasOpenedFor) {
    auto held = std::make_unique<HeldMenuPresenter>();
    HeldMenuPresenter* menu = held.get();
    f.root().get<TrackMenuPresenterSlot>().set(std::move(held));
    f.addToSet({"t0", "t1", "t2"});
    show();
    const auto openMenu = [&](int row) {
        click(row, Qt::RightButton);
        return LibraryFixture::waitUntil([&] { return menu->isOpen; }, 3000);
    };
    const auto answer = [&](const char* id) {
        menu->answer(QString::fromLatin1(id));
        FlowFixture::settle();
    };
    ASSERT_TRUE(openMenu(1));
    const QStringList ids = entryIds(menu->shown.first());
    EXPECT_TRUE(ids.contains(QStringLiteral("move_up")));
    EXPECT_TRUE(ids.contains(QStringLiteral("remove")));
    EXPECT_FALSE(ids.contains(QStringLiteral("session")));
    EXPECT_FALSE(ids.contains(QStringLiteral("edit_notes")));
    // The set changes while the menu is open: "Remove" must not hit the track now at index 1.
    f.designer().removeTrack(0);
    answer("remove");
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t2"}));

    // Unchanged, it acts on its row; the move entries stop at the ends.
    ASSERT_TRUE(openMenu(1));
    answer("move_down");
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t2"}));
    EXPECT_FALSE(entryIds(menu->shown.last()).contains(QStringLiteral("move_down")));
    ASSERT_TRUE(openMenu(1));
    answer("move_up");
    EXPECT_EQ(f.nodeIds(), (QStringList{"t2", "t1"}));
    ASSERT_TRUE(openMenu(0));
    answer("session");
    EXPECT_EQ(f.nodeIds(), (QStringList{"t2", "t1"}));
    ASSERT_TRUE(openMenu(0));
    answer("remove");
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1"}));
}

TEST_F(FlowSessionPanelTest, FooterShowsStatisticsFrom160Pixels) {
    // Energies 5 and 7 average to 6; with 3 they are 5.0.
    f.addToSet({"t0"});
    show();
    EXPECT_FALSE(panel->footer()->isVisible());
    EXPECT_FALSE(list().showsIndicator(0));
    f.addToSet({"t2", "t1"});
    ASSERT_TRUE(panel->footer()->isVisible());
    EXPECT_TRUE(list().showsIndicator(0));
    EXPECT_TRUE(list().showsIndicator(1));
    EXPECT_FALSE(list().showsIndicator(2));
    QStringList texts = panel->footer()->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Avg E")));
    EXPECT_TRUE(texts.contains(QStringLiteral("5.0")));
    EXPECT_TRUE(texts.contains(f.designer().state().bpmRange()));
    panel->footer()->resize(159, panel->footer()->height());
    texts = panel->footer()->texts();
    EXPECT_EQ(texts, (QStringList{"SET SCORE", QString::number(f.designer().state().setScore()), "/100"}));
    panel->footer()->resize(160, panel->footer()->height());
    EXPECT_TRUE(panel->footer()->texts().contains(QStringLiteral("Avg T")));
}

TEST_F(FlowSessionPanelTest, AddingScrollsToTheEndButRemovingDoesNot) {
    QStringList ids;
    for (int i = 0; i < 20; ++i) {
        ids.append(QStringLiteral("t%1").arg(i));
    }
    show(400);
    // Loaded into the empty view: no scroll.
    f.addToSet(ids);
    FlowFixture::settle();
    EXPECT_EQ(list().autoScrollCount(), 0);
    EXPECT_EQ(panel->headerText(), QStringLiteral("SET (20)"));
    f.addToSet({"t30"});
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        QScrollBar* bar = list().verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    }));
    EXPECT_EQ(list().autoScrollCount(), 1);
    list().verticalScrollBar()->setValue(0);
    f.designer().removeTrack(3);
    f.designer().moveTrack(0, 5);
    QTest::qWait(350);
    EXPECT_EQ(list().autoScrollCount(), 1);
    EXPECT_EQ(list().verticalScrollBar()->value(), 0);
}

TEST_F(FlowSessionPanelTest, ATrackPlacedTwiceHasTwoRowsAndHoverOpensTheTransition) {
    f.addToSet({"t0", "t1"});
    f.designer().addTrack(f.libraryTrack(QStringLiteral("t0")));
    show();
    ASSERT_EQ(list().rowCount(), 3);
    EXPECT_EQ(list().rowKey(0), QStringLiteral("t0_0"));
    EXPECT_EQ(list().rowKey(2), QStringLiteral("t0_2"));
    EXPECT_TRUE(panel->showsEmptyView() == false);
    // Hovering a transition indicator opens its detail and makes the list taller.
    const int before = list().contentHeight();
    FlowFixture::hoverAt(list().viewport(), list().indicatorRect(0).center());
    EXPECT_EQ(list().hoveredIndicator(), 0);
    EXPECT_GT(list().contentHeight(), before + 150);
    FlowFixture::leave(list().viewport());
    EXPECT_EQ(list().hoveredIndicator(), std::nullopt);
    EXPECT_EQ(list().contentHeight(), before);
    // Removing through the row's mark.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().removeRect(1).center());
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t0"}));
}

} // namespace flow_session_panel_test
