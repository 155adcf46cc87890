#pragma once

class AppRoot;
class ShellHooks;

// Puts the Camelot wheel page into the shell as page 2 and the smart-suggest panel at the
// workspace's right edge. Called at start-up, before the shell is built.
void installMixingShellHooks(ShellHooks& hooks, AppRoot& root);
