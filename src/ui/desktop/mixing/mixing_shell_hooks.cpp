/*
 * Registers two factories that build their widget only when the shell calls them; both keep the
 * root by pointer, so it must outlive the hooks.
 */
#include "ui/desktop/mixing/mixing_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/mixing/camelot_wheel_screen.h"
#include "ui/desktop/mixing/smart_suggest_panel.h"
#include "ui/desktop/shell/shell_hooks.h"

void installMixingShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[2] = [r](const QString&, QWidget* parent) -> QWidget* {
        return new CamelotWheelScreen(*r, parent);
    };
    hooks.smartSuggestPanel = [r](QWidget* parent) -> QWidget* { return new SmartSuggestPanel(*r, parent); };
}
