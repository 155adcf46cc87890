/*
 * Checks values that change over time by setting the animation clock by hand instead of waiting: a
 * test starts a change, calls setCurrentTime() and reads the value at that moment. The first tests
 * drive AnimatedValue and HoverFades on bare widgets, and the last one runs a table of real
 * widgets through the same start, middle and end. The owner has to be shown before a change
 * begins, because under a hidden owner the value lands on its target at once and there is nothing
 * to step through.
 */
#include "ui/desktop/widgets/animated_value.h"

#include "l10n/app_localizations.h"
#include "ui/desktop/collections/add_rule_dialog.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/filter_chips.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/player/desktop_player_bar.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/widgets/ui_style.h"
#include "ui/desktop/workspace/layout_picker.h"
#include "ui/desktop/workspace/split_view.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/widget_tap.h"

#include <functional>
#include <memory>

namespace {

// Sent synchronously, so the widget has handled the hover when this returns and no real pointer is
// involved. The point (2, 2) lies inside only if the widget is larger than that.
void enter(QWidget* w) {
    const QPointF inside(2, 2);
    QEnterEvent event(inside, inside, w->mapToGlobal(inside));
    QCoreApplication::sendEvent(w, &event);
}

// A leave event carries no position, so a plain QEvent of that type is enough.
void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// Gives the braced colours the exact type QList<QColor>. QVariant::fromValue() cannot deduce a
// type from bare braces, and measure() recognises a set by this type.
QList<QColor> colors(std::initializer_list<QColor> list) {
    return QList<QColor>(list);
}

// The value at a time of the clock, read as a number: a level itself, a colour by its alpha, a
// set of colours by the alpha of its first one.
qreal measure(const QVariant& value) {
    // The type is tested before the fallback to toReal(), which would give 0 for a colour instead
    // of failing.
    if (value.metaType() == QMetaType::fromType<QColor>()) {
        return value.value<QColor>().alphaF();
    }
    if (value.metaType() == QMetaType::fromType<QList<QColor>>()) {
        // The set must hold at least one colour, since constFirst() has no answer for an empty
        // list.
        return value.value<QList<QColor>>().constFirst().alphaF();
    }
    return value.toReal();
}

// Each case is stepped by hand to 0, 100 and 200 ms of a 200 ms change, so the result does not
// depend on the speed of the machine.
TEST(AnimatedValue, MovesFromItsValueToTheTargetOnTheClockWithItsCurve) {
    const struct {
        const char* name;
        QVariant from;
        QVariant to;
        QEasingCurve::Type curve;
        // For OutCubic the half-time progress is 1 - (1 - 0.5)^3 = 0.875. The colour set therefore
        // expects an alpha of 0.1 + 0.4 * 0.875 = 0.45, where a linear run would give 0.3.
        qreal middle; // at half the time
    } cases[] = {
        {"level, linear", 0.0, 1.0, QEasingCurve::Linear, 0.5},
        {"level, ease out", 0.0, 1.0, QEasingCurve::OutCubic, 0.875},
        {"size going down", 3.0, 1.0, QEasingCurve::Linear, 2.0},
        {"colour", withOpacity(Qt::white, 0.0), withOpacity(Qt::white, 0.4), QEasingCurve::Linear, 0.2},
        {"colour set", QVariant::fromValue(colors({white(0.1), kViolet})),
         QVariant::fromValue(colors({white(0.5), kRed})), QEasingCurve::OutCubic, 0.1 + 0.4 * 0.875},
    };
    for (const auto& c : cases) {
        // A fresh shown owner for each case. If it stayed hidden, animateTo() would land at once
        // and the Running check below would fail.
        QWidget owner;
        owner.show();
        AnimatedValue value(&owner, 200, c.curve, c.from);
        value.animateTo(c.to);
        ASSERT_EQ(value.state(), QAbstractAnimation::Running) << c.name;
        EXPECT_EQ(value.value(), c.from) << c.name << ": a change starts where the value is";
        value.setCurrentTime(100);
        EXPECT_NEAR(measure(value.value()), c.middle, 0.01) << c.name;
        value.setCurrentTime(200);
        // Both sides are measured in the same way from stored values, so the end can be held to a
        // much tighter margin than the middle, which is compared with a number written by hand.
        EXPECT_NEAR(measure(value.value()), measure(c.to), 1e-6) << c.name;
        // Setting the clock to the full duration ends the animation by itself, with no call to
        // stop().
        EXPECT_EQ(value.state(), QAbstractAnimation::Stopped) << c.name;
    }
    // A set of colours moves colour by colour.
    QWidget owner;
    owner.show();
    // measure() looks only at the first colour, so this set is read at its second entry: at 50 of
    // 100 ms it must be the even blend of red and green.
    AnimatedValue set(&owner, 100, QEasingCurve::Linear, QVariant::fromValue(colors({white(0), kRed})));
    set.animateTo(QVariant::fromValue(colors({white(1), kGreen})));
    set.setCurrentTime(50);
    // Compared as rgba(), eight bits a channel, so finer differences inside QColor do not count.
    EXPECT_EQ(set.colors().at(1).rgba(), blendColors(kRed, kGreen, 0.5).rgba());
}

TEST(AnimatedValue, AQuickInAndOutTurnsBackFromWhereItWas) {
    QWidget owner;
    owner.show();
    AnimatedValue level(&owner, 150, QEasingCurve::Linear, 0.0);
    level.animateLevelTo(1.0);
    // 60 of 150 ms on a linear curve gives a level of 0.4, which the two bounds below enclose.
    level.setCurrentTime(60);
    const qreal reached = level.real();
    ASSERT_GT(reached, 0.3);
    ASSERT_LT(reached, 0.5);
    level.animateLevelTo(0.0);
    EXPECT_EQ(level.real(), reached) << "no jump back to an end";
    // Only 0.4 of the range is left to travel back, and 0.4 * 150 ms = 60 ms. With the full 150 ms
    // a short hover would fade out more slowly than it came in.
    EXPECT_EQ(level.duration(), 60) << "the way back takes as long as the way there";
    // Half of the shortened way back, so the level has dropped from 0.4 to 0.2.
    level.setCurrentTime(30);
    EXPECT_NEAR(level.real(), reached / 2, 1e-6);
    level.setCurrentTime(60);
    EXPECT_EQ(level.real(), 0.0);

    // A colour turned back half-way starts from the colour painted at that moment.
    AnimatedValue color(&owner, 100, QEasingCurve::Linear, QColor(kViolet));
    color.animateTo(QColor(kGreen));
    // Half-way between the two colours. The colour is copied before the turn, so it can be
    // compared with the first colour of the way back.
    color.setCurrentTime(50);
    const QColor middle = color.color();
    color.animateTo(QColor(kViolet));
    EXPECT_EQ(color.color(), middle);
    EXPECT_EQ(color.state(), QAbstractAnimation::Running);
}

TEST(AnimatedValue, AHiddenOwnerRunsNothing) {
    QWidget owner; // never shown
    AnimatedValue value(&owner, 150, QEasingCurve::Linear, 0.0);
    int settled = 0;
    // Connected before the first change, so that the report of a change that lands at once is
    // counted too.
    QObject::connect(&value, &AnimatedValue::settled, [&] { ++settled; });
    value.animateTo(1.0);
    EXPECT_EQ(value.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(value.real(), 1.0) << "the change lands at once";
    // No events have been processed since animateTo(), so this report came from within the call
    // itself.
    EXPECT_EQ(settled, 1);

    // Hidden half-way: the change ends at its target and stops.
    owner.show();
    value.animateTo(0.0);
    // 75 of 150 ms, so the level is between its ends and hiding the owner has a real change to cut
    // short.
    value.setCurrentTime(75);
    ASSERT_EQ(value.state(), QAbstractAnimation::Running);
    owner.hide();
    EXPECT_EQ(value.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(value.real(), 0.0);
    // The report of a change cut short by hiding may still wait in the event queue. Delivering
    // posted events first makes the count reliable.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(settled, 2);

    // Shown and changed again before the stop was reported: the new change runs on.
    value.animateTo(1.0);
    // At 30 of 150 ms the level is 0.2. Hiding takes it to 1.0, and the next change then runs from
    // there towards 0.5.
    value.setCurrentTime(30);
    owner.hide();
    owner.show();
    value.animateTo(0.5);
    ASSERT_EQ(value.state(), QAbstractAnimation::Running);
    // Delivers whatever the hide left in the queue. A late report that belongs to the old change
    // must not stop or finish the new one.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(value.state(), QAbstractAnimation::Running);
    EXPECT_EQ(value.target().toReal(), 0.5);

    // A widget destroyed half-way through a change reports nothing to what watched it.
    {
        auto* doomed = new QWidget;
        doomed->show();
        // Not deleted here: the value belongs to the widget and goes with it.
        auto* inDoomed = new AnimatedValue(doomed, 150, QEasingCurve::Linear, 0.0);
        bool reported = false;
        QObject::connect(inDoomed, &AnimatedValue::settled, [&reported] { reported = true; });
        inDoomed->animateTo(1.0);
        delete doomed;
        // Run inside this block because the lambda holds a reference to a local flag. A late
        // report has to arrive while the flag still exists.
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(reported);
    }

    // A parent hidden hides the owner as well.
    QWidget parent;
    auto* child = new QWidget(&parent);
    parent.show();
    // Declared after the parent, so it is destroyed first and has left its owner by the time the
    // parent deletes the child.
    AnimatedValue inChild(child, 150, QEasingCurve::Linear, 0.0);
    inChild.animateTo(1.0);
    ASSERT_EQ(inChild.state(), QAbstractAnimation::Running);
    // The child is never hidden by a call of its own. It stops being visible along with its
    // parent, and that has to end the change too.
    parent.hide();
    EXPECT_EQ(inChild.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(inChild.real(), 1.0);
}

// fadeOf() gives the animation of an item while it fades and null once it rests. level() answers
// in both states, so callers can paint from it without asking whether a fade runs.
TEST(HoverFades, OnlyItemsInAFadeHoldAnAnimation) {
    QWidget owner;
    owner.show();
    HoverFades fades(&owner, 150);
    fades.setHovered(3);
    ASSERT_NE(fades.fadeOf(3), nullptr);
    EXPECT_EQ(fades.level(3), 0.0);
    fades.fadeOf(3)->setCurrentTime(75);
    EXPECT_NEAR(fades.level(3), 0.5, 1e-6);
    // Item 3 turns back at 0.5, so its way out is shortened to 75 ms, while item 4 starts at 0
    // with the full 150 ms.
    fades.setHovered(4); // 3 fades out from half-way, 4 fades in
    EXPECT_NEAR(fades.level(3), 0.5, 1e-6);
    // An item is listed as shown only when its level is above 0, and item 4 is still at 0.
    EXPECT_EQ(fades.shownItems(), QList<int>({3})) << "4 shows nothing yet";
    fades.fadeOf(4)->setCurrentTime(75);
    EXPECT_EQ(fades.shownItems(), QList<int>({3, 4}));
    // 75 ms is the whole way back for item 3, so this ends its fade. Look the fade up again after
    // a step like this one, since a finished fade is dropped.
    fades.fadeOf(3)->setCurrentTime(75);
    fades.fadeOf(4)->setCurrentTime(150);
    EXPECT_EQ(fades.fadeOf(3), nullptr);
    EXPECT_EQ(fades.fadeOf(4), nullptr);
    EXPECT_EQ(fades.level(3), 0.0);
    // Item 4 has no animation any more, yet it stays at full level because it is still the hovered
    // one.
    EXPECT_EQ(fades.level(4), 1.0);
    EXPECT_EQ(fades.level(5), 0.0);
    EXPECT_EQ(fades.shownItems(), QList<int>({4}));
    owner.hide();
    // No item is hovered now. With the owner hidden, item 4 goes from 1 to 0 without a fade being
    // made.
    fades.setHovered(std::nullopt);
    EXPECT_EQ(fades.fadeOf(4), nullptr) << "a hidden list runs no fade";
    EXPECT_EQ(fades.level(4), 0.0);
}

// Widgets of the application whose timed changes run on the shared value: each case makes the
// widget, changes its state, and reads what is painted at the start, the middle and the end.
struct WidgetCase {
    const char* name;
    int durationMs;
    // Returns a new widget without a parent; the loop takes ownership of it.
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> change;
    // Called only after the change has been made, and it must give the animation that this change
    // runs on.
    std::function<AnimatedValue*(QWidget*)> animation;
    // Reads the state the widget paints from as one number: an alpha, a border width or a level.
    std::function<qreal(QWidget*)> painted;
    // The two ends must lie clearly apart, since the middle is required to differ from both by
    // more than 0.001.
    qreal before;
    qreal after;
};

TEST(AnimatedWidgets, TimedChangesRunOnTheClockFromTheirStartToTheirEnd) {
    const WidgetCase cases[] = {
        {"filter chip: look switched on", 150,
         [] {
             // The first look is set while the chip is still hidden, so it is simply in place when
             // the chip appears and the second look is the change that moves.
             auto* chip = new ToolbarChip;
             ToolbarChip::Look look;
             look.fill = white(0.03);
             chip->setLook(look);
             return chip;
         },
         [](QWidget* w) {
             ToolbarChip::Look look;
             look.fill = withOpacity(kRed, 0.12);
             static_cast<ToolbarChip*>(w)->setLook(look);
         },
         [](QWidget* w) { return static_cast<ToolbarChip*>(w)->colors(); },
         [](QWidget* w) { return static_cast<ToolbarChip*>(w)->colors()->colors().at(0).alphaF(); }, 0.03, 0.12},
        {"multi-select action: hovered", 120, [] { return new MultiAction(QStringLiteral("folder"), QString(), kGreen); },
         [](QWidget* w) { enter(w); },
         [](QWidget* w) { return w->findChild<AnimatedValue*>(QString(), Qt::FindDirectChildrenOnly); },
         [](QWidget* w) { return static_cast<TappableWidget*>(w)->hoverLevel(); }, 0, 1},
        {"identify button: working", 200, [] { return new IdentifyButton(QStringLiteral("Identify"), QString()); },
         [](QWidget* w) { static_cast<IdentifyButton*>(w)->setWorking(true); },
         [](QWidget* w) { return static_cast<IdentifyButton*>(w)->workingLook(); },
         [](QWidget* w) { return static_cast<IdentifyButton*>(w)->workingLook()->real(); }, 0, 1},
        {"layout card: hovered", 150, [] { return new TemplateCard(LayoutTemplates::dual()); },
         [](QWidget* w) { enter(w); }, [](QWidget* w) { return static_cast<TemplateCard*>(w)->change(); },
         [](QWidget* w) { return static_cast<TemplateCard*>(w)->paintedLook().colors.at(0).alphaF(); }, 0, 0.04},
        {"layout card: made active, border width", 150, [] { return new TemplateCard(LayoutTemplates::dual()); },
         [](QWidget* w) { static_cast<TemplateCard*>(w)->setActive(true); },
         [](QWidget* w) { return static_cast<TemplateCard*>(w)->change(); },
         [](QWidget* w) { return static_cast<TemplateCard*>(w)->paintedLook().borderWidth; }, 1, 1.5},
        {"layout card: made active, border colour", 150, [] { return new TemplateCard(LayoutTemplates::dual()); },
         [](QWidget* w) { static_cast<TemplateCard*>(w)->setActive(true); },
         [](QWidget* w) { return static_cast<TemplateCard*>(w)->change(); },
         [](QWidget* w) { return static_cast<TemplateCard*>(w)->paintedLook().colors.at(1).alphaF(); }, 0.04, 0.4},
        // The dialog keeps the chip it was tapped on: the same chip moves to its chosen look.
        {"add-rule dialog: track-type chip chosen", 150,
         [] {
             // Choosing the kind makes the track-type chips available. They are then found by
             // object name, which includes the space in the type.
             auto* dialog = new AddRuleDialog(lookupAppLocalizations(QStringLiteral("en")), kViolet,
                                              [] { return Timestamp(); });
             dialog->selectKind(CollectionRuleType::trackTypeSet);
             return dialog;
         },
         [](QWidget* w) { tapCentre(w->findChild<ChoiceChip*>(QStringLiteral("typeChip_peak time"))); },
         [](QWidget* w) { return w->findChild<ChoiceChip*>(QStringLiteral("typeChip_peak time"))->chosenLevel(); },
         [](QWidget* w) {
             // The fill is already a number here, unlike the colour in the look of the filter
             // chip.
             return w->findChild<ChoiceChip*>(QStringLiteral("typeChip_peak time"))->paintedLook().fill;
         },
         0.04, 0.15},
        {"sidebar button: activated", 150,
         [] { return new SidebarItem(QStringLiteral("home"), QStringLiteral("page"), 0.3); },
         [](QWidget* w) { static_cast<SidebarItem*>(w)->setActive(true); },
         [](QWidget* w) { return static_cast<SidebarItem*>(w)->boxLook(); },
         [](QWidget* w) { return static_cast<SidebarItem*>(w)->boxLook()->color().alphaF(); }, 0, 0.12},
        {"split divider: hovered", 150, [] { return new ResizableDivider(SplitAxis::horizontal); },
         [](QWidget* w) { enter(w); }, [](QWidget* w) { return static_cast<ResizableDivider*>(w)->activeLook(); },
         [](QWidget* w) { return static_cast<ResizableDivider*>(w)->activeLook()->real(); }, 0, 1},
        {"play button: hovered", 150,
         [] {
             auto* button = new PlayPauseButton;
             button->setEnabledLook(true);
             return button;
         },
         [](QWidget* w) { enter(w); }, [](QWidget* w) { return static_cast<PlayPauseButton*>(w)->hoverLook(); },
         [](QWidget* w) { return static_cast<PlayPauseButton*>(w)->hoverLook()->real(); }, 0, 1},
        {"play button: icon swapped", 200, [] { return new PlayPauseButton; },
         [](QWidget* w) { static_cast<PlayPauseButton*>(w)->setPlaying(true); },
         [](QWidget* w) { return static_cast<PlayPauseButton*>(w)->iconSwap(); },
         [](QWidget* w) { return static_cast<PlayPauseButton*>(w)->iconSwap()->real(); }, 0, 1},
    };
    for (const WidgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the widget at the end of the case, so the animation pointer below must not be
        // used beyond it.
        std::unique_ptr<QWidget> widget(c.make());
        widget->resize(120, 40);
        // Has to come before the change, otherwise the change would land at once and no animation
        // would be running.
        widget->show();
        c.change(widget.get());
        AnimatedValue* animation = c.animation(widget.get());
        ASSERT_NE(animation, nullptr);
        ASSERT_EQ(animation->state(), QAbstractAnimation::Running) << "the change moves instead of switching";
        EXPECT_EQ(animation->duration(), c.durationMs);
        EXPECT_NEAR(c.painted(widget.get()), c.before, 0.005) << "start";
        // The exact middle is left open because the widgets may use different curves. It is enough
        // that the painted number has left its start and not yet reached its end.
        animation->setCurrentTime(c.durationMs / 2);
        const qreal middle = c.painted(widget.get());
        EXPECT_GT(std::abs(middle - c.before), 0.001) << "middle";
        EXPECT_GT(std::abs(c.after - middle), 0.001) << "middle";
        animation->setCurrentTime(c.durationMs);
        EXPECT_NEAR(c.painted(widget.get()), c.after, 0.005) << "end";

        // Hidden, the widget changes back at once and runs nothing.
        widget->hide();
        // Sent by hand so that the hovered cases change back. The animation is read afterwards, so
        // in these widgets it has to outlive its own run.
        leave(widget.get());
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    }
}

} // namespace
