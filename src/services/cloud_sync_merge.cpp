#include "services/cloud_sync_merge.h"

#include <QCryptographicHash>

#include "platform/json.h"

#include <exception>

namespace {

// The bulk of a stored analysis, copied as the text it is stored as.
constexpr std::string_view kSyncWaveformKey = "waveformData";

QByteArray quotedJson(const QString& text) {
    JsonWriter w;
    w.value(text);
    return w.toUtf8();
}

SyncEntry readableEntry(QString key, QByteArray pushed) {
    SyncEntry entry;
    entry.key = std::move(key);
    entry.hash = syncEntryHash(pushed);
    entry.stored = pushed;
    entry.pushed = std::move(pushed);
    return entry;
}

JsonDocument parseWholeStore(const QByteArray& text, bool list) {
    JsonDocument document = JsonDocument::parse(text);
    if (list ? !document.root().isArray() : !document.root().isObject()) {
        throw JsonError(list ? "the stored value is not a JSON list" : "the stored value is not a JSON object");
    }
    return document;
}

std::optional<QByteArray> hashOf(const SyncEntry* entry) {
    return entry ? std::optional<QByteArray>(entry->hash) : std::nullopt;
}

} // namespace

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

const QList<SyncStore>& allSyncStores() {
    static const QList<SyncStore> stores{SyncStore::override_,   SyncStore::session,    SyncStore::favorite,
                                         SyncStore::folder,      SyncStore::trackFolder, SyncStore::collection,
                                         SyncStore::analysis};
    return stores;
}

QByteArray syncEntryHash(const QByteArray& pushedText) {
    return QCryptographicHash::hash(pushedText, QCryptographicHash::Md5).toHex();
}

bool takesRemoteEntry(const SyncBase* base, const QString& key, const std::optional<QByteArray>& localHash,
                      const std::optional<QByteArray>& remoteHash) {
    if (localHash == remoteHash) {
        return false;
    }
    if (!base) {
        return !localHash && remoteHash;
    }
    const auto found = base->constFind(key);
    const std::optional<QByteArray> baseHash =
        found == base->cend() ? std::nullopt : std::optional<QByteArray>(found.value());
    if (remoteHash == baseHash) {
        return false;
    }
    return localHash == baseHash;
}

SyncMergeResult mergeSyncEntries(const SyncBase* base, const SyncEntries& local, const SyncEntries& remote,
                                 bool remoteFirst) {
    QHash<QString, const SyncEntry*> localByKey;
    QHash<QString, const SyncEntry*> remoteByKey;
    localByKey.reserve(local.size());
    remoteByKey.reserve(remote.size());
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
        if (takesRemoteEntry(base, key, hashOf(mine), hashOf(theirs))) {
            if (theirs) {
                result.entries.append({key, theirs->stored, true});
                ++result.taken;
            } else {
                ++result.removed;
            }
        } else if (mine) {
            result.entries.append({key, mine->stored, false});
            if (!theirs || theirs->hash != mine->hash) {
                ++result.preserved;
            }
        }
    };
    auto keepLocal = [&](const SyncEntry& entry) {
        // Without identity, or a later entry of a repeated one: nothing to compare, kept as it is.
        const bool standsForKey = !entry.key.isEmpty() && localByKey.value(entry.key) == &entry;
        if (!standsForKey) {
            result.entries.append({entry.key, entry.stored, false});
            return;
        }
        decide(entry.key, &entry, remoteByKey.value(entry.key));
    };
    if (remoteFirst) {
        for (const SyncEntry& entry : remote) {
            if (!entry.key.isEmpty() && remoteByKey.value(entry.key) == &entry) {
                decide(entry.key, localByKey.value(entry.key), &entry);
            }
        }
        for (const SyncEntry& entry : local) {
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
    for (const SyncEntry& entry : remote) {
        if (!entry.key.isEmpty() && remoteByKey.value(entry.key) == &entry && !localByKey.contains(entry.key)) {
            decide(entry.key, nullptr, &entry);
        }
    }
    return result;
}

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

void writeTakenAnalysis(JsonWriter& w, const JsonValue& remote, const JsonValue& local, const QString& cloudBase) {
    if (!remote.isObject()) {
        throw JsonError("a pulled analysis is not a JSON object");
    }
    const bool localHasTrack = local.isObject() && local.member("track").isObject();
    const std::optional<QString> localPath =
        localHasTrack ? nonEmptyText(local.member("track").member("filePath")) : std::nullopt;
    const std::optional<QString> localArtwork =
        localHasTrack ? nonEmptyText(local.member("artworkUrl")) : std::nullopt;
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
    if (!hadArtwork && localArtwork) {
        w.key("artworkUrl");
        w.value(artwork(JsonValue()));
    }
    w.endObject();
}

SyncEntries overrideEntries(const QByteArray& storedObject) {
    const JsonDocument document = parseWholeStore(storedObject, false);
    return objectEntriesOf(document.root());
}

SyncEntries trackFolderEntries(const QByteArray& storedObject) {
    return overrideEntries(storedObject);
}

SyncEntries idListEntries(const QByteArray& storedList, const char* idKey) {
    const JsonDocument document = parseWholeStore(storedList, true);
    return listEntriesOf(document.root(), idKey);
}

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

SyncEntries analysisEntries(const QByteArray& storedObject, const QString& cloudBase, bool keepStored,
                            bool keepPushed) {
    const JsonDocument document =
        JsonDocument::parseObjectPart(storedObject, 0, storedObject.size(), true, true, kSyncWaveformKey);
    if (!document.root().isObject()) {
        throw JsonError("the stored library is not a JSON object");
    }
    SyncEntries entries;
    entries.reserve(document.root().size());
    qsizetype index = 0;
    for (const JsonMember member : document.root().members()) {
        JsonWriter w;
        writePushedAnalysis(w, member.value, cloudBase);
        SyncEntry entry;
        entry.key = member.key;
        QByteArray pushed = w.toUtf8();
        entry.hash = syncEntryHash(pushed);
        if (keepPushed) {
            entry.pushed = std::move(pushed);
        }
        if (keepStored) {
            entry.stored = document.memberSourceText(index);
        }
        ++index;
        entries.append(std::move(entry));
    }
    return entries;
}

SyncEntries objectEntriesOf(const JsonValue& object) {
    SyncEntries entries;
    if (!object.isObject()) {
        throw JsonError("not a JSON object");
    }
    entries.reserve(object.size());
    for (const JsonMember member : object.members()) {
        entries.append(readableEntry(member.key, member.value.raw()));
    }
    return entries;
}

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
                base.insert(member.key, member.value.toString().toLatin1());
            }
        }
        bases.insert(store, std::move(base));
    }
    return bases;
}

namespace {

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

SyncPushOutput buildSyncPush(const SyncPushInput& input) {
    SyncPushOutput out;
    QList<QByteArray> items;
    const QByteArray updatedAt = quotedJson(input.updatedAt);
    auto addItem = [&](const char* dataType, const char* itemKey, const QByteArray& payload) {
        QByteArray item;
        item.reserve(payload.size() + 120);
        item.append("{\"data_type\":\"").append(dataType).append("\",\"item_key\":\"").append(itemKey);
        item.append("\",\"payload\":").append(payload);
        item.append(",\"deleted\":false,\"updated_at\":").append(updatedAt).append('}');
        items.append(std::move(item));
    };

    const SyncEntries overrides = overrideEntries(input.overrides.value_or(QByteArrayLiteral("{}")));
    if (!overrides.isEmpty() || input.everSynced) {
        addItem("override", "all_overrides", "{\"overrides\":" + objectText(pushedList(overrides)) + '}');
        out.bases.insert(SyncStore::override_, baseOf(overrides));
    }

    QStringList sessionErrors;
    const SyncEntries sessions = sessionEntries(input.sessions, &sessionErrors);
    for (const QString& error : std::as_const(sessionErrors)) {
        out.log.append(QStringLiteral("[CloudSync] Error parseando sesión para push: ") + error);
    }
    const QList<MergedSyncEntry> pushedSessions = pushedList(sessions);
    if (!pushedSessions.isEmpty() || input.everSynced) {
        addItem("session", "all_sessions", "{\"sessions\":" + listText(pushedSessions) + '}');
        out.bases.insert(SyncStore::session, baseOf(sessions));
    }

    const SyncEntries favorites = favoriteEntries(input.favorites);
    if (!favorites.isEmpty() || input.everSynced) {
        addItem("favorite", "all_favorites", "{\"ids\":" + listText(pushedList(favorites)) + '}');
        out.bases.insert(SyncStore::favorite, baseOf(favorites));
    }

    if (input.folders) {
        const SyncEntries folders = idListEntries(*input.folders, "id");
        const SyncEntries trackFolders = trackFolderEntries(input.trackFolders.value_or(QByteArrayLiteral("{}")));
        addItem("folder", "all_folders",
                "{\"folders\":" + listText(pushedList(folders)) +
                    ",\"track_folders\":" + objectText(pushedList(trackFolders)) + '}');
        out.bases.insert(SyncStore::folder, baseOf(folders));
        out.bases.insert(SyncStore::trackFolder, baseOf(trackFolders));
    }

    if (input.collections) {
        const SyncEntries collections = idListEntries(*input.collections, "id");
        addItem("collection", "all_collections", "{\"collections\":" + listText(pushedList(collections)) + '}');
        out.bases.insert(SyncStore::collection, baseOf(collections));
    }

    if (input.analysis) {
        try {
            SyncEntries tracks = analysisEntries(*input.analysis, input.cloudBase, false, true);
            QByteArray payload = "{\"tracks\":" + objectText(pushedList(tracks)) + '}';
            for (SyncEntry& entry : tracks) {
                entry.pushed.clear(); // the payload holds it now
            }
            addItem("analysis", "all_analysis", payload);
            out.bases.insert(SyncStore::analysis, baseOf(tracks));
            out.log.append(QStringLiteral("[CloudSync] Push: %1 tracks (bloque)").arg(tracks.size()));
        } catch (const std::exception& e) {
            out.log.append(QStringLiteral("[CloudSync] Error serializando analysis cache: ") +
                           QString::fromUtf8(e.what()));
        }
    }

    out.items = int(items.size());
    if (items.isEmpty()) {
        return out;
    }
    qsizetype size = 128;
    for (const QByteArray& item : items) {
        size += item.size() + 1;
    }
    out.body.reserve(size);
    out.body.append("{\"device_id\":").append(quotedJson(input.deviceId));
    out.body.append(",\"device_type\":\"desktop\",\"changes\":[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out.body.append(',');
        }
        out.body.append(items[i]);
        items[i].clear();
    }
    out.body.append("]}");
    return out;
}
