#pragma once

class AppRoot;
class SettingsHooks;
class ShellHooks;

// Joins the history to the program: the history page as page 4, the detection hooks of the
// settings page, and the main player's report of each started local playback, which the play
// history records without being waited for.
void installHistoryShellHooks(ShellHooks& shell, SettingsHooks& settings, AppRoot& root);
