#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/imported_library.h"
#include "models/track_meta.h"

#include <limits>
#include <optional>
#include <utility>

// What matching found for one imported track: the library track it is tied to, or the library
// tracks it fits equally well (then no id), or neither.
struct LibraryMatch {
    std::optional<QString> id;
    QStringList candidates; // two or more, in library order, when the file fits several songs
                            // (buildResult also leaves one that another entry fits as well)

    bool operator==(const LibraryMatch&) const = default;
};

// Ties tracks read from another program's library to the user's library. The passes: the full
// path; then the longest run of trailing path segments (file name and its parent folders,
// case-insensitive, "\" read as "/") shared with a library path; then artist and title. A
// collection written on another computer never shares a full path with this one (a Mac NML names
// a disk, not a root), and the same file name ("01 - Track.mp3") lives in many album folders, so
// a tie between different library paths is never resolved by library order: the entry stays
// unmatched with its candidates, for the user to choose. The same holds the other way round
// (LibraryImportService::buildResult): two songs of one name in the collection never both land
// on one library file.
//
// Hash maps built once (every trailing run of every library path is a key) answer each imported
// track in time bound by its own path's depth, without the imported × library comparisons.
class LibraryMatchIndex {
public:
    explicit LibraryMatchIndex(const QList<TrackMeta>& library);

    // How well an entry fits what it matched: the full path above any run of segments; a run by
    // its length; artist and title the least.
    static constexpr qsizetype kFullPathFit = std::numeric_limits<qsizetype>::max();

    // `fit`, when given, receives how well the entry fits its match or candidates.
    LibraryMatch match(const ImportedTrack& track, qsizetype* fit = nullptr) const;

    static QString normalizedPath(const QString& path);
    // The normalised path's segments, empty ones left out; none for a path that ends in "/"
    // (it names no file).
    static QStringList pathSegments(const QString& path);

private:
    // The library tracks sharing one trailing run: the first track of each distinct path.
    struct SuffixGroup {
        QStringList paths;
        QStringList ids;
    };

    QHash<QString, QString> m_byPath;
    QHash<QString, SuffixGroup> m_bySuffix;
    QHash<std::pair<QString, QString>, QString> m_byArtistTitle;
    qsizetype m_deepest = 0;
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
    // Matches every parsed track, in file order, one to one: each library track takes only the
    // entries that fit it best (LibraryMatchIndex::match), so an entry that fits a track less
    // well than another entry does is no match for it, and entries that fit it equally well
    // are ambiguous. Logs nothing; any thread.
    static ImportResult buildResult(QList<ImportedTrack> parsed, const QList<TrackMeta>& library,
                                    QStringList errors);
    // The passes stated plainly, comparing with every library track: the index above must give
    // the same answer. Sets matchedTrackId, or candidateIds for an entry that fits several songs.
    static ImportedTrack matchToLibrary(const ImportedTrack& track, const QList<TrackMeta>& library);
    // The last segment of a path with "\" read as "/"; the whole text when it ends in a separator.
    static QString extractFilename(const QString& path);

    static QString notFoundLine(const QString& path);

    // How many error lines are shown or logged one by one; the rest are counted.
    static constexpr int kErrorLinesShown = 20;
};
