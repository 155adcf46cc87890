/*
 * Animates values that widgets read while painting. A new target starts a run from the value shown
 * now, or lands at once when there is no time to spend or the owner is hidden; both ways pass
 * through updateCurrentValue(), which stores the value and repaints, and end with settled().
 * HoverFades builds on this with one animation per item in mid-fade, dropped when it settles,
 * after which the item's level follows from the hovered index alone.
 */
#include "ui/desktop/widgets/animated_value.h"

#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A set of colours moves as one value (a card's fill, border and text change together); sets of
// different sizes cannot be matched colour by colour and take the new set at once.
QVariant interpolateColors(const QList<QColor>& from, const QList<QColor>& to, qreal progress) {
    if (from.size() != to.size()) {
        // Sets of different sizes keep the old colours until progress reaches 1, then switch to
        // the new ones.
        return QVariant::fromValue(progress < 1 ? from : to);
    }
    QList<QColor> out;
    out.reserve(to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        out.append(blendColors(from.at(i), to.at(i), progress));
    }
    return QVariant::fromValue(out);
}

void registerInterpolators() {
    // Qt has no interpolation of its own for a list of colours; the static makes the registration
    // run once for all instances.
    static const bool registered = [] {
        qRegisterAnimationInterpolator<QList<QColor>>(interpolateColors);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

AnimatedValue::AnimatedValue(QWidget* owner, int durationMs, QEasingCurve curve, QVariant initial)
    : QVariantAnimation(owner), m_owner(owner), m_fullMs(std::max(0, durationMs)), m_value(initial),
      m_target(std::move(initial)) {
    registerInterpolators();
    setEasingCurve(curve);
    setDuration(std::max(1, m_fullMs));
    owner->installEventFilter(this);
    connect(this, &QAbstractAnimation::finished, this, &AnimatedValue::settled);
}

void AnimatedValue::animateTo(const QVariant& target, qreal share) {
    if (target == m_target) {
        return;
    }
    ++m_change;
    m_target = target;
    const int ms = int(std::lround(m_fullMs * std::clamp<qreal>(share, 0, 1)));
    // The time scales with the share: 200 ms at 0.25 runs 50 ms. With the value already at the
    // target, as after a reversal before the first step, there is nothing to run.
    if (ms <= 0 || !m_owner->isVisible() || m_value == target) {
        land(target);
        return;
    }
    {
        m_quiet = true;
        stop();
        setCurrentTime(0);
        setDuration(ms);
        setStartValue(m_value);
        setEndValue(target);
        m_quiet = false;
    }
    // Started after m_quiet is cleared, or the steps of the new run would be swallowed.
    start();
}

void AnimatedValue::animateLevelTo(qreal level) {
    // A fade at 0.3 sent back to 0 has a share of 0.3, so 60 ms of a full 200.
    animateTo(level, std::abs(level - real()));
}

void AnimatedValue::jumpTo(const QVariant& target) {
    // Counted even for an unchanged target, so a report still queued from hiding is dropped.
    ++m_change;
    m_target = target;
    land(target);
}

void AnimatedValue::land(const QVariant& value) {
    m_quiet = true;
    stop();
    m_quiet = false;
    if (m_value != value) {
        updateCurrentValue(value);
    }
    Q_EMIT settled();
}

void AnimatedValue::updateCurrentValue(const QVariant& value) {
    if (m_quiet) {
        return;
    }
    m_value = value;
    if (m_repaint) {
        m_repaint();
    } else {
        m_owner->update();
    }
    // land() calls this without an animation step behind it, so the signal is emitted here for
    // landed values to reach listeners.
    Q_EMIT valueChanged(value);
}

bool AnimatedValue::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner && event->type() == QEvent::Hide && state() != Stopped) {
        // A widget is also hidden while it is being destroyed, when what listens to this value
        // may be half gone: stop here, and report the end value from the event loop, where a
        // value destroyed with its owner is never called.
        m_quiet = true;
        stop();
        m_quiet = false;
        // Set at once, so a paint before the queued report already reads the end value.
        m_value = m_target;
        const quint64 change = m_change;
        QMetaObject::invokeMethod(
            this,
            [this, change] {
                if (change == m_change) {
                    // A copy, because a listener may set a new target and change m_value while the
                    // signal still refers to its argument.
                    const QVariant reached = m_value;
                    updateCurrentValue(reached);
                    Q_EMIT settled();
                }
            },
            Qt::QueuedConnection);
    }
    return QVariantAnimation::eventFilter(watched, event);
}

HoverFades::HoverFades(QWidget* owner, int durationMs, QEasingCurve curve)
    : QObject(owner), m_owner(owner), m_ms(durationMs), m_curve(curve) {}

qreal HoverFades::level(int item) const {
    if (const AnimatedValue* fade = m_fades.value(item)) {
        return fade->real();
    }
    return m_hovered == item ? 1.0 : 0.0;
}

QList<int> HoverFades::shownItems() const {
    QList<int> items;
    for (auto it = m_fades.begin(); it != m_fades.end(); ++it) {
        if (it.value()->real() > 0) {
            items.append(it.key());
        }
    }
    if (m_hovered && !m_fades.contains(*m_hovered)) {
        items.append(*m_hovered);
    }
    std::sort(items.begin(), items.end());
    return items;
}

void HoverFades::setHovered(std::optional<int> item) {
    if (item == m_hovered) {
        return;
    }
    // m_hovered changes before the fades start: one that lands at once is removed within the call,
    // and level() then answers from m_hovered.
    const std::optional<int> left = std::exchange(m_hovered, item);
    if (left) {
        fade(*left, 0.0);
    }
    if (item) {
        fade(*item, 1.0);
    }
}

void HoverFades::reset(std::optional<int> item) {
    const QHash<int, AnimatedValue*> fades = std::exchange(m_fades, {});
    for (AnimatedValue* fade : fades) {
        // Disconnected first, so that no old fade can reach the settled handler and touch the new
        // list's state.
        fade->disconnect(this);
        fade->stop();
        fade->deleteLater();
    }
    m_hovered = item;
    m_owner->update();
}

void HoverFades::fade(int item, qreal target) {
    AnimatedValue* fade = m_fades.value(item);
    if (!fade) {
        // Created at the level shown before the change: the other end of this one.
        fade = new AnimatedValue(m_owner, m_ms, m_curve, 1.0 - target);
        if (m_repaint) {
            fade->setRepaint(m_repaint);
        }
        connect(fade, &AnimatedValue::settled, this, [this, item, fade] {
            // The entry may by now belong to a newer fade for the same item, which must stay.
            if (m_fades.value(item) == fade) {
                m_fades.remove(item);
            }
            // Deferred, because the fade is still emitting the signal that led here.
            fade->deleteLater();
            if (m_repaint) {
                m_repaint();
            } else {
                m_owner->update();
            }
        });
        // Inserted before it starts: with a hidden owner or no duration it settles inside
        // animateLevelTo(), and the handler must find the entry to remove it.
        m_fades.insert(item, fade);
    }
    fade->animateLevelTo(target);
}
