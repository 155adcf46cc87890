#pragma once

#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <optional>

class QWidget;

// Qt does not always tell a widget that the pointer left it: a pop-up menu or an in-window
// dialog opened over it takes the pointer without a leave, and when the pop-up closes only the
// widget now under the pointer hears of it. So a widget showing a hover look holds it here while
// it does. Whenever a pop-up or dialog window hides, or an overlay opens or closes, every held
// hover is checked against where the pointer really is: `recheck` gets the pointer's place in
// the owner's coordinates, or none when the owner is no longer what lies under the pointer.
namespace HoverWatch {

// `owner` shows a hover look now; holding it again replaces its recheck.
void hold(QWidget* owner, std::function<void(std::optional<QPoint>)> recheck);
// `owner` shows its look at rest again.
void release(QWidget* owner);
// For a widget hovered as a whole: holds it while `hovered`, with `letGo` clearing its look once
// the pointer is no longer over it; releases it otherwise.
void follow(QWidget* owner, bool hovered, const std::function<void()>& letGo);
// Checks every held hover once the events already queued are handled (by then what just opened
// or closed has its place on screen).
void recheckSoon();
// The same, at once.
void recheckNow();
// How many controls hold a hover look now (for tests).
qsizetype heldCount();

} // namespace HoverWatch
