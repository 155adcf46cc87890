/*
 * Builds a small Traktor collection as text and takes library text through a whole import. The
 * text goes to a temporary file, is matched against the tracks the root holds, and the matches are
 * then written to the root's stores. Both asynchronous stages are waited for, so the stores can be
 * checked on return. The root's library must hold the tracks beforehand, or nothing matches.
 */
#include "support/library_import_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/library_import_service.h"

#include <gtest/gtest.h>

#include <memory>

QByteArray traktorCollectionOfOne(const QString& volume, const QString& dir, const QString& file,
                                  const QString& bpm, const std::optional<QString>& gridMarkerStart) {
    // One arg call with all four values replaces the markers in a single pass, so a file name that
    // itself contains %2 stays intact. Values are inserted unescaped and must already be valid
    // inside an XML attribute.
    QString text = QStringLiteral(R"XML(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="19"><HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor"></HEAD>
<COLLECTION ENTRIES="1">
<ENTRY TITLE="%1"><LOCATION DIR="%2" FILE="%1" VOLUME="%3" VOLUMEID="%3"></LOCATION>
<TEMPO BPM="%4" BPM_QUALITY="100.000000"></TEMPO>
)XML")
                       .arg(file, dir, volume, bpm);
    if (gridMarkerStart) {
        text +=
            QStringLiteral(
                R"XML(<CUE_V2 NAME="AutoGrid" DISPL_ORDER="0" TYPE="4" START="%1" LEN="0.000000" REPEATS="-1" HOTCUE="0"></CUE_V2>
)XML")
                .arg(*gridMarkerStart);
    }
    text += QStringLiteral("</ENTRY>\n</COLLECTION>\n</NML>\n");
    return text.toUtf8();
}

std::optional<LibraryImportCounts> importLibraryText(AppRoot& root, ImportFormat format,
                                                     const QByteArray& text) {
    // Must outlive the import: the folder and its file are deleted when this goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return std::nullopt;
    }
    // Closing flushes the buffered bytes; without it the importer, which opens the path itself,
    // could read a truncated file.
    file.close();
    // The same list serves matching and execution, so both work on one state of the library.
    const QList<TrackMeta> library = root.get<LibraryTracksProvider>().get();
    const ImportResult read = QCoro::waitFor(LibraryImportService::importLibrary(format, path, library));
    // A single read error stops the import even when tracks matched. ADD_FAILURE only records the
    // failure, hence the explicit return.
    if (!read.errors.isEmpty() || read.matched.isEmpty()) {
        ADD_FAILURE() << "the file matched " << read.matched.size()
                      << " tracks: " << read.errors.join(u'\n').toStdString();
        return std::nullopt;
    }
    return QCoro::waitFor(executeLibraryImport(root.get<TrackOverridesNotifier>(), root.get<CueService>(),
                                               library, read.matched, LibraryImportOptions{},
                                               std::make_shared<LibraryImportProgress>(),
                                               root.get<AnalysisCacheNotifier>().state()));
}
