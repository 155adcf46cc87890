#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "domain/camelot_wheel.h"
#include "models/track_meta.h"
#include "platform/state.h"

#include <optional>

class AppRoot;

// The Camelot code the user pressed on the wheel; kept across page switches.
class CamelotSelectedHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit CamelotSelectedHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// The code under the pointer on the wheel. The pointer moves many times a second and every set
// notifies, so the wheel goes through hover(), which sets only a different code.
class CamelotHoveredHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit CamelotHoveredHolder(AppRoot&) : StateHolder(std::nullopt) {}

    void hover(const std::optional<QString>& code) {
        if (code != get()) {
            set(code);
        }
    }
};

// Which library tracks the wheel shows, from the library's folder choice: none is the whole
// library; otherwise the favourites, or the tracks assigned to the chosen folder itself (its
// subfolders' tracks are left out).
std::optional<QSet<QString>> camelotScope(AppRoot& root);

// The track count and mean energy level of every code in the scope. The energy is the
// analysis's own level; a word typed into an override does not move a segment.
class CamelotSegmentsProvider : public Computed<CamelotSegments> {
    Q_OBJECT
public:
    explicit CamelotSegmentsProvider(AppRoot& root);
};

// The scope's tracks of the selected code, by ascending BPM (none counts as 0; equal tempos keep
// library order); empty while no code is selected.
class CamelotFilteredTracksProvider : public Computed<QList<TrackMeta>> {
    Q_OBJECT
public:
    explicit CamelotFilteredTracksProvider(AppRoot& root);
};

CamelotSelectedHolder& camelotSelectedProvider();
CamelotHoveredHolder& camelotHoveredProvider();
CamelotSegmentsProvider& camelotSegmentsProvider();
CamelotFilteredTracksProvider& camelotFilteredTracksProvider();
