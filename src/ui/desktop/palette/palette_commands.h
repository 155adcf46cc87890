#pragma once

#include "providers/analysis_cache_provider.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>

class AppRoot;

// What the palette's commands do once the palette has closed. They reach every holder through the
// root and the window through a guarded pointer, never through the palette, which is gone by then.
namespace PaletteCommands {

// A plain page request.
void navigate(AppRoot& root, int page);
// The library page, then the file picker; the picked files go to the import queue.
QCoro::Task<> importFiles(AppRoot& root);
// The library page, then the folder picker; the folder's audio files go to the import queue.
QCoro::Task<> importFolder(AppRoot& root);
// The export dialog for the library table's current list, or a red notice when it is empty.
// Nobody waits for the dialog.
void exportLibrary(AppRoot& root, QPointer<QWidget> context);
// The DJ-software import wizard over the window; nobody waits for it.
void importFromDJSoftware(AppRoot& root, QPointer<QWidget> context);
// The library page, then (once the current handler is done) the library's search field.
void focusSearch(AppRoot& root);
// The library page, then the files of the analyses that lack a tempo or a key are analysed again;
// a green notice when there are none.
void analyzeAll(AppRoot& root, QPointer<QWidget> context);
void toggleSmartSuggest(AppRoot& root);

// The files of the library entries that lack a usable tempo (not above 0) or key (absent or
// empty) and whose file is there now, in library order.
QStringList pendingAnalysisFiles(const AnalysisMap& library);

} // namespace PaletteCommands
