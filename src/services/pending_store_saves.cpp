/*
 * Flushes the stores that the root has, one after another, and returns the texts of the failures,
 * so an empty list means that no flush threw.
 */
#include "services/pending_store_saves.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"

#include <exception>
#include <functional>
#include <vector>

QCoro::Task<QStringList> flushPendingStoreSaves(AppRoot& root) {
    QStringList failures;
    // The calls are only stored here and start in the loop below; they hold `root` by reference,
    // so it must outlive this coroutine.
    std::vector<std::function<QCoro::Task<>()>> flushes;
    if (root.has<AnalysisCacheNotifier>()) {
        flushes.emplace_back([&root] { return root.get<AnalysisCacheNotifier>().flushPendingSave(); });
    }
    if (root.has<TrackOverridesNotifier>()) {
        flushes.emplace_back([&root] { return root.get<TrackOverridesNotifier>().flushPendingSave(); });
    }
    if (root.has<FoldersService>()) {
        flushes.emplace_back([&root] { return root.get<FoldersService>().flushPendingSave(); });
    }
    if (root.has<SavedSessionsNotifier>()) {
        flushes.emplace_back([&root] { return root.get<SavedSessionsNotifier>().flushPendingSave(); });
    }
    for (const auto& flush : flushes) {
        // Caught per store, so one failed write does not keep the later stores from theirs.
        try {
            co_await flush();
        } catch (const std::exception& e) {
            failures.append(QString::fromUtf8(e.what()));
        }
    }
    co_return failures;
}
