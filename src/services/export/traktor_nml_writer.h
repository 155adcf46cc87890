#pragma once

#include <QByteArray>
#include <QString>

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

// CUE_V2 TYPE: mix in 1, mix out 2, loop 5, every other kind a plain cue 0.
int traktorCueType(CueType type);
