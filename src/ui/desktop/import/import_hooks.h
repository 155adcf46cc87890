#pragma once

class AppRoot;
class QWidget;

// Plugs the import into the shell: file drops and Ctrl+O hand their files to the import queue,
// Ctrl+O opens the native file dialog, and the progress overlay joins the frame. Call once at
// start-up, before the shell is built; `dialogParent` is the main window (may be null).
void installImportHooks(AppRoot& root, QWidget* dialogParent = nullptr);
