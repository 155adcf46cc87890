#pragma once

class AppRoot;
class ShellHooks;

// Puts the player bar into the shell's frame and lets the shell's W key open and close the
// waveform panel. Called at start-up, before the shell is built.
void installPlayerShellHooks(ShellHooks& hooks, AppRoot& root);
