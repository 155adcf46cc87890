#pragma once

#include <QList>
#include <QMetaObject>

#include "models/undo_action.h"
#include "platform/state.h"

#include <functional>
#include <optional>

class AppRoot;

// The history of undoable track edits for this run of the program: an undo stack bounded at 50
// actions and a redo stack, both oldest first. An action is one change as the DJ made it, also
// when it touched many tracks (a batch edit, a DJ-software import). It only moves records between
// the stacks; the caller applies what undo() or redo() hands back. Nothing of it is stored.
//
// Listeners are told after every change, synchronously (changed(); a computed value may also
// depend on the service).
class UndoService : public Observable {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxUndoActions = 50;

    explicit UndoService(AppRoot& root);

    // Appends to the undo stack (dropping the oldest beyond 50) and empties the redo stack.
    void recordAction(UndoAction action);
    // A step that grew after it was recorded (nudges that follow one another): when the newest
    // undo action is `expected`, puts `replacement` in its place, or takes it away without one
    // (the step came back to where it started). False, and nothing changed, otherwise.
    bool replaceNewest(const UndoAction& expected, std::optional<UndoAction> replacement);
    // Moves the newest undo action to the redo stack and returns it; nullopt when there is none.
    std::optional<UndoAction> undo();
    // Moves the newest redo action back to the undo stack and returns it; nullopt when none.
    std::optional<UndoAction> redo();

    bool canUndo() const { return !m_undoStack.isEmpty(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }
    // Oldest first; the last entry is what undo() (or redo()) would return next.
    const QList<UndoAction>& undoStack() const { return m_undoStack; }
    const QList<UndoAction>& redoStack() const { return m_redoStack; }

    // onChange runs after every change for as long as context lives, in registration order.
    QMetaObject::Connection addListener(const QObject* context, std::function<void()> onChange) const {
        return watch(context, std::move(onChange));
    }
    static bool removeListener(const QMetaObject::Connection& listener) {
        return QObject::disconnect(listener);
    }

private:
    void notifyListeners();

    QList<UndoAction> m_undoStack;
    QList<UndoAction> m_redoStack;
};
