#pragma once

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "providers/analysis_cache_provider.h"

class AppRoot;

// The ids given to the files of one import, so that two of its files never share one.
struct TrackIdClaims {
    QHash<QString, QString> pathById;
    QHash<QString, QString> idByPath; // by the path as the library's index spells it (cleaned)

    void claim(const QString& id, const QString& path);
    // The id claimed for the file at `path`, however the path is spelled.
    std::optional<QString> idOf(const QString& path) const;
};

// How a file is known to the library (TrackIdResolver::resolve).
struct TrackIdResolution {
    QString id; // empty when refused
    // The other file this one was told apart from, or taken for: the file of the library or of
    // the same import that holds this file's name-and-size id.
    std::optional<QString> otherFile = std::nullopt;
    // Byte for byte the audio of otherFile: the same song, never a track of its own.
    bool sameAudio = false;
    // Why no id could be given safely: the two files' contents could not be compared.
    std::optional<QString> refusal = std::nullopt;
    // Set when `id` is held by a library track whose file is gone: this file is that track moved
    // only when its audio proves it (provesSameAudio of the track's analysis and this file's); any
    // other file of that name and size is a song of its own, under this id. A file's bytes say
    // nothing here, as the track's file cannot be read any more.
    std::optional<QString> idUnlessMoved = std::nullopt;
};

// Gives each file the id it is known by in the library, so that an id never stands for two
// songs while every file that collides with no other keeps its name-and-size id (stored data
// and other computers rely on it). In order:
//   1. a file that a library record points at keeps that record's id (its name-and-size id, an
//      id of its own, or the id a relocation or a changed size left it under);
//   2. a file whose name-and-size id nobody holds takes it;
//   3. a file whose name-and-size id a different file holds (one the library points at and that
//      still exists, or another file of the same import) is compared with it: the same bytes are
//      the same song and take that id; other bytes take the file's own distinct id
//      (generateDistinctTrackId); contents that cannot be read are refused, naming the other file;
//   4. a holder whose file is gone leaves it to the file's audio: the engine's analysis of the
//      file shows whether it is that track moved (its id) or a song of its own (the distinct id).
// The library's paths are indexed in a worker, anew only after a change from elsewhere (an
// import's own additions are put into the index as they are), and only files that collide are
// read (in a worker too, each once while its size and time stay), so a large import neither
// stalls the window nor reads every file.
class TrackIdResolver : public QObject {
    Q_OBJECT
public:
    explicit TrackIdResolver(AppRoot& root);

    // `claims`, when given, holds the ids of earlier files of the same import; the caller adds
    // this file's id once it takes it. Throws TrackIdError when the file's size cannot be read.
    // Contents are compared in a worker.
    QCoro::Task<TrackIdResolution> resolve(QString path, const TrackIdClaims* claims = nullptr);

    // Puts the entries into the library (AnalysisCacheNotifier::addAll) and their paths into the
    // index as they are, so that an import's own additions (every few files) do not have the
    // whole index built anew. A change of the library from elsewhere still has it built anew.
    void addToLibrary(const AnalysisMap& entries);

    // Each path of the library (as cleaned) to its record's id; the first record of a path, in
    // library order, is the one it keeps. Pure: built in a worker.
    static QHash<QString, QString> indexPaths(const AnalysisMap& library);
    // Whether `added`, put into `before` (AnalysisMap::insert of each entry, in order), leaves the
    // index of `before` right with addToIndex alone: false when an entry moves a record of
    // `before` to another path (its old path's next holder would have to be searched for).
    static bool addsOnlyPaths(const AnalysisMap& before, const AnalysisMap& added);
    // The index of `before` made the index of `before` with `added` put in, where addsOnlyPaths.
    static void addToIndex(QHash<QString, QString>& index, const AnalysisMap& added);

    // Whether a fresh analysis of a file is the audio a stored analysis was made from: the
    // engine's fingerprints of both, equal, and durations within kSameAudioDurationTolerance. A
    // side without a fingerprint proves nothing.
    static bool provesSameAudio(const AudioAnalysis& stored, const AudioAnalysis& fresh);
    // The engine reads a file's length to the sample; an edit of the same opening differs by more.
    static constexpr double kSameAudioDurationTolerance = 0.5; // seconds

    // How many times the index has been built from the whole library (tests count them).
    quint64 indexBuilds() const { return m_buildCount; }

    // How a file's content digest is read (fileContentDigest; called in a worker, throws
    // TrackIdError). Tests make a read fail, or count the reads.
    using ContentDigest = std::function<QString(const QString& path)>;
    void setContentDigest(ContentDigest digest) {
        m_digest = std::move(digest);
        m_digests.clear();
    }

private:
    struct DigestRead {
        QString digest;
        std::optional<QString> error;
    };
    // The file's content digest, read in a worker; a file read before (or being read) with the
    // same size and modification time is not read again: the folder step of an import and the
    // run resolve the same files, and a colliding file is a whole audio file to read.
    QFuture<DigestRead> digestOf(const QString& path);

    // The id of the library record that points at the path, if any; the index of the library's
    // paths is built anew in a worker after the library changed from elsewhere.
    QCoro::Task<std::optional<QString>> recordAt(AnalysisMap library, QString path);

    // An index being built, with the additions made since it started (put in when it is done).
    struct Build {
        QFuture<QHash<QString, QString>> index;
        quint64 at = 0; // the library change it stands for, its additions included
        QList<AnalysisMap> added;
    };

    AnalysisCacheNotifier& m_library;
    ContentDigest m_digest;
    quint64 m_libraryChanges = 0;       // every change of the library counts
    std::optional<quint64> m_indexedAt; // the library change m_idByPath stands for
    QHash<QString, QString> m_idByPath;
    std::shared_ptr<Build> m_building;
    quint64 m_buildCount = 0;
    struct KnownDigest {
        qint64 size = 0;
        QDateTime modified;
        QFuture<DigestRead> read;
    };
    QHash<QString, KnownDigest> m_digests; // by cleaned path
};
