/*
 * Copies the sync client's getters into one CloudSyncState each time the client signals a change.
 * The data flows one way, from the service through onServiceUpdate to setState, so the effects of
 * a sync show up here through the service's changed signal. sync() only passes the call on and
 * leaves the state alone.
 */
#include "providers/cloud_sync_provider.h"

#include "platform/app_root.h"

// The client is asked for first, so it outlives the notifier (the root destroys newest first).
CloudSyncNotifier::CloudSyncNotifier(AppRoot& root) : m_service(root.get<CloudSyncService>()) {
    m_listener = QObject::connect(&m_service, &CloudSyncService::changed, this, [this] { onServiceUpdate(); });
    // Takes the first copy at once, since the signal tells only of later changes.
    onServiceUpdate();
}

CloudSyncNotifier::~CloudSyncNotifier() { dispose(); }

void CloudSyncNotifier::onServiceUpdate() {
    if (m_disposed) {
        return;
    }
    CloudSyncState next;
    next.status = m_service.status();
    next.lastSyncTime = m_service.lastSyncTime();
    next.error = m_service.lastError();
    next.pendingRemoteTotal = m_service.pendingRemoteTotal();
    next.pendingRemoteSummary = m_service.pendingRemoteSummary();
    next.hasLocalChanges = m_service.hasLocalChanges();
    next.keyRejected = m_service.keyRejected();
    next.backendSet = m_service.hasBackend();
    next.backendClockOffsetUsec = m_service.backendClockOffsetUsec();
    setState(std::move(next));
}

QCoro::Task<SyncResult> CloudSyncNotifier::sync() { return m_service.fullSync(); }

void CloudSyncNotifier::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    QObject::disconnect(m_listener);
}
