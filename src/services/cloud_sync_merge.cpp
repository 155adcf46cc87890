/*
 * Merges the synced stores of this computer with the backend's against a base, the entry hashes of
 * the last exchange, and turns both directions into text. Stores become lists of keyed entries,
 * which mergeSyncEntries decides key by key and objectText or listText write back. The analysis
 * library takes its own path: its texts are scanned for member positions and rebuilt on worker
 * threads, without building a document. readPullReply feeds mergePulledLibrary and
 * mergePulledAnalysis; buildSyncPush makes the body together with the bases it stands for. Hashes
 * match only when both sides use the same pushed form and cloud address.
 */
#include "services/cloud_sync_merge.h"

#include <QCryptographicHash>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <bounded_json.h>

#include "platform/apart_mark.h"
#include "platform/byte_arena.h"
#include "platform/fnv1a_hash.h"
#include "platform/hmac_sha256.h"
#include "platform/json.h"
#include "platform/json_member_scanner.h"
#include "platform/ordered_runs.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The bulk of a stored analysis, copied as the text it is stored as.
constexpr std::string_view kSyncWaveformKey = "waveformData";

QByteArray quotedJson(const QString& text) {
    JsonWriter w;
    w.value(text);
    return w.toUtf8();
}

// An entry whose stored text is also what is pushed. The hash is taken before the text is moved
// away; favoriteEntries replaces the stored text afterwards.
SyncEntry readableEntry(QString key, QByteArray pushed) {
    SyncEntry entry;
    entry.key = std::move(key);
    entry.hash = syncEntryHash(pushed);
    entry.stored = pushed;
    entry.pushed = std::move(pushed);
    return entry;
}

// Throws on a broken text or the wrong kind of root. Reading such a store as empty would make its
// entries look removed by the user, and a push would carry that on.
JsonDocument parseWholeStore(const QByteArray& text, bool list) {
    JsonDocument document = JsonDocument::parse(text);
    if (list ? !document.root().isArray() : !document.root().isObject()) {
        throw JsonError(list ? "the stored value is not a JSON list" : "the stored value is not a JSON object");
    }
    return document;
}

// A missing entry becomes nullopt, which takesRemoteEntry reads as "this side does not have it".
std::optional<QByteArray> hashOf(const SyncEntry* entry) {
    return entry ? std::optional<QByteArray>(entry->hash) : std::nullopt;
}

} // namespace

const QStringList& SyncKeys::all() {
    static const QStringList keys{analysis, analysisPoints, overrides,   sessions,
                                  folders,  trackFolders,   collections, favorites};
    return keys;
}

// These names are the member names in the text encodeSyncBases writes and decodeSyncBases looks
// up. Renaming one makes the saved base of that store unreadable, and the next merge then runs as
// a first sync.
QString syncStoreName(SyncStore store) {
    switch (store) {
    case SyncStore::override_:
        return QStringLiteral("override");
    case SyncStore::session:
        return QStringLiteral("session");
    case SyncStore::favorite:
        return QStringLiteral("favorite");
    case SyncStore::folder:
        return QStringLiteral("folder");
    case SyncStore::trackFolder:
        return QStringLiteral("track_folder");
    case SyncStore::collection:
        return QStringLiteral("collection");
    case SyncStore::analysis:
        return QStringLiteral("analysis");
    }
    return {};
}

// The encoder and the decoder of the bases both walk this list. A store that is not in it would
// have its base neither saved nor loaded.
const QList<SyncStore>& allSyncStores() {
    static const QList<SyncStore> stores{SyncStore::override_,   SyncStore::session,    SyncStore::favorite,
                                         SyncStore::folder,      SyncStore::trackFolder, SyncStore::collection,
                                         SyncStore::analysis};
    return stores;
}

// Gives the key under which versions are looked up and carried items are noted, such as
// "analysis/all_analysis".
QString syncVersionKey(const QString& dataType, const QString& itemKey) {
    return dataType + QLatin1Char('/') + itemKey;
}

// Returns nullopt when there is no list at all, which is different from an empty list: a push
// without versions leaves out the base version, while one with an empty list states 0. A malformed
// element is skipped and the rest is still read. When a pair appears twice, the later version
// replaces the earlier one.
std::optional<SyncVersions> readSyncVersions(const JsonValue& list) {
    if (!list.isArray()) {
        return std::nullopt;
    }
    constexpr double kMaxExact = 9007199254740992.0; // 2^53
    SyncVersions versions;
    for (const JsonValue element : list.elements()) {
        const JsonValue dataType = element.member("data_type");
        const JsonValue itemKey = element.member("item_key");
        const JsonValue version = element.member("version");
        if (!element.isObject() || !dataType.isString() || !itemKey.isString() || !version.isNumber()) {
            continue;
        }
        const double n = version.toDouble();
        // Whole numbers from 0 to 2^53 pass. Above that a double cannot hold each integer, so 2^53
        // + 1 would be read as another version. Values such as 3.5 or -1 are dropped too.
        if (!std::isfinite(n) || n < 0 || n > kMaxExact || n != std::floor(n)) {
            continue;
        }
        versions.insert(syncVersionKey(dataType.toString(), itemKey.toString()), qint64(n));
    }
    return versions;
}

// Cuts a fraction off (12.9 gives 12) and gives 0 for whatever is no number, is negative or does
// not fit an int, since converting such a double to int is undefined.
int syncReplyCount(const JsonValue& value) {
    if (!value.isNumber()) {
        return 0;
    }
    const double n = value.toDouble();
    return std::isfinite(n) && n >= 0 && n <= double(std::numeric_limits<int>::max()) ? int(n) : 0;
}

// The MD5 of the exact bytes, as 32 hex characters, used to compare texts. Member order and
// spacing count, so a change to how a pushed form is written makes unchanged entries differ from
// the saved bases.
QByteArray syncEntryHash(const QByteArray& pushedText) {
    return QCryptographicHash::hash(pushedText, QCryptographicHash::Md5).toHex();
}

// The three-way rule for one key, where nullopt means absent. The remote side is taken when it
// alone changed: base A, local A, remote B gives true, and so does remote absent, which the caller
// carries out as a removal. Base A, local B, remote C gives false, and so does base A, local
// absent, remote A: the local removal stands.
bool takesRemoteEntry(const SyncBase* base, const QString& key, const std::optional<QByteArray>& localHash,
                      const std::optional<QByteArray>& remoteHash) {
    if (localHash == remoteHash) {
        return false;
    }
    // Without a base a difference does not tell who changed what, so just entries this computer
    // lacks are taken and nothing is removed.
    if (!base) {
        return !localHash && remoteHash;
    }
    // A key unknown to the base counts as absent then. A new remote entry (base absent, local
    // absent, remote B) is thus a remote change and is taken.
    const auto found = base->constFind(key);
    const std::optional<QByteArray> baseHash =
        found == base->cend() ? std::nullopt : std::optional<QByteArray>(found.value());
    if (remoteHash == baseHash) {
        return false;
    }
    return localHash == baseHash;
}

namespace {

// The lenient counterpart of parseWholeStore: a broken text or the wrong kind of root gives
// nullopt, so the field merges can decline and leave the choice to the whole-entry rule.
std::optional<JsonDocument> parsedAs(const QByteArray& text, bool list) {
    try {
        JsonDocument document = JsonDocument::parse(text);
        if (list ? document.root().isArray() : document.root().isObject()) {
            return document;
        }
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

} // namespace

// Brings an object to one form for comparing: null members dropped and the rest sorted by name, so
// {"b":1,"a":null} and {"b":1} count as equal. Values are copied as raw text, which makes 1 and
// 1.0 differ. A text that is no object is returned as it is and then compared byte by byte.
QByteArray comparedOverrideForm(const QByteArray& object) {
    const std::optional<JsonDocument> document = parsedAs(object, false);
    if (!document) {
        return object;
    }
    QList<JsonMember> members;
    bool inOrder = true;
    for (const JsonMember member : document->root().members()) {
        // A null member is left out and also forces the rewrite, since returning the text
        // unchanged would bring it back.
        if (member.value.isNull()) {
            inOrder = false;
            continue;
        }
        // Compared with the last member kept, so a dropped null does not disturb the order. The
        // strict comparison also treats a repeated name as out of order.
        inOrder = inOrder && (members.isEmpty() || members.last().key < member.key);
        members.append(member);
    }
    if (inOrder) {
        return object;
    }
    // The stable sort leaves members of the same name in the order they had, so the result does
    // not depend on the sort.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    JsonWriter w;
    w.beginObject();
    for (const JsonMember& member : std::as_const(members)) {
        w.key(member.key);
        w.raw(member.value.raw());
    }
    w.endObject();
    return w.toUtf8();
}

// Merges two versions of an object field by field. With base {"a":1,"b":2}, mine {"a":5,"b":2} and
// theirs {"a":1,"c":3}: "a" changed here and stays 5, "b" was removed there and goes, "c" is new
// and comes in, giving {"a":5,"c":3}. Returns nullopt when one of the texts is no object.
std::optional<QByteArray> mergeObjectFields(const std::optional<QByteArray>& base, const QByteArray& mine,
                                            const QByteArray& theirs) {
    const std::optional<JsonDocument> ours = parsedAs(mine, false);
    const std::optional<JsonDocument> other = parsedAs(theirs, false);
    // An entry that came about on both sides since the base compares each field with nothing.
    const std::optional<JsonDocument> before = base ? parsedAs(*base, false) : parsedAs("{}", false);
    if (!ours || !other || !before) {
        return std::nullopt;
    }
    // A field held as null has no value, as an absent one: writers that store every field of an
    // override write null for the ones never set, which is no edit of them.
    auto fieldOf = [](const JsonDocument& document, const QString& key) -> std::optional<QByteArray> {
        const JsonValue value = document.root().member(key.toStdString());
        return value.isNull() ? std::nullopt : std::optional<QByteArray>(value.raw());
    };
    // The names of this side come first, then those that just the other side has. A name that
    // stands in the base alone needs no look: both sides removed it.
    QStringList keys;
    for (const JsonMember member : ours->root().members()) {
        keys.append(member.key);
    }
    for (const JsonMember member : other->root().members()) {
        if (!keys.contains(member.key)) {
            keys.append(member.key);
        }
    }
    JsonWriter w;
    w.beginObject();
    for (const QString& key : std::as_const(keys)) {
        const std::optional<QByteArray> b = fieldOf(*before, key);
        const std::optional<QByteArray> l = fieldOf(*ours, key);
        const std::optional<QByteArray> r = fieldOf(*other, key);
        // Changed on both sides: this computer's value, but a removal gives way to an edit.
        const std::optional<QByteArray> value = (l == b) ? r : (r == b || l) ? l : r;
        // With no value left the field is omitted, which is how a removal shows in the result.
        if (value) {
            w.key(key);
            w.raw(*value);
        }
    }
    w.endObject();
    return w.toUtf8();
}

// Merges two id lists as sets. With base ["a","b"], mine ["a","c"] and theirs ["a","b","d"] the
// result is ["a","c","d"]: "b" was removed here, "c" and "d" were each added on one side. Returns
// nullopt when one of the texts is no list.
std::optional<QByteArray> mergeIdSets(const std::optional<QByteArray>& base, const QByteArray& mine,
                                      const QByteArray& theirs) {
    const std::optional<JsonDocument> ours = parsedAs(mine, true);
    const std::optional<JsonDocument> other = parsedAs(theirs, true);
    const std::optional<JsonDocument> before = base ? parsedAs(*base, true) : parsedAs("[]", true);
    if (!ours || !other || !before) {
        return std::nullopt;
    }
    // Elements are compared by their raw JSON text. A repeated one is kept once, at its first
    // place.
    auto setOf = [](const JsonDocument& document) {
        QList<QByteArray> out;
        for (const JsonValue element : document.root().elements()) {
            if (!out.contains(element.raw())) {
                out.append(element.raw());
            }
        }
        return out;
    };
    const QList<QByteArray> b = setOf(*before), l = setOf(*ours), r = setOf(*other);
    QList<QByteArray> merged;
    // An id of this side stays when the other side has it too, or when the base does not know it,
    // which means it was added here. One the base knows and the other side lacks was removed
    // there.
    for (const QByteArray& id : l) {
        if (r.contains(id) || !b.contains(id)) {
            merged.append(id);
        }
    }
    // Here only ids missing on this side are left to judge: those the base does not know were
    // added there, the others were removed here.
    for (const QByteArray& id : r) {
        if (!l.contains(id) && !b.contains(id)) {
            merged.append(id);
        }
    }
    JsonWriter w;
    w.beginArray();
    for (const QByteArray& id : std::as_const(merged)) {
        w.raw(id);
    }
    w.endArray();
    return w.toUtf8();
}

// Merges two lists of entries by key. For each key it first tries a field merge where a valueMerge
// is given, then falls back to taking one side whole. A null base means a first sync. The result
// holds the stored texts and the counts of taken, preserved and removed entries; givenUp lists
// keys where a change of this computer lost.
SyncMergeResult mergeSyncEntries(const SyncBase* base, const SyncEntries& local, const SyncEntries& remote,
                                 bool remoteFirst, const SyncValueMerge& valueMerge, SyncConflictRule rule) {
    const bool theirsWin = rule == SyncConflictRule::backendWins;
    QHash<QString, const SyncEntry*> localByKey;
    QHash<QString, const SyncEntry*> remoteByKey;
    localByKey.reserve(local.size());
    remoteByKey.reserve(remote.size());
    // The maps hold pointers into the two lists, which stay unchanged during the merge. The first
    // entry with a key stands for it; entries without a key are in neither map.
    for (const SyncEntry& entry : local) {
        if (!entry.key.isEmpty() && !localByKey.contains(entry.key)) {
            localByKey.insert(entry.key, &entry);
        }
    }
    for (const SyncEntry& entry : remote) {
        if (!entry.key.isEmpty() && !remoteByKey.contains(entry.key)) {
            remoteByKey.insert(entry.key, &entry);
        }
    }
    SyncMergeResult result;
    result.entries.reserve(std::max(local.size(), remote.size()));
    // The outcome of one key, given the entry of each side that stands for it.
    auto decide = [&](const QString& key, const SyncEntry* mine, const SyncEntry* theirs) {
        // Also on the first sync, with no base at all: each side's fields are then all new, and
        // keeping this computer's entry whole would drop the fields only the other one has.
        if (valueMerge && mine != nullptr && theirs != nullptr && mine->hash != theirs->hash) {
            // The iterator made when there is no base is a placeholder and is not read, because
            // !base is tested first. For entries from objectEntriesOf the base keeps the compared
            // text itself, not a digest, and that text is what valueMerge needs as the earlier
            // state.
            const auto found = base ? base->constFind(key) : SyncBase::const_iterator();
            const std::optional<QByteArray> before =
                !base || found == base->cend() ? std::nullopt : std::optional<QByteArray>(found.value());
            // Field merging is for keys both sides changed. If one side still equals the base, the
            // whole-entry rule below already picks the other one.
            if (before != mine->hash && before != theirs->hash) {
                // Where the backend's value wins, it merges as this computer's would: a field both
                // sides changed keeps its value.
                std::optional<QByteArray> merged = theirsWin ? valueMerge(before, theirs->pushed, mine->pushed)
                                                             : valueMerge(before, mine->pushed, theirs->pushed);
                // Merging once more with the roles swapped shows whether this computer lost a
                // value. If both set "a", to 5 here and 7 there, the two results differ and the
                // key is reported; if they changed different fields, the results agree. The
                // compared form is used because the order of the fields depends on which side
                // comes first.
                if (merged && theirsWin) {
                    const std::optional<QByteArray> minesWon = valueMerge(before, mine->pushed, theirs->pushed);
                    if (minesWon && comparedOverrideForm(*minesWon) != comparedOverrideForm(*merged)) {
                        result.givenUp.append(key);
                    }
                }
                if (merged) {
                    // A result equal to one side's pushed text uses that side's stored text. Just
                    // a result equal to the remote one is marked as coming from there.
                    const bool asRemote = *merged == theirs->pushed;
                    const bool asMine = *merged == mine->pushed;
                    result.entries.append({key,
                                           asMine     ? mine->stored
                                           : asRemote ? theirs->stored
                                                      : *merged,
                                           asRemote});
                    // Made of both sides, the entry changed here as much as when taken whole.
                    if (asMine) {
                        ++result.preserved;
                    } else {
                        ++result.taken;
                    }
                    return;
                }
            }
        }
        // Under takesRemoteEntry a local removal would win here, since the local side differs from
        // the base. With field merging, an edit made elsewhere since the last exchange brings the
        // entry back; an entry left unedited there stays removed.
        if (valueMerge && base && mine == nullptr && theirs != nullptr) {
            // Removed here, edited there: the edit stays.
            const auto found = base->constFind(key);
            if (found != base->cend() && found.value() != theirs->hash) {
                result.entries.append({key, theirs->stored, true});
                ++result.taken;
                return;
            }
        }
        // Can be true only under the rule that the backend wins, and only when both sides hold the
        // entry with different hashes and neither equals the base. Without a base, or with the key
        // missing from it, two different entries count as changed on both sides.
        const bool bothChanged = [&] {
            if (!theirsWin || mine == nullptr || theirs == nullptr || mine->hash == theirs->hash) {
                return false;
            }
            const auto found = base ? base->constFind(key) : SyncBase::const_iterator();
            return !base || found == base->cend() || (found.value() != mine->hash && found.value() != theirs->hash);
        }();
        if (bothChanged) {
            // This computer's change was made without knowledge of the backend's: it gives way.
            result.givenUp.append(key);
        }
        if (bothChanged || takesRemoteEntry(base, key, hashOf(mine), hashOf(theirs))) {
            // Taking the remote side when it has no entry means removal: nothing is appended, and
            // the key is left out of the result.
            if (theirs) {
                result.entries.append({key, theirs->stored, true});
                ++result.taken;
            } else {
                ++result.removed;
            }
        } else if (mine) {
            // The local entry stays, and counts as preserved only if the backend holds something
            // else or nothing. If neither branch applies, the entry was removed here and stays so,
            // without being counted.
            result.entries.append({key, mine->stored, false});
            if (!theirs || theirs->hash != mine->hash) {
                ++result.preserved;
            }
        }
    };
    // Handles one local entry in list order. Entries without a key and repeats of a key pass
    // through untouched, so a merge does not lose local data it cannot identify.
    auto keepLocal = [&](const SyncEntry& entry) {
        // Without identity, or a later entry of a repeated one: nothing to compare, kept as it is.
        const bool standsForKey = !entry.key.isEmpty() && localByKey.value(entry.key) == &entry;
        if (!standsForKey) {
            result.entries.append({entry.key, entry.stored, false});
            return;
        }
        decide(entry.key, &entry, remoteByKey.value(entry.key));
    };
    // The result follows the backend's order, and local entries the backend lacks come after it.
    // In both orders, remote entries without a key and remote repeats of a key are left out.
    if (remoteFirst) {
        for (const SyncEntry& entry : remote) {
            if (!entry.key.isEmpty() && remoteByKey.value(entry.key) == &entry) {
                decide(entry.key, localByKey.value(entry.key), &entry);
            }
        }
        for (const SyncEntry& entry : local) {
            // A key the backend lacks still goes through keepLocal, because its absence there may
            // be a removal to carry out. A key it has was decided above, so just the local repeats
            // of it are left to append.
            if (entry.key.isEmpty() || !remoteByKey.contains(entry.key)) {
                keepLocal(entry);
            } else if (localByKey.value(entry.key) != &entry) {
                result.entries.append({entry.key, entry.stored, false});
            }
        }
        return result;
    }
    for (const SyncEntry& entry : local) {
        keepLocal(entry);
    }
    // The local pass has already decided the keys this computer holds. What remains are keys only
    // the backend has: new ones to take, or ones removed here.
    for (const SyncEntry& entry : remote) {
        if (!entry.key.isEmpty() && remoteByKey.value(entry.key) == &entry && !localByKey.contains(entry.key)) {
            decide(entry.key, nullptr, &entry);
        }
    }
    return result;
}

// An artwork address on the local network or on this machine means nothing to another computer, so
// what follows its last "/artwork/" is put behind the cloud address. Other addresses are returned
// unchanged. A cloud address with neither marker therefore survives a second pass, which keeps
// hashes stable.
QString cloudArtworkUrl(const QString& url, const QString& cloudBase) {
    if (!url.contains(QLatin1String("192.168")) && !url.contains(QLatin1String("localhost"))) {
        return url;
    }
    static const QString kArtworkPath = QStringLiteral("/artwork/");
    const qsizetype at = url.lastIndexOf(kArtworkPath);
    const QString tail = at >= 0 ? url.mid(at + kArtworkPath.size()) : url;
    return cloudBase + kArtworkPath + tail;
}

namespace {

// Writes `track` with its "filePath" replaced (added when absent).
void writeTrackWithPath(JsonWriter& w, const JsonValue& track, const std::optional<QString>& path) {
    w.beginObject();
    bool wrote = false;
    for (const JsonMember member : track.members()) {
        w.key(member.key);
        if (member.key == QLatin1String("filePath")) {
            w.value(path);
            wrote = true;
        } else {
            w.value(member.value);
        }
    }
    if (!wrote) {
        w.key("filePath");
        w.value(path);
    }
    w.endObject();
}

// An empty text counts as no value, so an empty path or address is not kept over the remote one.
std::optional<QString> nonEmptyText(const JsonValue& value) {
    if (value.isString()) {
        QString text = value.toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

} // namespace

// Writes the pushed form from a parsed value: the file path nulled, a text source kept or
// "desktop" put in, and the artwork address made a cloud one. appendPushedForm follows the same
// rules on text. A change to one needs the same change in the other, or one analysis would have
// two pushed forms.
void writePushedAnalysis(JsonWriter& w, const JsonValue& entry, const QString& cloudBase) {
    if (!entry.isObject()) {
        throw JsonError("an analysis entry is not a JSON object");
    }
    w.beginObject();
    bool hadSource = false;
    for (const JsonMember member : entry.members()) {
        w.key(member.key);
        if (member.key == QLatin1String("analysisSource")) {
            hadSource = true;
            if (member.value.isString()) {
                w.value(member.value);
            } else {
                w.value("desktop");
            }
        } else if (member.key == QLatin1String("track") && member.value.isObject()) {
            // The path is good on this computer alone, so it goes out as null. This also keeps it
            // out of the hash: moving a music file is not an edit of the analysis.
            writeTrackWithPath(w, member.value, std::nullopt);
        } else if (member.key == QLatin1String("artworkUrl") && member.value.isString()) {
            w.value(cloudArtworkUrl(member.value.toString(), cloudBase));
        } else {
            w.value(member.value);
        }
    }
    if (!hadSource) {
        w.key("analysisSource");
        w.value("desktop");
    }
    w.endObject();
}

// Writes a remote analysis as this computer stores it: its track gets the local file path, or null
// when none is known, and a missing or null artwork address is filled from the local copy. The
// local value need not be an object; then nothing is kept of it. takenAnalysisText applies the
// same rules to text.
void writeTakenAnalysis(JsonWriter& w, const JsonValue& remote, const JsonValue& local, const QString& cloudBase) {
    if (!remote.isObject()) {
        throw JsonError("a pulled analysis is not a JSON object");
    }
    const bool localHasTrack = local.isObject() && local.member("track").isObject();
    const std::optional<QString> localPath =
        localHasTrack ? nonEmptyText(local.member("track").member("filePath")) : std::nullopt;
    const std::optional<QString> localArtwork =
        localHasTrack ? nonEmptyText(local.member("artworkUrl")) : std::nullopt;
    // A null remote value falls back to the local artwork; a text is turned into a cloud address.
    // A value of another kind does not reach this point from the loop below, which copies it as it
    // is.
    auto artwork = [&](const JsonValue& value) -> std::optional<QString> {
        if (!value.isNull()) {
            return value.isString() ? std::optional<QString>(cloudArtworkUrl(value.toString(), cloudBase))
                                    : std::nullopt;
        }
        return localArtwork ? std::optional<QString>(cloudArtworkUrl(*localArtwork, cloudBase)) : std::nullopt;
    };
    w.beginObject();
    bool hadArtwork = false;
    for (const JsonMember member : remote.members()) {
        w.key(member.key);
        if (member.key == QLatin1String("track") && member.value.isObject()) {
            writeTrackWithPath(w, member.value, localPath);
        } else if (member.key == QLatin1String("artworkUrl")) {
            hadArtwork = true;
            if (!member.value.isNull() && !member.value.isString()) {
                w.value(member.value);
            } else {
                w.value(artwork(member.value));
            }
        } else {
            w.value(member.value);
        }
    }
    // The remote object had no artwork member at all. Passing a null value makes the lambda choose
    // the local address.
    if (!hadArtwork && localArtwork) {
        w.key("artworkUrl");
        w.value(artwork(JsonValue()));
    }
    w.endObject();
}

namespace {

// Where one member of a stored analysis stands in its text: the name with its quotes, the value.
struct StoredMemberSpan {
    std::string name;
    // Offsets count bytes from the start of the scanned text, and each end is one past the last
    // byte. In {"a":1} the name spans 1 to 4, quotes included, and the value 5 to 6.
    qsizetype nameBegin = 0;
    qsizetype nameEnd = 0;
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
    enum class Kind { text, object, null, other } kind = Kind::other;
    std::string text;                    // the decoded value of a text, unless `escaped`
    bool escaped = false;                // a text with escapes the plain scanner left undecoded
    // Filled just when the member is named "track", stands directly in the analysis and is an
    // object; otherwise it is empty.
    std::vector<StoredMemberSpan> inner; // of "track": its own members
};

// Finds the members of one stored analysis, and those of its "track", in one reading that also
// checks the whole text is JSON; values are neither converted nor copied (numbers stay text).
class StoredAnalysisScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoredAnalysisScan> {
public:
    // The scan keeps a reference to the stream the reader consumes and asks it for the current
    // position, so the stream must outlive the scan. The enclosing depth is how many containers
    // surround this text in a larger one; it counts toward the nesting limit.
    StoredAnalysisScan(QByteArrayView text, const rapidjson::MemoryStream& stream, int enclosingDepth)
        : m_data(text.data()), m_size(text.size()), m_stream(stream), m_enclosingDepth(enclosingDepth) {}

    bool rootIsObject = false;
    std::vector<StoredMemberSpan> members;
    // Each number must convert to a double, as when the whole text is read as JSON.
    bool checkNumbers = false;
    bool numberTooBig = false;

    bool Default() { return value(StoredMemberSpan::Kind::other, nullptr, 0); }
    bool Null() { return value(StoredMemberSpan::Kind::null, nullptr, 0); }
    // With numbers passed as text the reader does not convert them, so a value beyond a double's
    // range would go unnoticed. For pulled texts the conversion is tried here. Returning false
    // stops the reader with a general termination error, which analysisMembers turns into "number
    // too big" by means of the flag.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        mirevo::localhttp::AnyNumber converts;
        if (checkNumbers && !mirevo::localhttp::forwardNumber(converts, str, length)) {
            numberTooBig = true;
            return false;
        }
        return Default();
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return value(StoredMemberSpan::Kind::text, str, length);
    }
    // Opens a span for a member of the analysis or of its track; names elsewhere are ignored. The
    // value's start is found by hand, past the colon and blanks, while its end is set later by
    // value() or leave().
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (std::vector<StoredMemberSpan>* list = listAtThisDepth()) {
            StoredMemberSpan span;
            span.name.assign(str, length);
            span.nameEnd = position();
            span.nameBegin = nameStart(span.nameEnd);
            // The reader has not reached the colon yet: a text cut short ends the scan here and
            // fails the reading.
            qsizetype at = span.nameEnd;
            while (at < m_size && m_data[at] != ':') {
                ++at;
            }
            ++at;
            while (at < m_size &&
                   (m_data[at] == ' ' || m_data[at] == '\t' || m_data[at] == '\n' || m_data[at] == '\r')) {
                ++at;
            }
            span.valueBegin = at;
            list->push_back(std::move(span));
        }
        return true;
    }
    // m_depth is the number of containers already open. At 0 this is the analysis itself, at 1 the
    // value of one of its members, and at 2 inside the track the value of a track field. m_inTrack
    // must be set before enter() so that the names that follow go to the inner list.
    bool StartObject() {
        if (m_depth == 0) {
            rootIsObject = true;
        } else if (m_depth == 1) {
            members.back().kind = StoredMemberSpan::Kind::object;
            m_inTrack = members.back().name == "track";
        } else if (m_depth == 2 && m_inTrack) {
            members.back().inner.back().kind = StoredMemberSpan::Kind::object;
        }
        return enter();
    }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() {
        return m_depth > 0 && enter(); // a list is no analysis: the reading stops at once
    }
    bool EndArray(rapidjson::SizeType) { return leave(); }

    bool tooDeep() const { return m_tooDeep; }

private:
    qsizetype position() const { return qsizetype(m_stream.Tell()); }

    // A name starts at the first quote after the value or bracket before it.
    qsizetype nameStart(qsizetype end) const {
        // Walks back over the name to its opening quote. A quote after an odd number of
        // backslashes belongs to the name: in "a\"b" the inner quote has one before it and is
        // passed, while the outer one has none and is taken.
        qsizetype at = end - 2; // the last byte inside the quotes, or the opening quote
        for (;;) {
            while (at >= 0 && m_data[at] != '"') {
                --at;
            }
            qsizetype backslashes = 0;
            while (at - 1 - backslashes >= 0 && m_data[at - 1 - backslashes] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                return at;
            }
            --at;
        }
    }

    // Null means the reader is somewhere whose contents are not noted. Such events still count
    // toward the depth but leave no trace.
    std::vector<StoredMemberSpan>* listAtThisDepth() {
        if (m_depth == 1) {
            return &members;
        }
        if (m_depth == 2 && m_inTrack) {
            return &members.back().inner;
        }
        return nullptr;
    }

    // Completes the span Key() opened last. The reader has just consumed the scalar, so its
    // position is the end of the value.
    bool value(StoredMemberSpan::Kind kind, const char* str, rapidjson::SizeType length) {
        if (std::vector<StoredMemberSpan>* list = listAtThisDepth()) {
            StoredMemberSpan& span = list->back();
            span.kind = kind;
            if (kind == StoredMemberSpan::Kind::text) {
                span.text.assign(str, length);
            }
            span.valueEnd = position();
        }
        return true;
    }

    bool enter() {
        // The containers around the text count as well, so an entry read alone is refused at the
        // same depth as within its whole reply. m_tooDeep lets the error message name the reason.
        if (++m_depth + m_enclosingDepth > JsonDocument::kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    bool leave() {
        // The depth is lowered first, so it then names the container the closed value stood in: 1
        // for a member of the analysis, 2 for a field of its track. Closing a member of the
        // analysis also ends the track, if it was one.
        --m_depth;
        if (m_depth == 1) {
            members.back().valueEnd = position();
            m_inTrack = false;
        } else if (m_depth == 2 && m_inTrack) {
            members.back().inner.back().valueEnd = position();
        }
        return true;
    }

    const char* m_data;
    qsizetype m_size;
    const rapidjson::MemoryStream& m_stream;
    int m_enclosingDepth;
    int m_depth = 0;
    bool m_inTrack = false;
    bool m_tooDeep = false;
};

template <typename Out> void appendStoredSpan(Out& out, QByteArrayView text, qsizetype begin, qsizetype end) {
    out.append(text.data() + begin, end - begin);
}

// Where the push puts pushed forms: first only counted, then written at their place in the body,
// by the same code, so that each lands exactly where the count said. Writing stops at `limit`.
struct PushedSizeCount {
    // The overloads must mirror those of PushedBodyWrite. Both are passed to the same templates,
    // and a piece counted differently from how it is written would shift the runs that follow.
    qsizetype size = 0;
    void append(char) { ++size; }
    void append(const char* data, qsizetype length) {
        Q_UNUSED(data);
        size += length;
    }
    void append(const char* text) { size += qsizetype(std::strlen(text)); }
    void append(const QByteArray& bytes) { size += bytes.size(); }
};

struct PushedBodyWrite {
    char* to;
    char* limit;
    bool overflow = false;
    void append(char c) { append(&c, 1); }
    void append(const char* data, qsizetype length) {
        // Compares with the room left before moving the pointer. A piece that does not fit is
        // dropped whole, and the flag stays set, so writePushedLibraryRun refuses the run even if
        // later pieces fit.
        if (length > limit - to) {
            overflow = true;
            return;
        }
        std::memcpy(to, data, size_t(length));
        to += length;
    }
    void append(const char* text) { append(text, qsizetype(std::strlen(text))); }
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }
};

// The reading of a stored analysis the push makes 50,000 times: a plain scanner over the text
// that finds the same members as StoredAnalysisScan, and checks the text as the reader would,
// several times faster (values are only stepped over). It vouches only for what it is sure the
// reader takes alike: anything unusual (a name or an artwork address with escapes, an exponent
// of more than two digits, very deep nesting, an error) makes it give up, and the reader
// decides (run() then returns false).
class QuickAnalysisScan {
public:
    // The list belongs to the caller and is reused from one entry to the next, which saves
    // allocating it for each analysis. After run() returns false it may hold a part of the
    // members, so its contents must be replaced.
    QuickAnalysisScan(QByteArrayView text, std::vector<StoredMemberSpan>& members)
        : m_begin(text.data()), m_end(text.data() + text.size()), m_members(members) {}

    bool run() {
        m_members.clear();
        const char* p = blanks(m_begin);
        if (p == m_end || *p != '{') {
            return false;
        }
        p = membersOf(p, 1, &m_members);
        // Only blanks may follow the closing brace. Anything else makes the scan give up, as the
        // reader would fail there.
        return p && blanks(p) == m_end;
    }

private:
    // Deeper than this the reader is left to judge (it stops at JsonDocument::kMaxDepth).
    static constexpr int kQuickScanDepth = 64;

    const char* blanks(const char* p) const {
        while (p < m_end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
            ++p;
        }
        return p;
    }

    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Four hex digits at p as a number, or -1.
    int hex4(const char* p) const {
        if (m_end - p < 4) {
            return -1;
        }
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            if (!isHex(c)) {
                return -1;
            }
            // Digits come before the letters in ASCII, so one comparison tells them apart. Setting
            // bit 0x20 makes a letter lower case: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
            value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    }

    // p at the opening quote; returns the place after the closing one.
    const char* text(const char* p, bool* escaped) const {
        ++p;
        for (;;) {
            // The cast keeps the bytes of multi-byte UTF-8 characters, which are negative where
            // char is signed, from looking like control characters. A real control byte ends the
            // loop and then fails the test for the closing quote.
            while (p < m_end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') {
                ++p;
            }
            if (p >= m_end || *p != '\\') {
                return p < m_end && *p == '"' ? p + 1 : nullptr;
            }
            *escaped = true;
            // A text cut off right after a backslash has no escape letter to look at.
            if (m_end - p < 2) {
                return nullptr;
            }
            switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                break;
            case 'u': {
                const int unit = hex4(p + 2);
                if (unit < 0) {
                    return nullptr;
                }
                p += 6;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_end - p < 2 || p[0] != '\\' || p[1] != 'u') {
                        return nullptr;
                    }
                    const int low = hex4(p + 2);
                    // Four characters that are not hex digits come back as -1 and fail the same
                    // test as a unit below the range.
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return nullptr;
                    }
                    p += 6;
                }
                break;
            }
            default:
                return nullptr;
            }
        }
    }

    // Steps over a number by JSON's grammar without converting it. After a leading zero no further
    // digit is consumed, so for 01 it returns at the 1, where the caller finds neither a comma nor
    // a closing bracket and gives up.
    const char* number(const char* p) const {
        if (p < m_end && *p == '-') {
            ++p;
        }
        if (p >= m_end) {
            return nullptr;
        }
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            const char* digits = p;
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
            if (p - digits > 300) { // the reader refuses a number beyond a double's range
                return nullptr;
            }
        } else {
            return nullptr;
        }
        if (p < m_end && *p == '.') {
            ++p;
            if (p >= m_end || !isDigit(*p)) {
                return nullptr;
            }
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negative = false;
            if (p < m_end && (*p == '+' || *p == '-')) {
                negative = *p == '-';
                ++p;
            }
            const char* digits = p;
            while (p < m_end && isDigit(*p)) {
                ++p;
            }
            // Up to 99 no exponent is too large for the reader; a longer one is its to judge.
            if (p == digits || (!negative && p - digits > 2)) {
                return nullptr;
            }
        }
        return p;
    }

    // The length is compared first, so a word cut off at the end of the text is not read past it.
    // A longer word such as "nulls" matches here and fails at the caller, which expects a comma or
    // a closing bracket next.
    const char* word(const char* p, std::string_view expected) const {
        if (m_end - p < qsizetype(expected.size()) || std::memcmp(p, expected.data(), expected.size()) != 0) {
            return nullptr;
        }
        return p + expected.size();
    }

    // One value at `depth` (the depth of the container holding it), stepped over.
    const char* value(const char* p, int depth) const {
        // The first character decides the kind of value. Whatever is not listed goes to number(),
        // which refuses anything that does not start like a number, including a closing bracket
        // after a stray comma.
        if (p >= m_end) {
            return nullptr;
        }
        switch (*p) {
        case '"': {
            bool escaped = false;
            return text(p, &escaped);
        }
        case '{':
            return membersOf(p, depth + 1, nullptr);
        case '[':
            return elementsOf(p, depth + 1);
        case 't':
            return word(p, "true");
        case 'f':
            return word(p, "false");
        case 'n':
            return word(p, "null");
        default:
            return number(p);
        }
    }

    const char* elementsOf(const char* p, int depth) const {
        // The recursion is bounded here and in membersOf, so a deeply nested text cannot use up
        // the stack.
        if (depth > kQuickScanDepth) {
            return nullptr;
        }
        // p is at the opening bracket. The empty list is handled apart, because the loop below
        // expects a value first; for the same reason [1,] is refused.
        p = blanks(p + 1);
        if (p < m_end && *p == ']') {
            return p + 1;
        }
        for (;;) {
            p = value(p, depth);
            if (!p) {
                return nullptr;
            }
            p = blanks(p);
            if (p >= m_end) {
                return nullptr;
            }
            if (*p == ']') {
                return p + 1;
            }
            if (*p != ',') {
                return nullptr;
            }
            p = blanks(p + 1);
        }
    }

    // An object at `depth`; its members are noted in `noted` when given (the analysis itself, and
    // its "track"), else stepped over.
    const char* membersOf(const char* p, int depth, std::vector<StoredMemberSpan>* noted) const {
        if (depth > kQuickScanDepth) {
            return nullptr;
        }
        // p is at the opening brace. The loop requires a quoted name after it and after each
        // comma, so a trailing comma before the brace is refused.
        p = blanks(p + 1);
        if (p < m_end && *p == '}') {
            return p + 1;
        }
        for (;;) {
            if (p >= m_end || *p != '"') {
                return nullptr;
            }
            const char* nameBegin = p;
            bool nameEscaped = false;
            p = text(p, &nameEscaped);
            // Noted names are compared as raw bytes with names such as "track". One written with
            // escapes could mean the same name and be missed, so it is left to the reader, which
            // decodes it.
            if (!p || (noted && nameEscaped)) {
                return nullptr;
            }
            const char* nameEnd = p;
            p = blanks(p);
            if (p >= m_end || *p != ':') {
                return nullptr;
            }
            p = blanks(p + 1);
            if (!noted) {
                p = value(p, depth);
                if (!p) {
                    return nullptr;
                }
            } else {
                // The reference stays valid through the recursion below, because that fills the
                // span's own inner list and does not grow this one.
                StoredMemberSpan& span = noted->emplace_back();
                span.name.assign(nameBegin + 1, size_t(nameEnd - nameBegin - 2));
                span.nameBegin = nameBegin - m_begin;
                span.nameEnd = nameEnd - m_begin;
                span.valueBegin = p - m_begin;
                if (p < m_end && *p == '"') {
                    bool escaped = false;
                    const char* after = text(p, &escaped);
                    // An address with escapes is decoded by the reader.
                    if (!after || (escaped && span.name == "artworkUrl")) {
                        return nullptr;
                    }
                    span.kind = StoredMemberSpan::Kind::text;
                    span.escaped = escaped;
                    if (!escaped) {
                        span.text.assign(p + 1, size_t(after - p - 2));
                    }
                    p = after;
                } else if (p < m_end && *p == '{') {
                    span.kind = StoredMemberSpan::Kind::object;
                    // Only the track directly in the analysis is noted. An object called "track"
                    // deeper down, even one inside the track, is stepped over.
                    const bool isTrack = depth == 1 && span.name == "track";
                    p = membersOf(p, depth + 1, isTrack ? &span.inner : nullptr);
                } else {
                    if (p < m_end && *p == 'n') {
                        span.kind = StoredMemberSpan::Kind::null; // unless it is no `null`: then all gives up
                    }
                    p = value(p, depth);
                }
                if (!p) {
                    return nullptr;
                }
                // Offsets are taken from the start of the text, as StoredAnalysisScan does, so
                // later code need not know which scanner found them.
                span.valueEnd = p - m_begin;
            }
            p = blanks(p);
            if (p >= m_end) {
                return nullptr;
            }
            if (*p == '}') {
                return p + 1;
            }
            if (*p != ',') {
                return nullptr;
            }
            p = blanks(p + 1);
        }
    }

    const char* m_begin;
    const char* m_end;
    std::vector<StoredMemberSpan>& m_members;
};

// A stored text read by the stored form's rules: numbers are not converted (they are copied as
// they stand, and the store wrote them).
constexpr unsigned kStoredAnalysisFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag;
// A pulled text read as reading the whole reply reads it: numbers and encoding are checked too.
constexpr unsigned kPulledAnalysisFlags =
    rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

// The members of one analysis, and those of its "track". Throws JsonError when the text is not
// one JSON object; offsets in messages count from `offsetBase`.
template <unsigned kFlags>
std::vector<StoredMemberSpan> analysisMembers(QByteArrayView text, int enclosingDepth = 0, qsizetype offsetBase = 0) {
    rapidjson::MemoryStream stream(text.data(), size_t(text.size()));
    StoredAnalysisScan scan(text, stream, enclosingDepth);
    // The flag set tells the two uses apart: stored texts keep their numbers unchecked, pulled
    // ones have them checked.
    scan.checkNumbers = kFlags == kPulledAnalysisFlags;
    rapidjson::Reader reader;
    rapidjson::ParseResult outcome = reader.Parse<kFlags>(stream, scan);
    if (outcome.Code() == rapidjson::kParseErrorTermination && scan.numberTooBig) {
        outcome.Set(rapidjson::kParseErrorNumberTooBig, outcome.Offset());
    }
    // Tested before the reader's own error, because a list or a bare value at the root stops the
    // scan with a less telling message. A text that breaks before its first brace is reported this
    // way too.
    if (!scan.rootIsObject) {
        throw JsonError("an analysis entry is not a JSON object");
    }
    if constexpr ((kFlags & rapidjson::kParseValidateEncodingFlag) != 0) {
        // Pulled: as the whole reply would, a NUL byte that ended the reading fails it.
        if (!outcome.IsError() && qsizetype(stream.Tell()) != text.size()) {
            outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
        }
    }
    if (outcome.IsError()) {
        // The offset is moved to the place in the larger text: an error at byte 15 of an entry
        // that starts at 1200 is reported at 1215.
        std::string message = "invalid JSON at offset " + std::to_string(qsizetype(outcome.Offset()) + offsetBase) + ": ";
        message += scan.tooDeep() ? "nested more than " + std::to_string(JsonDocument::kMaxDepth) + " levels deep"
                                  : rapidjson::GetParseError_En(outcome.Code());
        throw JsonError(message);
    }
    return std::move(scan.members);
}

// With a repeated name the first one counts here. The text forms still copy each of them.
const StoredMemberSpan* firstMember(const std::vector<StoredMemberSpan>& members, std::string_view name) {
    for (const StoredMemberSpan& member : members) {
        if (member.name == name) {
            return &member;
        }
    }
    return nullptr;
}

// The members of one stored analysis (quickly where the scanner vouches for the text, else as
// the reader finds them). Throws JsonError when the text is not one JSON object.
void scanStoredAnalysis(QByteArrayView stored, std::vector<StoredMemberSpan>& members) {
    // Whatever a failed quick scan left in the list is replaced by the reader's result, so the two
    // are not mixed.
    if (QuickAnalysisScan(stored, members).run()) {
        return;
    }
    members = analysisMembers<kStoredAnalysisFlags>(stored);
}

// Appends the pushed form of an analysis whose members are known to `out`.
template <typename Out>
void appendPushedForm(Out& out, QByteArrayView stored, const std::vector<StoredMemberSpan>& members,
                      const QString& cloudBase) {
    // Writes the analysis member by member from its spans, with the changes a push needs.
    // {"track":{"id":"a","filePath":"/m/a.mp3"}} becomes
    // {"track":{"id":"a","filePath":null},"analysisSource":"desktop"}. Out may be a byte array, a
    // counter or a writer into a fixed place, so what is appended must depend on the input alone.
    // Blanks between members are dropped, since just names and values are copied.
    out.append('{');
    bool hadSource = false;
    bool first = true;
    for (const StoredMemberSpan& member : members) {
        if (!first) {
            out.append(',');
        }
        first = false;
        appendStoredSpan(out, stored, member.nameBegin, member.nameEnd);
        out.append(':');
        if (member.name == "analysisSource") {
            hadSource = true;
            // A source that is a text is kept as stored. Any other kind, null included, is
            // replaced, so the backend gets a text in each case.
            if (member.kind == StoredMemberSpan::Kind::text) {
                appendStoredSpan(out, stored, member.valueBegin, member.valueEnd);
            } else {
                out.append("\"desktop\"");
            }
        } else if (member.name == "track" && member.kind == StoredMemberSpan::Kind::object) {
            out.append('{');
            bool hadPath = false;
            for (const StoredMemberSpan& field : member.inner) {
                if (&field != &member.inner.front()) {
                    out.append(',');
                }
                appendStoredSpan(out, stored, field.nameBegin, field.nameEnd);
                out.append(':');
                if (field.name == "filePath") {
                    out.append("null");
                    hadPath = true;
                } else {
                    appendStoredSpan(out, stored, field.valueBegin, field.valueEnd);
                }
            }
            if (!hadPath) {
                // The comma depends on whether a field was written before: an empty track becomes
                // {"filePath":null}.
                out.append(member.inner.empty() ? "\"filePath\":null" : ",\"filePath\":null");
            }
            out.append('}');
        } else if (member.name == "artworkUrl" && member.kind == StoredMemberSpan::Kind::text) {
            const QString url = QString::fromUtf8(member.text.data(), qsizetype(member.text.size()));
            const QString cloud = cloudArtworkUrl(url, cloudBase);
            // An address that needs no change is copied byte for byte. Writing it anew could spell
            // its escapes differently and so change the hash of an unchanged entry.
            if (cloud == url) {
                appendStoredSpan(out, stored, member.valueBegin, member.valueEnd);
            } else {
                out.append(quotedJson(cloud));
            }
        } else {
            appendStoredSpan(out, stored, member.valueBegin, member.valueEnd);
        }
    }
    if (!hadSource) {
        out.append(first ? "\"analysisSource\":\"desktop\"" : ",\"analysisSource\":\"desktop\"");
    }
    out.append('}');
}

// Appends the pushed form of one stored analysis to `out`; `members` is scratch room kept
// between entries.
template <typename Out>
void appendPushedAnalysis(Out& out, QByteArrayView stored, const QString& cloudBase,
                          std::vector<StoredMemberSpan>& members) {
    // The scan comes before anything is appended, so a text that is no analysis throws and leaves
    // the output as it was.
    scanStoredAnalysis(stored, members);
    appendPushedForm(out, stored, members, cloudBase);
}

QByteArray pushedFormOf(QByteArrayView stored, const std::vector<StoredMemberSpan>& members, const QString& cloudBase) {
    QByteArray out;
    // Added members need at most 27 bytes for the source and 16 for the path, 43 together, which
    // the slack covers. A longer artwork address may still make the buffer grow.
    out.reserve(stored.size() + 48);
    appendPushedForm(out, stored, members, cloudBase);
    return out;
}

} // namespace

// For one entry at a time. Loops over many entries call appendPushedAnalysis themselves, so that
// the buffer and the member list are reused.
QByteArray pushedAnalysisText(QByteArrayView stored, const QString& cloudBase) {
    std::vector<StoredMemberSpan> members;
    QByteArray out;
    out.reserve(stored.size() + 48);
    appendPushedAnalysis(out, stored, cloudBase, members);
    return out;
}

namespace {

// What a taken analysis keeps of this computer's copy of the track.
struct LocalAnalysisKeeps {
    std::optional<QString> path;
    std::optional<QString> artwork;
};

// A text member's value; one the plain scanner left with its escapes is decoded by the reader.
std::optional<QString> nonEmptyStoredText(QByteArrayView stored, const StoredMemberSpan* member) {
    if (!member || member->kind != StoredMemberSpan::Kind::text) {
        return std::nullopt;
    }
    // The slice includes the quotes and is therefore a JSON text of its own, which is parsed to
    // resolve the escapes. This costs more, but is needed only for a path or address written with
    // them.
    QString text = member->escaped
                       ? JsonDocument::parse(stored.sliced(member->valueBegin, member->valueEnd - member->valueBegin)
                                                 .toByteArray())
                             .root()
                             .toString()
                       : QString::fromUtf8(member->text.data(), qsizetype(member->text.size()));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// `members` is scratch room, as for appendPushedAnalysis.
LocalAnalysisKeeps localKeepsOf(QByteArrayView stored, std::vector<StoredMemberSpan>& members) {
    LocalAnalysisKeeps keeps;
    // An empty text means this computer has no copy of the track. Without a track object neither
    // value is kept, even if an artwork address stands there, which is the rule writeTakenAnalysis
    // follows too.
    if (stored.isEmpty()) {
        return keeps;
    }
    scanStoredAnalysis(stored, members);
    const StoredMemberSpan* track = firstMember(members, "track");
    if (!track || track->kind != StoredMemberSpan::Kind::object) {
        return keeps;
    }
    keeps.path = nonEmptyStoredText(stored, firstMember(track->inner, "filePath"));
    keeps.artwork = nonEmptyStoredText(stored, firstMember(members, "artworkUrl"));
    return keeps;
}

QByteArray jsonTextOrNull(const std::optional<QString>& text) {
    return text ? quotedJson(*text) : QByteArrayLiteral("null");
}

} // namespace

// Rebuilds a remote analysis with this computer's file path and artwork. A remote
// {"track":{"id":"a","filePath":null}} and a local path of /m/a.mp3 give
// {"track":{"id":"a","filePath":"/m/a.mp3"}}. An empty local text is allowed and makes the path
// null. Throws JsonError if either text is neither empty nor an analysis, and also if the remote
// one is empty.
QByteArray takenAnalysisText(QByteArrayView remote, QByteArrayView local, const QString& cloudBase) {
    std::vector<StoredMemberSpan> localMembers;
    const LocalAnalysisKeeps keeps = localKeepsOf(local, localMembers);
    // Reusing the list is fine because the kept values are strings of their own, no longer tied to
    // the spans of the local text.
    std::vector<StoredMemberSpan>& members = localMembers; // the local text's are no longer needed
    scanStoredAnalysis(remote, members);
    const std::optional<QString> localArtwork =
        keeps.artwork ? std::optional<QString>(cloudArtworkUrl(*keeps.artwork, cloudBase)) : std::nullopt;
    QByteArray out;
    // An estimate of the final size. The path is counted twice over because its characters may
    // take more than one byte in UTF-8 or need escaping; too low a guess just costs a
    // reallocation.
    out.reserve(remote.size() + (keeps.path ? keeps.path->size() * 2 : 0) + (localArtwork ? localArtwork->size() : 0) + 48);
    out.append('{');
    bool hadArtwork = false;
    for (const StoredMemberSpan& member : members) {
        if (&member != &members.front()) {
            out.append(',');
        }
        appendStoredSpan(out, remote, member.nameBegin, member.nameEnd);
        out.append(':');
        if (member.name == "track" && member.kind == StoredMemberSpan::Kind::object) {
            out.append('{');
            bool hadPath = false;
            for (const StoredMemberSpan& field : member.inner) {
                if (&field != &member.inner.front()) {
                    out.append(',');
                }
                appendStoredSpan(out, remote, field.nameBegin, field.nameEnd);
                out.append(':');
                if (field.name == "filePath") {
                    out.append(jsonTextOrNull(keeps.path));
                    hadPath = true;
                } else {
                    appendStoredSpan(out, remote, field.valueBegin, field.valueEnd);
                }
            }
            if (!hadPath) {
                out.append(member.inner.empty() ? "\"filePath\":" : ",\"filePath\":").append(jsonTextOrNull(keeps.path));
            }
            out.append('}');
        } else if (member.name == "artworkUrl") {
            hadArtwork = true;
            if (member.kind == StoredMemberSpan::Kind::text) {
                // The scanner gives up on an address with escapes, so its text is decoded.
                const QString url = QString::fromUtf8(member.text.data(), qsizetype(member.text.size()));
                out.append(quotedJson(cloudArtworkUrl(url, cloudBase)));
            } else if (member.kind == StoredMemberSpan::Kind::null) {
                // The remote side has no artwork. The local address is used if there is one, and
                // otherwise the null stays.
                out.append(jsonTextOrNull(localArtwork));
            } else {
                appendStoredSpan(out, remote, member.valueBegin, member.valueEnd);
            }
        } else {
            appendStoredSpan(out, remote, member.valueBegin, member.valueEnd);
        }
    }
    // Here the remote text lacked the member, so it is added at the end, with a comma only if
    // something stands before it.
    if (!hadArtwork && localArtwork) {
        out.append(members.empty() ? "\"artworkUrl\":" : ",\"artworkUrl\":").append(quotedJson(*localArtwork));
    }
    out.append('}');
    return out;
}

namespace {

// The hash of a pulled analysis's pushed form, made from its text as a stored one's is; the text
// is checked as reading the whole reply would check it.
QByteArray pulledAnalysisHash(QByteArrayView text, JsonSpan span, int enclosingDepth, const QString& cloudBase) {
    // The entry is scanned as a text of its own, with its start in the reply passed along for
    // error messages. The hash comes from the same form as a stored entry's, so an unchanged
    // analysis compares equal whatever local path it has.
    const QByteArrayView entry = span.in(text);
    return syncEntryHash(
        pushedFormOf(entry, analysisMembers<kPulledAnalysisFlags>(entry, enclosingDepth, span.begin), cloudBase));
}

} // namespace

SyncEntries overrideEntries(const QByteArray& storedObject) {
    const JsonDocument document = parseWholeStore(storedObject, false);
    return objectEntriesOf(document.root());
}

// The track folders have the same shape as the overrides, an object by key, so nulls and member
// order are ignored in their comparison as well.
SyncEntries trackFolderEntries(const QByteArray& storedObject) {
    return overrideEntries(storedObject);
}

// An element without a text under idKey gets an empty key. The merge then keeps it where it is if
// it is local, and it does not enter the base.
SyncEntries idListEntries(const QByteArray& storedList, const char* idKey) {
    const JsonDocument document = parseWholeStore(storedList, true);
    return listEntriesOf(document.root(), idKey);
}

// A session that cannot be read stays in the list with its stored text but without key, pushed
// text or hash. The merge therefore keeps it, pushedList leaves it out of the push and baseOf
// skips it. One broken session does not stop the others; its reason is added to errors when that
// is given.
SyncEntries sessionEntries(const QStringList& storedTexts, QStringList* errors) {
    SyncEntries entries;
    entries.reserve(storedTexts.size());
    for (const QString& text : storedTexts) {
        SyncEntry entry;
        entry.stored = text.toUtf8();
        try {
            const JsonDocument document = JsonDocument::parse(entry.stored);
            const JsonValue root = document.root();
            if (!root.isObject()) {
                throw JsonError("a session is not a JSON object");
            }
            entry.pushed = root.raw();
            entry.hash = syncEntryHash(entry.pushed);
            const JsonValue id = root.member("id");
            const JsonValue name = root.member("name");
            // The id identifies a session; the name stands in for it when the id is no text. The
            // key is set last, after whatever may throw, so an unreadable session has none.
            entry.key = id.isString() ? id.toString() : name.isString() ? name.toString() : QString();
        } catch (const std::exception& e) {
            entry.pushed.clear();
            if (errors) {
                errors->append(QString::fromUtf8(e.what()));
            }
        }
        entries.append(std::move(entry));
    }
    return entries;
}

// A favorite is its id: the key is the id, the pushed form the id as a JSON text with quotes, and
// the stored form the plain id.
SyncEntries favoriteEntries(const QStringList& ids) {
    SyncEntries entries;
    entries.reserve(ids.size());
    for (const QString& id : ids) {
        SyncEntry entry = readableEntry(id, quotedJson(id));
        entry.stored = id.toUtf8();
        entries.append(std::move(entry));
    }
    return entries;
}

namespace {

// Entries worked on per task: enough to outweigh a task's cost, few enough to spread a library
// over every core.
constexpr qsizetype kSyncEntriesPerRun = 256;

using SyncRun = std::pair<qsizetype, qsizetype>;

// Splits a count into half-open ranges: 600 entries give 0-256, 256-512 and 512-600, and none give
// no run. Since each range but the last is full, begin / kSyncEntriesPerRun is the index of a run,
// which pushedLibraryLayout relies on.
QList<SyncRun> syncRunsOf(qsizetype count) {
    QList<SyncRun> runs;
    runs.reserve(count / kSyncEntriesPerRun + 1);
    for (qsizetype begin = 0; begin < count; begin += kSyncEntriesPerRun) {
        runs.append({begin, std::min(count, begin + kSyncEntriesPerRun)});
    }
    return runs;
}

} // namespace

QThreadPool& syncWorkerPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool; // never destroyed: workers may still hold work at exit
        made->setObjectName(QStringLiteral("sync workers"));
        // Leaves one core to the rest of the program where there is more than one: eight cores
        // give seven workers, a single core still gives one.
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return made;
    }();
    return *pool;
}

// Calls fill for each range on the pool and returns when the runs have ended. Ranges do not
// overlap, so fill may write to the slots of its own range without a lock, but must not touch
// anything another run changes.
void forEachSyncRun(qsizetype count, const std::function<void(qsizetype, qsizetype)>& fill) {
    const QList<SyncRun> runs = syncRunsOf(count);
    // The caller is often one of the sync's own workers (the push is built on one), and the runs
    // go to the same pool.
    const LentPoolPlace lent(syncWorkerPool());
    const QList<QString> errors = QtConcurrent::blockingMapped(&lent.pool(), runs, [&fill](const SyncRun& run) {
        // An error travels back as text in the run's result, so one failing run does not keep the
        // others from finishing. An empty string means success.
        try {
            fill(run.first, run.second);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    });
    // The results come in the order of the runs, so the error thrown is that of the earliest
    // failing range, not of the one that failed first in time. It is rethrown as a JsonError
    // whatever its type was.
    for (const QString& error : errors) {
        if (!error.isEmpty()) {
            throw JsonError(error.toStdString());
        }
    }
}

// The library is held either as one text or as entries. A whole text is split here, and one that
// is no object throws, so it is not mistaken for an empty library.
LibraryEntries libraryEntries(const PreferenceCollection& library) {
    if (!library.holdsWholeText()) {
        return library.entries();
    }
    QString error;
    std::optional<LibraryEntries> entries =
        PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, library.toText(), &error);
    if (!entries) {
        throw JsonError("the stored library is not a JSON object: " + error.toStdString());
    }
    return std::move(*entries);
}

SyncEntries analysisEntries(const LibraryEntries& entries, const QString& cloudBase) {
    // The list gets its full size first, so that workers fill their slots by index without moving
    // it. The pushed text of these entries stays empty; just key, stored text and hash are set.
    SyncEntries out(entries.size());
    SyncEntry* filled = out.data(); // detached once here, not by each worker
    forEachSyncRun(entries.size(), [&](qsizetype begin, qsizetype end) {
        // Each pushed form is made in the run's one buffer, hashed and dropped: no fresh memory
        // per entry.
        std::vector<StoredMemberSpan> members;
        QByteArray pushed;
        for (qsizetype i = begin; i < end; ++i) {
            SyncEntry& entry = filled[i];
            entry.key = entries.at(i).id;
            entry.stored = entries.at(i).text;
            // Shortening keeps the allocated room, which later entries of the run reuse.
            pushed.resize(0);
            appendPushedAnalysis(pushed, entries.at(i).text, cloudBase, members);
            entry.hash = syncEntryHash(pushed);
        }
    });
    return out;
}

// Gives the library back the way it was held, as one text or as entries, so just one of the two
// members is set. The order of the entries is the order in the result.
MergedLibrary mergedLibraryOf(const PreferenceCollection& local, LibraryEntries entries) {
    MergedLibrary out;
    if (local.holdsWholeText()) {
        out.text = PreferenceCollection::assemble(PreferenceCollection::Shape::object, entries);
    } else {
        out.entries = PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries));
    }
    return out;
}

namespace {

// Where the waveform points of an analysis text stand; nullopt when it has none or is no object.
std::optional<std::pair<qsizetype, qsizetype>> pointsAt(QByteArrayView text) {
    // The key with its quotes, in the form the scanner compares names in. A text that is not a
    // readable object counts as having no points.
    static const QByteArray quotedKey =
        '"' + QByteArray(kSyncWaveformKey.data(), qsizetype(kSyncWaveformKey.size())) + '"';
    try {
        return JsonMemberScanner(text).memberValue(quotedKey);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// A view into the given text, so that text must outlive it. Empty means there are no points.
QByteArrayView pointsOf(QByteArrayView text) {
    const std::optional<std::pair<qsizetype, qsizetype>> at = pointsAt(text);
    return at ? text.sliced(at->first, at->second - at->first) : QByteArrayView();
}

// Points of its own: a list of at least one point, as a store keeping them apart would keep.
bool bringsPoints(QByteArrayView text) {
    return apart_mark::isNonEmptyList(pointsOf(text));
}

QByteArray spliced(QByteArrayView text, std::pair<qsizetype, qsizetype> at, QByteArrayView by) {
    // With {"w":"m","x":1}, the range 5 to 8 and the replacement [1] this gives {"w":[1],"x":1}.
    // The rest of the record is copied byte for byte.
    QByteArray out;
    out.reserve(text.size() - (at.second - at.first) + by.size());
    out.append(text.first(at.first)).append(by).append(text.sliced(at.second));
    return out;
}

// The mark a stored record holds where the store lost its points: where it stands and the hash it
// names of those points.
struct LostPoints {
    std::pair<qsizetype, qsizetype> at;
    quint64 hash = 0;
};

std::optional<LostPoints> lostPointsOf(const QByteArray& stored) {
    static const QByteArray markKey = SyncKeys::analysisPoints.toUtf8();
    static const QByteArray markStart = '"' + markKey + ':';
    // A plain search rules out the usual record without scanning its members. A hit proves nothing
    // yet, since the same characters could stand in another field, so the value of the waveform
    // member itself is looked at next.
    if (!stored.contains(markStart)) {
        return std::nullopt;
    }
    const std::optional<std::pair<qsizetype, qsizetype>> at = pointsAt(stored);
    const QByteArrayView value = at ? QByteArrayView(stored).sliced(at->first, at->second - at->first) : QByteArrayView();
    // The mark is stored as a JSON text, so its value must begin and end with a quote, and a lone
    // quote must not pass as both. The quotes are cut off before the mark is parsed.
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) {
        return std::nullopt;
    }
    const std::optional<quint64> hash = apart_mark::parse(markKey, value.sliced(1, value.size() - 2));
    return hash ? std::optional<LostPoints>(LostPoints{*at, *hash}) : std::nullopt;
}

QString lostPointsError(const QString& id) {
    return QStringLiteral("the entry \"%1\" names points that \"%2\" does not hold").arg(id, SyncKeys::analysisPoints);
}

// Stands for the hash of a record that cannot be compared: no real hash equals it.
const QByteArray kUncomparedHash = QByteArrayLiteral("points lost");

// Readies for the merge a local entry whose points the store lost (see PulledLibraryMerge): whole
// again when the pulled record (`remote`, empty when there is none) brings the very points its
// mark names (true), else with the base's hash as unchanged since the last exchange (false).
bool readyLostEntry(SyncEntry& entry, const LostPoints& lost, QByteArrayView remote, const SyncBase* base,
                    const QString& cloudBase) {
    const QByteArrayView points = pointsOf(remote);
    // The pulled points are used only if their hash is the one the mark names. Then the record is
    // as it was before the loss, and its own hash can be worked out and compared as usual.
    if (bringsPoints(remote) && fnv1aHash(points) == lost.hash) {
        entry.stored = spliced(entry.stored, lost.at, points);
        entry.hash = syncEntryHash(pushedAnalysisText(entry.stored, cloudBase));
        return true;
    }
    // With the base's hash the record looks unchanged here, so a remote change is taken. Without
    // one it gets a hash that equals no other, and the merge sees it as changed locally. Both
    // cases are reported by the false result, and the caller checks what became of the entry.
    const auto found = base ? base->constFind(entry.key) : SyncBase::const_iterator();
    entry.hash = base && found != base->cend() ? found.value() : kUncomparedHash;
    return false;
}

} // namespace

// The merge of a pulled whole library into the stored one, on workers: entries compared in
// pushed form (each side's worked out on all cores), a remote entry taken with this computer's
// file path and artwork.
PulledLibraryMerge mergePulledLibrary(const PreferenceCollection& localLibrary, const PulledAnalyses& pulled,
                                      const SyncBase* base, const QString& cloudBase) {
    // Works in stages: hash both sides, repair or mark records whose points were lost, merge by
    // hash, then build the text of the taken entries only. An exception ends up in out.error, and
    // a record that can be neither compared nor replaced in out.unreadable; in both cases
    // out.library is not filled.
    PulledLibraryMerge out;
    try {
        if (!pulled.tracks) {
            throw JsonError("the pulled library has no tracks");
        }
        const QList<PulledAnalysis>& tracks = *pulled.tracks;
        SyncEntries local = analysisEntries(libraryEntries(localLibrary), cloudBase);
        SyncEntries remote;
        remote.reserve(tracks.size());
        for (const PulledAnalysis& track : tracks) {
            // readPulledAnalyses leaves the hash empty for an entry that is no object. One such
            // entry fails the whole merge, because a library taken in part could pass for one with
            // removals.
            if (track.hash.isEmpty()) {
                throw JsonError("an analysis entry is not a JSON object");
            }
            // Only the key and the hash are needed for the decision. The texts stay in the reply
            // and are looked up for the entries that are taken.
            remote.append({track.key, {}, {}, track.hash});
        }
        out.remoteBase = baseOf(remote);
        QHash<QString, qsizetype> remoteIndex;
        remoteIndex.reserve(tracks.size());
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (!remoteIndex.contains(tracks.at(i).key)) { // the one the merge compared
                remoteIndex.insert(tracks.at(i).key, i);
            }
        }
        const auto remoteText = [&](const QString& key) {
            const auto found = remoteIndex.constFind(key);
            return found != remoteIndex.cend() ? pulled.textOf(tracks.at(*found).text) : QByteArrayView();
        };
        // Records whose points the store lost: looked for on all cores, found seldom.
        std::vector<std::optional<LostPoints>> lostAt(size_t(local.size()));
        // Each worker writes just the elements of its own range, and the vector does not change
        // size meanwhile. Changing the entries waits for the sequential loop below.
        forEachSyncRun(local.size(), [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                lostAt[size_t(i)] = lostPointsOf(local.at(i).stored);
            }
        });
        QHash<QString, LostPointsRepair> repairs;
        QSet<QString> uncompared;
        for (qsizetype i = 0; i < local.size(); ++i) {
            if (const std::optional<LostPoints>& lost = lostAt[size_t(i)]) {
                SyncEntry& entry = local[i];
                if (repairs.contains(entry.key)) {
                    continue; // an id stated twice: the merge compares its first entry
                }
                // Noted before the outcome is known: a record made whole again and one replaced by
                // the remote entry both need their repair listed.
                repairs.insert(entry.key, {entry.key});
                if (!readyLostEntry(entry, *lost, remoteText(entry.key), base, cloudBase)) {
                    uncompared.insert(entry.key);
                }
            }
        }
        SyncMergeResult merged = mergeSyncEntries(base, local, remote, true);
        // A record that could not be compared may pass only if the remote entry replaces it and
        // brings points. If it was kept, or replaced by one without points, the result would go on
        // naming points nobody holds, so the merge stops here.
        for (const MergedSyncEntry& entry : std::as_const(merged.entries)) {
            if (uncompared.contains(entry.key) && (!entry.fromRemote || !bringsPoints(remoteText(entry.key)))) {
                out.unreadable = lostPointsError(entry.key);
                return out;
            }
        }
        QHash<QString, const SyncEntry*> localByKey;
        localByKey.reserve(local.size());
        for (const SyncEntry& entry : local) {
            localByKey.insert(entry.key, &entry);
        }
        QList<qsizetype> taken;
        for (qsizetype i = 0; i < merged.entries.size(); ++i) {
            if (merged.entries.at(i).fromRemote) {
                taken.append(i);
            }
        }
        // The pointer is taken once, before the workers start, so that none of them detaches the
        // list. The indexes in `taken` are all different, so no two workers write the same entry.
        MergedSyncEntry* entries = merged.entries.data();
        forEachSyncRun(taken.size(), [&](qsizetype begin, qsizetype end) {
            for (qsizetype k = begin; k < end; ++k) {
                MergedSyncEntry& entry = entries[taken.at(k)];
                const SyncEntry* mine = localByKey.value(entry.key);
                entry.stored = takenAnalysisText(pulled.textOf(tracks.at(remoteIndex.value(entry.key)).text),
                                                 mine ? QByteArrayView(mine->stored) : QByteArrayView(), cloudBase);
            }
        });
        // The merged order is kept. Texts are moved rather than copied, since merged.entries is
        // not read for them again.
        LibraryEntries result;
        result.reserve(merged.entries.size());
        for (MergedSyncEntry& entry : merged.entries) {
            if (const auto repair = repairs.constFind(entry.key); repair != repairs.cend()) {
                out.repairs.append(*repair); // a record removed needs none
            }
            result.append({entry.key, std::move(entry.stored)});
        }
        out.library = mergedLibraryOf(localLibrary, std::move(result));
        out.remote = int(remote.size());
        out.preserved = merged.preserved;
        out.removed = merged.removed;
        out.total = int(merged.entries.size());
        out.changed = merged.changedHere();
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

// The merge of one pulled track into the stored library, on a worker: only that track's stored
// entry is read, the remote one taken with this computer's file path and artwork.
PulledAnalysisMerge mergePulledAnalysis(const PreferenceCollection& localLibrary, const QString& itemKey,
                                        const PulledAnalyses& pulled, const SyncBase* base, const QString& cloudBase) {
    // Ends in one of several ways: an error, an unreadable record, nothing to change (just
    // remoteHash set), or a new entry text. The one analysis is decided by takesRemoteEntry alone,
    // as one key of the library would be.
    PulledAnalysisMerge out;
    try {
        // An empty hash means that the payload was not read as a single analysis.
        if (!pulled.payloadIsObject || pulled.hash.isEmpty()) {
            throw JsonError("an analysis entry is not a JSON object");
        }
        LibraryEntries entries = libraryEntries(localLibrary);
        // Set before the decision, so the caller learns what the backend holds even when the entry
        // is not taken.
        out.remoteHash = pulled.hash;
        const QByteArrayView remote = pulled.textOf(pulled.payload);
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const PreferenceCollection::Entry& entry) { return entry.id == itemKey; });
        std::optional<SyncEntry> mine;
        std::optional<LostPoints> lost;
        bool restored = false;
        if (at != entries.end()) {
            mine = SyncEntry{itemKey, at->text, {}, {}};
            lost = lostPointsOf(mine->stored);
            if (lost) {
                // This may put the points back into mine->stored, so later steps must use that
                // text and not the one in the library.
                restored = readyLostEntry(*mine, *lost, remote, base, cloudBase);
            } else {
                mine->hash = syncEntryHash(pushedAnalysisText(mine->stored, cloudBase));
            }
        }
        if (itemKey.isEmpty()) {
            return out;
        }
        const bool takes =
            takesRemoteEntry(base, itemKey, mine ? std::optional<QByteArray>(mine->hash) : std::nullopt, out.remoteHash);
        // The same rule as for a whole library: a record whose points are still lost may only be
        // replaced by one that brings points.
        if (lost && !restored && (!takes || !bringsPoints(remote))) {
            out.unreadable = lostPointsError(itemKey);
            return out;
        }
        // A record just made whole has to be written back even if the remote entry is not taken;
        // otherwise the store would keep the mark.
        if (!takes && !restored) {
            return out;
        }
        QByteArray made = takes ? takenAnalysisText(remote, mine ? QByteArrayView(mine->stored) : QByteArrayView(),
                                                    cloudBase)
                                : mine->stored;
        if (lost) {
            out.repair = LostPointsRepair{itemKey};
        }
        // A library held as one text can only be replaced as a whole, so it is rebuilt with the
        // new entry in its old place, or at the end if the track is new. Otherwise the entry text
        // alone is handed back. The iterator is still valid, as nothing was added to the list
        // before this.
        if (localLibrary.holdsWholeText()) {
            if (at != entries.end()) {
                at->text = made;
            } else {
                entries.append({itemKey, made});
            }
            out.library = PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries));
        }
        out.entry = std::move(made);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

PulledAnalyses readPulledAnalyses(QByteArray source, JsonSpan payload, bool library, const QString& cloudBase,
                                  int enclosingDepth) {
    // Finds and checks the analyses of a payload without copying them: the result owns the source
    // bytes, and its spans are offsets into them. The bytes are moved into the result before the
    // view is made, because the view has to point at the copy that stays.
    PulledAnalyses out;
    out.source = std::move(source);
    out.payload = payload;
    const QByteArrayView text(out.source);
    out.payloadIsObject = JsonStructure::kindOf(text, payload) == '{';
    if (!out.payloadIsObject) {
        // A payload of the wrong kind is still checked, so that broken JSON throws here as it
        // would when reading the whole reply. Merely being no object is left for the merge to
        // report.
        JsonStructure::checkJsonAt(text, payload, enclosingDepth);
        return out;
    }
    if (!library) {
        out.hash = pulledAnalysisHash(text, payload, enclosingDepth, cloudBase);
        return out;
    }
    const QList<JsonMemberSpan> members = JsonStructure::members(text, payload);
    const JsonMemberSpan* tracks = JsonStructure::find(members, QLatin1StringView("tracks"));
    // Splitting an object into spans does not check the values. The other members are checked
    // here, and the tracks further down, entry by entry, so their bulk is read once and on several
    // cores.
    for (const JsonMemberSpan& member : members) {
        if (&member != tracks || JsonStructure::kindOf(text, member.value) != '{') {
            JsonStructure::checkJsonAt(text, member.value, enclosingDepth + 1);
        }
    }
    // out.tracks stays unset, which differs from an empty library: mergePulledLibrary refuses it
    // instead of removing the entries it does not find.
    if (!tracks || JsonStructure::kindOf(text, tracks->value) != '{') {
        return out;
    }
    const QList<JsonMemberSpan> entries = JsonStructure::members(text, tracks->value);
    QList<PulledAnalysis> read(entries.size());
    PulledAnalysis* filled = read.data();
    forEachSyncRun(entries.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const JsonMemberSpan& entry = entries.at(i);
            PulledAnalysis& analysis = filled[i];
            analysis.key = entry.name;
            analysis.text = entry.value;
            // The two added levels are the payload and its "tracks". For a payload inside three
            // levels (reply, list of changes, change) an analysis is thus checked at depth 5. An
            // entry that is no object is checked and keeps an empty hash, which marks it for the
            // merge.
            if (JsonStructure::kindOf(text, entry.value) == '{') {
                analysis.hash = pulledAnalysisHash(text, entry.value, enclosingDepth + 2, cloudBase);
            } else {
                JsonStructure::checkJsonAt(text, entry.value, enclosingDepth + 2);
            }
        }
    });
    out.tracks = std::move(read);
    return out;
}

// Gives a null value when there is no document, which is also the case for an analysis change,
// whose payload is kept as spans.
JsonValue PulledChange::payloadValue() const {
    return payload ? payload->root() : JsonValue();
}

namespace {

// The text of a value with one of its parts read as null: the rest of it, read as a document of
// its own, without the bulk of that part.
QByteArray textWithoutPart(QByteArrayView text, JsonSpan value, JsonSpan part) {
    // For {"data_type":"x","payload":[1,2]} and the span of the payload this gives
    // {"data_type":"x","payload":null}. The four bytes added to the size are for the word null.
    QByteArray out;
    out.reserve(value.end - value.begin - (part.end - part.begin) + 4);
    out.append(text.sliced(value.begin, part.begin - value.begin));
    out.append("null");
    out.append(text.sliced(part.end, value.end - part.end));
    return out;
}

PulledChange readPulledChange(const QByteArray& body, JsonSpan value, const QString& cloudBase) {
    const QByteArrayView text(body);
    constexpr int kChangeDepth = 2; // in the reply's object, in its "changes"
    PulledChange change;
    // A change that is valid JSON but no object gets an error of its own, and the reader goes on
    // to the next. Broken JSON throws and fails the whole reply.
    if (JsonStructure::kindOf(text, value) != '{') {
        JsonStructure::checkJsonAt(text, value, kChangeDepth);
        change.error = QStringLiteral("a change is not a JSON object");
        return change;
    }
    const QList<JsonMemberSpan> members = JsonStructure::members(text, value);
    const JsonMemberSpan* payload = JsonStructure::find(members, QLatin1StringView("payload"));
    const QByteArray rest = payload ? textWithoutPart(text, value, payload->value) : value.in(text).toByteArray();
    // Parsed outside the try block on purpose: a syntax error must reach the caller, while a
    // member of the wrong type only marks this change.
    const JsonDocument document = JsonStructure::parseAt(rest, {0, rest.size()}, kChangeDepth);
    try {
        const JsonValue root = document.root();
        change.dataType = root.string("data_type");
        change.itemKey = root.string("item_key");
        change.deleted = root.boolean("deleted");
    } catch (const JsonError& e) {
        change.error = QString::fromUtf8(e.what());
    }
    if (!payload) {
        return change;
    }
    // The payload of a change that cannot be used is checked for valid JSON and then dropped, so a
    // broken reply is noticed wherever the break is.
    if (!change.error.isEmpty()) {
        JsonStructure::checkJsonAt(text, payload->value, kChangeDepth + 1);
    } else if (change.dataType == QLatin1String("analysis")) {
        // The body is passed by value, but a QByteArray shares its data, so the analyses of many
        // changes refer to one copy of the reply. The item key tells a whole library from a single
        // track.
        change.analyses = readPulledAnalyses(body, payload->value, change.itemKey == QLatin1String("all_analysis"),
                                             cloudBase, kChangeDepth + 1);
    } else {
        change.payload = std::make_shared<const JsonDocument>(JsonStructure::parseAt(text, payload->value, kChangeDepth + 1));
    }
    return change;
}

} // namespace

// Reads the reply in two parts: the small members as one document with the changes cut out, and
// then each change from its place in the body. A large library is thereby not turned into a
// document. Throws JsonError when the reply is no object or is broken somewhere.
PulledReply readPullReply(const QByteArray& body, const QString& cloudBase) {
    const QByteArrayView text(body);
    const JsonSpan root = JsonStructure::valueIn(text, {0, body.size()});
    if (JsonStructure::kindOf(text, root) != '{') {
        // Checked first, so that a broken text is reported as such and the message about the kind
        // is kept for valid JSON.
        JsonStructure::checkJsonAt(text, root, 0);
        throw JsonError("the pull reply is not a JSON object");
    }
    const QList<JsonMemberSpan> members = JsonStructure::members(text, root);
    const JsonMemberSpan* changes = JsonStructure::find(members, QLatin1StringView("changes"));
    const bool changesAreAList = changes && JsonStructure::kindOf(text, changes->value) == '[';
    // Everything but the changes is small: read as one document.
    const QByteArray rest = changesAreAList ? textWithoutPart(text, root, changes->value) : root.in(text).toByteArray();
    const JsonDocument document = JsonStructure::parseAt(rest, {0, rest.size()}, 0);
    PulledReply reply;
    reply.total = syncReplyCount(document.root().member("total"));
    // Stays nullopt when the backend sent no list of versions.
    reply.versions = readSyncVersions(document.root().member("versions"));
    if (const JsonValue timestamp = document.root().member("timestamp"); timestamp.isString()) {
        reply.timestamp = timestamp.toString();
    }
    // A reply without a list of changes is read as having none; it is not an error.
    if (changesAreAList) {
        for (const JsonSpan change : JsonStructure::elements(text, changes->value)) {
            reply.changes.append(readPulledChange(body, change, cloudBase));
        }
    }
    return reply;
}

SyncEntries objectEntriesOf(const JsonValue& object) {
    SyncEntries entries;
    if (!object.isObject()) {
        throw JsonError("not a JSON object");
    }
    entries.reserve(object.size());
    for (const JsonMember member : object.members()) {
        SyncEntry entry;
        entry.key = member.key;
        entry.pushed = member.value.raw();
        entry.stored = entry.pushed;
        // The hash of these entries is not a digest but the compared text itself. Nulls and member
        // order thus do not count as changes, and a base made of these hashes still holds the old
        // values, which mergeObjectFields needs.
        entry.hash = comparedOverrideForm(entry.pushed);
        entries.append(std::move(entry));
    }
    return entries;
}

// The key is the text under idKey, else the one under fallbackKey if that is given, else empty.
// Elements that are no objects are kept as well, without a key.
SyncEntries listEntriesOf(const JsonValue& list, const char* idKey, const char* fallbackKey) {
    SyncEntries entries;
    if (!list.isArray()) {
        throw JsonError("not a JSON list");
    }
    entries.reserve(list.size());
    for (const JsonValue element : list.elements()) {
        QString key;
        if (element.isObject()) {
            const JsonValue id = element.member(idKey);
            if (id.isString()) {
                key = id.toString();
            } else if (fallbackKey && element.member(fallbackKey).isString()) {
                key = element.member(fallbackKey).toString();
            }
        }
        entries.append(readableEntry(key, element.raw()));
    }
    return entries;
}

// Elements that are no texts are passed over, and a repeated id is taken once, so each favorite is
// counted once in the merge.
SyncEntries idEntriesOf(const JsonValue& list) {
    if (!list.isArray()) {
        throw JsonError("not a JSON list");
    }
    QStringList ids;
    for (const JsonValue element : list.elements()) {
        if (element.isString() && !ids.contains(element.toString())) {
            ids.append(element.toString());
        }
    }
    return favoriteEntries(ids);
}

// The stored texts are written as they are and must be JSON already. The four bytes per entry are
// two quotes, a colon and a comma. The total is an estimate, because the key's length is counted
// in UTF-16 units and escapes can lengthen it.
QByteArray objectText(const QList<MergedSyncEntry>& entries) {
    qsizetype size = 2;
    for (const MergedSyncEntry& entry : entries) {
        size += entry.stored.size() + entry.key.size() + 4;
    }
    QByteArray out;
    out.reserve(size);
    out.append('{');
    bool first = true;
    for (const MergedSyncEntry& entry : entries) {
        if (!first) {
            out.append(',');
        }
        first = false;
        out.append(quotedJson(entry.key));
        out.append(':');
        out.append(entry.stored);
    }
    out.append('}');
    return out;
}

// Joins the stored texts in their order without checking them; no entries give [].
QByteArray listText(const QList<MergedSyncEntry>& entries) {
    QByteArray out;
    out.append('[');
    bool first = true;
    for (const MergedSyncEntry& entry : entries) {
        if (!first) {
            out.append(',');
        }
        first = false;
        out.append(entry.stored);
    }
    out.append(']');
    return out;
}

// Takes the first entry of a key, as mergeSyncEntries does, so the base describes the entry that
// was compared. Entries without a key or hash, such as unreadable sessions, are left out.
SyncBase baseOf(const SyncEntries& entries) {
    SyncBase base;
    base.reserve(entries.size());
    for (const SyncEntry& entry : entries) {
        if (!entry.key.isEmpty() && !entry.hash.isEmpty() && !base.contains(entry.key)) {
            base.insert(entry.key, entry.hash);
        }
    }
    return base;
}

QByteArray encodeSyncBases(const SyncBases& bases) {
    JsonWriter w;
    w.beginObject();
    for (SyncStore store : allSyncStores()) {
        const auto found = bases.constFind(store);
        // A store without a base is omitted, while one with an empty base is written as {}. The
        // difference matters on reading: no base means a first sync, an empty one that nothing was
        // there at the last exchange.
        if (found == bases.cend()) {
            continue;
        }
        w.key(syncStoreName(store));
        w.beginObject();
        for (auto it = found->cbegin(); it != found->cend(); ++it) {
            w.key(it.key());
            w.value(std::string_view(it.value().constData(), size_t(it.value().size())));
        }
        w.endObject();
    }
    w.endObject();
    return w.toUtf8();
}

// Throws on text that is not JSON. A store that is missing or no object gets no base and is merged
// as on a first sync; a hash that is no text is dropped alone.
SyncBases decodeSyncBases(const QByteArray& text) {
    SyncBases bases;
    const JsonDocument document = JsonDocument::parse(text);
    const JsonValue root = document.root();
    for (SyncStore store : allSyncStores()) {
        const JsonValue members = root.member(syncStoreName(store).toStdString());
        if (!members.isObject()) {
            continue;
        }
        SyncBase base;
        base.reserve(members.size());
        for (const JsonMember member : members.members()) {
            if (member.value.isString()) {
                base.insert(member.key, member.value.toString().toUtf8());
            }
        }
        bases.insert(store, std::move(base));
    }
    return bases;
}

namespace {

// What stands before the library's entry i in the body: a comma (but for the first entry), its
// quoted id and a colon.
template <typename Out> void putPushedLibraryKey(Out& out, const LibraryEntries& entries, qsizetype i) {
    // The comma depends on the index in the whole library, not in the run, so that runs written
    // apart join up: entry 3 with the id ab gives ,"ab": even as the first of its run.
    if (i > 0) {
        out.append(',');
    }
    out.append(quotedJson(entries.at(i).id));
    out.append(':');
}

// Where the library's item stands in the body: each entry's pushed size, counted on all cores.
struct PushedLibraryLayout {
    QList<qsizetype> runOffsets; // of each run's first byte from the item's first entry; one more at the end
    QString error;               // the first entry that is no analysis
};

PushedLibraryLayout pushedLibraryLayout(const LibraryEntries& entries, const QList<SyncRun>& runs,
                                        const QString& cloudBase) {
    // Runs the real writing code with a counter in place of a buffer. Sizes of 100, 80 and 50
    // bytes give the offsets 0, 100, 180 and 230; the last is the total, and the difference of two
    // neighbours is the room of a run.
    PushedLibraryLayout layout;
    QList<qsizetype> runSizes(runs.size());
    qsizetype* sized = runSizes.data();
    try {
        forEachSyncRun(entries.size(), [&](qsizetype begin, qsizetype end) {
            std::vector<StoredMemberSpan> members;
            PushedSizeCount count;
            for (qsizetype i = begin; i < end; ++i) {
                putPushedLibraryKey(count, entries, i);
                appendPushedAnalysis(count, entries.at(i).text, cloudBase, members);
            }
            // Stored under the index of the run, which follows from where it begins. This holds
            // because `runs` was split with the same run size.
            sized[begin / kSyncEntriesPerRun] = count.size;
        });
    } catch (const std::exception& e) {
        layout.error = QString::fromUtf8(e.what());
        return layout;
    }
    layout.runOffsets.reserve(runs.size() + 1);
    qsizetype offset = 0;
    for (const qsizetype size : std::as_const(runSizes)) {
        layout.runOffsets.append(offset);
        offset += size;
    }
    layout.runOffsets.append(offset);
    return layout;
}

// Writes run r of the library's entries at its place in the body; returns each entry's hash, or
// nothing when the run did not fill its place exactly (which the counting rules out).
std::optional<QList<QByteArray>> writePushedLibraryRun(char* place, qsizetype size, const LibraryEntries& entries,
                                                       SyncRun run, const QString& cloudBase) {
    QList<QByteArray> hashes;
    hashes.reserve(run.second - run.first);
    std::vector<StoredMemberSpan> members;
    PushedBodyWrite write{place, place + size};
    try {
        for (qsizetype i = run.first; i < run.second; ++i) {
            putPushedLibraryKey(write, entries, i);
            // Marked after the key is written, so the hash covers the pushed form alone and equals
            // what syncEntryHash gives for the same analysis elsewhere.
            const char* pushed = write.to;
            appendPushedAnalysis(write, entries.at(i).text, cloudBase, members);
            hashes.append(QCryptographicHash::hash(QByteArrayView(pushed, write.to - pushed), QCryptographicHash::Md5)
                              .toHex());
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Both too much and too little are refused: a run that ends early would leave unwritten bytes
    // in the middle of the body.
    if (write.overflow || write.to != place + size) {
        return std::nullopt;
    }
    return hashes;
}

// More entries changed than this go as the library's whole item: one item costs the backend a
// row and a version to list for ever.
constexpr qsizetype kMaxSeparateEntries = 500;

struct ChangedLibrary {
    QList<std::pair<QString, QByteArray>> entries; // id, pushed form
    SyncBase hashes; // every entry's, what the backend holds once they are taken
};

// The library's entries whose pushed form differs from the backend's. None where only the whole
// item can say what changed: an entry removed (a whole item leaves it out), a record whose points
// were lost here (the whole item's merge rules keep them), too many changes, an unreadable store.
std::optional<ChangedLibrary> changedLibraryEntries(const PreferenceCollection& library, const SyncBase& base,
                                                    const QString& cloudBase) {
    try {
        const LibraryEntries entries = libraryEntries(library);
        std::vector<QByteArray> hashes(size_t(entries.size()));
        std::vector<QByteArray> pushed(size_t(entries.size()));
        // One char per entry and not vector<bool>, whose packed bits share bytes, so that two
        // workers writing neighbouring flags would disturb each other.
        std::vector<char> lost(size_t(entries.size()), 0);
        forEachSyncRun(entries.size(), [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                const PreferenceCollection::Entry& entry = entries.at(i);
                if (lostPointsOf(entry.text)) {
                    lost[size_t(i)] = 1;
                    continue;
                }
                QByteArray text = pushedAnalysisText(entry.text, cloudBase);
                QByteArray hash = syncEntryHash(text);
                const auto found = base.constFind(entry.id);
                // The text is kept only for an entry the base lacks or holds with another hash.
                // For an unchanged library no pushed text outlives its turn.
                if (found == base.cend() || found.value() != hash) {
                    pushed[size_t(i)] = std::move(text);
                }
                hashes[size_t(i)] = std::move(hash);
            }
        });
        ChangedLibrary out;
        out.hashes.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString& id = entries.at(i).id;
            // The first of an id is the one pushed, as in the whole item.
            if (id.isEmpty() || out.hashes.contains(id)) {
                continue;
            }
            // Tested after the check for repeated ids, so a lost record that would not be pushed
            // anyway does not force the whole item.
            if (lost[size_t(i)]) {
                return std::nullopt;
            }
            out.hashes.insert(id, hashes[size_t(i)]);
            // A pushed form has at least its braces, so an empty text can only mean unchanged.
            if (!pushed[size_t(i)].isEmpty()) {
                out.entries.append({id, std::move(pushed[size_t(i)])});
            }
        }
        if (out.entries.size() > kMaxSeparateEntries) {
            return std::nullopt;
        }
        // A key of the base that is gone from the library was removed here. Separate items carry
        // changed entries alone, so the whole item has to show the removal by leaving it out.
        for (auto it = base.cbegin(); it != base.cend(); ++it) {
            if (!out.hashes.contains(it.key())) {
                return std::nullopt;
            }
        }
        return out;
    } catch (const std::exception&) {
        // The whole item's build reports it.
        return std::nullopt;
    }
}

// Puts the pushed text where objectText and listText look for the stored one, so both can build
// payloads. Entries without a pushed text, such as unreadable sessions, are left out.
QList<MergedSyncEntry> pushedList(const SyncEntries& entries) {
    QList<MergedSyncEntry> out;
    out.reserve(entries.size());
    for (const SyncEntry& entry : entries) {
        if (!entry.pushed.isEmpty()) {
            out.append({entry.key, entry.pushed, false});
        }
    }
    return out;
}

} // namespace

SyncPushOutput buildSyncPush(SyncPushInput input) {
    // Builds the body for one push: an item per store that changed, the analysis library as
    // separate entries or as one item, and a signature if there is a key. out.bases and
    // out.carried describe what the backend will hold and which items went along. An empty body
    // means there is nothing to send. The input is taken by value because the library in it is
    // dropped once its entries are sent separately.
    SyncPushOutput out;
    QList<QByteArray> items;
    const QByteArray updatedAt = quotedJson(input.updatedAt);
    // The end shared by the items. With versions known, the item states the one it was made from,
    // 0 when the backend has none for it; without versions the member is left out.
    auto itemEndOf = [&](const QString& versionKey) {
        QByteArray end = ",\"deleted\":false,\"updated_at\":" + updatedAt;
        if (input.versions) {
            const qint64 version = input.versions->value(versionKey, 0);
            end.append(",\"base_version\":").append(QByteArray::number(version));
        }
        return end + '}';
    };
    auto itemEnd = [&](const char* dataType, const char* itemKey) {
        return itemEndOf(syncVersionKey(QString::fromLatin1(dataType), QString::fromLatin1(itemKey)));
    };
    // The type and the key are put in unescaped, so they must be plain literals, as they are in
    // the calls below. The payload must be JSON already. Ids from the user's library take another
    // path, through quotedJson.
    auto addItem = [&](const char* dataType, const char* itemKey, const QByteArray& payload) {
        QByteArray item;
        item.reserve(payload.size() + 140);
        item.append("{\"data_type\":\"").append(dataType).append("\",\"item_key\":\"").append(itemKey);
        item.append("\",\"payload\":").append(payload);
        item.append(itemEnd(dataType, itemKey));
        items.append(std::move(item));
        out.carried.insert(syncVersionKey(QString::fromLatin1(dataType), QString::fromLatin1(itemKey)));
    };

    // The backend holds the item and every entry of it as this computer does: nothing to send.
    auto heldAlready = [&](const char* dataType, const char* itemKey,
                           std::initializer_list<std::pair<SyncStore, const SyncBase*>> stores) {
        // A version of 0 means the backend has no such item, so it is sent whatever the bases say.
        // Otherwise the whole bases are compared, so a removed entry counts as a change just like
        // an edited one.
        if (!input.versions ||
            input.versions->value(syncVersionKey(QString::fromLatin1(dataType), QString::fromLatin1(itemKey)), 0) <= 0) {
            return false;
        }
        return std::all_of(stores.begin(), stores.end(), [&](const auto& store) {
            const auto held = input.heldBases.constFind(store.first);
            return held != input.heldBases.cend() && held.value() == *store.second;
        });
    };

    const SyncEntries overrides = overrideEntries(input.overrides.value_or(QByteArrayLiteral("{}")));
    const SyncBase overridesBase = baseOf(overrides);
    // An empty store is sent only by a computer that has synced before, where it means that the
    // entries were removed. On a first sync it would say nothing of use. The same rule holds for
    // sessions and favorites.
    if ((!overrides.isEmpty() || input.everSynced) &&
        !heldAlready("override", "all_overrides", {{SyncStore::override_, &overridesBase}})) {
        addItem("override", "all_overrides", "{\"overrides\":" + objectText(pushedList(overrides)) + '}');
        out.bases.insert(SyncStore::override_, overridesBase);
    }

    QStringList sessionErrors;
    const SyncEntries sessions = sessionEntries(input.sessions, &sessionErrors);
    for (const QString& error : std::as_const(sessionErrors)) {
        out.log.append(QStringLiteral("[CloudSync] Error parseando sesión para push: ") + error);
    }
    // The pushed list decides whether there is something to send: if none of the sessions can be
    // read, a computer that has not synced before sends no item.
    const QList<MergedSyncEntry> pushedSessions = pushedList(sessions);
    const SyncBase sessionsBase = baseOf(sessions);
    if ((!pushedSessions.isEmpty() || input.everSynced) &&
        !heldAlready("session", "all_sessions", {{SyncStore::session, &sessionsBase}})) {
        addItem("session", "all_sessions", "{\"sessions\":" + listText(pushedSessions) + '}');
        out.bases.insert(SyncStore::session, sessionsBase);
    }

    const SyncEntries favorites = favoriteEntries(input.favorites);
    const SyncBase favoritesBase = baseOf(favorites);
    if ((!favorites.isEmpty() || input.everSynced) &&
        !heldAlready("favorite", "all_favorites", {{SyncStore::favorite, &favoritesBase}})) {
        addItem("favorite", "all_favorites", "{\"ids\":" + listText(pushedList(favorites)) + '}');
        out.bases.insert(SyncStore::favorite, favoritesBase);
    }

    if (input.folders) {
        const SyncEntries folders = idListEntries(*input.folders, "id");
        const SyncEntries trackFolders = trackFolderEntries(input.trackFolders.value_or(QByteArrayLiteral("{}")));
        const SyncBase foldersBase = baseOf(folders);
        const SyncBase trackFoldersBase = baseOf(trackFolders);
        // Folders and the assignment of tracks to them travel in one item, so a change in either
        // sends both, and both bases are recorded together.
        if (!heldAlready("folder", "all_folders",
                         {{SyncStore::folder, &foldersBase}, {SyncStore::trackFolder, &trackFoldersBase}})) {
            addItem("folder", "all_folders",
                    "{\"folders\":" + listText(pushedList(folders)) +
                        ",\"track_folders\":" + objectText(pushedList(trackFolders)) + '}');
            out.bases.insert(SyncStore::folder, foldersBase);
            out.bases.insert(SyncStore::trackFolder, trackFoldersBase);
        }
    }

    if (input.collections) {
        const SyncEntries collections = idListEntries(*input.collections, "id");
        const SyncBase collectionsBase = baseOf(collections);
        if (!heldAlready("collection", "all_collections", {{SyncStore::collection, &collectionsBase}})) {
            addItem("collection", "all_collections", "{\"collections\":" + listText(pushedList(collections)) + '}');
            out.bases.insert(SyncStore::collection, collectionsBase);
        }
    }

    // A library the backend holds: only the entries changed since it took them, each an item of
    // its own that the other computers merge as one pulled track (and a sync with nothing changed
    // sends none).
    const QString libraryVersionKey = syncVersionKey(QStringLiteral("analysis"), QStringLiteral("all_analysis"));
    // Separate entries make sense only against a library the backend already has, with a base to
    // compare with. When changedLibraryEntries declines, the library stays in the input and goes
    // as a whole below.
    if (input.analysis && input.analysisBase && input.versions && input.versions->value(libraryVersionKey, 0) > 0) {
        if (std::optional<ChangedLibrary> changed =
                changedLibraryEntries(*input.analysis, *input.analysisBase, input.cloudBase)) {
            for (const auto& [id, pushed] : std::as_const(changed->entries)) {
                const QString versionKey = syncVersionKey(QStringLiteral("analysis"), id);
                items.append("{\"data_type\":\"analysis\",\"item_key\":" + quotedJson(id) + ",\"payload\":" + pushed +
                             itemEndOf(versionKey));
                out.carried.insert(versionKey);
            }
            if (!changed->entries.isEmpty()) {
                out.log.append(QStringLiteral("[CloudSync] Push: %1 tracks").arg(changed->entries.size()));
            }
            // Recorded even when no entry changed. Dropping the library from the input is what
            // keeps the whole item from being built as well.
            out.bases.insert(SyncStore::analysis, std::move(changed->hashes));
            input.analysis.reset();
        }
    }

    // The library's item: each entry's pushed form made from its stored text on all cores, first
    // counted, then written at its place in the body, the body signed in order as its runs are
    // written: no entry is copied twice and signing, which only one core can do, goes on while
    // the later runs are written.
    std::optional<LibraryEntries> tracks;
    if (input.analysis) {
        try {
            tracks = libraryEntries(*input.analysis);
        } catch (const std::exception& e) {
            out.log.append(QStringLiteral("[CloudSync] Error serializando analysis cache: ") +
                           QString::fromUtf8(e.what()));
        }
    }
    // The layout and the writing must use this same split, since the offsets are counted per run.
    // With no library there are no runs.
    const QList<SyncRun> runs = syncRunsOf(tracks ? tracks->size() : 0);
    PushedLibraryLayout layout;
    if (tracks) {
        layout = pushedLibraryLayout(*tracks, runs, input.cloudBase);
        if (!layout.error.isEmpty()) {
            // The library's item is left out whole.
            out.log.append(QStringLiteral("[CloudSync] Error serializando analysis cache: ") + layout.error);
            tracks.reset();
        }
    }
    // No body is made. What was logged, and the base of a library found unchanged, are still in
    // the output.
    if (items.isEmpty() && !tracks) {
        return out;
    }
    QByteArray head = "{\"device_id\":" + quotedJson(input.deviceId) + ",\"device_type\":\"desktop\",\"changes\":[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            head.append(',');
        }
        head.append(items[i]);
        // Frees the text once it is copied but keeps the list's length, which is used below to
        // count the items and to place the comma.
        items[i].clear();
    }
    out.items = int(items.size());
    constexpr std::string_view kBodyEnd = "]}";
    const bool signing = !input.signingKey.isEmpty();
    // Signs a finished body in one go, as hex. The large body further down is signed piece by
    // piece instead; HMAC gives the same result for the same bytes in the same order.
    auto sign = [&](QByteArrayView piece) {
        HmacSha256 mac(input.signingKey);
        mac.addData(piece);
        return mac.result().toHex();
    };
    if (!tracks) {
        out.body = head + QByteArray(kBodyEnd.data(), qsizetype(kBodyEnd.size()));
        if (signing) {
            out.signature = sign(out.body);
        }
        return out;
    }
    // The end of the ordinary items, taken before the comma and the library's opening are added.
    // If the library has to be dropped, the head is cut back to here.
    const qsizetype itemsEnd = head.size();
    if (!items.isEmpty()) {
        head.append(',');
    }
    head.append("{\"data_type\":\"analysis\",\"item_key\":\"all_analysis\",\"payload\":{\"tracks\":{");
    // Closes "tracks" and the payload, then the item itself.
    const QByteArray libraryEnd = "}}" + itemEnd("analysis", "all_analysis");
    const qsizetype entriesSize = layout.runOffsets.last();
    // The exact final size: head, entries, the library's end and the closing "]}". The runs are
    // written straight into it, so it is not resized again while the pointers taken below are in
    // use.
    out.body.resize(head.size() + entriesSize + libraryEnd.size() + qsizetype(kBodyEnd.size()));
    // Hundreds of megabytes filled once: a fault every few kilobytes would cost more than the copy.
    adviseLargePages(out.body.data(), out.body.size());
    char* const body = out.body.data();
    char* const entriesAt = body + head.size();
    std::memcpy(body, head.constData(), size_t(head.size()));
    std::optional<HmacSha256> mac;
    // The signature covers the body from its first byte, so the head goes in before the runs, and
    // the closing part is added last.
    if (signing) {
        mac.emplace(input.signingKey);
        mac->addData(head);
    }
    const LibraryEntries& entries = *tracks;
    const QString& cloudBase = input.cloudBase;
    const QList<qsizetype>& offsets = layout.runOffsets;
    SyncBase base;
    base.reserve(entries.size());
    bool written = true;
    // The first function writes the runs on workers, each in its own part of the body. The second
    // takes a finished run, signs its bytes and notes its hashes. It depends on being called in
    // the order of the runs, both for the signature and for the first of a repeated id to win.
    runAheadInOrder(
        &syncWorkerPool(), runs.size(),
        [&](qsizetype r) {
            return writePushedLibraryRun(entriesAt + offsets[r], offsets[r + 1] - offsets[r], entries, runs.at(r),
                                         cloudBase);
        },
        [&](qsizetype r, std::optional<QList<QByteArray>> hashes) {
            if (!hashes) {
                written = false;
                return false;
            }
            if (mac) {
                mac->addData(QByteArrayView(entriesAt + offsets[r], offsets[r + 1] - offsets[r]));
            }
            for (qsizetype i = runs[r].first; i < runs[r].second; ++i) {
                const QString& id = entries.at(i).id;
                // An id stated twice is recorded with its first entry, as baseOf does. The hashes
                // count from the start of the run, hence the subtraction.
                if (!id.isEmpty() && !base.contains(id)) {
                    base.insert(id, hashes->at(i - runs[r].first));
                }
            }
            return true;
        });
    if (!written) {
        // Counted and written by the same code, the two cannot differ; if they ever did, the
        // library's item is left out rather than sent damaged.
        out.log.append(QStringLiteral("[CloudSync] Error serializando analysis cache: ") +
                       QStringLiteral("an entry's pushed form changed between counting and writing"));
        out.body.clear();
        if (items.isEmpty()) {
            return out;
        }
        // Cuts off the comma and the opened library item, so what remains can be closed as a body
        // of the ordinary items. The body is then signed anew, because the running signature
        // already covers the dropped part.
        head.truncate(itemsEnd);
        out.body = head + QByteArray(kBodyEnd.data(), qsizetype(kBodyEnd.size()));
        if (signing) {
            out.signature = sign(out.body);
        }
        return out;
    }
    char* const endAt = entriesAt + entriesSize;
    std::memcpy(endAt, libraryEnd.constData(), size_t(libraryEnd.size()));
    std::memcpy(endAt + libraryEnd.size(), kBodyEnd.data(), kBodyEnd.size());
    // Counted, carried and recorded just now, after the runs were written, so a dropped library
    // leaves no trace in the output. The whole library is one item however many entries it has.
    ++out.items;
    out.carried.insert(syncVersionKey(QStringLiteral("analysis"), QStringLiteral("all_analysis")));
    out.bases.insert(SyncStore::analysis, std::move(base));
    out.log.append(QStringLiteral("[CloudSync] Push: %1 tracks (bloque)").arg(entries.size()));
    if (mac) {
        // The last piece is the library's end and the body's end, which lie next to each other.
        // With it the signature covers the complete body.
        mac->addData(QByteArrayView(endAt, libraryEnd.size() + qsizetype(kBodyEnd.size())));
        out.signature = mac->result().toHex();
    }
    return out;
}
