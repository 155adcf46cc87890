#pragma once

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/play_history_entry.h"
#include "models/unreadable_list_elements.h"
#include "platform/preference_collection.h"
#include "platform/state.h"

#include <functional>

class AppRoot;
struct TrackMeta;

// The local playbacks the main player started, newest first, at most kMaxEntries after each
// recording, saved as one JSON array under "play_history_v1"; the cloud sync does not carry it.
// The store keeps the array as a keyed collection, one entry per start time, so a recording
// writes the entry it adds (and the one it cuts off), while the key still reads as the same text.
//
// It keeps what it holds: a stored entry that does not read stays as its text at its place, is
// written back unchanged and counts towards the limit like any entry; a stored text that is no
// list at all is copied to a backup key before anything overwrites it. The saved list is read on
// the next turn of the event loop after creation; an entry recorded before that is merged into
// what was read (newest first by start time, at most kMaxEntries, none lost).
class PlayHistoryNotifier : public Notifier<QList<PlayHistoryEntry>> {
    Q_OBJECT
public:
    static constexpr const char* kStorageKey = "play_history_v1";
    static constexpr qsizetype kMaxEntries = 200;
    // How the store cuts the array into entries: runs of elements with the same start time.
    static PreferenceCollection::Layout storageLayout();

    // Starts the load on the next turn of the event loop.
    explicit PlayHistoryNotifier(AppRoot& root);

    // Adds the playback at the front, cuts the list to kMaxEntries and saves; failures are logged.
    QCoro::Task<> record(TrackMeta track);
    // Removes every entry of that track started at exactly that instant, then saves.
    QCoro::Task<> removeEntry(QString trackId, Timestamp playedAt);

    bool isLoaded() const { return m_loaded; }
    const UnreadableListElements& unreadableEntries() const { return m_unreadable; }
    // Tests fix the time recordings are stamped with.
    void setClock(std::function<Timestamp()> now) { m_now = std::move(now); }

private:
    void load();
    void saveRecordedBeforeLoad();
    void trimToLimit(QList<PlayHistoryEntry>& entries);
    QCoro::Task<> saveToDisk();

    AppRoot& m_root;
    UnreadableListElements m_unreadable;
    std::function<Timestamp()> m_now = [] { return Timestamp::now(); };
    bool m_loaded = false;
    bool m_recordedBeforeLoad = false; // or removed: the load saves the merged list
};
