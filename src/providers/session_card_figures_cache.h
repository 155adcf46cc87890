#pragma once

#include <QHash>
#include <QList>

#include "domain/flow_session_rules.h"
#include "models/track_meta.h"
#include "platform/state.h"

#include <functional>
#include <memory>

class AppRoot;
class SavedSessionsNotifier;

using SessionCardFiguresPtr = std::shared_ptr<const FlowSessionRules::SessionCardFigures>;

// The session cards' figures of the saved sets (length, tempo range, main genre, the energy
// curve's points), worked out once per version of a set's track list and shared by every card
// that shows it, so that neither opening the session selector nor hovering a card walks a set of
// thousands of tracks on the UI thread.
//
// A version is a track list's shared storage: a session keeps its list until something changes
// it, and a change (an added track, a library delete, a sync pull) gives it a list of its own,
// since the copy kept here holds the old storage. So storage that equals a kept copy's holds the
// very tracks the figures were made from, and a set that changed is worked out again.
//
// Small sets are worked out when a card asks; large ones on a worker, started as soon as the
// saved sessions change (a start, a save), so that they are usually ready before a card asks.
// Until then a card gets none, and watchers hear when the figures arrive. Versions no saved
// session holds any more are dropped as the sessions change.
class SessionCardFiguresCache : public Observable {
public:
    static constexpr qsizetype kWorkerThreshold = 2000;

    explicit SessionCardFiguresCache(AppRoot& root);

    // The figures of these tracks, or null while a large set is worked out (started now when it
    // is not under way yet).
    SessionCardFiguresPtr figures(const QList<TrackMeta>& tracks);
    // How many sets were worked out so far (tests, benchmarks).
    int computations() const { return m_computations; }
    // Tests move large-set behaviour onto small sets.
    void setWorkerThreshold(qsizetype threshold) { m_workerThreshold = threshold; }

    // Where a version's tracks go when this cache turns out to hold their last reference: the
    // sets changed while a worker worked them out (at a start, when the sets are given the
    // library's records). A whole set is hundreds of thousands of texts: freed on a worker and
    // the heap's free pages handed back, or the process keeps them. Tests watch it.
    std::function<void(QList<TrackMeta>)> releaseLast;

private:
    struct Entry {
        QList<TrackMeta> tracks; // holds the version's storage, see the class comment
        SessionCardFiguresPtr figures;
        quint64 ticket = 0; // the worker's, while it works the figures out
    };
    // Where a version is kept: its storage, told apart from a shorter list over the same storage.
    struct VersionKey {
        const TrackMeta* data = nullptr;
        qsizetype size = 0;
        bool operator==(const VersionKey&) const = default;
    };
    friend size_t qHash(const VersionKey& key, size_t seed) { return qHashMulti(seed, key.data, key.size); }
    static VersionKey keyOf(const QList<TrackMeta>& tracks) { return {tracks.constData(), tracks.size()}; }

    void followSessions();
    void workOutInWorker(const QList<TrackMeta>& tracks);

    SavedSessionsNotifier& m_sessions;
    QHash<VersionKey, Entry> m_entries;
    qsizetype m_workerThreshold = kWorkerThreshold;
    int m_computations = 0;
    quint64 m_lastTicket = 0;
};
