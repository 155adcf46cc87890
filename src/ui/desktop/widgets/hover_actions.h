#pragma once

#include <functional>

class QWidget;

// Buttons that a card shows only while the pointer is over it (edit, delete, open) would be out
// of reach of the keys: hidden controls take no focus. The card shows them while the keys are on
// it or on one of them too, so Tab goes from the card through its buttons and on.
namespace HoverActions {

// Whether the keyboard focus is on `card` or inside it.
bool keysWithin(const QWidget* card);
// Calls `refresh` each time the keyboard focus comes onto `card` (or into it) or leaves it; the
// card then shows its buttons while it is hovered or keysWithin() holds.
void followKeys(QWidget* card, std::function<void()> refresh);

} // namespace HoverActions
