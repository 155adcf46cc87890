#include "ui/desktop/settings/settings_actions.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/http_client.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/cloud_sync_merge.h"
#include "services/folders_service.h"
#include "services/library_track_removal.h"
#include "services/pending_store_saves.h"
#include "services/local_engine_service.h"
#include "services/smart_collections_service.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "utils/api_config.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <vector>

namespace SettingsActions {

QCoro::Task<bool> deleteAllAnalyses(AppRoot& root) {
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    const QStringList ids = cache.state().keys();
    forgetImportsOf(root, cache.state(), QSet<QString>(ids.cbegin(), ids.cend()));
    co_return co_await cache.deleteAll();
}

QCoro::Task<bool> deleteAllSessions(AppRoot& root) {
    SavedSessionsNotifier& sessions = root.get<SavedSessionsNotifier>();
    QStringList ids;
    for (const SavedSession& session : sessions.state()) {
        ids.append(session.id);
    }
    try {
        for (const QString& id : std::as_const(ids)) {
            co_await sessions.removeSession(id);
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Sessions] Error borrando sesiones: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> deleteDetections(AppRoot& root) {
    SettingsHooks& hooks = root.get<SettingsHooks>();
    if (!hooks.clearDetectionHistory) {
        co_return false;
    }
    try {
        co_await hooks.clearDetectionHistory();
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[History] Error borrando detecciones: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<RestoreOutcome> restoreBackup(AppRoot& root, SyncBackupClient& client, int position) {
    RestoreOutcome outcome;
    // A change still waiting to be saved is written before the restore, never after it: it would
    // put back what the restore replaced. Until the library reloads, its saves wait (an import
    // adding tracks meanwhile): they would write the library from before the restore over it.
    QCoro::Task<QStringList> flushing = flushPendingStoreSaves(root);
    const QStringList failures = co_await std::move(flushing);
    for (const QString& failure : failures) {
        debugLog(QStringLiteral("[CloudSync] Error guardando antes de restaurar: ") + failure);
    }
    root.get<AnalysisCacheNotifier>().holdSaves();
    try {
        outcome.restored = co_await client.restoreBackup(position);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[CloudSync] Error restaurando backup: ") + QString::fromUtf8(e.what()));
    }
    if (outcome.restored) {
        for (const QString& key :
             {SyncKeys::analysis, SyncKeys::sessions, SyncKeys::overrides, SyncKeys::folders,
              SyncKeys::trackFolders, SyncKeys::collections, SyncKeys::favorites}) {
            if (const std::optional<WriteFailure> why = root.prefs().unsavedReason(key)) {
                outcome.unsaved = why;
            }
        }
    }
    // The restore is one write of all its keys (PreferenceStore::writeTogether): either none
    // changed (it failed before writing), or every store reads the restored values now, also
    // while the disk still refuses them and the store retries them whole.
    fireAndForget(reloadRestoredStores(root), "settings: reload after restore");
    co_return outcome;
}

QCoro::Task<> reloadRestoredStores(AppRoot& root) {
    // The program may end while the stores read.
    const QPointer<AnalysisCacheNotifier> cache(&root.get<AnalysisCacheNotifier>());
    // Each load is started before any is awaited, so they run side by side.
    std::vector<QCoro::Task<>> loads;
    loads.push_back(root.get<AnalysisCacheNotifier>().loadFromDisk());
    loads.push_back(root.get<SavedSessionsNotifier>().loadFromDisk());
    loads.push_back(root.get<TrackOverridesNotifier>().loadFromDisk());
    loads.push_back(root.get<FoldersService>().load());
    loads.push_back(root.get<FavoritesService>().reload());
    loads.push_back(root.get<SmartCollectionsService>().reload());
    for (QCoro::Task<>& load : loads) {
        co_await load;
    }
    // A load that read nothing leaves the library's saves held: what was added meanwhile is
    // saved now, over the restored library.
    if (cache && cache->savesHeld()) {
        cache->releaseSaves();
    }
}

bool isValidEngineAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() && HttpClient::isFetchableUrl(url) && !url.host().isEmpty();
}

QString connectionErrorText(const QString& description) {
    constexpr int kMaxChars = 50;
    return QStringLiteral("Error: ") +
           (description.size() > kMaxChars ? description.left(kMaxChars) + QStringLiteral("...") : description);
}

QCoro::Task<ConnectionTestResult> testConnection(QString address) {
    HttpClient http;
    HttpRequest request;
    request.url = QUrl(joinEndpoint(address.trimmed(), QStringLiteral("/health")), QUrl::StrictMode);
    // The whole exchange is bounded: a peer that accepts and then never answers must not keep
    // the test waiting for ever.
    request.timeout = std::chrono::seconds(10);
    try {
        const HttpResponse response = co_await http.get(request);
        if (response.status == 200) {
            co_return ConnectionTestResult{true, QStringLiteral("Connection OK")};
        }
        co_return ConnectionTestResult{false, QStringLiteral("Error: HTTP %1").arg(response.status)};
    } catch (const HttpError& e) {
        co_return ConnectionTestResult{false, connectionErrorText(e.message())};
    } catch (const std::exception& e) {
        co_return ConnectionTestResult{false, connectionErrorText(QString::fromUtf8(e.what()))};
    }
}

QCoro::Task<bool> saveEngineAddress(AppRoot& root, QString address) {
    address = address.trimmed();
    if (!isValidEngineAddress(address)) {
        co_return false;
    }
    try {
        if (!co_await root.prefs().setString(QStringLiteral("backend_url"), address)) {
            co_return false;
        }
    } catch (const PreferenceStoreError&) {
        co_return false;
    }
    root.get<ApiConfig>().setBackend(address);
    // An engine that answers there takes the place of one that could not be started.
    fireAndForget(root.get<LocalEngineService>().reach(), "Engine: new address");
    co_return true;
}

} // namespace SettingsActions
