#include "ui/desktop/shell/overlay_layer.h"

#include "platform/async.h"
#include "platform/signal_wait.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/widgets/hover_watch.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>

namespace {

bool isTabStop(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled();
}

// The shown children of `container` in reading order: row by row from the top (a child that
// starts above the middle of the row's first one shares its row), left to right in a row. A
// scroll area's content counts at its unscrolled place inside the area.
void collectTabStops(const QWidget* container, const QWidget* card, bool mainFirst, QList<QWidget*>& out) {
    QList<QWidget*> children;
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && w->isVisibleTo(card)) {
            children.append(w);
        }
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    for (qsizetype first = 0; first < children.size();) {
        const int rowEnd = children[first]->y() + children[first]->height() / 2;
        qsizetype last = first + 1;
        while (last < children.size() && children[last]->y() < rowEnd) {
            ++last;
        }
        std::stable_sort(children.begin() + first, children.begin() + last,
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        // In a form the main action is the stop after the last field, before the buttons beside it
        // (Cancel): Enter there completes what was typed instead of throwing it away.
        // (Past the buttons before it and what is no stop between them: a label, the focus ring.)
        const auto passable = [](const QWidget* w) {
            return qobject_cast<const QPushButton*>(w) ||
                   (w->focusPolicy() == Qt::NoFocus && w->findChildren<QWidget*>().isEmpty());
        };
        for (qsizetype i = first; i < last && mainFirst; ++i) {
            const auto* button = qobject_cast<const QPushButton*>(children[i]);
            if (button && button->isDefault()) {
                qsizetype to = i;
                while (to > first && passable(children[to - 1])) {
                    --to;
                }
                std::rotate(children.begin() + to, children.begin() + i, children.begin() + i + 1);
            }
        }
        first = last;
    }
    for (QWidget* w : children) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            // What scrolls is a stop itself (one painted list of chips) or holds the stops.
            if (QWidget* content = area->widget(); content && isTabStop(content)) {
                out.append(content);
            } else if (content) {
                collectTabStops(content, card, mainFirst, out);
            }
        } else if (isTabStop(w)) {
            out.append(w);
            // A card's own buttons (shown while it is hovered or has the keys) follow it.
            collectTabStops(w, card, mainFirst, out);
        } else {
            collectTabStops(w, card, mainFirst, out);
        }
    }
}

void focusAndReveal(QWidget* target, Qt::FocusReason reason) {
    for (QWidget* p = target->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(target);
        }
    }
    // Then the focus: a stop larger than its area (a list of chips) scrolls its own current part
    // into view as it takes the focus, which revealing it afterwards would undo.
    target->setFocus(reason);
}

} // namespace

OverlayLayer::OverlayLayer(QWidget* host, QWidget* card, Options options)
    : QWidget(host), m_card(card), m_options(std::move(options)) {
    setObjectName(QStringLiteral("overlayLayer"));
    setProperty("modalOverlay", m_options.modal);
    m_card->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(FocusRing::kFocusHolder, true);
    host->installEventFilter(this);
    m_card->installEventFilter(this);
    setGeometry(host->rect());
    place();
    show();
    raise();
    m_card->show();
    // The card now lies over whatever showed the pointer's hover.
    HoverWatch::recheckSoon();
    if (m_options.modal) {
        // Tab leaves a multi-line field like any other; Ctrl+Tab types a tab there, and
        // Ctrl+Enter presses the default button where Enter starts a new line.
        for (QWidget* text : m_card->findChildren<QWidget*>()) {
            auto* plain = qobject_cast<QPlainTextEdit*>(text);
            auto* rich = qobject_cast<QTextEdit*>(text);
            if (plain || rich) {
                plain ? plain->setTabChangesFocus(true) : rich->setTabChangesFocus(true);
                text->installEventFilter(this);
            }
        }
        m_focusBefore = QApplication::focusWidget();
        setFocus(Qt::OtherFocusReason);
        focusFirstField();
    }
}

QList<QWidget*> OverlayLayer::tabStops() const {
    QList<QWidget*> stops;
    if (isTabStop(m_card)) {
        stops.append(m_card);
    }
    // A card with a field to type in is a form; one of rows and choices keeps its reading order.
    const QList<QWidget*> all = m_card->findChildren<QWidget*>();
    const bool form = std::any_of(all.begin(), all.end(), [this](const QWidget* w) {
        return isTextField(w) && w->isVisibleTo(m_card) && w->isEnabled();
    });
    collectTabStops(m_card, m_card, form, stops);
    return stops;
}

void OverlayLayer::focusFirstField() {
    m_card->ensurePolished();
    if (QLayout* layout = m_card->layout()) {
        layout->activate(); // the reading order needs the card laid out
    }
    // The first field; a card without one starts on its first choice (a card or chip), then on
    // its default button; one with neither keeps the focus on the layer, where Enter presses
    // nothing by surprise.
    const QList<QWidget*> stops = tabStops();
    auto first = std::find_if(stops.begin(), stops.end(), isTextField);
    if (first == stops.end()) {
        first = std::find_if(stops.begin(), stops.end(),
                             [](const QWidget* w) { return !qobject_cast<const QAbstractButton*>(w); });
    }
    if (first == stops.end()) {
        first = std::find_if(stops.begin(), stops.end(), [](const QWidget* w) {
            const auto* button = qobject_cast<const QPushButton*>(w);
            return button && button->isDefault();
        });
    }
    if (first != stops.end()) {
        focusAndReveal(*first, Qt::TabFocusReason);
    }
}

bool OverlayLayer::focusNextPrevChild(bool next) {
    if (!m_options.modal || m_finished) {
        return QWidget::focusNextPrevChild(next);
    }
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    QWidget* current = QApplication::focusWidget();
    if (current && m_card->isAncestorOf(current) && (!current->isVisible() || !current->isEnabled())) {
        // The focused control is going (a step of the card changed, a button turned off, a row
        // scrolled away was released): the focus stays with the card, on its first field or
        // choice where the ring shows it (never a button but the default one, which Enter
        // presses anyway), and the card's lists stay where they are (a scroll area scrolls back
        // to the child it last saw focused unless that is cleared first).
        current->clearFocus();
        setFocus(Qt::OtherFocusReason);
        QPointer<OverlayLayer> self(this);
        nextTurn(this, [self] {
            // Once the card's new step is laid out and shown.
            if (self && !self->m_finished && self->hasFocus()) {
                self->focusFirstField();
            }
        });
        return true;
    }
    // The stop the focus is on (a card's button is a stop of its own, after its card), else the
    // stop that holds it.
    qsizetype at = stops.indexOf(current);
    for (qsizetype i = 0; i < stops.size() && at < 0; ++i) {
        if (stops[i]->isAncestorOf(current)) {
            at = i;
        }
    }
    const qsizetype n = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    focusAndReveal(stops[to], next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool OverlayLayer::pressDefaultButton() {
    for (QPushButton* button : m_card->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isEnabled() && button->isVisibleTo(m_card)) {
            button->click();
            return true;
        }
    }
    return false;
}

void OverlayLayer::finish(int result) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    // Hiding moves the focus out of the card; it goes back where it was before (the table the
    // dialog was opened from), so the keys that worked there work again at once.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    hide();
    setProperty("modalOverlay", false);
    if (hadFocus && m_focusBefore && m_focusBefore->isVisible() && !isAncestorOf(m_focusBefore)) {
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    } else if (hadFocus && parentWidget() && (isAncestorOf(QApplication::focusWidget()) || hasFocus())) {
        // Keys must not go on to a card that is gone.
        parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    HoverWatch::recheckSoon();
    Q_EMIT finished(result);
    deleteLater();
}

QCoro::Task<int> OverlayLayer::result() {
    // A layer that goes away with its window without finishing counts as dismissed.
    const auto value = co_await signalOrDestroyed(this, &OverlayLayer::finished);
    co_return value ? std::get<0>(*value) : 0;
}

QList<OverlayLayer*> OverlayLayer::openModals(const QWidget* host) {
    QList<OverlayLayer*> open;
    for (OverlayLayer* layer : host->findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        if (layer->m_options.modal && !layer->m_finished) {
            open.append(layer);
        }
    }
    return open;
}

void OverlayLayer::place() {
    m_card->adjustSize();
    const QSize cardSize = m_card->size();
    const QPoint topLeft = m_options.placement
                               ? m_options.placement(size(), cardSize)
                               : QPoint((width() - cardSize.width()) / 2, (height() - cardSize.height()) / 2);
    m_card->move(topLeft);
}

void OverlayLayer::paintEvent(QPaintEvent*) {
    if (m_options.barrierOpacity <= 0) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * m_options.barrierOpacity)));
}

void OverlayLayer::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint()) && m_options.dismissOnOutside && !m_heldOpen) {
        finish(0);
    }
    event->accept();
}

void OverlayLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_options.dismissOnEscape) {
        if (!m_heldOpen) {
            finish(0);
        }
        return;
    }
    if (m_options.modal) {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !(event->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier))) {
            // A focused push button is what Enter means; elsewhere (a check box included) the
            // card's default action.
            auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            if (button && isAncestorOf(button) && !(event->modifiers() & Qt::ControlModifier)) {
                button->click();
            } else {
                pressDefaultButton();
            }
        }
        event->accept(); // keys never leak to the views under a modal card
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayLayer::event(QEvent* event) {
    // Escape belongs to the open card, not to the shell's own Escape key.
    if (event->type() == QEvent::ShortcutOverride && m_options.modal) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    } else if (watched == m_card && event->type() == QEvent::LayoutRequest) {
        place();
    } else if (event->type() == QEvent::KeyPress && watched != m_card && watched != parentWidget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Tab) {
            auto* plain = qobject_cast<QPlainTextEdit*>(watched);
            auto* rich = qobject_cast<QTextEdit*>(watched);
            if (plain && !plain->isReadOnly()) {
                plain->insertPlainText(QStringLiteral("\t"));
            } else if (rich && !rich->isReadOnly()) {
                rich->insertPlainText(QStringLiteral("\t"));
            }
            return true;
        }
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            pressDefaultButton();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
