#pragma once

#include <functional>

class AppRoot;
class DesktopTrackTable;
class ShellHooks;
class QWidget;

// Puts the library page into the shell as page 0 and gives the shell the table's visible list.
// Called at start-up, before the shell is built.
void installLibraryShellHooks(ShellHooks& hooks, AppRoot& root);

// The library page as the program shows it: the page with its track actions installed (the
// Delete key, the multi-select bar's delete and every entry of the track menu).
DesktopTrackTable* buildLibraryPage(AppRoot& root, QWidget* parent = nullptr);

// Builds the start's library page now, inside `holder` (hidden), for the shell to take when it
// shows the library in its single layout: at start the page is made in a turn of its own before
// the shell, so the window does not freeze for both at once. Returns what to call once the shell
// is made: it deletes the page if the shell did not take it (a start on another page or layout),
// and the page hook builds pages anew from then on.
std::function<void()> buildLibraryPageAhead(ShellHooks& hooks, AppRoot& root, QWidget* holder);
