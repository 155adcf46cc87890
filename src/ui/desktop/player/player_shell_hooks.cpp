/*
 * Stores two callbacks in the shell's hooks; no bar is built until the first runs.
 */
#include "ui/desktop/player/player_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/player/desktop_player_bar.h"
#include "ui/desktop/shell/shell_hooks.h"

void installPlayerShellHooks(ShellHooks& hooks, AppRoot& root) {
    // Both lambdas hold root by reference, so it must outlive them.
    hooks.playerBar = [&root](QWidget* parent) { return new DesktopPlayerBar(root, parent); };
    hooks.toggleWaveformExpanded = [&root] { DesktopPlayerBar::toggleWaveform(root); };
}
