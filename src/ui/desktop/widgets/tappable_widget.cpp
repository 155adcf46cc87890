/*
 * Turns pointer and key events into a hover state and the `tapped` signal, and makes a row of such
 * controls a single Tab stop. Entering, leaving and the HoverWatch callback meet in setHovered(),
 * which starts the fade and then calls hoverChanged(). Connecting to `tapped` gives a control Tab
 * focus, and keyPressEvent() taps only while it has that policy. ChoiceRowKeys filters the keys of
 * its host's direct children and moves that same policy from one to the next.
 */
#include "ui/desktop/widgets/tappable_widget.h"

#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/hover_watch.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>

#include <algorithm>

TappableWidget::TappableWidget(QWidget* parent) : QWidget(parent) {}

void TappableWidget::setHoverFade(int ms, QEasingCurve curve) {
    m_fadeMs = ms;
    m_fadeCurve = curve;
}

qreal TappableWidget::hoverLevel() const {
    return m_fade ? m_fade->real() : (m_hovered ? 1.0 : 0.0);
}

void TappableWidget::setHovered(bool hovered) {
    // The fade is created on the first hover change, before m_hovered is updated, so hoverLevel()
    // still gives the old level: a first enter passes 0.0 here and then animates to 1.0.
    if (m_fadeMs > 0 && !m_fade) {
        m_fade = new AnimatedValue(this, m_fadeMs, m_fadeCurve, hoverLevel());
    }
    m_hovered = hovered;
    // The callback comes back here with false, so a hover ended by the watch takes the same path
    // as leaveEvent().
    HoverWatch::follow(this, hovered, [this] { setHovered(false); });
    if (m_fade) {
        m_fade->animateLevelTo(hovered ? 1.0 : 0.0);
    }
    hoverChanged();
}

void TappableWidget::enterEvent(QEnterEvent*) { setHovered(true); }

void TappableWidget::leaveEvent(QEvent*) { setHovered(false); }

void TappableWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, hence
    // the test against rect().
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}

namespace {

// Whether the widget lies on an open modal dialog (the layer marks itself while open).
bool onOpenDialog(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property("modalOverlay").toBool()) {
            return true;
        }
    }
    return false;
}

} // namespace

void TappableWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Keys on the numeric pad, its Enter included, carry KeypadModifier, so it is masked out
    // before asking whether a modifier is held.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((key == Qt::Key_Space || enter) && plain && (focusPolicy() & Qt::TabFocus)) {
        if (enter && m_enter == EnterKey::tapsOutsideDialogs && onOpenDialog(this)) {
            event->ignore(); // the dialog's own Enter: its default button
            return;
        }
        // A held key taps once; its repeats are still consumed by the return below and do not
        // reach the parent.
        if (!event->isAutoRepeat()) {
            Q_EMIT tapped();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void TappableWidget::connectNotify(const QMetaMethod& signal) {
    // A policy other than NoFocus is kept. ChoiceRowKeys::arrange() sets NoFocus on the choices
    // that are not current, so connect `tapped` before arranging: a later connection would make
    // such a choice a Tab stop again.
    if (signal == QMetaMethod::fromSignal(&TappableWidget::tapped) && focusPolicy() == Qt::NoFocus) {
        setFocusPolicy(Qt::TabFocus);
    }
    QWidget::connectNotify(signal);
}

ChoiceRowKeys::ChoiceRowKeys(QWidget* host) : QObject(host), m_host(host) {}

QList<TappableWidget*> ChoiceRowKeys::choices() const {
    QList<TappableWidget*> shown;
    for (TappableWidget* w : m_host->findChildren<TappableWidget*>(Qt::FindDirectChildrenOnly)) {
        // Choices built over were hidden on purpose until they are deleted; new ones are not
        // shown yet either, but only because their layout shows them on a later turn.
        if (!(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
            shown.append(w);
        }
    }
    return shown;
}

void ChoiceRowKeys::arrange(QWidget* host, QWidget* current) {
    // The host keeps one ChoiceRowKeys as a direct child, so arranging again reuses it.
    auto* keys = host->findChild<ChoiceRowKeys*>(QString(), Qt::FindDirectChildrenOnly);
    if (!keys) {
        keys = new ChoiceRowKeys(host);
    }
    const QList<TappableWidget*> shown = keys->choices();
    if (!current && !shown.isEmpty()) {
        current = shown.first();
    }
    // A `current` that is not among the shown choices leaves them all at NoFocus, and Tab then
    // finds no way into the row.
    for (TappableWidget* w : shown) {
        w->setFocusPolicy(w == current ? Qt::TabFocus : Qt::NoFocus);
        w->removeEventFilter(keys);
        w->installEventFilter(keys);
    }
}

bool ChoiceRowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QObject::eventFilter(watched, event);
    }
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return QObject::eventFilter(watched, event);
    }
    const QList<TappableWidget*> shown = choices();
    const qsizetype at = shown.indexOf(static_cast<TappableWidget*>(watched));
    if (at < 0) {
        return QObject::eventFilter(watched, event);
    }
    // The ends do not wrap: Left on the first choice gives clamp(-1) = 0, so nothing moves, yet
    // the key is consumed.
    const qsizetype to = std::clamp<qsizetype>(at + step, 0, shown.size() - 1);
    if (to != at) {
        // The Tab stop travels with the focus, so tabbing away and back returns to the choice last
        // reached.
        shown.at(to)->setFocusPolicy(Qt::TabFocus);
        shown.at(to)->setFocus(Qt::TabFocusReason);
        shown.at(at)->setFocusPolicy(Qt::NoFocus);
    }
    return true;
}
