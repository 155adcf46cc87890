#pragma once

#include <functional>

class AppRoot;
class ShellHooks;
class QWidget;

// Lets the shell and the palette open the export dialog over the window `host` gives, and hands
// the cues of an export to the community client.
void installExportHooks(ShellHooks& hooks, AppRoot& root, std::function<QWidget*()> host);
