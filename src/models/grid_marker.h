#pragma once

#include <QList>
#include <QString>

#include <optional>

class JsonValue;
class JsonWriter;

// A marker of a DJ program's beat grid, kept as the program wrote it so our exports write it back:
// a Traktor grid marker (where a downbeat lies, on a hot-cue pad or none, with the DJ's name for
// it) or one entry of a rekordbox tempo map (from here on, this tempo). Our own grid is one anchor
// and one tempo (the analysis with the track override's corrections); the first marker stands for
// that anchor, the others are kept beside it unchanged.
struct GridMarker {
    double positionMs = 0;      // exactly as written (Traktor's START, rekordbox's Inizio in ms)
    std::optional<double> bpm;  // a tempo map's tempo from here on; none: the track's tempo
    std::optional<int> hotCue;  // the pad it is on (0 = A); none for a marker on no pad
    std::optional<QString> name;
    std::optional<QString> meter; // rekordbox's Metro ("4/4")
    std::optional<qint64> beat;   // rekordbox's Battito: the beat of the bar the entry lies on

    // "positionMs" always, the others only where set.
    void writeJson(JsonWriter& out) const;
    // Throws JsonError for a value of the wrong kind or a position that is no finite number.
    static GridMarker fromJson(const JsonValue& json);

    bool operator==(const GridMarker&) const = default;
};

// The pads the markers hold, which no cue of the track may take.
QList<int> gridMarkerPads(const QList<GridMarker>& markers);
