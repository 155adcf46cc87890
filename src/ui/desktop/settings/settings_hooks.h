#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class AppRoot;
class Observable;
class QWidget;

// The sync client's backups of the synced stores, as the settings page lists and restores them.
// The sync client implements it when it takes backups; until then nothing is installed and the
// page offers no sync history.
class SyncBackupClient {
public:
    virtual ~SyncBackupClient() = default;
    // The JSON text of each listed backup that reads, newest first: a summary with "timestamp",
    // "tracks" and "sessions" (or, for an older entry, the whole backup object).
    virtual QCoro::Task<QList<QByteArray>> getSyncBackups() = 0;
    // Writes the backup at that position of the list back into the preference store; true when
    // it was restored. The stores that hold the same data in memory are reloaded by the caller.
    virtual QCoro::Task<bool> restoreBackup(int position) = 0;
};

// Where the settings page reaches parts of the program that join after it. An empty entry means
// "not there yet": the page then does not offer what would need it.
class SettingsHooks : public QObject {
    Q_OBJECT
public:
    explicit SettingsHooks(AppRoot&) {}

    // Starts one full sync; its progress shows through the sync service's status and its outcome
    // in a notice of the window of the widget given.
    std::function<void(QWidget*)> syncNow;
    std::shared_ptr<SyncBackupClient> syncBackups;

    // The companion app's detection history: announces its changes, counts, and clears its list
    // and stored keys (throwing when the store could not be written).
    const Observable* detectionHistory = nullptr;
    std::function<int()> detectedTrackCount;
    std::function<QCoro::Task<>()> clearDetectionHistory;
};
