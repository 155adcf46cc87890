/*
 * Turns a DJ library file into an import result that sorts its entries into matched, ambiguous and
 * unmatched against the library's tracks. Both public import calls go to importLibrary, which in a
 * worker reads the file and hands the parsed tracks to buildResult. That builds a
 * LibraryMatchIndex once, asks it for each entry's fits, and then lets entries compete for the
 * same library track. An entry is tried by full path, then by the longest run of trailing path
 * segments, then by artist and title. matchToLibrary takes the same steps for a single entry by
 * scanning the library, without an index and without that competition.
 */
#include "services/library_import_service.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "platform/debug_console.h"
#include "services/export/rekordbox_xml_reader.h"
#include "services/export/traktor_nml_reader.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

QString importParseFailurePrefix(ImportFormat format) {
    return format == ImportFormat::rekordbox ? QStringLiteral("Rekordbox: Failed to parse XML: ")
                                             : QStringLiteral("Traktor: Failed to parse NML: ");
}

QString importSummaryPrefix(ImportFormat format) {
    return format == ImportFormat::rekordbox ? QStringLiteral("Rekordbox import: ")
                                             : QStringLiteral("Traktor import: ");
}

// Case and outer spaces do not count: " Intro " and "intro" give the same key. Inner spacing and
// punctuation still do.
std::pair<QString, QString> artistTitleKey(const QString& artist, const QString& title) {
    return {artist.toLower().trimmed(), title.toLower().trimmed()};
}

// The first library track of a key stays its match.
template <class Key> void insertFirstOnly(QHash<Key, QString>& map, const Key& key, const QString& id) {
    // QHash::insert replaces the value of a key it already holds, so without this test the last
    // track would win.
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

// The two fade names are translated here, before cueTypeFromId gets to see them.
CueType mapImportedCueType(const QString& type) {
    if (type == QLatin1String("fade_in")) {
        return CueType::mixIn;
    }
    if (type == QLatin1String("fade_out")) {
        return CueType::mixOut;
    }
    return cueTypeFromId(type); // "loop", our other ids; "cue" and the rest are custom
}

// Keeps the file's own type name only for the load cue; the import planner stores it in the cue's
// foreignKind beside the mapped type, and other types leave that empty.
std::optional<QString> importedForeignKind(const QString& type) {
    if (type == kLoadCueKind) {
        return type;
    }
    return std::nullopt;
}

// ---- matching ----

QString LibraryMatchIndex::normalizedPath(const QString& path) {
    // "C:\Music\A.mp3" becomes "c:/music/a.mp3". Both sides of a comparison must pass through
    // here, and two files whose paths differ only in case count as one.
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.toLower();
}

QStringList LibraryMatchIndex::pathSegments(const QString& path) {
    const QString normalized = normalizedPath(path);
    // A path ending in a slash names no file, so it yields no segments and takes no part in the
    // suffix pass. Elsewhere empty parts are dropped: "/Music//A.mp3" gives "music" and "a.mp3".
    if (normalized.isEmpty() || normalized.endsWith(QLatin1Char('/'))) {
        return {};
    }
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

namespace {

// A library track as the segment pass sees it: its path's segments (its file name alone when it
// has no path) and what tells two songs apart (its path; a track without one is its own).
struct LibrarySegments {
    QStringList segments;
    QString identity;
};

LibrarySegments librarySegments(const TrackMeta& track) {
    if (track.path && !track.path->isEmpty()) {
        return {LibraryMatchIndex::pathSegments(*track.path), LibraryMatchIndex::normalizedPath(*track.path)};
    }
    const QString name = track.fileName.toLower();
    // The leading control character keeps an id from equalling some track's normalized path, so
    // two tracks without a path but with the same file name stay two candidates.
    return {name.isEmpty() ? QStringList() : QStringList{name}, QLatin1Char('\x01') + track.id};
}

// The last `count` segments as one key.
QString suffixKey(const QStringList& segments, qsizetype count) {
    // For "music", "set", "a.mp3" and a count of 2 the key is "set/a.mp3". The count must not
    // exceed the number of segments; the callers' loops see to that.
    return segments.mid(segments.size() - count).join(QLatin1Char('/'));
}

qsizetype sharedTrailingSegments(const QStringList& a, const QStringList& b) {
    qsizetype shared = 0;
    // Compares from the file name backwards and stops at the first difference: "x/set/a.mp3" and
    // "y/set/a.mp3" share 2. The size tests come first so that neither list is indexed past its
    // start.
    while (shared < a.size() && shared < b.size() && a[a.size() - 1 - shared] == b[b.size() - 1 - shared]) {
        ++shared;
    }
    return shared;
}

// Both are required: the index files library tracks without an artist under an empty one, and an
// entry lacking its artist would otherwise match those on title alone.
bool hasArtistAndTitle(const ImportedTrack& track) {
    return track.artist && !track.artist->isEmpty() && track.title && !track.title->isEmpty();
}

} // namespace

LibraryMatchIndex::LibraryMatchIndex(const QList<TrackMeta>& library) {
    m_byPath.reserve(library.size());
    m_bySuffix.reserve(library.size() * 3);
    m_byArtistTitle.reserve(library.size());
    for (const TrackMeta& track : library) {
        if (track.path) {
            insertFirstOnly(m_byPath, normalizedPath(*track.path), track.id);
        }
        const LibrarySegments entry = librarySegments(track);
        // The longest key filed below; match() starts no higher, as a longer run cannot be in the
        // map.
        m_deepest = std::max(m_deepest, entry.segments.size());
        // Files the track under each of its suffixes: "m/set/a.mp3" goes under "a.mp3",
        // "set/a.mp3" and "m/set/a.mp3". That lets match() use hash lookups instead of comparing
        // with the whole library.
        for (qsizetype count = 1; count <= entry.segments.size(); ++count) {
            SuffixGroup& group = m_bySuffix[suffixKey(entry.segments, count)];
            // Tracks with the same path count as one song, the first id standing for them, so
            // duplicates in the library do not make a match ambiguous. The two lists grow
            // together.
            if (!group.paths.contains(entry.identity)) {
                group.paths.append(entry.identity);
                group.ids.append(track.id);
            }
        }
        insertFirstOnly(m_byArtistTitle, artistTitleKey(track.artist.value_or(QString()), track.title),
                        track.id);
    }
}

LibraryMatch LibraryMatchIndex::match(const ImportedTrack& track, qsizetype* fit) const {
    qsizetype unused = 0;
    qsizetype& strength = fit ? *fit : unused;
    // Stays 0 for a match by artist and title as well as for no match, so in buildResult any fit
    // by path outranks one by title.
    strength = 0;
    if (!track.filePath.isEmpty()) {
        if (const auto found = m_byPath.constFind(normalizedPath(track.filePath)); found != m_byPath.cend()) {
            strength = kFullPathFit;
            return {*found, {}};
        }
        const QStringList segments = pathSegments(track.filePath);
        // The first run found, from the longest down, is the longest one shared.
        for (qsizetype count = std::min(segments.size(), m_deepest); count >= 1; --count) {
            // With "c:/old/set/a.mp3" in the library, "d:/new/set/a.mp3" misses at 4 and 3
            // segments and hits at 2 with "set/a.mp3", giving a fit of 2.
            const auto found = m_bySuffix.constFind(suffixKey(segments, count));
            if (found == m_bySuffix.cend()) {
                continue;
            }
            strength = count;
            if (found->ids.size() == 1) {
                return {found->ids.first(), {}};
            }
            // Several songs fit equally well, so the choice is left open; artist and title are not
            // used to break the tie.
            return {std::nullopt, found->ids};
        }
    }
    // Reached only when the entry has no usable path or not even its file name is in the index.
    if (hasArtistAndTitle(track)) {
        const auto found = m_byArtistTitle.constFind(artistTitleKey(*track.artist, *track.title));
        if (found != m_byArtistTitle.cend()) {
            return {*found, {}};
        }
    }
    return {};
}

ImportedTrack LibraryImportService::matchToLibrary(const ImportedTrack& track,
                                                   const QList<TrackMeta>& library) {
    if (!track.filePath.isEmpty()) {
        const QString wanted = LibraryMatchIndex::normalizedPath(track.filePath);
        // The whole library is searched for the exact path first, so a partial fit on an earlier
        // track cannot win over it.
        for (const TrackMeta& candidate : library) {
            if (candidate.path && LibraryMatchIndex::normalizedPath(*candidate.path) == wanted) {
                return track.copyWith(candidate.id);
            }
        }
        const QStringList segments = LibraryMatchIndex::pathSegments(track.filePath);
        qsizetype best = 0;
        QStringList identities;
        QStringList ids;
        for (const TrackMeta& candidate : library) {
            const LibrarySegments entry = librarySegments(candidate);
            const qsizetype shared = sharedTrailingSegments(segments, entry.segments);
            // The test for 0 is needed because best starts at 0: without it, tracks sharing
            // nothing would be collected as ties.
            if (shared == 0 || shared < best) {
                continue;
            }
            // A longer run makes the earlier candidates worthless. Shared runs of 1, 2, 1 and 2
            // leave the second and the fourth track.
            if (shared > best) {
                best = shared;
                identities.clear();
                ids.clear();
            }
            if (!identities.contains(entry.identity)) {
                identities.append(entry.identity);
                ids.append(candidate.id);
            }
        }
        if (ids.size() == 1) {
            return track.copyWith(ids.first());
        }
        if (ids.size() > 1) {
            ImportedTrack ambiguous = track;
            ambiguous.candidateIds = ids;
            return ambiguous;
        }
    }
    if (hasArtistAndTitle(track)) {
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
    // Without a slash, or with one at the very end, the whole text comes back with its slashes
    // turned forward: "Music\" gives "Music/". Letter case is kept, unlike in normalizedPath.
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

    // Each entry's best fits, and for each library track the best fit any entry has for it and
    // how many entries have that fit.
    struct Fitting {
        QStringList ids;
        qsizetype fit = 0;
    };
    struct Best {
        qsizetype fit = 0;
        int entries = 0;
    };
    std::vector<Fitting> fittings;
    fittings.reserve(std::size_t(parsed.size()));
    QHash<QString, Best> best;
    // This pass must finish before any entry is sorted, since a later entry may fit a library
    // track better than an earlier one does.
    for (const ImportedTrack& track : std::as_const(parsed)) {
        Fitting fitting;
        LibraryMatch match = index.match(track, &fitting.fit);
        fitting.ids = match.id ? QStringList{*match.id} : std::move(match.candidates);
        for (const QString& id : std::as_const(fitting.ids)) {
            const auto present = best.find(id);
            // A better fit starts the count again at 1; an equal one adds to it. Fits of 1, 3 and
            // 3 for one track end as fit 3 with 2 entries.
            if (present == best.end() || fitting.fit > present->fit) {
                best.insert(id, Best{fitting.fit, 1});
            } else if (fitting.fit == present->fit) {
                ++present->entries;
            }
        }
        fittings.push_back(std::move(fitting));
    }

    for (qsizetype i = 0; i < parsed.size(); ++i) {
        ImportedTrack& track = parsed[i];
        const Fitting& fitting = fittings[std::size_t(i)];
        QStringList kept;
        bool shared = false;
        for (const QString& id : fitting.ids) {
            const Best top = best.value(id);
            // Drops the tracks another entry fits better. If this entry fits T1 and T2 by 1
            // segment and another fits T1 by 3, only T2 is left and this entry is matched to it.
            if (top.fit == fitting.fit) {
                kept.append(id);
                shared = shared || top.entries > 1;
            }
        }
        // A track that two entries fit equally well goes to neither: both become ambiguous, even
        // with a single candidate each.
        if (kept.size() == 1 && !shared) {
            track.matchedTrackId = kept.first();
            result.matched.append(std::move(track));
        } else if (!kept.isEmpty()) {
            track.candidateIds = std::move(kept);
            result.ambiguous.append(std::move(track));
        } else {
            // Also takes an entry that had fits but lost all of them to better-fitting entries.
            result.unmatched.append(std::move(track));
        }
    }
    return result;
}

// ---- reading ----

QString LibraryImportService::notFoundLine(const QString& path) {
    return QStringLiteral("File not found: ") + path;
}

namespace {

// A failed read is an ordinary result with no tracks and one error line, so importLibrary needs no
// separate path for it.
ParsedLibrary failedRead(QString line) {
    ParsedLibrary failed;
    failed.errors.append(std::move(line));
    return failed;
}

} // namespace

ParsedLibrary LibraryImportService::readLibraryFile(ImportFormat format, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        return failedRead(notFoundLine(path));
    }
    // Checked before opening, so an oversized file is never parsed; one of exactly the limit is
    // accepted. The shift by 20 turns bytes into MiB for the message.
    if (info.size() > kMaxFileBytes) {
        return failedRead(importParseFailurePrefix(format) +
                          QStringLiteral("the file is larger than %1 MiB").arg(kMaxFileBytes >> 20));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failedRead(importParseFailurePrefix(format) + file.errorString());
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
    // Answers at once without starting a worker. readLibraryFile tests again, as the file may
    // vanish before the worker runs, and it also turns down a folder.
    if (!QFileInfo::exists(path)) {
        ImportResult missing;
        missing.errors.append(notFoundLine(path));
        co_return missing;
    }
    // The worker's outcome is held by pointer and its result moved out below: a copy left in
    // the future's store would share the 50,000 entries and, released last when the future's
    // watcher goes on a later turn of the event loop, free them all on this thread.
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<std::shared_ptr<ImportWorkerOutcome>> working =
        QtConcurrent::run([format, path = std::move(path), library = std::move(library)] {
            ParsedLibrary parsed = readLibraryFile(format, path);
            auto outcome = std::make_shared<ImportWorkerOutcome>();
            // Counted before the tracks are moved into buildResult on the next line.
            outcome->parsedCount = int(parsed.tracks.size());
            outcome->result = buildResult(std::move(parsed.tracks), library, std::move(parsed.errors));
            // buildResult does not receive these two values, so they are carried over from the
            // parser here.
            outcome->result.damaged = parsed.damaged;
            outcome->result.declaredEntries = parsed.declaredEntries;
            return outcome;
        });
    const std::shared_ptr<ImportWorkerOutcome> held = co_await working;
    ImportWorkerOutcome outcome = std::move(*held);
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
    // Only the log is capped; the returned result keeps the full list of errors.
    for (qsizetype i = 0; i < result.errors.size() && i < kErrorLinesShown; ++i) {
        debugLog(QStringLiteral("[Import] ") + result.errors[i]);
    }
    if (result.errors.size() > kErrorLinesShown) {
        debugLog(QStringLiteral("[Import] %1 more errors").arg(result.errors.size() - kErrorLinesShown));
    }
    if (!result.ambiguous.isEmpty()) {
        debugLog(QStringLiteral("Import result: %1 ambiguous (their file fits several library tracks)")
                     .arg(result.ambiguous.size()));
    }
    // The explicit move is needed because a member of a local is not moved implicitly, and a copy
    // would be made. The reference named result must not be used after it.
    co_return std::move(outcome.result);
}
