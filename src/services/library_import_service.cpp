#include "services/library_import_service.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "platform/debug_console.h"
#include "services/export/rekordbox_xml_reader.h"
#include "services/export/traktor_nml_reader.h"

#include <chrono>

namespace {

QString importParseFailurePrefix(ImportFormat format) {
    return format == ImportFormat::rekordbox ? QStringLiteral("Rekordbox: Failed to parse XML: ")
                                             : QStringLiteral("Traktor: Failed to parse NML: ");
}

QString importSummaryPrefix(ImportFormat format) {
    return format == ImportFormat::rekordbox ? QStringLiteral("Rekordbox import: ")
                                             : QStringLiteral("Traktor import: ");
}

std::pair<QString, QString> artistTitleKey(const QString& artist, const QString& title) {
    return {artist.toLower().trimmed(), title.toLower().trimmed()};
}

// The first library track of a key stays its match.
template <class Key> void insertFirstOnly(QHash<Key, QString>& map, const Key& key, const QString& id) {
    if (!map.contains(key)) {
        map.insert(key, id);
    }
}

struct ImportWorkerOutcome {
    int parsedCount = 0;
    ImportResult result;
};

} // namespace

QString importFormatName(ImportFormat format) {
    return format == ImportFormat::rekordbox ? QStringLiteral("ImportFormat.rekordbox")
                                             : QStringLiteral("ImportFormat.traktor");
}

// ---- matching ----

QString LibraryMatchIndex::normalizedPath(const QString& path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.toLower();
}

LibraryMatchIndex::LibraryMatchIndex(const QList<TrackMeta>& library) {
    m_byPath.reserve(library.size());
    m_byFileName.reserve(library.size());
    m_byArtistTitle.reserve(library.size());
    for (const TrackMeta& track : library) {
        if (track.path) {
            insertFirstOnly(m_byPath, normalizedPath(*track.path), track.id);
        }
        insertFirstOnly(m_byFileName, track.fileName.toLower(), track.id);
        insertFirstOnly(m_byArtistTitle, artistTitleKey(track.artist.value_or(QString()), track.title),
                        track.id);
    }
}

std::optional<QString> LibraryMatchIndex::match(const ImportedTrack& track) const {
    if (!track.filePath.isEmpty()) {
        if (const auto found = m_byPath.constFind(normalizedPath(track.filePath)); found != m_byPath.cend()) {
            return *found;
        }
        const QString name = LibraryImportService::extractFilename(track.filePath).toLower();
        if (!name.isEmpty()) {
            if (const auto found = m_byFileName.constFind(name); found != m_byFileName.cend()) {
                return *found;
            }
        }
    }
    if (track.artist && !track.artist->isEmpty() && track.title && !track.title->isEmpty()) {
        const auto found = m_byArtistTitle.constFind(artistTitleKey(*track.artist, *track.title));
        if (found != m_byArtistTitle.cend()) {
            return *found;
        }
    }
    return std::nullopt;
}

ImportedTrack LibraryImportService::matchToLibrary(const ImportedTrack& track,
                                                   const QList<TrackMeta>& library) {
    if (!track.filePath.isEmpty()) {
        const QString wanted = LibraryMatchIndex::normalizedPath(track.filePath);
        for (const TrackMeta& candidate : library) {
            if (candidate.path && LibraryMatchIndex::normalizedPath(*candidate.path) == wanted) {
                return track.copyWith(candidate.id);
            }
        }
        const QString name = extractFilename(track.filePath).toLower();
        if (!name.isEmpty()) {
            for (const TrackMeta& candidate : library) {
                if (candidate.fileName.toLower() == name) {
                    return track.copyWith(candidate.id);
                }
            }
        }
    }
    if (track.artist && !track.artist->isEmpty() && track.title && !track.title->isEmpty()) {
        const auto wanted = artistTitleKey(*track.artist, *track.title);
        for (const TrackMeta& candidate : library) {
            if (artistTitleKey(candidate.artist.value_or(QString()), candidate.title) == wanted) {
                return track.copyWith(candidate.id);
            }
        }
    }
    return track;
}

QString LibraryImportService::extractFilename(const QString& path) {
    if (path.isEmpty()) {
        return QString();
    }
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype last = slashed.lastIndexOf(QLatin1Char('/'));
    if (last < 0 || last == slashed.size() - 1) {
        return slashed;
    }
    return slashed.mid(last + 1);
}

ImportResult LibraryImportService::buildResult(QList<ImportedTrack> parsed, const QList<TrackMeta>& library,
                                               QStringList errors) {
    const LibraryMatchIndex index(library);
    ImportResult result;
    result.total = int(parsed.size());
    result.errors = std::move(errors);
    for (ImportedTrack& track : parsed) {
        if (std::optional<QString> id = index.match(track)) {
            track.matchedTrackId = std::move(id);
            result.matched.append(std::move(track));
        } else {
            result.unmatched.append(std::move(track));
        }
    }
    return result;
}

// ---- reading ----

QString LibraryImportService::notFoundLine(const QString& path) {
    return QStringLiteral("File not found: ") + path;
}

ParsedLibrary LibraryImportService::readLibraryFile(ImportFormat format, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        return ParsedLibrary{{}, {notFoundLine(path)}};
    }
    if (info.size() > kMaxFileBytes) {
        return ParsedLibrary{{},
                             {importParseFailurePrefix(format) +
                              QStringLiteral("the file is larger than %1 MiB").arg(kMaxFileBytes >> 20)}};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return ParsedLibrary{{}, {importParseFailurePrefix(format) + file.errorString()}};
    }
    return format == ImportFormat::rekordbox ? readRekordboxXml(file) : readTraktorNml(file);
}

QCoro::Task<ImportResult> LibraryImportService::importRekordboxXML(QString path, QList<TrackMeta> library) {
    return importLibrary(ImportFormat::rekordbox, std::move(path), std::move(library));
}

QCoro::Task<ImportResult> LibraryImportService::importTraktorNML(QString path, QList<TrackMeta> library) {
    return importLibrary(ImportFormat::traktor, std::move(path), std::move(library));
}

QCoro::Task<ImportResult> LibraryImportService::importLibrary(ImportFormat format, QString path,
                                                              QList<TrackMeta> library) {
    if (!QFileInfo::exists(path)) {
        ImportResult missing;
        missing.errors.append(notFoundLine(path));
        co_return missing;
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<ImportWorkerOutcome> working =
        QtConcurrent::run([format, path = std::move(path), library = std::move(library)] {
            ParsedLibrary parsed = readLibraryFile(format, path);
            ImportWorkerOutcome outcome;
            outcome.parsedCount = int(parsed.tracks.size());
            outcome.result = buildResult(std::move(parsed.tracks), library, std::move(parsed.errors));
            return outcome;
        });
    ImportWorkerOutcome outcome = co_await working;
    // A file read before the caller's await still completes in a later turn of the event loop,
    // so "reading" always shows and the caller's state never changes under its own feet.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    const ImportResult& result = outcome.result;
    debugLog(
        importSummaryPrefix(format) +
        QStringLiteral("%1 tracks parsed, %2 errors").arg(outcome.parsedCount).arg(result.errors.size()));
    debugLog(QStringLiteral("Import result: %1 total, %2 matched, %3 unmatched, %4 errors")
                 .arg(result.total)
                 .arg(result.matched.size())
                 .arg(result.unmatched.size())
                 .arg(result.errors.size()));
    co_return std::move(outcome.result);
}
