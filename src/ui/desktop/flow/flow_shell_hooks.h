#pragma once

class AppRoot;
class ShellHooks;

// Puts the flow designer into the shell as page 3. Called at start-up, before the shell is built.
void installFlowShellHooks(ShellHooks& hooks, AppRoot& root);
