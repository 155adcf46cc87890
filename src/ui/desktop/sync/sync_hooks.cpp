/*
 * Connects the shell and the settings page to the cloud sync by filling their hooks with small
 * callbacks. Each callback looks up the service when it is called, not when it is installed.
 */
#include "ui/desktop/sync/sync_hooks.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/cloud_sync_provider.h"
#include "services/cloud_sync_service.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/sync/sync_now.h"
#include "ui/desktop/sync/sync_status_indicator.h"

#include <memory>

namespace {

// The settings page's sync history, served by the sync client's backups.
class CloudSyncBackups : public SyncBackupClient {
public:
    // Keeps only a reference, so the root must outlive this object.
    explicit CloudSyncBackups(AppRoot& root) : m_root(root) {}
    QCoro::Task<QList<QByteArray>> getSyncBackups() override {
        return m_root.get<CloudSyncService>().getSyncBackups();
    }
    QCoro::Task<bool> restoreBackup(int position) override {
        return m_root.get<CloudSyncService>().restoreBackup(position);
    }

private:
    AppRoot& m_root;
};

} // namespace

void installSyncHooks(ShellHooks& shell, SettingsHooks& settings, AppRoot& root) {
    // The callbacks copy this pointer, so the root has to outlive both sets of hooks.
    AppRoot* r = &root;
    shell.syncStatusIndicator = [r](QWidget* parent) -> QWidget* { return new SyncStatusIndicator(*r, parent); };
    shell.hasPendingLocalChanges = [r] { return r->get<CloudSyncService>().hasLocalChanges(); };
    shell.hasSyncBackend = [r] { return r->get<CloudSyncService>().hasBackend(); };
    shell.syncOnBackground = [r] { return r->get<CloudSyncService>().syncOnBackground(); };
    shell.setOnAnalysisPulled = [r](std::function<void()> callback) {
        r->get<CloudSyncService>().setOnAnalysisPulled(std::move(callback));
    };
    settings.syncNow = [r](QWidget* from) {
        // The hook returns at once while the sync runs on as a detached task; the text names that
        // task.
        fireAndForget(syncNowWithNotice(*r, from), "Settings: sync now");
    };
    // Shared ownership keeps the client alive after this function returns.
    settings.syncBackups = std::make_shared<CloudSyncBackups>(root);
}
