// The exchanges of the sync client with the cloud backend: the check for remote changes, the pull
// and its application to the stores' keys, the push, the full sync and the push at close.

#include "services/cloud_sync_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "services/community_device_id.h"
#include "services/favorites_service.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

void logLostPointsRepaired(const QString& id) {
    debugLog(QStringLiteral("[CloudSync] The waveform points of \"%1\" were lost here; the track is written "
                            "again with the pulled points")
                 .arg(id));
}

// Outside the coroutine that sends them: GCC 12 miscompiles braced lists of temporaries there.
HttpHeaders signedPushHeaders(const QByteArray& signature) {
    return HttpHeaders{{"Content-Type", "application/json"}, {"X-Signature", signature}};
}

std::runtime_error syncClosedError() { return std::runtime_error("the sync client was closed"); }

// The backend's refusals carry their status at the end of the text ("Push failed: 500").
int failedStatusOf(const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    if (!text.startsWith(QLatin1String("Pull failed: ")) &&
        !text.startsWith(QLatin1String("Push failed: "))) {
        return 0;
    }
    return text.section(QLatin1Char(' '), -1).toInt();
}

SyncResult failedSync(const std::exception& e, bool keyRejected) {
    SyncResult result;
    result.failure = SyncFailure::other;
    if (keyRejected) {
        result.failure = SyncFailure::keyRejected;
    } else if (const auto* http = dynamic_cast<const HttpError*>(&e)) {
        if (http->kind() == HttpError::Kind::Timeout) {
            result.failure = SyncFailure::timedOut;
        } else if (http->kind() == HttpError::Kind::Network) {
            result.failure = SyncFailure::unreachable;
        }
    } else if (const int status = failedStatusOf(e); status > 0) {
        result.failure = SyncFailure::serverError;
        result.httpStatus = status;
    }
    return result;
}

struct PendingCounts {
    int total = 0;
    SyncSummary summary;
    SyncOrigin origin = SyncOrigin::mobile;
};

PendingCounts readPendingCounts(const QByteArray& body) {
    const JsonDocument document = JsonDocument::parse(body);
    const JsonValue root = document.root();
    if (!root.isObject()) {
        throw JsonError("the pending reply is not a JSON object");
    }
    PendingCounts counts;
    counts.total = syncReplyCount(root.member("total"));
    const JsonValue summary = root.member("summary");
    if (summary.isObject()) {
        for (const JsonMember member : summary.members()) {
            counts.summary.insert(member.key, syncReplyCount(member.value));
        }
    }
    QStringList from;
    if (const JsonValue kinds = root.member("from"); kinds.isArray()) {
        for (const JsonValue kind : kinds.elements()) {
            if (kind.isString()) {
                from.append(kind.toString());
            }
        }
    }
    counts.origin = syncOriginOf(from);
    return counts;
}

QString syncErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A reply of hundreds of megabytes is read on workers, by its structure.
struct ReadReply {
    std::optional<PulledReply> reply;
    QString error;
};

QCoro::Task<PulledReply> readPullReplyOnWorkers(QByteArray body, QString cloudBase) {
    QFuture<ReadReply> reading = QtConcurrent::run(&syncWorkerPool(), [body = std::move(body), cloudBase] {
        ReadReply read;
        try {
            read.reply = readPullReply(body, cloudBase);
        } catch (const std::exception& e) {
            read.error = QString::fromUtf8(e.what());
        }
        return read;
    });
    ReadReply read = co_await reading;
    if (!read.reply) {
        throw JsonError(read.error.toStdString());
    }
    co_return std::move(*read.reply);
}

// The store's entries after one pulled entry, or nullopt when it changes nothing.
std::optional<QList<MergedSyncEntry>> applySyncEntry(const SyncBase* base, const SyncEntries& local,
                                                     const QString& key, const std::optional<SyncEntry>& remote) {
    const SyncEntry* mine = nullptr;
    for (const SyncEntry& entry : local) {
        if (entry.key == key) {
            mine = &entry;
            break;
        }
    }
    const std::optional<QByteArray> localHash = mine ? std::optional<QByteArray>(mine->hash) : std::nullopt;
    const std::optional<QByteArray> remoteHash = remote ? std::optional<QByteArray>(remote->hash) : std::nullopt;
    if (key.isEmpty() || !takesRemoteEntry(base, key, localHash, remoteHash)) {
        return std::nullopt;
    }
    QList<MergedSyncEntry> out;
    out.reserve(local.size() + 1);
    bool placed = false;
    for (const SyncEntry& entry : local) {
        if (entry.key != key) {
            out.append({entry.key, entry.stored, false});
        } else if (remote && !placed) {
            out.append({key, remote->stored, true});
            placed = true;
        }
    }
    if (remote && !placed) {
        out.append({key, remote->stored, true});
    }
    return out;
}

QStringList textsOf(const QList<MergedSyncEntry>& entries) {
    QStringList texts;
    texts.reserve(entries.size());
    for (const MergedSyncEntry& entry : entries) {
        texts.append(QString::fromUtf8(entry.stored));
    }
    return texts;
}

// Resumes a coroutine once the events posted before it was suspended have been delivered. The
// application delivers the resumption, so it comes whatever else went meanwhile: the coroutine
// checks its owner afterwards.
struct AfterPostedEvents {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> resume) const {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [resume] { resume.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Puts `taken` in place of what `all` held for the same stores. A library's base holds a hash per
// track: the ones replaced are freed in a worker.
void replaceSyncBases(SyncBases& all, const SyncBases& taken) {
    QList<SyncBase> replaced;
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        if (const auto found = all.find(it.key()); found != all.end()) {
            replaced.append(std::exchange(found.value(), it.value()));
        } else {
            all.insert(it.key(), it.value());
        }
    }
    releaseInWorker(std::move(replaced));
}

void logUnexpectedShape(const QString& dataType, const QString& itemKey) {
    debugLog(QStringLiteral("[CloudSync] Cambio remoto ignorado (forma inesperada): %1 %2").arg(dataType, itemKey));
}

} // namespace

// ---- requests ----

QCoro::Task<HttpResponse> CloudSyncService::withRetries(std::function<QCoro::Task<HttpResponse>()> attempt) {
    const QPointer<CloudSyncService> self(this);
    const QList<int> delays = m_retryDelaysMs;
    for (qsizetype i = 0;; ++i) {
        std::optional<HttpResponse> response;
        std::exception_ptr failure;
        bool retryable = false;
        try {
            response = co_await attempt();
            retryable = response->status == 429 || response->status >= 500;
        } catch (const HttpError& e) {
            failure = std::current_exception();
            retryable = e.kind() == HttpError::Kind::Timeout || e.kind() == HttpError::Kind::Network;
        }
        if (!retryable || i >= delays.size()) {
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return std::move(*response);
        }
        const int delay = delays[i] + int(QRandomGenerator::global()->bounded(delays[i] / 4 + 1));
        QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(delay));
        co_await waiting;
        if (!self) {
            throw syncClosedError();
        }
    }
}

std::chrono::milliseconds CloudSyncService::timeLeftBefore(SyncDeadline deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
        throw std::runtime_error("the time to close ran out");
    }
    return left;
}

// ---- remote changes ----

QCoro::Task<> CloudSyncService::checkOnce() {
    // Without a backend there is nothing to ask, and a line about it at every start would only
    // alarm whoever reads the log.
    if (m_status == SyncStatus::syncing || baseUrl().isEmpty()) {
        co_return;
    }
    const QPointer<CloudSyncService> self(this);
    try {
        const std::function<QCoro::Task<HttpResponse>()> attempt = [this] {
            return signedDeviceGet(QStringLiteral("/sync/pending/"), true, m_timeouts.check);
        };
        QCoro::Task<HttpResponse> checking = withRetries(attempt);
        const HttpResponse response = co_await checking;
        // A sync that began meanwhile owns the status and the counts: a late answer is dropped.
        if (!self || m_fullSyncRunning || m_isSyncing) {
            co_return;
        }
        if (response.status == 401) {
            // The key is refused: nothing this computer has synced before is in sync now, and no
            // sync can be until the key is changed.
            m_keyRejected = true;
            m_lastError = QStringLiteral("Pull failed: 401");
            debugLog(QStringLiteral("[CloudSync] checkOnce error: the backend refused the sync key (401)"));
            setStatus(SyncStatus::error);
            co_return;
        }
        if (response.status != 200) {
            co_return;
        }
        PendingCounts counts = readPendingCounts(response.body);
        setPendingRemote(counts.total, std::move(counts.summary));
        m_pendingRemoteOrigin = counts.origin;
        if (counts.total > 0 || m_hasLocalChanges) {
            setStatus(SyncStatus::pending);
        } else if (m_lastSyncTime) {
            setStatus(SyncStatus::success);
        }
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("[CloudSync] checkOnce error: ") + syncErrorText(e));
        }
    }
}

QCoro::Task<std::optional<bool>> CloudSyncService::confirmRemoteChanges(int total, SyncSummary summary) {
    if (!m_onMobileConfirm) {
        co_return std::nullopt;
    }
    const MobileConfirm confirm = m_onMobileConfirm;
    QCoro::Task<std::optional<bool>> asking = confirm(total, std::move(summary));
    co_return co_await asking;
}

QCoro::Task<SyncPullReply> CloudSyncService::pullRemoteChanges(bool confirm, std::optional<SyncDeadline> deadline) {
    const QPointer<CloudSyncService> self(this);
    bool declined = false;
    if (confirm && !deadline) {
        try {
            const std::function<QCoro::Task<HttpResponse>()> attempt = [this] {
                return signedDeviceGet(QStringLiteral("/sync/pending/"), true, m_timeouts.preCheck);
            };
            QCoro::Task<HttpResponse> checking = withRetries(attempt);
            const HttpResponse response = co_await checking;
            if (self && response.status == 200) {
                PendingCounts counts = readPendingCounts(response.body);
                if (counts.total > 0) {
                    debugLog(QStringLiteral("[CloudSync] Cambios remotos detectados: %1").arg(counts.total));
                    m_pendingRemoteOrigin = counts.origin;
                    QCoro::Task<std::optional<bool>> asking = confirmRemoteChanges(counts.total, counts.summary);
                    const std::optional<bool> answer = co_await asking;
                    declined = answer.has_value() && !*answer;
                }
            }
        } catch (const std::exception& e) {
            if (self) {
                debugLog(QStringLiteral("[CloudSync] Error consultando pending: ") + syncErrorText(e));
            }
        }
    }
    if (!self) {
        throw syncClosedError();
    }
    if (declined) {
        // Declining keeps this computer's values where both changed, which the merge does anyway;
        // what changed only on the backend is still taken, never overwritten.
        debugLog(QStringLiteral("[CloudSync] Usuario rechazó — se conservan los datos desktop en conflicto"));
    }

    const QString deviceId = co_await getDeviceId();
    if (!self) {
        throw syncClosedError();
    }
    debugLog(QStringLiteral("[CloudSync] Pull URL: ") +
             deviceUrl(QStringLiteral("/sync/pull/"), deviceId, sinceQuery()).toString(QUrl::RemoveUserInfo));
    const std::function<QCoro::Task<HttpResponse>()> attempt = [this, deadline] {
        // At close, the request is given what is left of the budget when it leaves.
        return deadline ? signedDeviceGet(QStringLiteral("/sync/pull/"), true, timeLeftBefore(*deadline))
                        : signedDeviceGet(QStringLiteral("/sync/pull/"), true, m_timeouts.pull, HttpTimeoutScope::Stall);
    };
    QCoro::Task<HttpResponse> pulling = deadline ? attempt() : withRetries(attempt);
    HttpResponse response = co_await pulling;
    if (!self) {
        throw syncClosedError();
    }
    if (deadline) {
        timeLeftBefore(*deadline); // a reply read and applied after the time to close is not waited for
    }
    if (response.status == 401) {
        m_keyRejected = true;
    }
    if (response.status != 200) {
        throw std::runtime_error(QStringLiteral("Pull failed: %1").arg(response.status).toStdString());
    }
    QCoro::Task<PulledReply> reading = readPullReplyOnWorkers(std::move(response.body), baseUrl());
    PulledReply pulled = co_await reading;
    if (!self) {
        throw syncClosedError();
    }
    // The reply came now: from here the time since the pull is measured on the backend's clock.
    takeBackendTime(pulled.timestamp);
    const int count = int(pulled.changes.size());
    debugLog(QStringLiteral("[CloudSync] Pull: %1 cambios").arg(count));
    if (count > 0) {
        for (const PulledChange& change : std::as_const(pulled.changes)) {
            try {
                if (!change.error.isEmpty()) {
                    throw JsonError(change.error.toStdString());
                }
                QCoro::Task<> applying = applyPulledChange(change);
                co_await applying;
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("[CloudSync] Error aplicando cambio: ") + syncErrorText(e));
            }
            if (!self) {
                throw syncClosedError();
            }
        }
        debugLog(QStringLiteral("[CloudSync] Pull aplicado: %1 cambios").arg(count));
    }
    SyncPullReply reply;
    reply.total = pulled.total;
    reply.changes = count;
    reply.timestamp = pulled.timestamp;
    reply.versions = std::move(pulled.versions);
    // The reply's text and what was read of it go in a worker: freeing hundreds of megabytes is
    // no work for the UI thread.
    releaseInWorker(std::move(pulled));
    co_return reply;
}

QCoro::Task<> CloudSyncService::applyPulledChange(const PulledChange& change) {
    const QPointer<CloudSyncService> self(this);
    if (change.dataType == QLatin1String("analysis")) {
        co_await loadBases();
        if (!self) {
            co_return;
        }
        co_await applyAnalysis(change.itemKey, change.analyses ? &*change.analyses : nullptr);
        co_return;
    }
    co_await applyRemoteChange(change.dataType, change.deleted, change.itemKey, change.payloadValue());
}

QCoro::Task<> CloudSyncService::applyRemoteChange(QString dataType, bool deleted, QString itemKey,
                                                  const JsonValue& payload) {
    const QPointer<CloudSyncService> self(this);
    co_await loadBases();
    if (!self) {
        co_return;
    }
    if (dataType == QLatin1String("override")) {
        co_await applyOverride(itemKey, payload, deleted);
    } else if (dataType == QLatin1String("session")) {
        co_await applySession(itemKey, payload, deleted);
    } else if (dataType == QLatin1String("favorite")) {
        co_await applyFavorites(payload);
    } else if (dataType == QLatin1String("folder")) {
        co_await applyFolders(payload);
    } else if (dataType == QLatin1String("collection")) {
        co_await applyCollections(payload);
    } else if (dataType == QLatin1String("analysis")) {
        // Read as the pull reads a reply: from its text.
        const QByteArray text = payload.raw();
        QFuture<PulledAnalyses> reading =
            QtConcurrent::run(&syncWorkerPool(), [text, library = itemKey == QLatin1String("all_analysis"), cloudBase = baseUrl()] {
                return readPulledAnalyses(text, {0, text.size()}, library, cloudBase);
            });
        const PulledAnalyses pulled = co_await reading;
        if (!self) {
            co_return;
        }
        co_await applyAnalysis(itemKey, payload.isMissing() ? nullptr : &pulled);
    }
}

const SyncBase* CloudSyncService::baseFor(SyncStore store) {
    // What a pull of the running sync brought is what the backend holds: a second pull, after a
    // refused push, merges against it, since this computer's stores took it already.
    if (const auto pulled = m_pulledBases.constFind(store); pulled != m_pulledBases.cend()) {
        return &pulled.value();
    }
    const SyncBases& all = bases();
    const auto found = all.constFind(store);
    return found == all.cend() ? nullptr : &found.value();
}

void CloudSyncService::recordPulledBase(SyncStore store, std::optional<SyncBase> whole, const QString& key,
                                        std::optional<QByteArray> entryHash, bool entryDeleted) {
    if (whole) {
        m_pulledBases.insert(store, std::move(*whole));
        return;
    }
    if (!m_pulledBases.contains(store)) {
        m_pulledBases.insert(store, bases().value(store));
    }
    SyncBase& base = m_pulledBases[store];
    if (entryDeleted || !entryHash) {
        base.remove(key);
    } else {
        base.insert(key, *entryHash);
    }
}

QCoro::Task<> CloudSyncService::mergedAsCopy() {
    // The copy's changes met the backend's once: from now on they are this computer's own.
    const QString key = QString::fromLatin1(kDataFolderCopiedKey);
    if (m_root.prefs().containsKey(key)) {
        QCoro::Task<bool> removing = m_root.prefs().remove(key);
        co_await removing;
    }
}

SyncConflictRule CloudSyncService::conflictRule() const {
    return m_root.prefs().getBool(QString::fromLatin1(kDataFolderCopiedKey)).value_or(false)
               ? SyncConflictRule::backendWins
               : SyncConflictRule::thisComputerWins;
}

void CloudSyncService::noteGivenUp(SyncStore store, const QStringList& keys, const SyncEntries* local) {
    for (const QString& key : keys) {
        QString name = key;
        if (store == SyncStore::override_) {
            name = trackDisplayName(key);
        } else if (local) {
            for (const SyncEntry& entry : *local) {
                if (entry.key == key) {
                    try {
                        const JsonDocument document = JsonDocument::parse(entry.stored);
                        if (const JsonValue named = document.root().member("name"); named.isString()) {
                            name = named.toString();
                        }
                    } catch (const JsonError&) {
                    }
                    break;
                }
            }
        }
        debugLog(QStringLiteral("[CloudSync] Carpeta restaurada: el cambio local de %1 \"%2\" cede ante uno posterior "
                                "de otro dispositivo")
                     .arg(syncStoreName(store), name));
        if (!m_givenUp.contains(name)) {
            m_givenUp.append(name);
        }
    }
}

QString CloudSyncService::trackDisplayName(const QString& trackId) const {
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(trackId);
    if (!analysis || !*analysis) {
        return trackId;
    }
    const TrackInfo& track = (*analysis)->track;
    const QString title = track.title.value_or(QString());
    const QString artist = track.artist.value_or(QString());
    if (title.isEmpty()) {
        return track.fileName.isEmpty() ? trackId : track.fileName;
    }
    return artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
}

void CloudSyncService::callAnalysisPulled() {
    if (const Callback callback = m_onAnalysisPulled) {
        callback();
    }
}

void CloudSyncService::callFoldersPulled() {
    if (const Callback callback = m_onFoldersPulled) {
        callback();
    }
}

QCoro::Task<> CloudSyncService::applyOverride(QString itemKey, const JsonValue& payload, bool deleted) {
    PreferenceStore& prefs = m_root.prefs();
    const SyncEntries local = overrideEntries(prefs.getStringUtf8(SyncKeys::overrides).value_or("{}"));
    const SyncBase* base = baseFor(SyncStore::override_);
    if (itemKey == QLatin1String("all_overrides")) {
        if (!payload.isObject() || !payload.member("overrides").isObject()) {
            logUnexpectedShape(QStringLiteral("override"), itemKey);
            co_return;
        }
        const SyncEntries remote = objectEntriesOf(payload.member("overrides"));
        const SyncMergeResult merged = mergeSyncEntries(base, local, remote, false, mergeObjectFields, conflictRule());
        m_pulledEntries += merged.changedHere();
        noteGivenUp(SyncStore::override_, merged.givenUp);
        QCoro::Task<bool> writing = prefs.setStringUtf8(SyncKeys::overrides, objectText(merged.entries));
        co_await writing;
        debugLog(QStringLiteral("[CloudSync] Overrides sincronizados: %1").arg(merged.entries.size()));
        recordPulledBase(SyncStore::override_, baseOf(remote));
    } else {
        if (!deleted && !payload.isObject()) {
            logUnexpectedShape(QStringLiteral("override"), itemKey);
            co_return;
        }
        std::optional<SyncEntry> remote;
        if (!deleted) {
            remote = SyncEntry{itemKey, payload.raw(), payload.raw(), comparedOverrideForm(payload.raw())};
        }
        // The other entries stand as they are on both sides; this one is merged field by field.
        SyncEntries remoteStore;
        for (const SyncEntry& entry : local) {
            if (entry.key != itemKey) {
                remoteStore.append(entry);
            }
        }
        if (remote) {
            remoteStore.append(*remote);
        }
        const SyncMergeResult merged = mergeSyncEntries(base, local, remoteStore, false, mergeObjectFields);
        QList<MergedSyncEntry> before;
        for (const SyncEntry& entry : local) {
            before.append({entry.key, entry.stored, false});
        }
        if (QByteArray next = objectText(merged.entries); next != objectText(before)) {
            m_pulledEntries += merged.changedHere();
            QCoro::Task<bool> writing = prefs.setStringUtf8(SyncKeys::overrides, std::move(next));
            co_await writing;
        }
        recordPulledBase(SyncStore::override_, std::nullopt, itemKey,
                         remote ? std::optional<QByteArray>(remote->hash) : std::nullopt, deleted);
    }
    callAnalysisPulled();
}

QCoro::Task<> CloudSyncService::applySession(QString itemKey, const JsonValue& payload, bool deleted) {
    PreferenceStore& prefs = m_root.prefs();
    const SyncEntries local = sessionEntries(prefs.getStringList(SyncKeys::sessions).value_or(QStringList()));
    if (itemKey == QLatin1String("all_sessions")) {
        if (!payload.isObject() || !payload.member("sessions").isArray()) {
            logUnexpectedShape(QStringLiteral("session"), itemKey);
            co_return;
        }
        const SyncEntries remote = listEntriesOf(payload.member("sessions"), "id", "name");
        const SyncMergeResult merged =
            mergeSyncEntries(baseFor(SyncStore::session), local, remote, false, {}, conflictRule());
        m_pulledEntries += merged.changedHere();
        noteGivenUp(SyncStore::session, merged.givenUp, &local);
        QCoro::Task<bool> writing = prefs.setStringList(SyncKeys::sessions, textsOf(merged.entries));
        co_await writing;
        debugLog(QStringLiteral("[CloudSync] Sesiones sincronizadas: %1").arg(merged.entries.size()));
        recordPulledBase(SyncStore::session, baseOf(remote));
    } else {
        if (!deleted && !payload.isObject()) {
            logUnexpectedShape(QStringLiteral("session"), itemKey);
            co_return;
        }
        std::optional<SyncEntry> remote;
        if (!deleted) {
            remote = SyncEntry{itemKey, payload.raw(), payload.raw(), syncEntryHash(payload.raw())};
        }
        std::optional<QList<MergedSyncEntry>> next = applySyncEntry(baseFor(SyncStore::session), local, itemKey, remote);
        if (next && deleted) {
            // Every session of that identity goes, as the backend deleted it.
            QList<MergedSyncEntry> kept;
            for (const MergedSyncEntry& entry : std::as_const(*next)) {
                if (entry.key != itemKey) {
                    kept.append(entry);
                }
            }
            next = std::move(kept);
        }
        if (next) {
            ++m_pulledEntries; // the one entry taken or removed
            QCoro::Task<bool> writing = prefs.setStringList(SyncKeys::sessions, textsOf(*next));
            co_await writing;
        }
        recordPulledBase(SyncStore::session, std::nullopt, itemKey,
                         remote ? std::optional<QByteArray>(remote->hash) : std::nullopt, deleted);
    }
    callFoldersPulled();
}

QCoro::Task<> CloudSyncService::applyFavorites(const JsonValue& payload) {
    if (!payload.isObject() || !payload.member("ids").isArray()) {
        logUnexpectedShape(QStringLiteral("favorite"), QString());
        co_return;
    }
    const SyncEntries remote = idEntriesOf(payload.member("ids"));
    const QPointer<CloudSyncService> self(this);
    FavoritesService& favorites = m_root.get<FavoritesService>();
    co_await favorites.load();
    if (!self) {
        co_return;
    }
    const SyncEntries local = favoriteEntries(favorites.ids());
    const SyncMergeResult merged = mergeSyncEntries(baseFor(SyncStore::favorite), local, remote, false);
    m_pulledEntries += merged.changedHere();
    QStringList target;
    for (const MergedSyncEntry& entry : merged.entries) {
        target.append(entry.key);
    }
    const QSet<QString> wanted(target.cbegin(), target.cend());
    for (const QString& id : favorites.ids()) {
        if (!wanted.contains(id)) {
            QCoro::Task<> removing = favorites.remove(id);
            co_await removing;
        }
    }
    for (const QString& id : std::as_const(target)) {
        if (!favorites.isFavorite(id)) {
            QCoro::Task<> adding = favorites.add(id);
            co_await adding;
        }
    }
    if (!self) {
        co_return;
    }
    debugLog(QStringLiteral("[CloudSync] Favoritos sincronizados: %1").arg(remote.size()));
    recordPulledBase(SyncStore::favorite, baseOf(remote));
    callAnalysisPulled();
}

QCoro::Task<> CloudSyncService::applyFolders(const JsonValue& payload) {
    if (!payload.isObject() || !payload.member("folders").isArray() ||
        !(payload.member("track_folders").isNull() || payload.member("track_folders").isObject())) {
        logUnexpectedShape(QStringLiteral("folder"), QString());
        co_return;
    }
    PreferenceStore& prefs = m_root.prefs();
    const SyncEntries localFolders = idListEntries(prefs.getStringUtf8(SyncKeys::folders).value_or("[]"), "id");
    const SyncEntries remoteFolders = listEntriesOf(payload.member("folders"), "id");
    const SyncMergeResult folders =
        mergeSyncEntries(baseFor(SyncStore::folder), localFolders, remoteFolders, false, {}, conflictRule());
    m_pulledEntries += folders.changedHere();
    noteGivenUp(SyncStore::folder, folders.givenUp, &localFolders);
    std::optional<QByteArray> trackFolders;
    SyncBase remoteTrackBase;
    if (const JsonValue remoteValue = payload.member("track_folders"); remoteValue.isObject()) {
        const SyncEntries local = trackFolderEntries(prefs.getStringUtf8(SyncKeys::trackFolders).value_or("{}"));
        const SyncEntries remote = objectEntriesOf(remoteValue);
        const SyncMergeResult assignments =
            mergeSyncEntries(baseFor(SyncStore::trackFolder), local, remote, false, mergeIdSets);
        m_pulledEntries += assignments.changedHere();
        trackFolders = objectText(assignments.entries);
        remoteTrackBase = baseOf(remote);
    }
    QCoro::Task<bool> writing = prefs.setStringUtf8(SyncKeys::folders, listText(folders.entries));
    co_await writing;
    if (trackFolders) {
        QCoro::Task<bool> writingAssignments = prefs.setStringUtf8(SyncKeys::trackFolders, *trackFolders);
        co_await writingAssignments;
        recordPulledBase(SyncStore::trackFolder, std::move(remoteTrackBase));
    }
    debugLog(QStringLiteral("[CloudSync] Carpetas sincronizadas"));
    recordPulledBase(SyncStore::folder, baseOf(remoteFolders));
    callFoldersPulled();
}

QCoro::Task<> CloudSyncService::applyCollections(const JsonValue& payload) {
    if (!payload.isObject() || !payload.member("collections").isArray()) {
        logUnexpectedShape(QStringLiteral("collection"), QString());
        co_return;
    }
    PreferenceStore& prefs = m_root.prefs();
    const SyncEntries local = idListEntries(prefs.getStringUtf8(SyncKeys::collections).value_or("[]"), "id");
    const SyncEntries remote = listEntriesOf(payload.member("collections"), "id");
    const SyncMergeResult merged =
        mergeSyncEntries(baseFor(SyncStore::collection), local, remote, false, {}, conflictRule());
    m_pulledEntries += merged.changedHere();
    noteGivenUp(SyncStore::collection, merged.givenUp, &local);
    QCoro::Task<bool> writing = prefs.setStringUtf8(SyncKeys::collections, listText(merged.entries));
    co_await writing;
    debugLog(QStringLiteral("[CloudSync] Colecciones sincronizadas"));
    recordPulledBase(SyncStore::collection, baseOf(remote));
    callFoldersPulled();
}

QCoro::Task<> CloudSyncService::applyAnalysis(QString itemKey, const PulledAnalyses* pulled) {
    const QPointer<CloudSyncService> self(this);
    PreferenceStore& prefs = m_root.prefs();
    const QString cloudBase = baseUrl();
    const bool wholeLibrary = itemKey == QLatin1String("all_analysis");
    if (!pulled || !pulled->payloadIsObject || (wholeLibrary && !pulled->tracks)) {
        logUnexpectedShape(QStringLiteral("analysis"), itemKey);
        co_return;
    }
    // Either merge reads the library entry by entry, in workers, as every reader of its text sees
    // it (with whatever the store keeps apart put back); what the store is given back hands
    // unchanged entries on as they are. A library not stored yet is given to the store as
    // entries too. A record whose points the store lost is read as it is held, for the merge to
    // tell whether its result can do without them.
    std::optional<QByteArray> heldText; // the library's whole text, where the store holds one
    if (!wholeLibrary) {
        if (const std::optional<PreferenceCollection> held =
                prefs.getCollection(SyncKeys::analysis, PreferenceCollection::Shape::object);
            held && held->holdsWholeText()) {
            heldText = held->toText();
        }
    }
    std::optional<PreferenceCollection> readLibrary;
    try {
        // One pulled track needs only its own entry: reading (and then writing) the whole
        // library would put back and hash every track's points for it. A library held as one
        // text is handed to the merge whole, which cuts it in its worker: the store would cut it
        // here to hand out one entry.
        QCoro::Task<std::optional<PreferenceCollection>> reading = prefs.readCollection(
            SyncKeys::analysis, PreferenceCollection::Shape::object,
            wholeLibrary || heldText ? std::nullopt : std::optional<QStringList>(QStringList{itemKey}),
            PreferenceStore::MissingApart::keepMark);
        readLibrary = co_await reading;
    } catch (const PreferenceStoreError& e) {
        debugLog(QStringLiteral("[CloudSync] Could not read the library: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self) {
        co_return;
    }
    PreferenceCollection localLibrary =
        std::move(readLibrary).value_or(PreferenceCollection(PreferenceCollection::Shape::object, {}));
    const SyncBase* stored = baseFor(SyncStore::analysis);
    std::optional<SyncBase> base = stored ? std::optional<SyncBase>(*stored) : std::nullopt;
    if (wholeLibrary) {
        QFuture<PulledLibraryMerge> merging =
            QtConcurrent::run(&syncWorkerPool(), [localLibrary = std::move(localLibrary), pulled = *pulled, base = std::move(base),
                               cloudBase] { return mergePulledLibrary(localLibrary, pulled, base ? &*base : nullptr, cloudBase); });
        PulledLibraryMerge outcome = co_await merging;
        if (!self) {
            co_return;
        }
        if (!outcome.unreadable.isEmpty()) {
            debugLog(QStringLiteral("[CloudSync] Could not read the library: ") + outcome.unreadable);
            co_return;
        }
        if (!outcome.error.isEmpty()) {
            debugLog(QStringLiteral("[CloudSync] Error aplicando analysis remoto: ") + outcome.error);
            co_return;
        }
        QCoro::Task<bool> writing = writeMergedLibrary(std::move(outcome.library));
        const bool written = co_await writing;
        if (!self) {
            co_return;
        }
        if (!written) {
            // Not taken as pulled: the next exchange pulls it again.
            debugLog(QStringLiteral("[CloudSync] Error aplicando analysis remoto: the library could not be written"));
            co_return;
        }
        for (const LostPointsRepair& repair : std::as_const(outcome.repairs)) {
            logLostPointsRepaired(repair.id);
        }
        m_analysisPulled = true;
        m_pulledEntries += outcome.changed;
        debugLog(QStringLiteral("[CloudSync] Analysis sincronizado: %1 remotos, %2 locales preservados, %3 eliminados, %4 total")
                     .arg(outcome.remote)
                     .arg(outcome.preserved)
                     .arg(outcome.removed)
                     .arg(outcome.total));
        recordPulledBase(SyncStore::analysis, std::move(outcome.remoteBase));
        callAnalysisPulled();
        co_return;
    }
    QFuture<PulledAnalysisMerge> merging =
        QtConcurrent::run(&syncWorkerPool(), [localLibrary = std::move(localLibrary), itemKey, pulled = *pulled,
                           base = std::move(base), cloudBase] {
            return mergePulledAnalysis(localLibrary, itemKey, pulled, base ? &*base : nullptr, cloudBase);
        });
    PulledAnalysisMerge merged = co_await merging;
    if (!self) {
        co_return;
    }
    if (!merged.unreadable.isEmpty()) {
        debugLog(QStringLiteral("[CloudSync] Could not read the library: ") + merged.unreadable);
        co_return;
    }
    if (!merged.error.isEmpty()) {
        debugLog(QStringLiteral("[CloudSync] Error aplicando analysis remoto: ") + merged.error);
        co_return;
    }
    if (merged.entry) {
        // The track's entry alone is written, the others left as they are. A library still the
        // one text the merge cut is given the merge's entries, not cut once more here.
        const std::optional<PreferenceCollection> now =
            merged.library ? prefs.getCollection(SyncKeys::analysis, PreferenceCollection::Shape::object)
                           : std::nullopt;
        const auto sameText = [&](const QByteArray& text) {
            // A large text is handed out shared: its bytes are compared only when it is another copy.
            return (text.constData() == heldText->constData() && text.size() == heldText->size()) ||
                   text == *heldText;
        };
        const bool cutByTheMerge = now && now->holdsWholeText() && heldText && sameText(now->toText());
        heldText.reset();
        QCoro::Task<bool> writing = cutByTheMerge
                                        ? prefs.setCollection(SyncKeys::analysis, std::move(*merged.library))
                                        : prefs.setEntry(SyncKeys::analysis, itemKey, std::move(*merged.entry));
        const bool written = co_await writing;
        if (!self) {
            co_return;
        }
        if (!written) {
            debugLog(QStringLiteral("[CloudSync] Error aplicando analysis remoto: the track could not be written"));
            co_return;
        }
        if (merged.repair) {
            logLostPointsRepaired(itemKey);
        }
        m_analysisPulled = true;
        ++m_pulledEntries;
    }
    debugLog(QStringLiteral("[CloudSync] Track individual sincronizado: ") + itemKey);
    recordPulledBase(SyncStore::analysis, std::nullopt, itemKey, merged.remoteHash, false);
    callAnalysisPulled();
}

QCoro::Task<bool> CloudSyncService::writeMergedLibrary(MergedLibrary library) {
    PreferenceStore& prefs = m_root.prefs();
    QCoro::Task<bool> writing = library.text ? prefs.setStringUtf8(SyncKeys::analysis, std::move(*library.text))
                                             : prefs.setCollection(SyncKeys::analysis, std::move(library.entries));
    co_return co_await writing;
}

QCoro::Task<QList<BackendDetection>> CloudSyncService::pullDetectedTracks() {
    const QPointer<CloudSyncService> self(this);
    QList<BackendDetection> tracks;
    const qint64 sentAt = Timestamp::now().usecSinceEpoch;
    try {
        const std::function<QCoro::Task<HttpResponse>()> attempt = [this] {
            return signedDeviceGet(QStringLiteral("/sync/detected-tracks/"), false, m_timeouts.detectedTracks,
                                   HttpTimeoutScope::WholeExchange, QStringLiteral("?limit=200"));
        };
        QCoro::Task<HttpResponse> fetching = withRetries(attempt);
        const HttpResponse response = co_await fetching;
        if (!self) {
            co_return tracks;
        }
        if (response.status != 200) {
            debugLog(QStringLiteral("[CloudSync] Pull detected tracks failed: %1").arg(response.status));
            co_return tracks;
        }
        const JsonDocument document = JsonDocument::parse(response.body);
        const JsonValue list = document.root().array("tracks");
        // Beside the records, when the backend took each: read only where it names one per record.
        QList<std::optional<qint64>> receivedAt;
        const JsonValue received = document.root().member("received_at");
        if (received.isArray() && received.size() == list.size()) {
            for (const JsonValue time : received.elements()) {
                const std::optional<Timestamp> parsed =
                    time.isString() ? Timestamp::parseIso(time.toString()) : std::nullopt;
                receivedAt.append(parsed ? std::optional<qint64>(parsed->usecSinceEpoch) : std::nullopt);
            }
        }
        qsizetype position = 0;
        for (const JsonValue element : list.elements()) {
            if (element.isObject()) {
                tracks.append(
                    {element.raw(), position < receivedAt.size() ? receivedAt[position] : std::nullopt});
            }
            ++position;
        }
        // The backend read its clock after the request left: this computer's clock plus the
        // difference is never behind the backend's.
        const JsonValue replied = document.root().member("timestamp");
        if (const std::optional<Timestamp> time =
                replied.isString() ? Timestamp::parseIso(replied.toString()) : std::nullopt) {
            m_clockCeilingUsec = time->usecSinceEpoch - sentAt;
        }
        debugLog(QStringLiteral("[CloudSync] Pulled %1 detected tracks from backend").arg(tracks.size()));
    } catch (const std::exception& e) {
        tracks.clear();
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Pull detected tracks error: ") + syncErrorText(e));
        }
    }
    co_return tracks;
}

QCoro::Task<std::optional<Timestamp>> CloudSyncService::noteDetectionsRemoved() {
    const QPointer<CloudSyncService> self(this);
    if (!hasBackend()) {
        co_return std::nullopt;
    }
    try {
        const QString deviceId = co_await getDeviceId();
        if (!self) {
            co_return std::nullopt;
        }
        JsonWriter w;
        w.beginObject();
        w.key("device_id");
        w.value(deviceId);
        w.endObject();
        const QByteArray body = w.toUtf8();
        const std::function<QCoro::Task<HttpResponse>()> attempt = [this, body] {
            return signedPost(QStringLiteral("/sync/detected-tracks/removed"), body, m_timeouts.detectedTracks);
        };
        QCoro::Task<HttpResponse> sending = withRetries(attempt);
        const HttpResponse response = co_await sending;
        if (!self) {
            co_return std::nullopt;
        }
        if (response.status != 200) {
            debugLog(QStringLiteral("[CloudSync] Detections removal not noted: %1").arg(response.status));
            co_return std::nullopt;
        }
        const JsonDocument document = JsonDocument::parse(response.body);
        const JsonValue removedAt = document.root().member("removed_at");
        co_return removedAt.isString() ? Timestamp::parseIso(removedAt.toString()) : std::nullopt;
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Detections removal not noted: ") + syncErrorText(e));
        }
    }
    co_return std::nullopt;
}

// ---- push ----

bool CloudSyncService::hasLocalDataCheck() const {
    PreferenceStore& prefs = m_root.prefs();
    // A non-empty JSON object: '{' followed by a member's opening quote. The whole text is not
    // decoded here (hundreds of megabytes), nor put together from its entries where the store
    // keeps it entry by entry; a damaged one fails when the push builds its item.
    if (const std::optional<PreferenceCollection> cache =
            prefs.getCollection(SyncKeys::analysis, PreferenceCollection::Shape::object)) {
        if (!cache->holdsWholeText()) {
            if (!cache->entries().isEmpty()) {
                return true;
            }
        } else if (const QByteArray trimmed = cache->toText().trimmed(); trimmed.startsWith('{')) {
            const QByteArray inner = trimmed.mid(1, 64).trimmed();
            if (inner.startsWith('"')) {
                return true;
            }
        }
    }
    // As bytes: the store holds the sessions so, and converting a whole library's set to look at
    // its size would cost tens of megabytes.
    if (const std::optional<QByteArrayList> sessions = prefs.getStringListUtf8(SyncKeys::sessions);
        sessions && !sessions->isEmpty()) {
        return true;
    }
    return prefs.containsKey(SyncKeys::folders);
}

QCoro::Task<SyncPushReply>
CloudSyncService::pushAllLocalData(std::optional<SyncDeadline> closeDeadline) {
    const QPointer<CloudSyncService> self(this);
    PreferenceStore& prefs = m_root.prefs();
    SyncPushInput input;
    input.deviceId = co_await getDeviceId();
    if (!self) {
        throw syncClosedError();
    }
    FavoritesService& favorites = m_root.get<FavoritesService>();
    co_await favorites.load();
    if (!self) {
        throw syncClosedError();
    }
    input.updatedAt = utcIsoText(Timestamp::now());
    input.cloudBase = checkedBaseUrl();
    input.everSynced = m_lastSyncTime.has_value();
    // As every reader of its text sees it: the push body is made from its entries' texts in workers.
    QCoro::Task<std::optional<PreferenceCollection>> readingLibrary =
        prefs.readCollection(SyncKeys::analysis, PreferenceCollection::Shape::object);
    input.analysis = co_await readingLibrary;
    if (!self) {
        throw syncClosedError();
    }
    input.overrides = prefs.getStringUtf8(SyncKeys::overrides);
    input.sessions = prefs.getStringList(SyncKeys::sessions).value_or(QStringList());
    input.favorites = favorites.ids();
    input.folders = prefs.getStringUtf8(SyncKeys::folders);
    input.trackFolders = prefs.getStringUtf8(SyncKeys::trackFolders);
    input.collections = prefs.getStringUtf8(SyncKeys::collections);
    const QString key = m_root.settings().syncSigningKey();
    if (key.isEmpty()) {
        throw std::runtime_error("no sync signing key is configured");
    }

    struct Built {
        SyncPushOutput output;
        QByteArray signature;
        QString error;
    };
    input.signingKey = key.toUtf8();
    input.versions = mergedVersions();
    if (const SyncBase* analysisBase = baseFor(SyncStore::analysis); analysisBase && !analysisBase->isEmpty()) {
        input.analysisBase = *analysisBase;
    }
    for (const SyncStore store : {SyncStore::override_, SyncStore::session, SyncStore::favorite, SyncStore::folder,
                                  SyncStore::trackFolder, SyncStore::collection}) {
        if (const SyncBase* held = baseFor(store)) {
            input.heldBases.insert(store, *held);
        }
    }
    QFuture<Built> building = QtConcurrent::run(&syncWorkerPool(), [input = std::move(input)] {
        Built built;
        try {
            built.output = buildSyncPush(input);
            built.signature = built.output.signature;
        } catch (const std::exception& e) {
            built.error = QString::fromUtf8(e.what());
        }
        return built;
    });
    Built built = co_await building;
    if (!self) {
        throw syncClosedError();
    }
    for (const QString& line : std::as_const(built.output.log)) {
        debugLog(line);
    }
    if (!built.error.isEmpty()) {
        throw std::runtime_error(built.error.toStdString());
    }
    if (built.output.items == 0) {
        co_return SyncPushReply{};
    }
    const HttpHeaders headers = signedPushHeaders(built.signature);
    const QByteArray body = std::move(built.output.body);
    const std::function<QCoro::Task<HttpResponse>()> send = [this, body, headers, closeDeadline] {
        // At close, what is left of the budget once the body is made (a large library takes
        // seconds to make it): the time the close began with is spent by then.
        return sendSignedPost(QStringLiteral("/sync/push"), body, headers,
                              closeDeadline ? std::min(timeLeftBefore(*closeDeadline), m_timeouts.push) : m_timeouts.push,
                              closeDeadline ? HttpTimeoutScope::WholeExchange : HttpTimeoutScope::Stall);
    };
    // The push at close is tried once: the window waits for it.
    QCoro::Task<HttpResponse> sending = closeDeadline ? send() : withRetries(send);
    const HttpResponse response = co_await sending;
    if (!self) {
        throw syncClosedError();
    }
    if (response.status == 409) {
        throw SyncConflictError();
    }
    if (response.status == 401) {
        m_keyRejected = true;
    }
    if (response.status != 200) {
        throw std::runtime_error(QStringLiteral("Push failed: %1").arg(response.status).toStdString());
    }
    const JsonDocument document = JsonDocument::parse(response.body);
    if (!document.root().isObject()) {
        throw JsonError("the push reply is not a JSON object");
    }
    SyncPushReply reply;
    reply.synced = syncReplyCount(document.root().member("synced"));
    reply.skipped = syncReplyCount(document.root().member("skipped"));
    debugLog(QStringLiteral("[CloudSync] Push OK: %1 synced, %2 skipped").arg(reply.synced).arg(reply.skipped));
    if (std::optional<SyncVersions> versions = readSyncVersions(document.root().member("versions"))) {
        // A time that is no text only leaves the last sync time where the pull put it.
        const JsonValue pushedAt = document.root().member("timestamp");
        takePushedVersions(std::move(*versions), built.output.carried,
                           pushedAt.isString() ? std::optional<QString>(pushedAt.toString()) : std::nullopt);
    } else {
        // A backend that names no versions: what it held before counts as unknown.
        m_versions.clear();
    }
    m_pulledVersions.reset();
    co_await saveVersions();
    if (!self) {
        throw syncClosedError();
    }
    // The backend now holds what was pushed: the base of the next merge.
    replaceSyncBases(bases(), built.output.bases);
    for (auto it = built.output.bases.cbegin(); it != built.output.bases.cend(); ++it) {
        if (m_pulledBases.contains(it.key())) {
            releaseInWorker(m_pulledBases.take(it.key()));
        }
    }
    co_await saveBases();
    co_return reply;
}

void CloudSyncService::takePushedVersions(SyncVersions held, const QSet<QString>& carried,
                                          const std::optional<QString>& pushedAt) {
    // An item newer than the last pull that this push did not carry came from another computer
    // meanwhile: it is merged by the next pull, and until then it counts as not seen here.
    const std::optional<Timestamp>& since = m_sinceOverride ? m_sinceOverride : m_lastSyncTime;
    const SyncVersions merged = mergedVersions();
    bool allSeen = true;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if ((!since || it.value() > since->usecSinceEpoch) && !carried.contains(it.key())) {
            allSeen = false;
            it.value() = merged.value(it.key(), 0);
        }
    }
    m_versions = std::move(held);
    // Everything the backend holds is seen here: the next pull asks from the time of this push on,
    // so it does not bring this computer's own stores back.
    m_pushedUpTo.reset();
    if (allSeen && pushedAt) {
        m_pushedUpTo = Timestamp::parseIso(*pushedAt);
    }
}

void CloudSyncService::takePushedUpTo() {
    if (m_pushedUpTo && (!m_lastSyncTime || m_pushedUpTo->usecSinceEpoch > m_lastSyncTime->usecSinceEpoch)) {
        m_lastSyncTime = m_pushedUpTo;
    }
    m_pushedUpTo.reset();
}

// ---- full sync ----

void CloudSyncService::takeUpChangesMadeDuringSync() {
    if (!m_changedDuringSync) {
        return;
    }
    m_changedDuringSync = false;
    m_hasLocalChanges = true;
    setStatus(SyncStatus::pending);
}

void CloudSyncService::takePulledRound(const SyncPullReply& pulled) {
    if (pulled.versions) {
        m_pulledVersions = pulled.versions;
    }
    if (pulled.timestamp) {
        if (const std::optional<Timestamp> time = Timestamp::parseIso(*pulled.timestamp)) {
            m_sinceOverride = time;
        }
    }
}

QCoro::Task<> CloudSyncService::saveVersions() {
    JsonWriter w;
    w.beginArray();
    for (auto it = m_versions.cbegin(); it != m_versions.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        w.beginObject();
        w.field("data_type", it.key().left(slash));
        w.field("item_key", it.key().mid(slash + 1));
        w.field("version", it.value());
        w.endObject();
    }
    w.endArray();
    QCoro::Task<bool> writing = m_root.prefs().setStringUtf8(QString::fromLatin1(kVersionsKey), w.toUtf8());
    co_await writing;
}

QCoro::Task<SyncResult> CloudSyncService::fullSync() {
    const QPointer<CloudSyncService> self(this);
    if (m_fullSyncRunning) {
        // One sync at a time: a second request joins the running one, and is told its outcome.
        co_await qCoro(this, &CloudSyncService::fullSyncFinished);
        co_return self ? self->m_lastFullSync : SyncResult{};
    }
    if (!hasBackend()) {
        // Nothing to try: the status stays as it is, and the DJ is told why nothing synced.
        debugLog(QStringLiteral("[CloudSync] No cloud backend is set: nothing synced"));
        SyncResult result;
        result.failure = SyncFailure::noBackend;
        co_return result;
    }
    m_fullSyncRunning = true;
    m_keyRejected = false;
    setStatus(SyncStatus::syncing);
    m_isSyncing = true;
    m_changedDuringSync = false;
    m_analysisPulled = false;
    m_pulledBases.clear();
    m_pulledVersions.reset();
    m_sinceOverride.reset();
    m_pushedUpTo.reset();
    m_pulledEntries = 0;
    m_givenUp.clear();
    debugLog(QStringLiteral("[CloudSync] Iniciando sync completo..."));
    AnalysisCacheNotifier& cache = m_root.get<AnalysisCacheNotifier>();
    const QPointer<Observable> cacheAlive(&cache);
    std::optional<QString> failure;
    SyncResult result;
    try {
        checkedBaseUrl();
        // What memory holds goes to the store first; while the sync owns the key, memory waits.
        co_await cache.flushPendingSave();
        if (cacheAlive) {
            cache.holdSaves();
        }
        co_await saveBackupBeforeSync();
        if (!self) {
            co_return SyncResult{};
        }
        co_await loadBases();
        if (!self) {
            co_return SyncResult{};
        }
        SyncPullReply pulled;
        SyncPushReply pushed;
        // Pull and merge, then push against the versions merged with; a push the backend refuses
        // because another computer pushed meanwhile is followed by another pull and merge.
        for (int round = 0;; ++round) {
            const SyncPullReply got = co_await pullRemoteChanges(round == 0);
            if (!self) {
                co_return SyncResult{};
            }
            pulled.total += got.total;
            pulled.timestamp = got.timestamp;
            takePulledRound(got);
            if (m_analysisPulled && cacheAlive && cache.savesHeld()) {
                m_analysisPulled = false;
                co_await cache.loadFromDisk();
                // The library's views take the reloaded library up on the next turn of the event
                // loop, rebuilding on all cores while the UI thread waits: the push's passes over
                // the library begin after them instead of taking the cores from them.
                co_await AfterPostedEvents{};
                if (!self) {
                    co_return SyncResult{};
                }
            }
            // A computer with only overrides, favourites or collections changed pushes them too.
            if (!hasLocalDataCheck() && !m_hasLocalChanges) {
                debugLog(QStringLiteral("[CloudSync] Dispositivo vacío — solo pull"));
                break;
            }
            bool refused = false;
            try {
                pushed = co_await pushAllLocalData();
            } catch (const SyncConflictError&) {
                if (round + 1 >= kMaxSyncRounds) {
                    throw;
                }
                refused = true;
            }
            if (!self) {
                co_return SyncResult{};
            }
            if (!refused) {
                break;
            }
            debugLog(QStringLiteral("[CloudSync] Push rechazado (409): otro dispositivo subió cambios; pull y merge de nuevo"));
        }
        std::optional<Timestamp> pulledTime =
            pulled.timestamp ? Timestamp::parseIso(*pulled.timestamp) : std::optional<Timestamp>(Timestamp::now());
        if (pulledTime) {
            m_lastSyncTime = pulledTime;
        }
        takePushedUpTo();
        m_hasLocalChanges = false;
        setPendingRemote(0, {});
        m_isSyncing = false;
        replaceSyncBases(bases(), std::exchange(m_pulledBases, {}));
        if (m_pulledVersions) {
            m_versions = *std::exchange(m_pulledVersions, std::nullopt);
            co_await saveVersions();
        }
        co_await saveBases();
        co_await saveLastSyncTime();
        if (!self) {
            co_return SyncResult{};
        }
        if (!m_changedDuringSync) {
            persistPending(false);
        }
        co_await mergedAsCopy();
        if (!self) {
            co_return SyncResult{};
        }
        result.givenUp = std::exchange(m_givenUp, {});
        result.pulled = m_pulledEntries;
        result.pushed = pushed.synced;
        setStatus(SyncStatus::success);
        debugLog(QStringLiteral("[CloudSync] OK. Pulled: %1, Pushed: %2").arg(pulled.total).arg(pushed.synced));
        if (!m_uploadingMedia) {
            fireAndForget(runMediaUploads(), "CloudSync: media uploads");
        }
    } catch (const std::exception& e) {
        failure = syncErrorText(e);
        result = failedSync(e, self && m_keyRejected);
    }
    if (!self) {
        co_return result;
    }
    if (cacheAlive && cache.savesHeld()) {
        cache.releaseSaves();
    }
    m_sinceOverride.reset();
    m_pulledVersions.reset();
    if (failure) {
        m_isSyncing = false;
        releaseInWorker(std::exchange(m_pulledBases, {}));
        m_lastError = failure;
        setStatus(SyncStatus::error);
        debugLog(QStringLiteral("[CloudSync] Error: ") + *failure);
    }
    takeUpChangesMadeDuringSync();
    m_fullSyncRunning = false;
    m_lastFullSync = result;
    Q_EMIT fullSyncFinished();
    co_return result;
}

QCoro::Task<> CloudSyncService::rejectAndOverwrite() {
    const QPointer<CloudSyncService> self(this);
    // Inside a full sync the flag stays the sync's own: changes made meanwhile are remembered.
    const bool insideSync = m_isSyncing;
    m_isSyncing = true;
    std::optional<QString> failure;
    try {
        if (hasLocalDataCheck()) {
            // Against the versions last merged with: the backend refuses it where another
            // computer's change was not seen, so nothing is overwritten.
            co_await pushAllLocalData();
            if (!self) {
                co_return;
            }
            m_hasLocalChanges = false;
            setPendingRemote(0, {});
            if (!insideSync) {
                persistPending(false);
            }
            setStatus(SyncStatus::success);
            debugLog(QStringLiteral("[CloudSync] Reject+Overwrite — datos desktop subidos al backend"));
        }
    } catch (const std::exception& e) {
        failure = syncErrorText(e);
    }
    if (!self) {
        co_return;
    }
    m_isSyncing = insideSync;
    if (failure) {
        debugLog(QStringLiteral("[CloudSync] Reject error: ") + *failure);
    }
    if (!insideSync) {
        takeUpChangesMadeDuringSync();
    }
}

QCoro::Task<> CloudSyncService::syncOnBackground() {
    const QPointer<CloudSyncService> self(this);
    // The window waits: the end of a sync under way, then the whole exchange, pulls and pushes
    // alike, then the writes after it, keep within one budget. The exchange ends early enough to
    // leave the writes their part.
    const SyncDeadline deadline =
        std::chrono::steady_clock::now() + m_timeouts.close - std::min(m_timeouts.closeWrites, m_timeouts.close / 2);
    auto remaining = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (m_fullSyncRunning && m_hasLocalChanges) {
        // A pull of a slow backend may take many minutes; the window does not wait for it beyond
        // its budget. The change stays marked pending for the next start.
        const auto ended = co_await qCoro(this, &CloudSyncService::fullSyncFinished,
                                          std::max(remaining(), std::chrono::milliseconds(1)));
        if (!self) {
            co_return;
        }
        if (!ended) {
            debugLog(
                QStringLiteral("[CloudSync] Background sync error: the sync under way did not end within "
                               "the time to close"));
            co_return;
        }
    }
    if (m_fullSyncRunning || m_isSyncing || !m_hasLocalChanges) {
        co_return;
    }
    m_isSyncing = true;
    m_changedDuringSync = false;
    m_analysisPulled = false;
    m_pulledBases.clear();
    m_pulledVersions.reset();
    m_sinceOverride.reset();
    m_pushedUpTo.reset();
    m_givenUp.clear();
    AnalysisCacheNotifier& cache = m_root.get<AnalysisCacheNotifier>();
    const QPointer<Observable> cacheAlive(&cache);
    bool pulledAny = false;
    std::optional<QString> pulledTimestamp;
    try {
        if (hasLocalDataCheck() || m_hasLocalChanges) {
            for (int round = 0;; ++round) {
                if (round > 0) {
                    if (remaining() <= std::chrono::milliseconds(0)) {
                        throw std::runtime_error("the time to close ran out");
                    }
                    if (cacheAlive && !cache.savesHeld()) {
                        // The pull writes the stored library under the closing window's cache.
                        co_await cache.flushPendingSave();
                        if (cacheAlive) {
                            cache.holdSaves();
                        }
                    }
                    co_await loadBases();
                    if (!self) {
                        co_return;
                    }
                    const SyncPullReply got = co_await pullRemoteChanges(false, deadline);
                    if (!self) {
                        co_return;
                    }
                    pulledAny = true;
                    pulledTimestamp = got.timestamp;
                    takePulledRound(got);
                }
                if (remaining() <= std::chrono::milliseconds(0)) {
                    throw std::runtime_error("the time to close ran out");
                }
                bool refused = false;
                try {
                    co_await pushAllLocalData(deadline);
                } catch (const SyncConflictError&) {
                    if (round + 1 >= kMaxSyncRounds) {
                        throw;
                    }
                    refused = true;
                }
                if (!self) {
                    co_return;
                }
                if (!refused) {
                    break;
                }
                debugLog(QStringLiteral("[CloudSync] Push rechazado (409): otro dispositivo subió cambios; pull y merge de nuevo"));
            }
            m_hasLocalChanges = false;
            if (!m_changedDuringSync) {
                persistPending(false);
            }
            // Only a pull moves the last sync time, and then to the backend's clock, or a push
            // whose reply showed nothing this computer has not seen: a push alone may have missed
            // what other computers pushed meanwhile.
            const std::optional<qint64> syncedBefore =
                m_lastSyncTime ? std::optional<qint64>(m_lastSyncTime->usecSinceEpoch) : std::nullopt;
            if (pulledAny) {
                if (const std::optional<Timestamp> time =
                        pulledTimestamp ? Timestamp::parseIso(*pulledTimestamp) : std::nullopt) {
                    m_lastSyncTime = time;
                }
                replaceSyncBases(bases(), std::exchange(m_pulledBases, {}));
                co_await saveBases();
            }
            takePushedUpTo();
            if (pulledAny || (m_lastSyncTime && m_lastSyncTime->usecSinceEpoch != syncedBefore)) {
                co_await saveLastSyncTime();
            }
            if (self) {
                co_await mergedAsCopy();
            }
            if (self) {
                debugLog(QStringLiteral("[CloudSync] Background sync OK — datos subidos"));
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            // The change stays marked pending, here and under the pending mark for the next start.
            debugLog(QStringLiteral("[CloudSync] Background sync error: ") + syncErrorText(e));
        }
    }
    if (!self) {
        co_return;
    }
    releaseInWorker(std::exchange(m_pulledBases, {}));
    m_pulledVersions.reset();
    m_sinceOverride.reset();
    m_isSyncing = false;
    if (m_changedDuringSync) {
        m_changedDuringSync = false;
        m_hasLocalChanges = true;
    }
    // A pulled library stays held: memory holds the one from before the pull, and the window closes.
    if (cacheAlive && cache.savesHeld() && !m_analysisPulled) {
        cache.releaseSaves();
    }
}

// ---- the merge base ----

namespace {

struct DecodedSyncBases {
    SyncBases bases;
    QString error;
};

DecodedSyncBases decodeStoredBases(const std::optional<QByteArray>& stored) {
    DecodedSyncBases out;
    if (stored) {
        try {
            out.bases = decodeSyncBases(*stored);
        } catch (const std::exception& e) {
            out.error = syncErrorText(e);
        }
    }
    // Overrides are compared without their null members and with their members in name order; a
    // base stored before then holds them as they came.
    if (const auto overrides = out.bases.find(SyncStore::override_); overrides != out.bases.end()) {
        for (QByteArray& text : overrides.value()) {
            text = comparedOverrideForm(text);
        }
    }
    return out;
}

} // namespace

SyncBases& CloudSyncService::bases() {
    if (!m_bases) {
        DecodedSyncBases decoded = decodeStoredBases(m_root.prefs().getStringUtf8(QString::fromLatin1(kBaseKey)));
        takeBases(std::move(decoded.bases), decoded.error);
    }
    return *m_bases;
}

void CloudSyncService::takeBases(SyncBases decoded, const QString& error) {
    if (!error.isEmpty()) {
        // Without a base every store merges as on a first sync: nothing local is lost.
        debugLog(QStringLiteral("[CloudSync] Base de sync ilegible: ") + error);
    }
    m_bases = std::move(decoded);
}

// The base of a large library is megabytes of JSON: read and written in workers.
QCoro::Task<> CloudSyncService::loadBases() {
    if (m_bases) {
        co_return;
    }
    const QPointer<CloudSyncService> self(this);
    QFuture<DecodedSyncBases> decoding = QtConcurrent::run(&syncWorkerPool(),
        [stored = m_root.prefs().getStringUtf8(QString::fromLatin1(kBaseKey))] { return decodeStoredBases(stored); });
    DecodedSyncBases decoded = co_await decoding;
    if (self && !m_bases) {
        takeBases(std::move(decoded.bases), decoded.error);
    }
}

QCoro::Task<> CloudSyncService::saveBases() {
    const QPointer<CloudSyncService> self(this);
    QFuture<QByteArray> encoding = QtConcurrent::run(&syncWorkerPool(), [all = bases()] { return encodeSyncBases(all); });
    QByteArray text = co_await encoding;
    if (!self) {
        co_return;
    }
    QCoro::Task<bool> writing = m_root.prefs().setStringUtf8(QString::fromLatin1(kBaseKey), std::move(text));
    co_await writing;
}
