#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/saved_session.h"
#include "models/track_meta.h"
#include "models/unreadable_list_elements.h"
#include "platform/coalesced_store_saver.h"
#include "platform/state.h"
#include "platform/work_in_flight.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"

class AnalysisCacheNotifier;
class AppRoot;

// The saved sessions, in the user's order. Every change publishes the new list, writes the whole
// list under "saved_sessions" (one JSON text per session) at once and then reports a local
// change to the cloud sync; a failed write reaches the caller and reports nothing, while the
// published list stays changed. The texts are encoded in a worker (CoalescedStoreSaver).
//
// A stored session that cannot be read is logged and kept as its text in its place, so the next
// write does not erase it; it shows in no list.
class SavedSessionsNotifier : public Notifier<QList<SavedSession>> {
public:
    static constexpr const char* kStorageKey = "saved_sessions";

    explicit SavedSessionsNotifier(AppRoot& root);

    // Replaces the list by the stored sessions; writes nothing and reports nothing. Texts of more
    // than kReadInWorkerFrom UTF-8 bytes in all are read on a worker; the list published is the
    // one the store holds when the reading ends.
    QCoro::Task<> loadFromDisk();
    static constexpr qsizetype kReadInWorkerFrom = 1'000'000;
    // A reading of the stored sessions is under way (it publishes when it ends).
    bool isLoading() const { return m_loads > 0; }

    QCoro::Task<> addSession(SavedSession session);
    // Replaces every session with that id; writes also when none has it.
    QCoro::Task<> updateSession(SavedSession session);
    // Removes every session with that id; writes also when none has it.
    QCoro::Task<> removeSession(QString sessionId);
    // Appends the tracks to every session with that id (no check for repeats) and drops its
    // sort mode and template, which no longer describe the set.
    QCoro::Task<> addTracksToSession(QString sessionId, QList<TrackMeta> tracks);
    // Removes from every session the tracks whose id is not in libraryIds, logging each session
    // that lost some; publishes and writes once, and only when a session changed.
    QCoro::Task<> cleanOrphanTracks(QSet<QString> libraryIds);
    // Removes the tracks with these ids from every session; publishes and writes once, and only
    // when a session lost a track. Yields how many sessions did.
    QCoro::Task<int> removeTracksFromSessions(QSet<QString> trackIds);

    // Gives each session track that equals the library's own record of it (`library`: the
    // library list as LibraryTracksProvider holds it) that very record, and a session that holds
    // the whole list in its order the list itself: a whole library saved as a set then keeps no
    // second array of 50,000 records nor a second copy of their texts. The sessions are the same
    // values after it and stay copies (the library's next change makes a list of its own):
    // nothing is written or marked, and nothing is published when no track was shared or a
    // session changed meanwhile. The records are compared on a worker.
    QCoro::Task<> shareLibraryRecords(QList<TrackMeta> library);

    // The stored texts that could not be read, in stored order.
    QStringList unreadableSessionTexts() const;

    // Hands a change not yet handed to the store over now, encoding on this thread (the
    // window's close); a change still being put together in a worker is waited for first.
    QCoro::Task<> flushPendingSave();
    bool hasPendingSave() const { return m_saver.hasPendingSave() || m_inFlight.isRunning(); }
    // Held by a change that reaches this store only after work of its own (the copies of 50,000
    // tracks made in a worker for a set): the window's close waits for it as for the store's own
    // changes.
    WorkInFlight::Hold holdChange() { return m_inFlight.hold(); }

private:
    QCoro::Task<> publishAndSave(QList<SavedSession> next);
    QCoro::Task<> saveToDisk();

    AppRoot& m_root;
    UnreadableListElements m_unreadable;
    // Counts the lists published, so a reading that a change overtook is done again.
    quint64 m_version = 0;
    int m_loads = 0;
    WorkInFlight m_inFlight;
    CoalescedStoreSaver m_saver; // last: its final save reads the members above
};

// The ids a saved session may keep at start-up: those of the sessions' tracks that are entries of
// the library, those whose analysis could not be read included (they are still the user's
// tracks). Only the sessions' tracks are looked up: a set of a 50,000-track library's ids would
// be built on the UI thread before the window shows the library.
QSet<QString> libraryTrackIds(const AnalysisCacheNotifier& cache, const QList<SavedSession>& sessions);
