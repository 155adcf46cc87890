#include "services/track_id_resolver.h"

#include "platform/app_root.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cmath>

namespace {

QString pathKey(const QString& path) {
    return QDir::cleanPath(path);
}

// The path a record points at, as the index keeps it; empty when none.
QString indexedPath(const AnalysisPtr& record) {
    return record && !record->track.filePath.isEmpty() ? pathKey(record->track.filePath) : QString();
}

} // namespace

void TrackIdClaims::claim(const QString& id, const QString& path) {
    pathById.insert(id, path);
    idByPath.insert(pathKey(path), id);
}

std::optional<QString> TrackIdClaims::idOf(const QString& path) const {
    const auto claimed = idByPath.constFind(pathKey(path));
    return claimed == idByPath.cend() ? std::nullopt : std::optional<QString>(*claimed);
}

QFuture<TrackIdResolver::DigestRead> TrackIdResolver::digestOf(const QString& path) {
    const QFileInfo file(path);
    const qint64 size = file.size();
    const QDateTime modified = file.lastModified();
    const QString key = pathKey(path);
    if (const auto known = m_digests.constFind(key);
        known != m_digests.cend() && known->size == size && known->modified == modified &&
        !(known->read.isFinished() && known->read.result().error)) {
        return known->read; // a failed read is tried again
    }
    QFuture<DigestRead> read = QtConcurrent::run([digestOf = m_digest, path] {
        DigestRead result;
        try {
            result.digest = digestOf(path);
        } catch (const TrackIdError& e) {
            result.error = QString::fromUtf8(e.what());
        }
        return result;
    });
    m_digests.insert(key, KnownDigest{size, modified, read});
    return read;
}

QHash<QString, QString> TrackIdResolver::indexPaths(const AnalysisMap& library) {
    // 50,000 records take tens of milliseconds.
    QHash<QString, QString> index;
    index.reserve(library.size());
    for (const auto& entry : library) {
        if (const QString key = indexedPath(entry.value); !key.isEmpty() && !index.contains(key)) {
            index.insert(key, entry.key);
        }
    }
    return index;
}

bool TrackIdResolver::addsOnlyPaths(const AnalysisMap& before, const AnalysisMap& added) {
    for (const auto& entry : added) {
        const AnalysisPtr* present = before.find(entry.key);
        if (present && indexedPath(*present) != indexedPath(entry.value)) {
            return false;
        }
    }
    return true;
}

void TrackIdResolver::addToIndex(QHash<QString, QString>& index, const AnalysisMap& added) {
    // A new record comes after every record of the library, and a record kept at its place keeps
    // its path: a path already held stays with its holder.
    for (const auto& entry : added) {
        if (const QString key = indexedPath(entry.value); !key.isEmpty() && !index.contains(key)) {
            index.insert(key, entry.key);
        }
    }
}

TrackIdResolver::TrackIdResolver(AppRoot& root)
    : m_library(root.get<AnalysisCacheNotifier>()), m_digest(fileContentDigest) {
    connect(&m_library, &Observable::invalidated, this, [this] { ++m_libraryChanges; });
}

void TrackIdResolver::addToLibrary(const AnalysisMap& entries) {
    const AnalysisMap before = m_library.state();
    const quint64 changes = m_libraryChanges;
    m_library.addAll(entries);
    // Anything else the library saw meanwhile (a listener's change) has the index built anew.
    if (m_libraryChanges != changes + 1 || !addsOnlyPaths(before, entries)) {
        return;
    }
    if (m_building && m_building->at == changes) {
        m_building->added.append(entries);
        m_building->at = m_libraryChanges;
    } else if (!m_building && m_indexedAt == changes) {
        addToIndex(m_idByPath, entries);
        m_indexedAt = m_libraryChanges;
    }
}

QCoro::Task<std::optional<QString>> TrackIdResolver::recordAt(AnalysisMap library, QString path) {
    const bool building = m_building && m_building->at == m_libraryChanges;
    if (m_indexedAt != m_libraryChanges && !building) {
        m_building = std::make_shared<Build>(
            Build{QtConcurrent::run(indexPaths, std::move(library)), m_libraryChanges, {}});
        ++m_buildCount;
    }
    if (m_indexedAt != m_libraryChanges) {
        // Every file asked about meanwhile waits for the same index; one asked about before a
        // change from elsewhere takes the index of its time.
        const QPointer<TrackIdResolver> self(this);
        const std::shared_ptr<Build> build = m_building;
        QFuture<QHash<QString, QString>> built = build->index;
        QHash<QString, QString> index = co_await built;
        if (!self) {
            co_return std::nullopt;
        }
        for (const AnalysisMap& added : std::as_const(build->added)) {
            addToIndex(index, added);
        }
        if (m_building == build) {
            m_idByPath = index;
            m_indexedAt = build->at;
            m_building.reset();
        }
        const auto found = index.constFind(pathKey(path));
        co_return found == index.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    const auto found = m_idByPath.constFind(pathKey(path));
    co_return found == m_idByPath.cend() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<TrackIdResolution> TrackIdResolver::resolve(QString path, const TrackIdClaims* claims) {
    const QPointer<TrackIdResolver> self(this);
    const QString plain = generateTrackId(path);
    const AnalysisMap library = m_library.state();
    const AnalysisPtr* holder = library.find(plain);
    if (holder && *holder && pathKey((*holder)->track.filePath) == pathKey(path)) {
        co_return TrackIdResolution{plain};
    }
    if (claims) {
        if (std::optional<QString> claimed = claims->idOf(path)) {
            co_return TrackIdResolution{*std::move(claimed)};
        }
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<std::optional<QString>> looking = recordAt(library, path);
    const std::optional<QString> recorded = co_await std::move(looking);
    if (recorded || !self) {
        // A resolver gone with its program: the caller, gone too, reads nothing.
        co_return TrackIdResolution{recorded.value_or(plain)};
    }
    std::optional<QString> other;
    if (holder && *holder) {
        other = (*holder)->track.filePath;
    }
    // A file of this import that took the id (a gone track's file found moved, say) is there to
    // be compared with; the gone one is not.
    if (claims && (!other || !QFileInfo(*other).isFile())) {
        if (const auto claimed = claims->pathById.constFind(plain); claimed != claims->pathById.cend()) {
            other = *claimed;
        }
    }
    if (!other) {
        co_return TrackIdResolution{plain};
    }
    const bool holderGone = holder && *holder && *other == (*holder)->track.filePath;

    // Both files are read at once, in workers; named, not temporaries of the co_await
    // expressions: GCC 12 destroys those twice.
    QFuture<DigestRead> reading = digestOf(path);
    std::optional<QFuture<DigestRead>> readingOther;
    if (QFileInfo(*other).isFile()) {
        readingOther = digestOf(*other);
    }
    const DigestRead own = co_await reading;
    std::optional<DigestRead> others;
    if (readingOther) {
        others = co_await *readingOther;
    }
    if (!self) {
        co_return TrackIdResolution{plain};
    }
    if (const std::optional<QString> error = own.error ? own.error : others ? others->error : std::nullopt) {
        co_return TrackIdResolution{QString(), other, false, error};
    }
    // None: the other file is gone.
    const std::optional<QString> otherDigest = others ? std::optional<QString>(others->digest) : std::nullopt;
    const QString distinct = generateDistinctTrackId(path, own.digest);
    // A copy of this very file came in before under the id of its own.
    const AnalysisPtr* copy = library.find(distinct);
    if (copy && *copy) {
        co_return TrackIdResolution{distinct, (*copy)->track.filePath, true};
    }
    if (claims && claims->pathById.contains(distinct)) {
        co_return TrackIdResolution{distinct, claims->pathById.value(distinct), true};
    }
    if (!otherDigest) {
        // The library's track is gone from its path: only the audio can tell whether this is it.
        co_return TrackIdResolution{plain, other, false, std::nullopt,
                                    holderGone ? std::optional<QString>(distinct) : std::nullopt};
    }
    if (*otherDigest == own.digest) {
        co_return TrackIdResolution{plain, other, true};
    }
    co_return TrackIdResolution{distinct, other};
}

bool TrackIdResolver::provesSameAudio(const AudioAnalysis& stored, const AudioAnalysis& fresh) {
    return stored.fingerprint && !stored.fingerprint->isEmpty() && stored.fingerprint == fresh.fingerprint &&
           std::abs(stored.duration - fresh.duration) <= kSameAudioDurationTolerance;
}
