#pragma once

class AppRoot;
class ShellHooks;

// Puts the Analytics page into the shell as page 5. Called at start-up, before the shell is built.
void installAnalyticsShellHooks(ShellHooks& hooks, AppRoot& root);
