#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/imported_library.h"
#include "models/track_meta.h"

#include <optional>
#include <utility>

// Ties tracks read from another program's library to the user's library in one pass over each
// list: three hash maps built once (full path, file name, artist and title), each keeping the
// first library track in library order for its key. The outcome equals matching every imported
// track against the whole library pass by pass, without the imported × library comparisons.
class LibraryMatchIndex {
public:
    explicit LibraryMatchIndex(const QList<TrackMeta>& library);

    // The id of the library track the imported one matches, or none.
    std::optional<QString> match(const ImportedTrack& track) const;

    static QString normalizedPath(const QString& path);

private:
    QHash<QString, QString> m_byPath;
    QHash<QString, QString> m_byFileName;
    QHash<std::pair<QString, QString>, QString> m_byArtistTitle;
};

// Reads a rekordbox XML or Traktor NML library file and ties its tracks to the library. Stateless;
// the file is only read. Reading and matching run in a worker over a copy of the library list,
// so the window keeps painting through a large file; problems become error lines, never
// exceptions.
class LibraryImportService {
public:
    // Far above any real library (50,000 tracks take some 50 MB); a larger file is refused.
    static constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

    static QCoro::Task<ImportResult> importRekordboxXML(QString path, QList<TrackMeta> library);
    static QCoro::Task<ImportResult> importTraktorNML(QString path, QList<TrackMeta> library);
    static QCoro::Task<ImportResult> importLibrary(ImportFormat format, QString path,
                                                   QList<TrackMeta> library);

    // The reading frame on the calling thread: the not-found line, the size limit, the format's
    // reader. Logs nothing.
    static ParsedLibrary readLibraryFile(ImportFormat format, const QString& path);
    // Matches every parsed track, in file order. Logs nothing; any thread.
    static ImportResult buildResult(QList<ImportedTrack> parsed, const QList<TrackMeta>& library,
                                    QStringList errors);
    // The three passes as first stated: full path, file name, artist and title, each the first
    // library track in library order. The index above gives the same answer in constant time.
    static ImportedTrack matchToLibrary(const ImportedTrack& track, const QList<TrackMeta>& library);
    // The last segment of a path with "\" read as "/"; the whole text when it ends in a separator.
    static QString extractFilename(const QString& path);

    static QString notFoundLine(const QString& path);
};
