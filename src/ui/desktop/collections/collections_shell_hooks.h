#pragma once

class AppRoot;
class ShellHooks;

// Puts the Collections page into the shell as page 1. Called at start-up, before the shell is
// built.
void installCollectionsShellHooks(ShellHooks& hooks, AppRoot& root);
