/*
 * Keeps two lists of actions, newest last, and passes actions between their ends. Recording or
 * replacing an action empties the redo list, whose entries continued a history that has just
 * changed.
 */
#include "services/undo_service.h"

#include "platform/app_root.h"

UndoService::UndoService(AppRoot& /*root*/) {}

void UndoService::recordAction(UndoAction action) {
    m_undoStack.append(std::move(action));
    if (m_undoStack.size() > kMaxUndoActions) {
        // At 51 actions this removes one from the front, the oldest.
        m_undoStack.remove(0, m_undoStack.size() - kMaxUndoActions);
    }
    m_redoStack.clear();
    notifyListeners();
}

bool UndoService::replaceNewest(const UndoAction& expected, std::optional<UndoAction> replacement) {
    if (m_undoStack.isEmpty() || m_undoStack.last() != expected) {
        return false;
    }
    m_undoStack.removeLast();
    if (replacement) {
        m_undoStack.append(*std::move(replacement));
    }
    m_redoStack.clear();
    notifyListeners();
    return true;
}

std::optional<UndoAction> UndoService::undo() {
    if (m_undoStack.isEmpty()) {
        return std::nullopt;
    }
    UndoAction action = m_undoStack.takeLast();
    m_redoStack.append(action);
    notifyListeners();
    return action;
}

std::optional<UndoAction> UndoService::redo() {
    if (m_redoStack.isEmpty()) {
        return std::nullopt;
    }
    UndoAction action = m_redoStack.takeLast();
    // No limit check is needed: redo entries came off the undo stack, so both together never
    // exceed kMaxUndoActions.
    m_undoStack.append(action);
    notifyListeners();
    return action;
}

void UndoService::notifyListeners() {
    Q_EMIT invalidated();
    Q_EMIT changed();
}
