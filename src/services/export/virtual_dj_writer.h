#pragma once

#include <QByteArray>
#include <QString>

#include "services/export/export_format.h"

// A virtual folder of songs with tags, length, tempo, key, every cue as a point and the cue
// notes as the song's comment.
QByteArray writeVirtualDjXml(const ExportData& data);

// Point Type: mix in and mix out "automix", loop "beatloop", every other kind "cue".
QString virtualDjPoiType(CueType type);
