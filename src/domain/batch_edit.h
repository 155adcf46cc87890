#pragma once

#include <QString>
#include <QStringList>

#include "models/track_override.h"

#include <optional>

// One genre, one track type and some tags set on many tracks at once. The values come as the
// batch dialog's fields hold them; what is left empty keeps each track's own value.
struct BatchEdit {
    std::optional<QString> genre;
    std::optional<QString> trackType;
    QStringList tags; // to add, in the order typed, each once

    // A genre that is blank once trimmed counts as not entered (a stray space must not wipe the
    // genre of every selected track); another one is kept trimmed. Tags are the tags text split
    // at every ",", trimmed, without empty pieces and without repeats.
    static BatchEdit fromInput(const std::optional<QString>& genreText, const std::optional<QString>& tagsText,
                               const std::optional<QString>& trackType);

    // Whether the edit sets anything at all; an empty edit leaves every track alone.
    bool isEmpty() const { return !genre && !trackType && tags.isEmpty(); }
    // The track's override with the edit applied: the genre becomes its style, the type its
    // track type, and the new tags follow its own ones unless already there (exact comparison).
    // Every other field stays.
    TrackOverride applyTo(TrackOverride trackOverride) const;
};
