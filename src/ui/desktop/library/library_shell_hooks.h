#pragma once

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
