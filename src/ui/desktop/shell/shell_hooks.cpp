#include "ui/desktop/shell/shell_hooks.h"

#include "platform/app_root.h"

ShellHooks& shellHooks() {
    return AppRoot::current().get<ShellHooks>();
}
