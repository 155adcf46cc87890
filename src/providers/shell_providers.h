#pragma once

#include "models/track_meta.h"
#include "platform/state.h"

#include <QSet>
#include <QString>

#include <optional>

class AppRoot;

// The shell-wide holders through which pages ask for navigation and the library shares its
// missing-file flags. Each is its own small class so the root can tell them apart.

// The active page number (0 library … 6 settings). Writing it is a plain page request: the
// single layout follows it, a multi-panel layout only moves the sidebar highlight.
class ActiveShellPageHolder : public StateHolder<int> {
    Q_OBJECT
public:
    explicit ActiveShellPageHolder(AppRoot&) : StateHolder(0) {}
};

// A one-shot request for the library page to reveal and select a track; the library sets it back
// to none once done. Whoever sets it also requests page 0.
class GoToLibraryTrackHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit GoToLibraryTrackHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// Each increase moves the keyboard focus into the library's search field.
class SearchFocusTriggerHolder : public StateHolder<int> {
    Q_OBJECT
public:
    explicit SearchFocusTriggerHolder(AppRoot&) : StateHolder(0) {}
};

// Ids of the library tracks whose file is missing (written by the library's scan).
class MissingFilesHolder : public StateHolder<QSet<QString>> {
    Q_OBJECT
public:
    explicit MissingFilesHolder(AppRoot&) : StateHolder(QSet<QString>{}) {}
};

// The library's missing-only filter. It goes off by itself when no track is missing any more:
// its chip goes then, and a filter the DJ cannot see would leave the library looking empty.
class ShowOnlyMissingHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit ShowOnlyMissingHolder(AppRoot& root);
};

class HealthScanningHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit HealthScanningHolder(AppRoot&) : StateHolder(false) {}
};

// Whether the smart-suggest side panel is open; the sidebar toggle, the palette and Ctrl+G flip it.
class SmartSuggestOpenHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit SmartSuggestOpenHolder(AppRoot&) : StateHolder(false) {}
};

// A playback error as the DJ is told it: its words and, when the track's file is gone, the track,
// whose file the notice offers to locate.
struct PlayerError {
    PlayerError(QString message = {}, std::optional<TrackMeta> missingFile = std::nullopt)
        : message(std::move(message)), missingFile(std::move(missingFile)) {}
    QString message;
    std::optional<TrackMeta> missingFile;
    bool operator==(const PlayerError&) const = default;
};

// The last playback error, shown once by the shell as a notice and then set back to none.
class PlayerErrorHolder : public StateHolder<std::optional<PlayerError>> {
    Q_OBJECT
public:
    explicit PlayerErrorHolder(AppRoot&) : StateHolder(std::nullopt) {}
};
