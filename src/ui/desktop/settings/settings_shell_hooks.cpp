/*
 * Registers a factory that makes a new settings page on each call.
 */
#include "ui/desktop/settings/settings_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/settings/settings_screen.h"
#include "ui/desktop/shell/shell_hooks.h"

void installSettingsShellHooks(ShellHooks& hooks, AppRoot& root) {
    // The factory keeps this pointer, so the root must outlive it.
    AppRoot* r = &root;
    hooks.pages[6] = [r](const QString& key, QWidget* parent) -> QWidget* { return new SettingsScreen(*r, key, parent); };
}
