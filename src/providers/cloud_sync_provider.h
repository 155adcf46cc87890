#pragma once

#include <QMetaObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/state.h"
#include "services/cloud_sync_service.h"
#include "utils/timestamp.h"

#include <optional>

class AppRoot;

// The sync client's state as the views read it: a copy taken at each of the client's notifications.
struct CloudSyncState {
    SyncStatus status = SyncStatus::idle;
    std::optional<Timestamp> lastSyncTime;
    std::optional<QString> error;
    int pendingRemoteTotal = 0;
    SyncSummary pendingRemoteSummary;
    bool hasLocalChanges = false;
    bool keyRejected = false; // the backend refused the sync key (401): retrying cannot help
    bool backendSet = true;   // without a cloud backend nothing syncs, and nothing asks to
    // The backend's clock ahead of this computer's: lastSyncTime is on the backend's clock.
    qint64 backendClockOffsetUsec = 0;
};

// Follows the sync client: every notification of the client gives a new state (watchers hear each
// one), and sync() runs one full sync. Views never read the client directly.
class CloudSyncNotifier : public Notifier<CloudSyncState> {
public:
    explicit CloudSyncNotifier(AppRoot& root);
    ~CloudSyncNotifier() override;

    void onServiceUpdate();
    QCoro::Task<SyncResult> sync();
    // Stops following the client; later notifications leave the state as it is.
    void dispose();

private:
    CloudSyncService& m_service;
    QMetaObject::Connection m_listener;
    bool m_disposed = false;
};
