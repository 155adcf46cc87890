/*
 * Stores a page factory that keeps a pointer to the app root, which must therefore outlive the
 * hooks.
 */
#include "ui/desktop/analytics/analytics_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/analytics/analytics_screen.h"
#include "ui/desktop/shell/shell_hooks.h"

void installAnalyticsShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[5] = [r](const QString&, QWidget* parent) -> QWidget* {
        return new AnalyticsScreen(*r, parent);
    };
}
