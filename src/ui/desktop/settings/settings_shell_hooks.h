#pragma once

class AppRoot;
class ShellHooks;

// Puts the settings screen into the shell as page 6. Called at start-up, before the shell is
// built.
void installSettingsShellHooks(ShellHooks& hooks, AppRoot& root);
