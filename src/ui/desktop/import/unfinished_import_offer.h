#pragma once

#include <QCoro/QCoroTask>

class AppRoot;
class QWidget;

// At start, an import the program's end cut short is offered to be finished ("Finish importing
// N files?") or dropped; the files that reached the library leave the import journal first, so
// they are neither counted nor offered again. Dismissing the question keeps the others for the
// next start.
// Completes when the question is answered and, on "Finish", when that import has run.
QCoro::Task<> offerUnfinishedImports(AppRoot& root, QWidget* context);
