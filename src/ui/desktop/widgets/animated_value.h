#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QVariantAnimation>

#include <functional>
#include <optional>

class QWidget;

// One part of a widget's look (a colour, a set of colours, an opacity, a size) that moves to a
// new value over a set time instead of switching. A change always starts from the value shown
// now, so a pointer that leaves half-way through a fade takes the look back from where it was.
// The widget only reads value() when it paints: the animation repaints its owner on every step
// and needs no timer of the widget's own. While the owner is hidden nothing runs: a change then
// lands at once, and hiding the owner stops a running change at its end value (reported from the
// event loop: a widget is hidden as it is destroyed, too).
//
// It is a QVariantAnimation so a test can drive its clock with setCurrentTime().
class AnimatedValue : public QVariantAnimation {
    Q_OBJECT
public:
    AnimatedValue(QWidget* owner, int durationMs, QEasingCurve curve, QVariant initial);

    const QVariant& value() const { return m_value; }
    qreal real() const { return m_value.toReal(); }
    QColor color() const { return m_value.value<QColor>(); }
    QList<QColor> colors() const { return m_value.value<QList<QColor>>(); }
    const QVariant& target() const { return m_target; }

    // Moves to `target` from the value shown now, over `share` of the full time (a fade of a
    // level reversed half-way takes half the time back). A target already reached or being
    // reached changes nothing.
    void animateTo(const QVariant& target, qreal share = 1.0);
    // For a level from 0 to 1 (a hover look): moves to `level` at the full-range speed, so a fade
    // reversed half-way takes half the time back.
    void animateLevelTo(qreal level);
    // Takes `target` at once, stopping a change under way.
    void jumpTo(const QVariant& target);
    // What a step repaints; the whole owner unless set (a painted list repaints one row).
    void setRepaint(std::function<void()> repaint) { m_repaint = std::move(repaint); }

Q_SIGNALS:
    // The value reached its target: at the end of a change, or at once (hidden owner, jumpTo).
    void settled();

protected:
    void updateCurrentValue(const QVariant& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void land(const QVariant& value);

    QWidget* m_owner;
    std::function<void()> m_repaint;
    int m_fullMs;
    QVariant m_value;
    QVariant m_target;
    quint64 m_change = 0; // counts the targets set, so a late report of an old one is dropped
    // Set while the animation is being set up: Qt evaluates a stopped animation again when its
    // values change, which would report the old end value as a step.
    bool m_quiet = false;
};

// The hover levels (0 at rest, 1 hovered) of the items of a painted list, by index: the item
// under the pointer fades in and the one it left fades out, each from where it was. Only items
// in the middle of a fade hold an animation, so a list of thousands keeps none for the rest.
class HoverFades : public QObject {
    Q_OBJECT
public:
    HoverFades(QWidget* owner, int durationMs, QEasingCurve curve = QEasingCurve::Linear);

    std::optional<int> hovered() const { return m_hovered; }
    void setHovered(std::optional<int> item);
    // The items changed places (a new list): every level takes its end value at once.
    void reset(std::optional<int> item = std::nullopt);
    qreal level(int item) const;
    // The items whose level is above 0, in ascending order.
    QList<int> shownItems() const;
    AnimatedValue* fadeOf(int item) const { return m_fades.value(item); }
    // What a step repaints; the whole owner unless set.
    void setRepaint(std::function<void()> repaint) { m_repaint = std::move(repaint); }

private:
    void fade(int item, qreal target);

    QWidget* m_owner;
    int m_ms;
    QEasingCurve m_curve;
    std::optional<int> m_hovered;
    QHash<int, AnimatedValue*> m_fades;
    std::function<void()> m_repaint;
};
