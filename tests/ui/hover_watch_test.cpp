#include "ui/desktop/widgets/hover_watch.h"

#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include "support/pointer_at.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// Under a pop-up menu's grab, or an in-window dialog, the window system does not tell a hovered
// control that the pointer left it: the control is hovered by an enter the window system's
// tracking never saw end. Once the menu or dialog has come and gone the control is hovered only
// where the pointer really is over it.
TEST(HoverWatch, AMenuOrDialogLetsGoOfAHoverOnlyWhereThePointerLeftIt) {
    enum class Cover { menu, dialog };
    const struct {
        const char* name;
        Cover cover;
        bool pointerBack; // the pointer is over the control again when the cover goes
    } cases[] = {{"a menu closed elsewhere", Cover::menu, false},
                 {"a menu closed over it", Cover::menu, true},
                 {"a dialog closed elsewhere", Cover::dialog, false},
                 {"a dialog closed over it", Cover::dialog, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerAt pointer;
        QWidget window;
        window.resize(400, 300);
        auto* control = new TappableWidget(&window);
        control->setGeometry(20, 20, 120, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        PointerAt::over(&window, QPoint(300, 250));
        PointerAt::unseenEnter(control, QPoint(10, 10));
        ASSERT_TRUE(control->isHovered());
        const auto away = [&] {
            if (c.pointerBack) {
                PointerAt::over(control, QPoint(10, 10));
            }
        };
        if (c.cover == Cover::menu) {
            QMenu menu(&window);
            menu.addAction(QStringLiteral("Edit"));
            menu.popup(window.mapToGlobal(QPoint(200, 100)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 60000));
            away();
            menu.hide();
        } else {
            auto* layer = new OverlayLayer(&window, new QWidget, OverlayLayer::Options{});
            PointerAt::settle();
            away();
            layer->finish();
        }
        PointerAt::settle();
        EXPECT_EQ(control->isHovered(), c.pointerBack);
    }
}

// A control destroyed while it shows a hover look (a row rebuilt under the pointer) leaves
// nothing held behind for the next pop-up to find.
TEST(HoverWatch, AControlDestroyedWhileHoveredIsLetGoAtOnce) {
    PointerAt pointer;
    QWidget window;
    window.resize(400, 300);
    auto* kept = new TappableWidget(&window);
    kept->setGeometry(20, 20, 120, 40);
    auto* doomed = new TappableWidget(&window);
    doomed->setGeometry(20, 80, 120, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const qsizetype before = HoverWatch::heldCount();
    PointerAt::unseenEnter(kept, QPoint(10, 10));
    PointerAt::unseenEnter(doomed, QPoint(10, 10));
    ASSERT_TRUE(kept->isHovered() && doomed->isHovered());
    ASSERT_EQ(HoverWatch::heldCount(), before + 2);
    delete doomed;
    EXPECT_EQ(HoverWatch::heldCount(), before + 1);
    // Held again and let go again, the kept one leaves nothing behind either.
    HoverWatch::hold(kept, [](std::optional<QPoint>) {});
    EXPECT_EQ(HoverWatch::heldCount(), before + 1);
    HoverWatch::release(kept);
    EXPECT_EQ(HoverWatch::heldCount(), before);
}
