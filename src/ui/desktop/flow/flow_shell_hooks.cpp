#include "ui/desktop/flow/flow_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/shell/shell_hooks.h"

void installFlowShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[3] = [r](const QString&, QWidget* parent) -> QWidget* { return new FlowDesignerScreen(*r, parent); };
}
