#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "models/grid_marker.h"
#include "platform/json.h"

#include <optional>

// The user's own edits of one track; every field is optional and an empty override has none.
// Its style, energy word, artist, title and track type win over the analysis in the track's
// display record; notes, artwork, beat-grid corrections and tags are kept for the views that
// use them. A plain record: the waveform editor changes fields of the present override and
// hands it back to the store.
struct TrackOverride {
    std::optional<QString> style = std::nullopt;
    std::optional<QString> energy = std::nullopt; // the energy word the user chose
    std::optional<QString> artist = std::nullopt;
    std::optional<QString> title = std::nullopt;
    std::optional<QString> notes = std::nullopt;
    std::optional<QString> artworkUrl = std::nullopt;
    std::optional<QString> trackType = std::nullopt;
    std::optional<double> beatOffset = std::nullopt; // beat-grid offset correction
    std::optional<double> bpmAdjust = std::nullopt;  // tempo correction
    std::optional<QStringList> tags = std::nullopt;
    // The grid of a DJ program the track was imported from, where it holds more than our grid
    // (several markers, a tempo map, a marker on a pad or named): our exports write it back.
    // Absent in every store written before it and for every track of our own analysis.
    std::optional<QList<GridMarker>> gridMarkers = std::nullopt;

    bool isEmpty() const { return *this == TrackOverride{}; }
    // This override without the edits that still hold what `held` held (the notes stay): what a
    // re-analysis confirmed over `held` resets, keeping whatever was edited since.
    TrackOverride withoutEditsHeldIn(const TrackOverride& held) const;

    // Only the fields that are set, in the order style, energy, artist, title, notes, artworkUrl,
    // trackType, beatOffset, bpmAdjust, tags, gridMarkers. Reading takes a null member as an unset field.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    static TrackOverride fromJson(const JsonValue& json);
    static TrackOverride fromJsonText(const QByteArray& json);

    bool operator==(const TrackOverride&) const = default;
};

// The list of an override's "gridMarkers", and that list read back (JsonError for one that does
// not read).
void writeGridMarkers(JsonWriter& w, const QList<GridMarker>& markers);
QList<GridMarker> readGridMarkers(const JsonValue& list);
