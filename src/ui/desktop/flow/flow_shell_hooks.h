#pragma once

class AppRoot;
class ShellHooks;

// Puts the flow designer into the shell as page 3, with its session tools. Called at start-up,
// before the shell is built.
void installFlowShellHooks(ShellHooks& hooks, AppRoot& root);

// Fills the page's slots: toolbar, session panel, bottom bar and the two session dialogs.
void installFlowDesignerParts(AppRoot& root);
