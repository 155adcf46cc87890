#pragma once

#include <QCoro/QCoroTask>

class AppRoot;
class QWidget;
struct SavedSession;

// The questions asked before the flow designer's set or a saved session goes away. Every place
// that would replace or drop the set (the window's close, a new or another session, opening a
// session from the history) asks the same question, so no path discards unsaved work silently.
namespace SessionQuestions {

// Saves the designer's set and tells the user how it went (a notice on the window of
// `context`); false when the store failed.
QCoro::Task<bool> saveSet(AppRoot& root, QWidget* context);

// Whether the designer's set may now be replaced or dropped: at once when nothing in it is
// unsaved, or when only a save the store refused and writes again is (the store's own question
// at the close covers that); otherwise after the user chose Save (and the save succeeded) or
// Discard. Cancel, a dismissal or a failed save keep it.
QCoro::Task<bool> settleUnsavedSet(AppRoot& root, QWidget* context);

// Whether the user confirmed deleting the saved session.
QCoro::Task<bool> confirmDelete(AppRoot& root, QWidget* context, const SavedSession& session);

} // namespace SessionQuestions
