/*
 * Removal is order-bound: the journal needs the file paths held in the analyses, so it is cleared
 * before those analyses leave the cache, and the three stores then write side by side.
 */
#include "services/library_track_removal.h"

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/import_journal.h"

#include <exception>

namespace {

// QCoro tasks start eagerly, so `step` is already running when it arrives here; awaiting it inside
// the try turns its exception into a log line and lets the caller go on to the next store.
QCoro::Task<> awaitLoggingFailure(QCoro::Task<> step, const char* store) {
    try {
        co_await step;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Library] %1: %2").arg(QString::fromLatin1(store), QString::fromUtf8(e.what())));
    }
}

} // namespace

void forgetImportsOf(AppRoot& root, const AnalysisMap& library, const QSet<QString>& trackIds) {
    ImportJournal& journal = root.get<ImportJournal>();
    if (journal.paths().isEmpty()) {
        return;
    }
    QStringList paths;
    for (const QString& id : trackIds) {
        // An id with no analysis, or a null one, has no path to give and is skipped.
        if (const AnalysisPtr* analysis = library.find(id); analysis && *analysis) {
            paths.append((*analysis)->track.filePath);
        }
    }
    journal.remove(paths);
}

QCoro::Task<> removeTracksFromLibrary(AppRoot& root, QSet<QString> trackIds) {
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    forgetImportsOf(root, cache.state(), trackIds);
    AnalysisMap next = cache.state();
    next.removeAll(trackIds);
    cache.setState(std::move(next));
    // Both start writing now; the cache's write is the one the caller waits for first.
    QCoro::Task<> overrides =
        awaitLoggingFailure(root.get<TrackOverridesNotifier>().removeOverrides(trackIds), "overrides");
    QCoro::Task<> folders =
        awaitLoggingFailure(root.get<FoldersService>().removeTracksFromAllFolders(trackIds), "folders");
    co_await cache.saveToDisk();
    co_await overrides;
    co_await folders;
}
