#pragma once

#include <QCoro/QCoroTask>

class AppRoot;
class QWidget;

// What the window's close asks when changes could not be written to the disk: try again, quit
// and lose them, or stay. It names what a quit loses, the plays the history could not store
// among it. True when the window may close: nothing is unsaved (any more), or the
// user chose to quit without saving. Values the program keeps for itself that wait are written
// once more before a close without a question.
QCoro::Task<bool> confirmCloseWithUnsavedChanges(AppRoot& root, QWidget* context);
