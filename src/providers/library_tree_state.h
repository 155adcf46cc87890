#pragma once

#include <QString>

#include <algorithm>
#include <optional>

#include "platform/state.h"

class AppRoot;

// The folder tree's own shared values, for the running program only: every page that shows the
// tree shares its width, and a folder copied in one tree can be pasted in another.

// The tree panel's width in logical pixels: 220 at start, always within 140..400.
class LibraryTreeWidthHolder : public StateHolder<double> {
    Q_OBJECT
public:
    static constexpr double kInitial = 220;
    static constexpr double kMin = 140;
    static constexpr double kMax = 400;
    explicit LibraryTreeWidthHolder(AppRoot&) : StateHolder(kInitial) {}
    void setClamped(double width) { set(std::clamp(width, kMin, kMax)); }
};

// The id of the folder last copied in the tree's menu, none until then.
class FolderClipboardHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit FolderClipboardHolder(AppRoot&) : StateHolder(std::nullopt) {}
};
