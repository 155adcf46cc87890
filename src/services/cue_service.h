#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/cue_pair.h"
#include "models/ordered_map.h"
#include "models/track_cue.h"
#include "platform/preference_collection.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"
#include "utils/timestamp.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

class AppRoot;

// One track's turn in a batch of cue changes: optionally every cue of the track goes first, or
// only those the track holds within replaceWithinMs (inclusive) of a cue this step adds (with the
// cue pairs naming them); then the given cues are added as addCue adds them (their id, track and
// times are set by the store).
struct CueBatchStep {
    QString trackId;
    bool removeExisting = false;
    QList<TrackCue> add;
    std::optional<qint64> replaceWithinMs = std::nullopt;

    // Whether a cue the track holds at `positionMs` gives way to one this step adds.
    bool replaces(qint64 positionMs) const {
        return replaceWithinMs && std::any_of(add.cbegin(), add.cend(), [&](const TrackCue& added) {
                   return std::llabs(added.positionMs - positionMs) <= *replaceWithinMs;
               });
    }
};

// The user's cues, grouped by track, and the cue pairs, kept under "track_cues_v1" and
// "cue_pairs_v1". Every change starts a save of the whole store (not awaited) and then tells the
// listeners; the snapping arithmetic of the waveform editor lives here too.
//
// The cue list grows with the library, so it is a keyed collection with one entry per track (the
// JSON list of the track's cues): a save encodes only the tracks whose cues changed since they
// were last written and hands the store the others as the texts it holds, so saving a change
// writes that track's entry alone. Read as text, the key is still the one flat list.
//
// Stored lists are read element by element: an element that cannot be read is logged, left out
// and written back unchanged at its place on every save, so one damaged cue never costs the
// others; a stored text that is no JSON list at all is copied to "<key>.unreadable" first.
class CueService : public Observable {
    Q_OBJECT
    friend class CueSaveHold;

public:
    static constexpr const char* kCuesKey = "track_cues_v1";
    static constexpr const char* kPairsKey = "cue_pairs_v1";

    explicit CueService(AppRoot& root);
    // A change not yet handed to the store is written now.
    ~CueService() override;

    // Reads both keys; an absent key leaves its part of memory as it is. Never fails outward. May
    // run more than once; each run replaces what it reads, unless a change is still waiting to be
    // written (memory is newer than the store then). The stored texts are read in a worker: until
    // the load ends, readers see memory as it was, changes made meanwhile are put on top of what
    // it read (and saved only then, so the store is never written without its stored cues). Like
    // any load it tells no listener: who waits for it awaits it.
    QCoro::Task<> load();
    bool isLoading() const { return m_appliedLoadSequence < m_loadSequence; }

    // The position is stored as given: snapping is the caller's business.
    TrackCue addCue(const QString& trackId, qint64 positionMs, CueType type,
                    std::optional<qint64> endPositionMs = std::nullopt,
                    std::optional<QString> label = std::nullopt, std::optional<QString> note = std::nullopt,
                    CueSnapMode snapMode = CueSnapMode::free);
    // Replaces the cue of the same id in the list of cue.trackId, in place, stamped as changed
    // now; false (and nothing changes) when that list holds no such cue.
    bool updateCue(const TrackCue& cue);
    bool moveCue(const QString& cueId, qint64 newPositionMs);
    // Also removes the pairs naming the cue, and the track's entry with its last cue.
    bool removeCue(const QString& cueId);
    // Does nothing at all (no save, no notification) for a track without cues.
    void removeAllCuesForTrack(const QString& trackId);
    // The steps in order, as removeAllCuesForTrack and addCue would do them one by one, with one
    // save and one notification at the end (none when nothing changed). Returns the cues added.
    // A library import brings hundreds of thousands of cues this way.
    int applyBatch(const QList<CueBatchStep>& steps);

    // The running numbers and milliseconds of a batch's new cues, reserved in one go: the i-th
    // new cue gets the ids addCue would have given it as the i-th of as many calls in a row.
    struct CueIdBlock {
        qint64 firstMilliseconds = 0;
        qint64 firstNumber = 0;
        Timestamp at;
    };
    // What a batch leaves, worked out without touching the store.
    struct BatchBuild {
        OrderedMap<QList<TrackCue>> cuesByTrack;
        QHash<QString, QString> trackOfCue;
        bool repeatedCueIds = false;
        QSet<QString> removedIds;
        int added = 0;
        CueIdBlock ids; // of the cues added
    };
    struct PreparedBatch {
        QList<CueBatchStep> steps;
        quint64 version = 0;
        std::optional<BatchBuild> build; // none: the steps go one by one
    };
    // applyBatch in two steps, with the same end state, ids and single save and notification:
    // prepareBatch builds the new lists and index in a worker from a snapshot, so an import of
    // hundreds of thousands of cues does not hold the window up; applyPrepared puts them in
    // place in one step. A change made in between is kept: the steps then go over the present
    // state as applyBatch applies them.
    QCoro::Task<PreparedBatch> prepareBatch(QList<CueBatchStep> steps);
    int applyPrepared(PreparedBatch prepared);

    // A copy sorted by position.
    QList<TrackCue> getCuesForTrack(const QString& trackId) const;
    std::optional<TrackCue> getCueById(const QString& cueId) const;
    std::optional<QString> findTrackIdByCueId(const QString& cueId) const;
    bool hasCues(const QString& trackId) const;
    // Without copying the list: the export dialog counts a whole library on every change.
    int cueCount(const QString& trackId) const {
        const QList<TrackCue>* list = m_cuesByTrack.find(trackId);
        return list ? int(list->size()) : 0;
    }
    QList<CuePair> cuePairs() const { return m_pairs; }
    // Every track's list in stored order (a cheap shared copy), for work done off this thread.
    OrderedMap<QList<TrackCue>> cuesByTrack() const { return m_cuesByTrack; }
    int totalCueCount() const;
    int trackCount() const { return int(m_cuesByTrack.size()); }

    // Saves are coalesced: at most one is encoded (in a worker) at a time, and the latest state
    // wins. This hands a change not yet written to the store now, encoding on this thread (the
    // window's close); the task ends when the store has written it.
    QCoro::Task<> flushPendingSave();
    bool hasPendingSave() const;
    bool savesHeld() const { return m_saveHolds > 0; }
    // This thread's CPU time spent in the save code so far: taking a snapshot and handing it to
    // the worker, taking the encoded texts back and handing them to the store (and encoding, in a
    // flush). The worker's encoding and the store's writing run elsewhere and are not in it.
    std::chrono::nanoseconds saveThreadTime() const { return m_saveThreadTime; }

    // onChange runs after every change for as long as context lives, in registration order.
    QMetaObject::Connection addListener(const QObject* context, std::function<void()> onChange) const {
        return watch(context, std::move(onChange));
    }
    static bool removeListener(const QMetaObject::Connection& listener) {
        return QObject::disconnect(listener);
    }

    // The grid starts at 0 ms and follows the given tempo only (BeatGrid::fromBpm); a tempo that
    // is not above 0 leaves the position unchanged.
    static qint64 applySnap(qint64 positionMs, CueSnapMode mode, double bpm);
    static qint64 snapToBeat(qint64 positionMs, double bpm);
    // A bar is four beats rounded once, not four rounded beats; beats are never rounded before
    // they are counted, so the grid does not drift along the track.
    static qint64 snapToBar(qint64 positionMs, double bpm);

private:
    // What a load reads: the stored values as the store held them when it began.
    struct LoadInput {
        std::optional<PreferenceCollection> cues;
        std::optional<QByteArray> pairs;
    };
    struct LoadedStore;
    LoadInput takeLoadInput() const;
    // Pure, runs in a worker.
    static LoadedStore readLoadInput(const LoadInput& input);
    // Puts what load `sequence` read in place, with the changes made since the loads began on
    // top; a read older than one already put in place is dropped.
    void finishLoad(quint64 sequence, const LoadInput& input, LoadedStore loaded);
    void replayChangesMadeWhileLoading(const OrderedMap<QList<TrackCue>>& memory,
                                       const QHash<QString, QString>& memoryIndex, bool memoryRepeatsIds);
    // The places of the tracks holding any of the cues, in the lists' order.
    static QList<qsizetype> tracksHoldingAny(const OrderedMap<QList<TrackCue>>& cuesByTrack,
                                             const QHash<QString, QString>& trackOfCue, bool repeatedCueIds,
                                             const QSet<QString>& cueIds);
    // Ends the loads under way here and now, reading the store on this thread (a flush cannot
    // wait for them, and must not write memory without the stored cues).
    void finishLoadsNow();
    void noteChangedWhileLoading(const QString& cueId);
    void noteClearedWhileLoading(const QString& trackId);
    // Takes a cue out of its track's list and the index, keeping unreadable neighbours in place.
    std::optional<TrackCue> takeCue(const QString& cueId);
    bool replaceInPlace(const QString& trackId, const TrackCue& cue);
    void resetCounter();
    static std::optional<qint64> runningNumberOf(const QString& cueId);
    static qint64 counterPast(std::optional<qint64> largest);
    QString nextCueId();
    // Index of a track's first cue in the stored (flat) order.
    qsizetype flatStart(qsizetype trackIndex) const;
    void removePairsNaming(const QStringList& cueIds);
    // Rebuilds the cue id → track id index after a load.
    void reindex();
    void unindex(const QString& cueId);
    void reindexIfIdsRepeat();
    void removePairsNaming(const QSet<QString>& cueIds);
    // A new cue of the store: its id, its track, created and changed now.
    TrackCue stamped(TrackCue cue, const QString& trackId);
    static TrackCue stampedAs(TrackCue cue, const QString& trackId, QString id, Timestamp at);
    // The track's entry goes; its kept unreadable neighbours keep their places. Its cue ids.
    QStringList takeTrackEntry(qsizetype trackIndex);
    void appendCue(const QString& trackId, const TrackCue& cue);
    int applyBatchInPlace(const QList<CueBatchStep>& steps, QSet<QString>& removedIds);
    CueIdBlock reserveIds(const QList<CueBatchStep>& steps);
    // Pure, runs in a worker. Keeps the tracks' places as the one-by-one path would.
    static BatchBuild buildBatch(const OrderedMap<QList<TrackCue>>& cuesByTrack,
                                 QHash<QString, QString> trackOfCue, bool repeatedCueIds,
                                 const QList<CueBatchStep>& steps, const CueIdBlock& ids);
    // Puts a built batch in place of the store's lists, with one save and one notification.
    int commitBatch(BatchBuild build, const QList<CueBatchStep>& steps);
    static QString cueIdOf(qint64 milliseconds, qint64 number);
    // The cue id → track id index of the lists; `repeated` tells whether an id occurs twice.
    static QHash<QString, QString> indexOf(const OrderedMap<QList<TrackCue>>& cuesByTrack, bool& repeated);
    void logChange(const QString& sign, const TrackCue& cue, const QString& preposition) const;
    void logBatch(int added, qsizetype removed, qsizetype steps) const;
    // Loads overlap when asked in quick succession (the window and the cue notifier both ask).
    quint64 m_loadSequence = 0;
    quint64 m_appliedLoadSequence = 0; // the newest load put in place, or ended unread
    // Since the first of the loads under way began: the cues added, changed or removed and the
    // tracks whose cues were all removed, which the loaded store takes on top.
    QSet<QString> m_cuesChangedWhileLoading;
    QSet<QString> m_tracksClearedWhileLoading;
    // A track's stored entry and the list of cues it was made from.
    struct TrackEntryText {
        QList<TrackCue> cues;
        QByteArray text;
    };
    struct StoreTexts {
        QList<PreferenceCollection::Entry> cues; // one entry per track, in stored order
        QByteArray pairs; // UTF-8, encoded in a worker so the store's hand-over costs no conversion
        QHash<QString, TrackEntryText> entryTexts; // of the tracks encoded
    };
    // Encodes afresh only the tracks whose lists are not those `known` texts were made from.
    static StoreTexts encode(const OrderedMap<QList<TrackCue>>& cuesByTrack, const QList<CuePair>& pairs,
                             const UnreadableListElements& unreadableCues,
                             const UnreadableListElements& unreadablePairs,
                             const QHash<QString, TrackEntryText>& known);
    // Marks the store changed and starts a save unless one is running.
    void save();
    // Starts a save of what memory holds beyond the store, unless one runs, a load is under way
    // or the saves are held.
    void startSaveIfDue();
    QCoro::Task<> saveLatest();
    void notifyListeners();

    AppRoot& m_root;
    OrderedMap<QList<TrackCue>> m_cuesByTrack; // tracks in the order of their first cue
    // Which track holds each cue: a drag moves one cue per pointer move, and scanning a large
    // store for it would cost more than the move itself.
    QHash<QString, QString> m_trackOfCue;
    bool m_repeatedCueIds = false; // the stored text holds an id more than once
    // Counts the changes of the lists in memory: a batch built in a worker is put in place only
    // over the state it was built from.
    quint64 m_memoryVersion = 0;
    QList<CuePair> m_pairs;
    qint64 m_counter = 1;
    quint64 m_changeSequence = 0;
    quint64 m_handedSequence = 0; // the last change whose texts the store was given
    bool m_saving = false;
    int m_saveHolds = 0;
    std::chrono::nanoseconds m_saveThreadTime{0};
    UnreadableListElements m_unreadableCues;
    UnreadableListElements m_unreadablePairs;
    // The entries last handed to the store, by track: a save hands them on unchanged while the
    // track's list is the one they were made from.
    QHash<QString, TrackEntryText> m_entryTexts;
};

// Holds the store's saves back while it lives: a gesture that changes a cue many times in a row (a
// drag moves it on every pointer move) changes memory only, and the store is handed the state the
// gesture ends in when the last hold goes. A crash meanwhile loses the gesture alone; a flush
// still writes everything.
class CueSaveHold {
public:
    explicit CueSaveHold(CueService& store);
    ~CueSaveHold();
    CueSaveHold(const CueSaveHold&) = delete;
    CueSaveHold& operator=(const CueSaveHold&) = delete;

private:
    QPointer<CueService> m_store;
};
