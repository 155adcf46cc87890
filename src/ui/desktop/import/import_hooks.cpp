/*
 * Fills the shell's hooks with functions that reach the import code through the AppRoot each time
 * they are called. Files go to ImportController, the picker uses the dialogs held in
 * FileDialogsSlot, and the overlay hook builds a new widget per call.
 */
#include "ui/desktop/import/import_hooks.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "services/import_controller.h"
#include "ui/desktop/import/import_progress_overlay.h"
#include "ui/desktop/import/qt_file_dialogs.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "utils/track_id.h"

#include <memory>

void installImportHooks(AppRoot& root, QWidget* dialogParent) {
    FileDialogsSlot& dialogs = root.get<FileDialogsSlot>();
    // Dialogs already in the slot are kept; the Qt ones only fill an empty slot.
    if (!dialogs.get()) {
        dialogs.set(std::make_unique<QtFileDialogs>(dialogParent));
    }
    ShellHooks& hooks = root.get<ShellHooks>();
    AppRoot* rootPtr = &root;
    hooks.importAndAnalyzeFiles = [rootPtr](const QStringList& files, bool force) {
        fireAndForget(rootPtr->get<ImportController>().importFiles(files, force), "Import");
    };
    hooks.pickAudioFiles = [rootPtr] { return pickAudioFiles(rootPtr->get<FileDialogsSlot>().get()); };
    hooks.importProgressOverlay = [rootPtr](QWidget* parent) -> QWidget* {
        return new ImportProgressOverlay(*rootPtr, parent);
    };
}
