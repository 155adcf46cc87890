#include "ui/desktop/widgets/focus_ring.h"

#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/widgets/range_slider.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

namespace {

double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

bool looksLikeTheRing(const QImage& shot, QPoint at) {
    const QColor c = shot.pixelColor(at);
    const QColor want = FocusRing::color();
    return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
           std::abs(c.blue() - want.blue()) < 40;
}

} // namespace

// The ring is seen on every background: apart from a violet-filled button, with dark background
// between the two, in a colour that stands out from the fill and the dark surfaces; and round a
// row that fills its list to the edges, inside the list where the outside is cut away.
TEST(FocusRing, StandsApartFromFilledButtonsAndStaysInsideTheListOfARow) {
    for (const QColor& fill : {kViolet, kDeepViolet, QColor(0xFF060606u), QColor(0xFF12121Cu)}) {
        EXPECT_GE(contrast(FocusRing::color(), fill), 3.0) << fill.name().toStdString();
    }
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#ringWindow { background: #12121C; }"));
    window.setObjectName(QStringLiteral("ringWindow"));
    window.setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setStyleSheet(QStringLiteral(
        "QPushButton { background: #8B5CF6; color: white; border: none; padding: 8px 16px; }"));
    column->addWidget(save, 0, Qt::AlignLeft);
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new TappableWidget;
    row->setFixedHeight(34);
    QObject::connect(row, &TappableWidget::tapped, row, [] {});
    rowsLayout->addWidget(row);
    rowsLayout->addStretch(1);
    auto* list = new QScrollArea;
    list->setWidgetResizable(true);
    list->setWidget(rows);
    column->addWidget(list);
    auto* ring = new FocusRing(&window);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    row->setFocus(Qt::MouseFocusReason); // the window gave the button the focus as it opened
    save->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring->ringed(), save);
    const int out = FocusRing::kGap + FocusRing::kWidth;
    EXPECT_EQ(ring->ringGeometry(), save->geometry().adjusted(-out, -out, out, out));
    QImage shot = window.grab().toImage();
    const QRect button = save->geometry();
    const int y = button.center().y();
    EXPECT_FALSE(looksLikeTheRing(shot, QPoint(button.left() - 1, y))) << "a gap between button and ring";
    EXPECT_TRUE(looksLikeTheRing(shot, QPoint(button.left() - FocusRing::kGap - 1, y)) ||
                looksLikeTheRing(shot, QPoint(button.left() - FocusRing::kGap - 2, y)));

    row->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring->ringed(), row);
    EXPECT_TRUE(rows->rect().contains(ring->ringGeometry())) << "inside the list";
    shot = window.grab().toImage();
    const QPoint rowTop = row->mapTo(&window, QPoint(row->width() / 2, 0));
    EXPECT_TRUE(looksLikeTheRing(shot, rowTop) || looksLikeTheRing(shot, rowTop + QPoint(0, 1)))
        << "the ring shows along the top of a row at the top of its list";
}

// A menu opened from the keys (Sort, a row's menu) takes the focus while it is open; when it
// closes Qt gives the focus back to the control with the popup's reason (or the window's, when
// the window was left), and the ring comes back with it; unless a click had put the focus there,
// which shows no ring before the menu either.
TEST(FocusRing, ComesBackWithTheFocusAfterAMenuCloses) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("Sort"));
    auto* second = new QPushButton(QStringLiteral("Filter"));
    column->addWidget(first);
    column->addWidget(second);
    auto* ring = new FocusRing(&window);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // What Qt sends the focused control while a menu is open and once it closed.
    const auto menuOpenedAndClosed = [](QWidget* control, Qt::FocusReason back) {
        QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(control, &out);
        QFocusEvent in(QEvent::FocusIn, back);
        QCoreApplication::sendEvent(control, &in);
    };
    second->setFocus(Qt::MouseFocusReason);
    for (const Qt::FocusReason back : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        first->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(ring->ringed(), first);
        menuOpenedAndClosed(first, back);
        EXPECT_EQ(ring->ringed(), first) << "the ring comes back after the menu, reason " << int(back);

        second->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(ring->ringed(), nullptr);
        menuOpenedAndClosed(second, back);
        EXPECT_EQ(ring->ringed(), nullptr) << "a click shows no ring, before the menu or after it";
    }
}
