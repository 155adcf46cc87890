#pragma once

class AppRoot;
class ShellHooks;

// Lets the shell's Ctrl+K open the command palette. Called at start-up, before the shell is built.
void installPaletteShellHooks(ShellHooks& hooks, AppRoot& root);
