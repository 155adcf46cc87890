#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QMimeData;

// The program's own drag of library tracks (rows onto folders): a list of track ids under one
// MIME type. Nothing else is read as track ids.
namespace TrackDrag {

inline constexpr const char* kMimeType = "application/x-mirevo-track-ids";

// The ids one per line, in the order given (the order the rows are shown in).
QByteArray encode(const QStringList& trackIds);
// The ids of the program's own drag, without blanks and repeats; empty for any other data.
QStringList decode(const QMimeData* data);

} // namespace TrackDrag
