#include "ui/desktop/library/library_shell_hooks.h"

#include "platform/app_root.h"
#include "providers/library_table_state.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/shell/shell_hooks.h"

void installLibraryShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    hooks.pages[0] = [r](const QString&, QWidget* parent) -> QWidget* { return new DesktopTrackTable(*r, parent); };
    hooks.filteredSortedTracks = [r] { return r->get<FilteredSortedTracksProvider>().get(); };
}
