// The flow designer's dialogs and toolbar from the keyboard alone: the track picker's rows are
// reached from its search and ticked with Space and Enter adds what is ticked, a session card of
// the selector loads with Enter, and the toolbar's buttons press with Enter as with Space.

#include "flow/flow_session_fixture.h"

#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_toolbar.h"
#include "ui/desktop/flow/flow_track_picker.h"
#include "ui/desktop/shell/overlay_layer.h"

#include "providers/desktop_player_notifier.h"
#include "ui/desktop/library/unified_track_context_menu.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace flow_keyboard_test {

class FlowKeyboard : public ::testing::Test {
public:
    FlowKeyboard() {
        f.setLibraryOf(6);
        f.root().get<ShellHooks>().showExportDialog =
            [this](const QString& name,
                   const QList<TrackMeta>&) -> QCoro::Task<std::optional<ShellExportResult>> {
            exported.append(name);
            co_return std::nullopt;
        };
    }
    // Shows `widget` alone in the active window.
    template <class W> W* show(W* widget, QSize size) {
        f.place(widget, size);
        f.window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f.window));
        return widget;
    }
    // Keys go where a DJ's keys go: to the focused control.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &f.window, key, modifiers);
        FlowFixture::settle();
    }
    OverlayLayer* topLayer() {
        const QList<OverlayLayer*> open = OverlayLayer::openModals(&f.window);
        return open.isEmpty() ? nullptr : open.last();
    }
    // The set panel's + pressed with Space: the track picker, the keys in its search.
    FlowTrackPicker* openPicker() {
        auto* panel = show(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, 600));
        f.window.resize(1200, 760);
        panel->addButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        auto* picker = qobject_cast<FlowTrackPicker*>(
            LibraryFixture::openDialog(&f.window, QStringLiteral("flowTrackPicker")));
        EXPECT_TRUE(picker && QApplication::focusWidget() == picker->searchField());
        return picker;
    }

    FlowSessionFixture f;
    QStringList exported;
};

TEST_F(FlowKeyboard, PickerRowsAreReachedFromTheSearchAndTickedWithSpaceAndEnter) {
    f.addToSet({"t0"});
    FlowTrackPicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    const QStringList shown = picker->shownIds();
    ASSERT_EQ(shown.size(), 6);

    // Down goes into the results; Space ticks the first row, Down and Space the second.
    press(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), picker->list());
    EXPECT_EQ(picker->list()->currentRow(), 0);
    press(Qt::Key_Space);
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    EXPECT_EQ(picker->selection().ids(), shown.mid(0, 2));
    // End reaches the set's own track, listed last: it cannot be ticked.
    press(Qt::Key_End);
    EXPECT_EQ(picker->list()->currentRow(), 5);
    press(Qt::Key_Space);
    EXPECT_EQ(picker->selection().size(), 2);
    // Home, then Up from the first row, goes back to the search; Down into the rows again.
    press(Qt::Key_Home);
    press(Qt::Key_Up);
    ASSERT_EQ(QApplication::focusWidget(), picker->searchField());
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(picker->list()->currentRow(), 2);
    press(Qt::Key_Space);
    // Enter on a ticked row adds all that is ticked; it does not untick the row.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_EQ(topLayer(), nullptr) << "Enter on a row adds the ticked tracks";
    EXPECT_EQ(f.nodeIds(), QStringList{"t0"} + shown.mid(0, 3));
}

TEST_F(FlowKeyboard, EnterInThePickersSearchAddsTheTickedTracks) {
    FlowTrackPicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    const QStringList shown = picker->shownIds();
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    press(Qt::Key_Up);
    ASSERT_EQ(QApplication::focusWidget(), picker->searchField());
    press(Qt::Key_Return);
    EXPECT_EQ(topLayer(), nullptr);
    EXPECT_EQ(f.nodeIds(), shown.mid(0, 1));
}

TEST_F(FlowKeyboard, TheToolbarsButtonsPressWithEnter) {
    f.addToSet({"t0", "t1"});
    auto* toolbar = show(new FlowToolbar(f.root()), QSize(1000 + 32, FlowToolbar::kHeight));
    toolbar->exportButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(exported.size(), 1) << "Export";
    toolbar->saveButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return !f.designer().state().isModified; })) << "Save";
}

TEST_F(FlowKeyboard, ASessionCardLoadsWithEnter) {
    f.storeSessions({f.session(QStringLiteral("s1"), QStringLiteral("Warmup"), {"t2", "t3"}),
                     f.session(QStringLiteral("s2"), QStringLiteral("Peak"), {"t4", "t5"})});
    auto* bar = show(new FlowBottomBar(f.root()), QSize(1000, FlowBottomBar::kHeight));
    bar->loadButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    auto* selector = qobject_cast<FlowSessionSelector*>(
        LibraryFixture::openDialog(&f.window, QStringLiteral("flowSessionSelector")));
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->cards().size(), 2);
    FlowSessionCard* first = selector->cards().first();
    ASSERT_EQ(QApplication::focusWidget(), first) << "the first card takes the focus";
    // The buttons a card shows while hovered show while it has the keys, and Tab goes through them.
    ASSERT_TRUE(first->openButton()->isVisible());
    QStringList passed;
    for (int i = 0; i < 6 && QApplication::focusWidget() != selector->cards().last(); ++i) {
        press(Qt::Key_Tab);
        passed.append(QApplication::focusWidget()->objectName());
    }
    ASSERT_EQ(QApplication::focusWidget(), selector->cards().last()) << passed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(passed.contains(QStringLiteral("cardOpen")) && passed.contains(QStringLiteral("cardDelete")))
        << passed.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(first->openButton()->isVisible()) << "the keys left the card: its buttons hide";
    press(Qt::Key_Return);
    EXPECT_EQ(topLayer(), nullptr);
    EXPECT_EQ(f.nodeIds(), (QStringList{"t4", "t5"}));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Peak"));
}

// The set list by keys alone: the arrows make a row the current one, Alt+Up and Alt+Down (shown
// beside the menu's entries) move its track, the Menu key and Shift+F10 open its menu, Enter plays.
TEST_F(FlowKeyboard, TheSetListsRowsAreReachedAndMovedByKeys) {
    auto held = std::make_unique<HeldMenuPresenter>();
    HeldMenuPresenter* menu = held.get();
    f.root().get<TrackMenuPresenterSlot>().set(std::move(held));
    f.addToSet({"t0", "t1", "t2"});
    auto* panel = show(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, 500));
    FlowSessionList* list = panel->list();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), list);

    press(Qt::Key_Down);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 0) << "Down takes the first row";
    press(Qt::Key_Down);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 1);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 0) << "the first row stays the current one";
    press(Qt::Key_End);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 2);

    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t2", "t1"}));
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 1) << "the moved track stays the current one";
    press(Qt::Key_Up, Qt::AltModifier);
    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(f.nodeIds(), (QStringList{"t2", "t0", "t1"})) << "the top is the end";
    press(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t2", "t1"}));
    EXPECT_EQ(f.designer().state().activeSortMode, SessionSortMode::manual);

    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        const qsizetype before = menu->shown.size();
        press(key, modifiers);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return menu->isOpen; }, 3000)) << key;
        ASSERT_EQ(menu->shown.size(), before + 1);
        bool hinted = false;
        for (const TrackMenuEntry& e : menu->shown.last()) {
            hinted |= e.id == QStringLiteral("move_up") && e.hint == QStringLiteral("Alt+Up");
        }
        EXPECT_TRUE(hinted) << "the menu names the move keys";
        menu->answer(QStringLiteral("move_down"));
        FlowFixture::settle();
    }
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t2"})) << "Move down, then nothing at the end";

    auto& player = f.root().get<DesktopPlayerNotifier>();
    press(Qt::Key_Home);
    press(Qt::Key_Return);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player.state().isPlaying; }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t0"));
}

} // namespace flow_keyboard_test
