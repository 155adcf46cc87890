#include "providers/library_tree_state.h"

#include "platform/app_root.h"

LibraryTreeWidthHolder& libraryTreeWidthProvider() {
    return AppRoot::current().get<LibraryTreeWidthHolder>();
}

FolderClipboardHolder& folderClipboardProvider() {
    return AppRoot::current().get<FolderClipboardHolder>();
}
