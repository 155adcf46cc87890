/*
 * Registers a factory for page 1 that builds the collections screen when called; it keeps the
 * root's address, so the root must outlive the hooks.
 */
#include "ui/desktop/collections/collections_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/collections/smart_collections_screen.h"
#include "ui/desktop/shell/shell_hooks.h"

void installCollectionsShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[1] = [r](const QString&, QWidget* parent) -> QWidget* { return new SmartCollectionsScreen(*r, parent); };
}
