#pragma once

#include <QByteArray>
#include <QString>

#include "models/imported_library.h"
#include "services/export/export_format.h"

// A rekordbox XML exchange file: one collection track per exported track with up to eight
// coloured position marks and a beat-grid anchor, and one playlist of all tracks in order.
QByteArray writeRekordboxXml(const ExportData& data);

// "file://localhost/" and the path with "/" separators, percent-encoded (UTF-8, upper-case hex)
// wherever a character may not stand in a URL path, so "%", "#" and "?" survive a reader.
QString rekordboxFileUri(const QString& path);

struct RekordboxCueColor {
    int red;
    int green;
    int blue;
};
RekordboxCueColor rekordboxCueColor(CueType type);
// Position-mark Type: mix in 1, mix out 2, loop 4, a cue imported as a Load cue 3, other kinds 0.
int rekordboxCueType(const TrackCue& cue);
