#include "services/track_id_resolver.h"

#include "platform/app_root.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace {

QString pathKey(const QString& path) {
    return QDir::cleanPath(path);
}

// Both files' content digests, read in a worker.
struct Comparison {
    QString digest;
    std::optional<QString> otherDigest; // none: the other file is gone
    std::optional<QString> error;
};

Comparison compareContents(const TrackIdResolver::ContentDigest& digestOf, const QString& path,
                           const QString& other) {
    Comparison result;
    try {
        result.digest = digestOf(path);
        if (QFileInfo(other).isFile()) {
            result.otherDigest = digestOf(other);
        }
    } catch (const TrackIdError& e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace

TrackIdResolver::TrackIdResolver(AppRoot& root)
    : m_library(root.get<AnalysisCacheNotifier>()), m_digest(fileContentDigest) {
    connect(&m_library, &Observable::invalidated, this, [this] { m_indexStale = true; });
}

std::optional<QString> TrackIdResolver::recordAt(const AnalysisMap& library, const QString& path) {
    if (m_indexStale) {
        m_idByPath.clear();
        m_idByPath.reserve(library.size());
        for (const auto& entry : library) {
            if (entry.value && !entry.value->track.filePath.isEmpty()) {
                // The first record of a path, in library order, is the one it keeps.
                const QString key = pathKey(entry.value->track.filePath);
                if (!m_idByPath.contains(key)) {
                    m_idByPath.insert(key, entry.key);
                }
            }
        }
        m_indexStale = false;
    }
    const auto found = m_idByPath.constFind(pathKey(path));
    return found == m_idByPath.cend() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<TrackIdResolution> TrackIdResolver::resolve(QString path, const TrackIdClaims* claims) {
    const QString plain = generateTrackId(path);
    const AnalysisMap library = m_library.state();
    const AnalysisPtr* holder = library.find(plain);
    if (holder && *holder && pathKey((*holder)->track.filePath) == pathKey(path)) {
        co_return TrackIdResolution{plain};
    }
    if (claims) {
        if (const auto claimed = claims->idByPath.constFind(path); claimed != claims->idByPath.cend()) {
            co_return TrackIdResolution{*claimed};
        }
    }
    if (std::optional<QString> recorded = recordAt(library, path)) {
        co_return TrackIdResolution{*recorded};
    }
    std::optional<QString> other;
    if (holder && *holder) {
        other = (*holder)->track.filePath;
    } else if (claims) {
        if (const auto claimed = claims->pathById.constFind(plain); claimed != claims->pathById.cend()) {
            other = *claimed;
        }
    }
    if (!other) {
        co_return TrackIdResolution{plain};
    }

    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<Comparison> comparing = QtConcurrent::run(compareContents, m_digest, path, *other);
    const Comparison contents = co_await comparing;
    if (contents.error) {
        co_return TrackIdResolution{QString(), other, false, contents.error};
    }
    const QString distinct = generateDistinctTrackId(path, contents.digest);
    // A copy of this very file came in before under the id of its own.
    const AnalysisPtr* copy = library.find(distinct);
    if (copy && *copy) {
        co_return TrackIdResolution{distinct, (*copy)->track.filePath, true};
    }
    if (claims && claims->pathById.contains(distinct)) {
        co_return TrackIdResolution{distinct, claims->pathById.value(distinct), true};
    }
    if (!contents.otherDigest) {
        co_return TrackIdResolution{plain, other};
    }
    if (*contents.otherDigest == contents.digest) {
        co_return TrackIdResolution{plain, other, true};
    }
    co_return TrackIdResolution{distinct, other};
}
