#pragma once

#include <QString>

#include "models/imported_library.h"

#include <optional>

class QIODevice;

// Reads the tracks and their position marks out of a rekordbox XML library, streaming: a file of
// any size costs the memory of its records only, and a syntax error half way keeps the tracks
// completed before it. Entities are never fetched from outside the file. Runs on any thread.
ParsedLibrary readRekordboxXml(QIODevice& device);

// A Location attribute as a path: percent escapes decoded as UTF-8, "file://localhost/" or
// "file:///" dropped, and the leading "/" of a path without a drive letter kept. None, with the
// reason in `error`, for a broken escape or bytes that are not UTF-8.
std::optional<QString> decodeRekordboxLocation(const QString& location, QString* error);

// Position-mark Type: 1 "fade_in", 2 "fade_out", 3 "load", 4 "loop", any other number "cue".
QString rekordboxCueTypeToString(qint64 type);
