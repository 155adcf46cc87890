/*
 * Tells whether the keyboard focus is on a card or inside it, and calls back when that changes.
 */
#include "ui/desktop/widgets/hover_actions.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace HoverActions {

namespace {

bool within(const QWidget* card, const QWidget* w) {
    return w && (w == card || card->isAncestorOf(w));
}

} // namespace

bool keysWithin(const QWidget* card) {
    return within(card, QApplication::focusWidget());
}

void followKeys(QWidget* card, std::function<void()> refresh) {
    QObject::connect(qApp, &QApplication::focusChanged, card,
                     [card, refresh = std::move(refresh)](QWidget* old, QWidget* now) {
                         // Focus moving between two of the card's own controls changes nothing, so
                         // only crossing its border refreshes.
                         if (within(card, old) != within(card, now)) {
                             refresh();
                         }
                     });
}

} // namespace HoverActions
