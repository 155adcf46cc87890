#pragma once

#include <functional>

class AppRoot;
class ShellHooks;
class QWidget;

// Lets the shell and the palette open the export dialog over the window `host` gives.
void installExportHooks(ShellHooks& hooks, AppRoot& root, std::function<QWidget*()> host);
