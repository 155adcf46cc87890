#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/detected_track.h"
#include "platform/serial_turns.h"
#include "platform/state.h"

#include <optional>

class AppRoot;
class CloudSyncService;
class PreferenceStore;

struct ListenHistoryState {
    QList<DetectedTrack> tracks; // newest first
    bool isLoading = true;
    std::optional<QString> error; // no view shows it
};

// The companion app's detections kept on this computer: at most kMaxTracks after a pull, newest
// first, one JSON text per detection under "listen_history_unified". They only come down from
// the cloud backend (the detections tab pulls them); the store never reports a local change.
//
// It keeps what it holds: its operations run one after another, so a pull never writes back a
// detection that a removal or a clear took out meanwhile; a stored detection that does not read
// is skipped and logged, its text kept under a backup key before the first write that drops it;
// a backend record that does not read is skipped, the others are added. The two older keys are
// migrated only while the unified key is absent, so a history emptied by removals stays empty.
class ListenHistoryNotifier : public Notifier<ListenHistoryState> {
    Q_OBJECT
public:
    static constexpr const char* kStorageKey = "listen_history_unified";
    static constexpr const char* kLegacyKey = "listen_history";
    static constexpr const char* kLegacyDetectedKey = "detected_tracks_history";
    static constexpr qsizetype kMaxTracks = 50;
    // Detections removed or cleared here, so a pull does not bring them back: one JSON object
    // of detection key → the time of the newest one removed, under the empty key the time the
    // history was last cleared (every detection up to it stays away), and under "#" and the
    // identity of a detection that came without a time, the time it was removed. On the backend's
    // clock, for the backends that tell when they took each record: under "@" and a detection
    // key, the time its detections were removed, under "@" alone the time of the last clear;
    // what the backend took until then stays away, also when the phone's clock ran fast or gave
    // no time. The backend returns its newest kMaxTombstones records at most, so older marks are
    // trimmed; the two clear marks are always kept.
    static constexpr const char* kTombstonesKey = "listen_history_removed";
    static constexpr qsizetype kMaxTombstones = 200;

    // Starts the load without waiting for it.
    explicit ListenHistoryNotifier(AppRoot& root);

    QCoro::Task<> loadHistory();
    // The number of detections the pull added (counted before the cut to the newest 50); 0 when
    // the backend had nothing new or the pull failed.
    QCoro::Task<int> pullFromCloud();
    // Removes every detection of the same track.
    QCoro::Task<> removeTrack(DetectedTrack track);
    // Removes every detection and the three keys.
    QCoro::Task<> clearHistory();

    // The stored texts the load could not read (until they were backed up by a write).
    const QStringList& unreadableTexts() const { return m_unreadable; }

private:
    QCoro::Task<QStringList> migrateFromLegacyKeys();
    QCoro::Task<> writeTracks(const QList<DetectedTrack>& tracks);
    // Marks the detections as removed (kept with the newest marks, trimmed).
    // `cleared`: the whole history, also what this computer never held. `backendTime`: the
    // removal on the backend's clock, marked beside the rest where given.
    QCoro::Task<> rememberRemoved(const QList<DetectedTrack>& removed, bool cleared,
                                  std::optional<qint64> backendTime = std::nullopt);
    // Once the detections are gone here: the removal marked on the backend's clock, as the
    // backend tells when it noted it.
    QCoro::Task<> rememberRemovedOnBackend(const QList<DetectedTrack>& removed, bool cleared);
    QHash<QString, qint64> removedMarks() const;
    void backupUnreadable();

    AppRoot& m_root;
    SerialTurns m_turns;
    QStringList m_unreadable;
};
