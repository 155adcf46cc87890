#pragma once

class AppRoot;
class ShellHooks;

// Puts the library page into the shell as page 0 and gives the shell the table's visible list.
// Called at start-up, before the shell is built.
void installLibraryShellHooks(ShellHooks& hooks, AppRoot& root);
