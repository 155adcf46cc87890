/*
 * Sets the hook that opens the palette; it holds the root by reference, so the root must outlive
 * it.
 */
#include "ui/desktop/palette/palette_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/palette/desktop_command_palette.h"
#include "ui/desktop/shell/shell_hooks.h"

void installPaletteShellHooks(ShellHooks& hooks, AppRoot& root) {
    hooks.showCommandPalette = [&root](QWidget* host) { DesktopCommandPalette::open(root, host); };
}
