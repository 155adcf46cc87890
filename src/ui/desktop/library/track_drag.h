#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

class QMimeData;

// The program's own drag of library tracks (rows onto folders): a list of track ids under one
// MIME type. Nothing else is read as track ids.
namespace TrackDrag {

inline constexpr const char* kMimeType = "application/x-mirevo-track-ids";

// The ids one per line, sorted, so a drag's data does not depend on a set's order.
QByteArray encode(const QSet<QString>& trackIds);
// The ids of the program's own drag, without blanks and repeats; empty for any other data.
QStringList decode(const QMimeData* data);

} // namespace TrackDrag
