#pragma once

#include "models/imported_library.h"
#include "services/library_import_execution.h"

#include <QByteArray>
#include <QString>

#include <optional>

class AppRoot;

// A Traktor collection of one entry, as Traktor writes it: the file at `volume` + `dir` + `file`
// ("C:", "/:Music/:", "intro.mp3"), its tempo text and, when given, its grid marker (a TYPE 4
// CUE_V2) at `gridMarkerStart` milliseconds, both written as the file holds them.
QByteArray traktorCollectionOfOne(const QString& volume, const QString& dir, const QString& file,
                                  const QString& bpm, const std::optional<QString>& gridMarkerStart);

// What the import wizard does with a library file of the given text: read and matched against
// the root's library, then written into its stores with the wizard's defaults. Fails the test
// (and gives none) when the file does not read or matches no track.
std::optional<LibraryImportCounts> importLibraryText(AppRoot& root, ImportFormat format,
                                                     const QByteArray& text);
