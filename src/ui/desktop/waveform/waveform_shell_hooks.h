#pragma once

class AppRoot;
class ShellHooks;

// Puts the waveform panel into the shell's frame, sends the editor's settled cue changes to the
// community, and has a beat-grid correction and a cue save still waiting written before the
// window closes. Called at start-up, before the shell is built.
void installWaveformShellHooks(ShellHooks& hooks, AppRoot& root);
