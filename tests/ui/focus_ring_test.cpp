#include "ui/desktop/widgets/focus_ring.h"

#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/widgets/range_slider.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Tab walks a field, a group of chips, a range slider and a button. The field and the button show
// the focus only by the ring; the chips ring the chip the arrows are on and the slider haloes its
// active handle, so the window's ring stays off them: one mark of the keyboard's place at a time.
TEST(FocusRing, RingsWhatShowsNoFocusOfItsOwnAndNothingThatDoes) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* chips = new EditChoiceChips({{QStringLiteral("low"), QStringLiteral("LOW"), Qt::green},
                                       {QStringLiteral("high"), QStringLiteral("HIGH"), Qt::red}},
                                      2);
    auto* slider = new RangeSlider(60, 200, 1, Qt::cyan);
    auto* button = new QPushButton(QStringLiteral("Save"));
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(chips),
                       static_cast<QWidget*>(slider), static_cast<QWidget*>(button)}) {
        column->addWidget(w);
    }
    auto* ring = new FocusRing(&window);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(ring->ringed(), nullptr);
    // The slider is two stops, one per handle.
    const struct {
        QWidget* focused;
        QWidget* ringed;
    } stops[] = {{field, field}, {chips, nullptr}, {slider, nullptr}, {slider, nullptr}, {button, button}};
    for (const auto& stop : stops) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        SCOPED_TRACE(stop.focused->metaObject()->className());
        ASSERT_EQ(QApplication::focusWidget(), stop.focused);
        EXPECT_EQ(ring->ringed(), stop.ringed);
    }
    EXPECT_EQ(chips->currentIndex(), 0) << "the chips marked their own chip while they had the focus";
}
