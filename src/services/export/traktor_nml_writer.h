#pragma once

#include <QByteArray>
#include <QString>

#include "models/imported_library.h"
#include "services/export/export_format.h"

#include <optional>

// A Traktor collection (NML) with one entry per track, up to eight cues each, and one playlist
// of all tracks in order. Keys and locations are written in Traktor's own numbering and path
// form, which its collection and our reader both resolve.
QByteArray writeTraktorNml(const ExportData& data);

// Traktor's key number: majors C..B are 0..11, minors Cm..Bm 12..23; none for any other text.
std::optional<int> traktorKeyValue(const QString& key);

// A track's location as Traktor writes it: VOLUME "C:", DIR "/:Music/:House/:", FILE "a.mp3".
struct TraktorLocation {
    QString volume;
    QString dir;
    QString file;
    QString primaryKey() const { return volume + dir + file; }
};
TraktorLocation traktorLocation(const TrackMeta& track);

// CUE_V2 TYPE: mix in 1, mix out 2, loop 5, a cue imported as a Load marker 3, every other
// kind a plain cue 0.
int traktorCueType(const TrackCue& cue);

// CUE_V2 TYPE of a beat-grid marker: where the grid puts a downbeat; no cue.
inline constexpr int kTraktorGridMarkerType = 4;
// Traktor has one plain cue kind, so our files add, on each plain cue, the attribute below with
// the cue's own type id ("drop", "custom"...): the name then stays the label as written, and our
// reader gives a custom cue labelled "Drop" back as a custom cue. Traktor passes over it; a file
// without it (Traktor's own, any other program's) is typed by its names as before. A kind we have
// no type for needs no attribute: it goes out under its own TYPE (a Load marker 3) and our reader
// gives it back as that kind (TrackCue::foreignKind); so does each cue's HOTCUE give its pad.
inline constexpr QLatin1StringView kTraktorOwnCueTypeAttribute("MIREVO_CUE_TYPE");
