#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QStringList>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "models/audio_analysis.h"
#include "models/ordered_map.h"
#include "platform/preference_collection.h"
#include "platform/preference_store.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"

class AppRoot;

// The library: track id to analysis, in library order.
using AnalysisMap = OrderedMap<AnalysisPtr>;

// The library itself, the map every list of tracks is computed from. It loads from and saves to
// one preference key, one JSON object of track id to analysis; additions are saved two seconds
// after the last of a burst (one timer for the whole library) and reported to the cloud sync as
// local changes.
//
// The key is a keyed collection, one stored entry per track, so a save costs what changed: each
// record remembers the stored text it was read from or last written as, and a save encodes only
// the records that are not the ones those texts stand for (the state is immutable, so an
// unchanged record is the same object) and hands the store the rest as the texts it already
// holds. The encoding runs in a worker on an immutable snapshot, so the UI thread never waits
// for it; a snapshot older than one already written is dropped, so the latest state always wins.
// Additions not yet written survive a reload and the destruction of the root, which writes them.
//
// A store may keep each record's waveform points apart, holding the record with their mark (see
// WaveformData). After a save the texts the store holds become the ones handed on, and a record
// written with its points is replaced by the equal one without them: the library keeps no points
// in memory that the store keeps.
class AnalysisCacheNotifier : public Notifier<AnalysisMap> {
public:
    static constexpr const char* kStorageKey = "analysis_cache_v1";
    static constexpr int kSaveDelayMs = 2000;

    explicit AnalysisCacheNotifier(AppRoot& root);
    ~AnalysisCacheNotifier() override;

    // Replaces the state with the stored library. Unreadable entries are logged and kept aside
    // (see unreadableEntries); a text that is no JSON object leaves the state as it was and is
    // backed up. Additions not yet saved are kept on top of what was read.
    QCoro::Task<> loadFromDisk();
    // Appends the stored entries whose ids are not in the state, in stored order.
    QCoro::Task<> mergeFromDisk();

    // Puts the entry (a present id keeps its place), restarts the save timer, reports a change.
    void addAnalysis(const QString& trackId, AudioAnalysis analysis);
    void addAnalysis(const QString& trackId, AnalysisPtr analysis);
    // Puts every entry in order; also with an empty map, which still notifies and reports.
    void addAll(const AnalysisMap& entries);
    void addAll(const OrderedMap<AudioAnalysis>& entries);
    // addAll for records made from records of the library (a copy with a field changed): each
    // is put as its stored text reads, so the record and the store share that one text. A copy
    // put as it is would keep alive the whole text its original was read from, beside the new
    // text the store holds. Encoding and reading back run in a worker; the records are put once
    // it is done, on a later turn of the loop (never within the call), except those whose id
    // the library changed meanwhile (changed, added or removed): the newer state stays. Gives
    // the ids left out that way.
    QCoro::Task<QStringList> addAsStored(AnalysisMap entries);

    // Writes the current state now, and takes the texts the store then holds (see takeHeldTexts).
    // Failures are logged, never thrown.
    QCoro::Task<> saveToDisk();
    // Writes a pending save now (the window is closing, a sync starts); returns at once when none
    // is pending, else once the library is written: the texts the store holds are taken after.
    QCoro::Task<> flushPendingSave();
    bool hasPendingSave() const;

    // While another writer owns the stored library (a sync pulling into it), debounced saves wait:
    // memory must not be written over what was pulled. The next loadFromDisk that completes, or
    // releaseSaves, ends the wait; additions made meanwhile are then saved on top.
    void holdSaves() { m_savesHeld = true; }
    void releaseSaves();
    bool savesHeld() const { return m_savesHeld; }

    // Empties the library (and drops the unreadable entries with it); no save, no timer, no sync.
    void clear();
    // Empties the library and writes the empty library now, superseding any save still under
    // way; true once it is stored. When the write fails the library shows what the store still
    // holds again. The user's deletion: no sync report.
    QCoro::Task<bool> deleteAll();
    // A replacement from outside (deleting tracks): no save, no sync report. Counted as the
    // DJ's change open now, as additions are (see PreferenceStore::OneChange).
    void setState(AnalysisMap next);

    // A reader that builds what it shows from the whole library (50,000 records at once) can
    // build it in a worker for a library a reload is about to put in place: the reload hands it
    // the coming library and publishes that only once every such reader is done, so the turn
    // that shows it only takes what was built. One per owner; the owner removes it before it
    // goes. A reader must check, when it takes its result, that the library is the one it got.
    using ReplacementPreparer = std::function<QCoro::Task<>(AnalysisMap coming)>;
    void addReplacementPreparer(const void* owner, ReplacementPreparer prepare);
    void removeReplacementPreparer(const void* owner);

    // True after a loadFromDisk that found a stored text it could not decode at all; start-up
    // then leaves the saved sessions alone rather than judge their tracks by an empty library.
    bool lastLoadFailed() const { return m_lastLoadFailed; }

    // What the store held of the library right after this last read it or handed it a write,
    // into `held`; false when the library has changed since (or was never read nor written). It
    // is not read again: what another writer stored since is not in it.
    bool heldCopy(std::optional<PreferenceCollection>& held) const;

    // Stored entries that could not be read, written back unchanged by every save.
    const UnreadableEntries& unreadableEntries() const { return m_unreadable; }

    // Tests shorten the debounce instead of waiting seconds.
    void setSaveDelay(int ms) { m_saveTimer.setInterval(ms); }
    // A large stored library is read in parts of about this many bytes on all cores; tests cut
    // even a small one into many parts. 0: chosen from the size and the cores.
    void setDecodePartBytes(qsizetype bytes) { m_decodePartBytes = bytes; }

    // The stored text of a library, as saveToDisk writes it; pure, callable from any thread.
    static QByteArray encode(const AnalysisMap& map, const UnreadableEntries& unreadable);

    // A record with the stored text it was read from or last written as.
    struct StoredAnalysis {
        AnalysisPtr record;
        QByteArray text;
        bool operator==(const StoredAnalysis&) const = default;
    };
    using StoredAnalyses = OrderedMap<StoredAnalysis>;

private:
    // After a save: the texts the store now holds for the records it wrote become the texts those
    // records are handed on as, and a record whose points the store keeps apart is replaced by
    // the equal record without them.
    QCoro::Task<> save(bool untilTextsTaken);
    QCoro::Task<> takeHeldTexts(StoredAnalyses written, StoredAnalyses handedWithPoints);
    // Once the store holds tokens of the texts it holds (see PreferenceStore::keepTextsInFile),
    // those become the texts the records are handed on as, and the texts are let go.
    QCoro::Task<> takeTokens();
    void afterAddition(const AnalysisMap& next, const AnalysisMap& added);
    void forgetSaved(const AnalysisMap& snapshot);
    // Puts into `stored` (what a save's worker made from `started`) the texts of m_stored taken
    // since, for the records the library holds now.
    void keepTextsTakenSince(const StoredAnalyses& started, StoredAnalyses& stored) const;
    void writeNowBlocking();
    QCoro::Task<> prepareReplacement(const AnalysisMap& coming);
    // Puts the additions not yet written on top of a library read from the store.
    void addUnsavedTo(AnalysisMap& entries, UnreadableEntries& unreadable) const;
    // Keeps `held` as the stored form of the library of `version`.
    void keepHeldCopy(std::optional<PreferenceCollection> held, quint64 version);
    // What the store holds of the library now.
    std::optional<PreferenceCollection> heldNow() const;
    // A replacement that is no change of the DJ's (a load, a reload, an emptying for one).
    void replaceState(AnalysisMap next);
    // The DJ's changes the library's next write holds; those made up to `version` are written by
    // it, the later ones by the next one too.
    PreferenceStore::Changes changesWrittenUpTo(quint64 version);

    AppRoot& m_root;
    QTimer m_saveTimer;
    UnreadableEntries m_unreadable;
    bool m_lastLoadFailed = false;
    quint64 m_version = 0; // counts the replacements of the state
    struct HeldCopy {
        std::optional<PreferenceCollection> held;
        quint64 version = 0; // of the library it is the stored form of
    };
    std::optional<HeldCopy> m_heldCopy;
    // The DJ's changes not written yet, with the version of their newest replacement; among them
    // the one of the replacements made while none was open.
    std::map<quint64, quint64> m_changes;
    quint64 m_ownChange = 0;
    // Additions since the last write, so a reload or a shutdown does not lose them.
    QHash<QString, AnalysisPtr> m_unsaved;
    // By track id, what the store holds for the records of the state (and maybe a few more).
    StoredAnalyses m_stored;
    quint64 m_saveSequence = 0;
    quint64 m_writtenSequence = 0;
    // Done once the newest save handed to the store is stored or refused.
    QFuture<void> m_newestWrite;
    // Loads overlap when reloads are asked in quick succession; one that read an older text than
    // a load already applied is dropped.
    quint64 m_loadSequence = 0;
    quint64 m_appliedLoadSequence = 0;
    bool m_savesHeld = false;
    bool m_saveWanted = false;
    qsizetype m_decodePartBytes = 0;
    std::vector<std::pair<const void*, ReplacementPreparer>> m_preparers;
};

// One track's analysis, or null when the library has none; follows every change of the library.
class AnalysisFamily {
public:
    explicit AnalysisFamily(AppRoot& root);
    Computed<AnalysisPtr>& operator()(const QString& trackId) { return m_members(trackId); }

private:
    Family<QString, Computed<AnalysisPtr>> m_members;
};

// A counter the views of analyses watch to redraw when something outside the library changed
// what they show (a preview started or stopped).
class AnalysisRefreshNotifier : public Notifier<int> {
public:
    explicit AnalysisRefreshNotifier(AppRoot&) : Notifier<int>(0) {}
    void notifyAnalysisUpdated() { setState(state() + 1); }
};
