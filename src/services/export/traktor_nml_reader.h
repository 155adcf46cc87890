#pragma once

#include <QString>

#include "models/imported_library.h"

#include <optional>

class QIODevice;

// Reads the entries of a Traktor collection (NML), streaming: only the first COLLECTION that
// has entries is read, and reading stops once it is complete; a syntax error half way keeps the
// entries completed before it. Entities are never fetched from outside the file. Runs on any
// thread.
ParsedLibrary readTraktorNml(QIODevice& device);

// MUSICAL_KEY VALUE in Traktor's numbering: 0..11 the major keys from C, 12..23 the minor keys
// from Cm; empty text outside that range.
QString traktorKeyName(qint64 value);

// VOLUME, then DIR with every "/:" read as "/", then FILE: Traktor's own form ("C:", "/:Music/:")
// and a plain directory alike.
QString reconstructTraktorPath(const QString& volume, const QString& dir, const QString& file);

// CUE_V2 TYPE: 1 "fade_in", 2 "fade_out", 3 "load", 5 "loop", any other number "cue".
QString traktorCueTypeToString(qint64 type);
