#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/analysis_parts.h"
#include "platform/json.h"
#include "platform/json_structure.h"
#include "platform/preference_collection.h"

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

// The preference keys the sync reads and writes behind the stores that own them.
namespace SyncKeys {
inline const QString analysis = QStringLiteral("analysis_cache_v1");
inline const QString overrides = QStringLiteral("track_overrides");
inline const QString sessions = QStringLiteral("saved_sessions");
inline const QString folders = QStringLiteral("library_folders");
inline const QString trackFolders = QStringLiteral("track_folders");
inline const QString collections = QStringLiteral("smart_collections");
inline const QString favorites = QStringLiteral("favorite_track_ids");
// Where a store that keeps the analyses' waveform points apart keeps them: a stored analysis whose
// points that store lost holds, in a logical read that keeps such marks, the mark that named them.
inline const QString analysisPoints =
    QString::fromLatin1(WaveformData::kApartCollection.data(), qsizetype(WaveformData::kApartCollection.size()));
// Every key above: a change stored in any of them is one the sync carries.
const QStringList& all();
} // namespace SyncKeys

// The synced stores, each a collection of entries with an identity: overrides and analyses by
// track id, sessions by "id" (or "name"), folders and collections by "id", folder assignments by
// track id, favourites by id.
enum class SyncStore { override_, session, favorite, folder, trackFolder, collection, analysis };
QString syncStoreName(SyncStore store);
const QList<SyncStore>& allSyncStores();

// One entry of a store: its identity (empty for an entry that has none, which is always kept as
// it is), the text it is stored as, and the hash of the form it is pushed in (what the backend
// holds of it), by which entries are compared.
struct SyncEntry {
    QString key;
    QByteArray stored;
    QByteArray pushed; // the form the push sends; empty for an entry that does not decode
    QByteArray hash;   // of `pushed`
};
using SyncEntries = QList<SyncEntry>;

// The backend's version of each synced item ("<data_type>/<item_key>"): what this computer last
// merged against, sent with a push so the backend refuses it when the item moved on since.
using SyncVersions = QHash<QString, qint64>;
QString syncVersionKey(const QString& dataType, const QString& itemKey);
// A reply's "versions": a list of {"data_type", "item_key", "version"}; nullopt when absent or
// not a list. A version that is no whole number from 0 to 2^53 is left out.
std::optional<SyncVersions> readSyncVersions(const JsonValue& list);
// A count from a reply: a number from 0 to INT_MAX, anything else 0.
int syncReplyCount(const JsonValue& value);

// Entry identity → hash of what the backend held after the last completed exchange.
using SyncBase = QHash<QString, QByteArray>;
using SyncBases = QHash<SyncStore, SyncBase>;

QByteArray syncEntryHash(const QByteArray& pushedText);

// The three-way rule for one entry (a missing side is std::nullopt): true when the remote side
// is to be taken (its deletion too). Without a base (never synced) the remote side is taken only
// where this computer has nothing; with one, a side that did not change since the base gives way
// to the other, and when both changed this computer's version stays.
bool takesRemoteEntry(const SyncBase* base, const QString& key, const std::optional<QByteArray>& localHash,
                      const std::optional<QByteArray>& remoteHash);

// How two versions of one small entry, both changed since the base, come together (`base`: the
// entry's text when the backend last held it; none when it held no such entry). nullopt when the
// texts do not have the expected shape: the whole-entry rule decides then.
using SyncValueMerge = std::function<std::optional<QByteArray>(const std::optional<QByteArray>& base,
                                                               const QByteArray& mine, const QByteArray& theirs)>;
// Each member of two objects merged on its own against the base: changed on one side, that
// side's value; changed on both to different values, this computer's, but a field removed on
// one side and edited on the other keeps the edit. A member that is null is no value, as an absent
// one, on every side; the merged object holds no null member.
// The form in which two overrides are compared: the object's text without its members that are
// null, which mean what an absent member means, and its members in name order, as two computers
// write one override's fields in their own orders (the text as it is when it is so already, or is
// no JSON object).
QByteArray comparedOverrideForm(const QByteArray& object);
std::optional<QByteArray> mergeObjectFields(const std::optional<QByteArray>& base, const QByteArray& mine,
                                            const QByteArray& theirs);
// Two lists of ids merged as sets: an addition or a removal on either side is kept.
std::optional<QByteArray> mergeIdSets(const std::optional<QByteArray>& base, const QByteArray& mine,
                                      const QByteArray& theirs);

struct MergedSyncEntry {
    QString key;
    QByteArray stored;
    bool fromRemote = false;
};

struct SyncMergeResult {
    QList<MergedSyncEntry> entries;
    // The keys of the entries where this computer's change gave way to the backend's
    // (SyncConflictRule::backendWins).
    QStringList givenUp;
    int taken = 0;     // remote entries taken (new or changed), whole or merged into the local one
    int preserved = 0; // local entries kept as they are where the remote side differed or lacked them
    int removed = 0;   // local entries removed because the remote side deleted them
    // The entries the merge changed here: what a sync tells it received.
    int changedHere() const { return taken + removed; }
};

// Merges a pulled whole store into the local one. Local order with remote-only entries appended,
// or (remoteFirst) remote order followed by the local-only entries.
// With `valueMerge` the stores' entries are small and their base holds each entry's text: an entry
// changed on both sides is merged by it, and an entry removed on one side but edited on the other
// keeps the edit.
// Whose value stays where both sides changed an entry (or a field of a small one) since the base.
// thisComputerWins: the DJ's latest edits are here. backendWins: this data folder is a copy or a
// restored backup, whose changes may be older than what other computers built on since; an entry
// removed on one side and edited on the other still keeps the edit.
enum class SyncConflictRule { thisComputerWins, backendWins };
SyncMergeResult mergeSyncEntries(const SyncBase* base, const SyncEntries& local, const SyncEntries& remote,
                                 bool remoteFirst, const SyncValueMerge& valueMerge = {},
                                 SyncConflictRule rule = SyncConflictRule::thisComputerWins);

// Pushed forms. An analysis entry leaves with "analysisSource" defaulting to "desktop", its
// "track"."filePath" null and a local artwork address pointing at the cloud backend.
QString cloudArtworkUrl(const QString& url, const QString& cloudBase);
void writePushedAnalysis(JsonWriter& w, const JsonValue& entry, const QString& cloudBase);
// A pulled analysis as this computer keeps it: the local file path (or null) and, when the
// remote has no artwork but this computer has, the local artwork address.
void writeTakenAnalysis(JsonWriter& w, const JsonValue& remote, const JsonValue& local, const QString& cloudBase);

// Entries of stored texts (throw JsonError when the text as a whole does not decode).
SyncEntries overrideEntries(const QByteArray& storedObject);
SyncEntries trackFolderEntries(const QByteArray& storedObject);
SyncEntries idListEntries(const QByteArray& storedList, const char* idKey); // folders, collections
// Sessions: one JSON text each; an entry that does not decode is kept without identity and
// reported in `errors`.
SyncEntries sessionEntries(const QStringList& storedTexts, QStringList* errors = nullptr);
SyncEntries favoriteEntries(const QStringList& ids);
// The stored library's entries: those the store keeps, or those cut from its whole text (throws
// JsonError when that text is no JSON object; an id stated twice keeps its first place and its
// last value).
using LibraryEntries = QList<PreferenceCollection::Entry>;
LibraryEntries libraryEntries(const PreferenceCollection& library);
// The pushed form of one stored analysis, made from its text: every member copied as it stands,
// only "analysisSource" (a missing or non-text one becomes "desktop"), "track"."filePath" (null,
// added when absent) and a local "artworkUrl" (pointed at the cloud backend) written anew. Throws
// JsonError when the text is not one JSON object.
QByteArray pushedAnalysisText(QByteArrayView stored, const QString& cloudBase);
// Analyses: the stored text of each entry (shared, not copied) and the hash of its pushed form,
// worked out on all cores. Throws JsonError when an entry is not a JSON object.
SyncEntries analysisEntries(const LibraryEntries& entries, const QString& cloudBase);
// The sync's own workers, one fewer than the cores this program may use (at least one). The
// sync's passes over a large library keep every one of them busy for seconds; on the global pool
// they would leave no worker to the work the UI thread waits for (the library list rebuilt after
// a pull is made on all cores while the UI thread waits), and no core to the UI thread itself.
QThreadPool& syncWorkerPool();
// Runs fill(begin, end) over [0, count) in runs of entries on the sync's workers and waits for
// them; the first failure of a run is thrown here as JsonError.
void forEachSyncRun(qsizetype count, const std::function<void(qsizetype, qsizetype)>& fill);

// ---- pulled replies, read by their structure ----
// A pull of a whole library is a reply of hundreds of megabytes. It is not read into one
// document: its structure tells where each change, payload and library entry stands, the small
// parts are read into documents of their own and the library's entries are read where they stand,
// on all cores. Every part is checked as reading the whole reply checks it, so a reply that is no
// JSON still fails as a whole before anything is applied.
//
// Pulled analyses are compared and taken as text, as the push sends them: the pushed form of a
// pulled entry is made from its text like that of a stored one (pushedAnalysisText), and a taken
// one is the pulled text with this computer's file path and artwork written in
// (takenAnalysisText); values are copied as they stand instead of being read and written again.

// An analysis payload as pulled: the text it stands in (shared, not copied) and, for the library's
// item, where each of its "tracks" stands, with the hash of its pushed form.
struct PulledAnalysis {
    QString key;
    JsonSpan text;
    QByteArray hash; // empty for an entry that is not a JSON object
};

struct PulledAnalyses {
    QByteArray source;
    JsonSpan payload;
    bool payloadIsObject = false;
    QByteArray hash; // one track's payload: the hash of its pushed form
    std::optional<QList<PulledAnalysis>> tracks; // the library's item, when its "tracks" is an object

    QByteArrayView textOf(JsonSpan span) const { return span.in(source); }
};

// A payload's text read as an analysis item: the library's ("all_analysis", `library`) or one
// track's. `enclosingDepth` is the nesting around the payload in the text it stands in. Throws
// JsonError when the payload is no JSON; a payload of the wrong shape reads (and is refused when
// applied).
PulledAnalyses readPulledAnalyses(QByteArray source, JsonSpan payload, bool library, const QString& cloudBase,
                                  int enclosingDepth = 0);

struct PulledChange {
    QString error; // why the change cannot be applied, when it cannot
    QString dataType;
    QString itemKey;
    bool deleted = false;
    std::shared_ptr<const JsonDocument> payload; // other data types' payloads; none when absent
    std::optional<PulledAnalyses> analyses;      // "analysis" payloads

    JsonValue payloadValue() const;
};

struct PulledReply {
    QList<PulledChange> changes; // none when "changes" is no list
    int total = 0;
    std::optional<QString> timestamp;
    std::optional<SyncVersions> versions;
};

// Throws JsonError when the reply is no JSON or no JSON object.
PulledReply readPullReply(const QByteArray& body, const QString& cloudBase);

// A pulled analysis as this computer keeps it (`local`: its stored text of that track, or empty):
// the pulled text with this computer's file path (or null) in "track"."filePath" and, when the
// pulled one has no artwork but this computer has, this computer's artwork address. Throws
// JsonError when either text is not one JSON object.
QByteArray takenAnalysisText(QByteArrayView remote, QByteArrayView local, const QString& cloudBase);

// A merged library as the store is to take it: its entries (an entry handed on unchanged keeps its
// text, so the store writes only what changed), or its whole text, put together by
// mergedLibraryOf, where the store held the library as one text.
struct MergedLibrary {
    PreferenceCollection entries;
    std::optional<QByteArray> text;
};
MergedLibrary mergedLibraryOf(const PreferenceCollection& local, LibraryEntries entries);

// A pulled whole library merged into the stored one, in workers: entries compared in pushed form
// (each side's worked out on all cores), in remote order followed by what only this computer has,
// a remote entry taken with this computer's file path and artwork.
//
// The library is read with the marks of points the store lost kept in place (readCollection's
// MissingApart::keepMark). Such a record is whole again when the pulled record's points are the
// ones its mark names; otherwise it cannot be compared and counts as unchanged since the last
// exchange, so the pulled record is taken where it changed since (or the track removed where it was
// removed elsewhere). A result that would still need the lost points is refused (`unreadable`,
// naming the track), as the read that lacks them is; one that carries points again is a repair.
struct LostPointsRepair {
    QString id;
};
struct PulledLibraryMerge {
    MergedLibrary library;
    int remote = 0;
    int preserved = 0;
    int removed = 0;
    int total = 0;
    int changed = 0; // entries taken (new or changed) or removed here
    SyncBase remoteBase;
    QList<LostPointsRepair> repairs;
    QString error;      // set instead of the rest when the library or the pulled item does not read
    QString unreadable; // set instead of the rest when the result needs points the store lost
};
PulledLibraryMerge mergePulledLibrary(const PreferenceCollection& local, const PulledAnalyses& pulled,
                                      const SyncBase* base, const QString& cloudBase);
// One pulled track merged into the stored library: only that track's entry is read (`localLibrary`
// holds that entry, or is the library's whole text, cut here into entries), every other entry
// handed on as it is.
struct PulledAnalysisMerge {
    std::optional<QByteArray> entry; // the track's entry as it is to be stored; none: nothing changes
    // With `entry`, when the library was one whole text: its entries with that one set, for the
    // store to take instead of cutting the text again itself.
    std::optional<PreferenceCollection> library;
    std::optional<LostPointsRepair> repair;
    QByteArray remoteHash;
    QString error;
    QString unreadable; // as PulledLibraryMerge's
};
PulledAnalysisMerge mergePulledAnalysis(const PreferenceCollection& local, const QString& itemKey,
                                        const PulledAnalyses& pulled, const SyncBase* base, const QString& cloudBase);

// Entries of a pulled payload value, in pushed form. An object's members (overrides, folder
// assignments) are small: their "hash" is their text (without null members, which hold no value),
// so the base keeps what the merge of their fields needs.
SyncEntries objectEntriesOf(const JsonValue& object);
SyncEntries listEntriesOf(const JsonValue& list, const char* idKey, const char* fallbackKey = nullptr);
SyncEntries idEntriesOf(const JsonValue& list); // favourites' "ids"

// Stored texts made of merged entries.
QByteArray objectText(const QList<MergedSyncEntry>& entries);
QByteArray listText(const QList<MergedSyncEntry>& entries);

SyncBase baseOf(const SyncEntries& entries);
QByteArray encodeSyncBases(const SyncBases& bases);
SyncBases decodeSyncBases(const QByteArray& text);

// What the push sends, built from the stores' stored texts on a worker.
struct SyncPushInput {
    QString deviceId;
    QString updatedAt;
    QString cloudBase;
    bool everSynced = false;
    std::optional<QByteArray> overrides;   // "track_overrides"
    QStringList sessions;                  // "saved_sessions"
    QStringList favorites;                 // the favourites service's ids
    std::optional<QByteArray> folders;     // "library_folders"
    std::optional<QByteArray> trackFolders;
    std::optional<QByteArray> collections; // "smart_collections"
    std::optional<PreferenceCollection> analysis; // "analysis_cache_v1", as the store keeps it
    // What the backend holds of the library, entry by entry, where it holds the library's item:
    // then only the entries changed since are pushed, each as an item of its own.
    std::optional<SyncBase> analysisBase;
    // What the backend holds of the other stores: an item whose entries all equal it is not sent.
    SyncBases heldBases;
    QByteArray signingKey; // when set, the body is signed as it is built
    // When set, each item carries "base_version": the version it was merged against (0 for an
    // item the backend is not known to hold).
    std::optional<SyncVersions> versions;
};

struct SyncPushOutput {
    QByteArray body;  // empty when no item was built
    QByteArray signature; // "X-Signature" of the body, when a signing key was given
    int items = 0;
    SyncBases bases;  // what the backend holds of each pushed store once the push is accepted
    QSet<QString> carried; // the version keys of the items pushed
    QStringList log;  // lines to write on the UI thread
};

// Throws JsonError when one of the whole-store texts does not decode (sessions and analyses are
// guarded entry by entry and item by item).
SyncPushOutput buildSyncPush(SyncPushInput input);
