#pragma once

#include <QString>

#include "models/track_meta.h"

// One suggestion for the next track: its score and what earned it.
struct SuggestResult {
    TrackMeta track{};
    double score = 0; // 0..100
    bool bpmMatch = false;
    bool keyMatch = false;
    bool energyMatch = false;
    bool genreMatch = false;
    // Reason keys joined by " • " ("bpm_close:+2 • same_key"); SuggestReasonKeys::localize
    // turns them into the shown text. Values behind a colon may be user data (a track type).
    QString reasons{};

    bool operator==(const SuggestResult&) const = default;
};
