#pragma once

#include "domain/camelot_wheel.h"
#include "models/track_meta.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// The title bar's track search: library tracks whose title, artist or display style contains
// the text (case-insensitive, untrimmed), in library order, at most `limit`. Fewer than two
// characters search nothing.
QList<TrackMeta> searchLibraryTracks(const QList<TrackMeta>& library, const QString& text, int limit = 4);

// The Camelot code of a key text ("Am" → "8A"), by exact text; none for unknown keys.
std::optional<QString> keyToCamelot(const QString& key);
// The track's own Camelot code, else the one of its key.
std::optional<QString> camelotCodeOf(const TrackMeta& track);
