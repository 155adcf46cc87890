#pragma once

class AppRoot;
class SettingsHooks;
class ShellHooks;

// Wires the cloud sync into the shell (the sidebar's indicator, the push at close, the slot for
// the analysis reload) and into the settings page ("Sync now", the sync history).
void installSyncHooks(ShellHooks& shell, SettingsHooks& settings, AppRoot& root);
