/*
 * Keeps a newest-first list of detections in the preference store, merges in what the cloud
 * backend returns, and remembers removals so that a later pull does not undo them. Loading,
 * pulling, removing and clearing each wait for a turn of the same queue, then work from the
 * current state, write the store and publish a new state last. A removal leaves time marks under a
 * key of their own, and a pull tests each record it does not hold yet against them. Marks exist on
 * two clocks, this side's and the backend's, and the backend's are added after the list has
 * already changed on screen.
 */
#include "providers/listen_history_provider.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/unreadable_store_text.h"
#include "services/cloud_sync_service.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {

const QString kListenUnifiedKey = QString::fromLatin1(ListenHistoryNotifier::kStorageKey);
const QString kListenLegacyKey = QString::fromLatin1(ListenHistoryNotifier::kLegacyKey);
const QString kListenLegacyDetectedKey = QString::fromLatin1(ListenHistoryNotifier::kLegacyDetectedKey);

QString listenErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The removal mark of a detection without a time, beside those of detection keys (which hold a
// "|", this one never does).
QString undatedMarkKey(const QString& undatedId) {
    return QLatin1Char('#') + undatedId;
}

// The marks on the backend's clock: of a detection key, the time its detections were removed;
// alone, the time the history was cleared. What the backend took up to then stays away, however
// the phone dated it (a clock running fast, or none).
QString backendMarkKey(const QString& detectionKey = {}) {
    // With no argument this gives "@", the clear mark; for a detection key "k" it gives "@k".
    return QLatin1Char('@') + detectionKey;
}

// The clear marks, kept whatever the number of removal marks after them.
bool isClearMark(const QString& key) {
    return key.isEmpty() || key == backendMarkKey();
}

// Deleted or cleared here: only a later detection of the track comes back. Where the backend
// tells when it took the record, its clock alone decides, whatever date the phone gave it (a clock
// running fast or slow, or none). The phone's date decides only against marks made before the
// backend's were kept, and for records of a backend that does not tell.
bool removedHere(const QHash<QString, qint64>& removed, const BackendDetection& record, const DetectedTrack& track,
                 const QString& key) {
    const bool backendTells = record.receivedUsec.has_value();
    // A backend mark, once found for a record with a received time, settles this pair alone and
    // the phone mark is not looked at. With a backend mark of 120, a record received at 100 is
    // removed even if the phone dated it 500; one received at 130 passes, whatever the phone mark
    // says. An equal time counts as removed.
    const auto before = [&](const QString& backendMark, const QString& phoneMark) {
        if (const auto mark = removed.constFind(backendMark); backendTells && mark != removed.cend()) {
            return *record.receivedUsec <= mark.value();
        }
        const auto mark = removed.constFind(phoneMark);
        return mark != removed.cend() && track.timestamp.usecSinceEpoch <= mark.value();
    };
    // The clear marks and the marks of this key are two separate pairs, and either one is enough
    // to keep the record away. Each pair falls back to its phone mark by itself, so a backend mark
    // in one pair does not switch off the phone mark of the other.
    if (before(backendMarkKey(), QString()) || before(backendMarkKey(key), key)) {
        return true;
    }
    // One without a time is dated now at every pull: told by its identity, unless the backend's
    // clock decides.
    const bool backendDecides =
        backendTells && (removed.contains(backendMarkKey()) || removed.contains(backendMarkKey(key)));
    return !backendDecides && track.undatedId && removed.contains(undatedMarkKey(*track.undatedId));
}

void sortNewestFirst(QList<DetectedTrack>& tracks) {
    // Stable, so detections with equal times keep the order they were appended in: on a tie at the
    // size limit, the ones already held stay ahead of those just pulled.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const DetectedTrack& a, const DetectedTrack& b) { return a.timestamp > b.timestamp; });
}

// Throws on a text that does not read; callers catch it for each entry, so one bad text does not
// lose the rest.
DetectedTrack readStoredDetection(const QString& text) {
    const JsonDocument document = JsonDocument::parse(text);
    return DetectedTrack::fromJson(document.root());
}

} // namespace

ListenHistoryNotifier::ListenHistoryNotifier(AppRoot& root) : m_root(root) {
    // Asked for now so that the sync client outlives this store (the root destroys newest first).
    root.get<CloudSyncService>();
    fireAndForget(loadHistory(), "ListenHistory: load");
}

QCoro::Task<> ListenHistoryNotifier::loadHistory() {
    // The notifier may be destroyed while a coroutine is suspended, so this pointer is tested
    // after a co_await before any member is touched. The turn is a local and is held until the
    // coroutine ends, keeping the other operations waiting.
    const QPointer<ListenHistoryNotifier> self(this);
    SerialTurns::Turn turn = co_await m_turns.next();
    if (!self) {
        co_return;
    }
    try {
        std::optional<QStringList> texts = m_root.prefs().getStringList(kListenUnifiedKey);
        if (!texts) {
            QCoro::Task<QStringList> migrating = migrateFromLegacyKeys();
            texts = co_await migrating;
            if (!self) {
                co_return;
            }
        }
        QList<DetectedTrack> tracks;
        QStringList unreadable;
        std::optional<QString> error;
        for (const QString& text : *texts) {
            try {
                tracks.append(readStoredDetection(text));
            } catch (const std::exception& e) {
                const QString message = QStringLiteral("Error cargando historial: ") + listenErrorText(e);
                debugLog(QStringLiteral("[ListenHistory] ") + message);
                unreadable.append(text);
                // Keeps the first message when several texts fail; the later ones appear in the
                // log alone.
                error = error.value_or(message);
            }
        }
        sortNewestFirst(tracks);
        m_unreadable = std::move(unreadable);
        setState(ListenHistoryState{std::move(tracks), false, std::move(error)});
    } catch (const std::exception& e) {
        // Reached when the load fails as a whole, for example when the migrated list cannot be
        // written. The tracks in the state stay as they were, but loading still ends.
        ListenHistoryState next = state();
        next.isLoading = false;
        next.error = QStringLiteral("Error cargando historial: ") + listenErrorText(e);
        setState(std::move(next));
    }
}

// Runs inside the turn loadHistory holds and takes none itself, since waiting for a second one
// here would never end. After its co_await it uses locals alone, so it needs no check that the
// notifier is still alive.
QCoro::Task<QStringList> ListenHistoryNotifier::migrateFromLegacyKeys() {
    PreferenceStore& prefs = m_root.prefs();
    QList<DetectedTrack> all;
    for (const QString& key : {kListenLegacyKey, kListenLegacyDetectedKey}) {
        for (const QString& text : prefs.getStringList(key).value_or(QStringList{})) {
            try {
                all.append(readStoredDetection(text));
            } catch (const std::exception&) {
                // An older entry that does not read is left behind in its key.
            }
        }
    }
    // The first entry read wins for a repeated key, so one under the first older key is preferred
    // to its double under the second. Doubles go before the cut, so they do not use up places
    // among the newest kMaxTracks.
    QSet<QString> seen;
    QList<DetectedTrack> kept;
    for (DetectedTrack& track : all) {
        const QString key = track.detectionKey();
        if (!seen.contains(key)) {
            seen.insert(key);
            kept.append(std::move(track));
        }
    }
    sortNewestFirst(kept);
    if (kept.size() > kMaxTracks) {
        kept.resize(kMaxTracks);
    }
    QStringList texts;
    for (const DetectedTrack& track : kept) {
        texts.append(QString::fromUtf8(track.toJson()));
    }
    // The older keys are left in place; once this key exists, later loads no longer look at them.
    // A failed write throws into loadHistory.
    co_await prefs.setStringList(kListenUnifiedKey, texts);
    co_return texts;
}

QCoro::Task<int> ListenHistoryNotifier::pullFromCloud() {
    const QPointer<ListenHistoryNotifier> self(this);
    // Asked for before taking a turn, so a slow reply does not hold up a removal or a clear. The
    // state and the marks are read after the turn comes, and so include whatever was removed
    // during the wait.
    QCoro::Task<QList<BackendDetection>> pulling = m_root.get<CloudSyncService>().pullDetectedTracks();
    const QList<BackendDetection> records = co_await pulling;
    if (!self || records.isEmpty()) {
        co_return 0;
    }
    SerialTurns::Turn turn = co_await m_turns.next();
    if (!self) {
        co_return 0;
    }
    try {
        QList<DetectedTrack> working = state().tracks;
        QSet<QString> keys;
        for (const DetectedTrack& track : working) {
            keys.insert(track.detectionKey());
        }
        const QHash<QString, qint64> removed = removedMarks();
        // One time for the whole batch, so records without a time of their own do not differ by
        // how long the loop took.
        const Timestamp now = Timestamp::now();
        int added = 0;
        qsizetype position = 0;
        for (const BackendDetection& record : records) {
            try {
                const JsonDocument document = JsonDocument::parse(record.record);
                const QString key = DetectedTrack::cloudDetectionKey(document.root());
                if (!keys.contains(key)) {
                    DetectedTrack track = DetectedTrack::fromCloudJson(document.root(), now);
                    if (removedHere(removed, record, track, key)) {
                        // The position is the record's zero-based place in the reply, used in the
                        // log; it must advance here too because continue skips the increment
                        // below.
                        ++position;
                        continue;
                    }
                    working.append(std::move(track));
                    // Also stops a second record with the same key later in this reply.
                    keys.insert(key);
                    ++added;
                }
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("[ListenHistory] Skipped record %1: %2").arg(position).arg(listenErrorText(e)));
            }
            ++position;
        }
        if (added == 0) {
            co_return 0;
        }
        sortNewestFirst(working);
        // Held and pulled detections compete by time alone: 49 held and 3 new make 52, and the two
        // oldest go, whichever side they came from.
        if (working.size() > kMaxTracks) {
            working.resize(kMaxTracks);
        }
        // Written before the state changes, so a failed write leaves the list on screen as it was
        // and the pull reports 0.
        QCoro::Task<> writing = writeTracks(working);
        co_await writing;
        if (!self) {
            co_return added;
        }
        const qsizetype total = working.size();
        ListenHistoryState next = state();
        next.tracks = std::move(working);
        next.error.reset();
        setState(std::move(next));
        debugLog(QStringLiteral("[ListenHistory] Pulled %1 new tracks from cloud (total: %2)").arg(added).arg(total));
        co_return added;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[ListenHistory] Pull from cloud error: ") + listenErrorText(e));
        co_return 0;
    }
}

// The track is taken by value because the coroutine may wait for its turn long after the caller's
// object is gone.
QCoro::Task<> ListenHistoryNotifier::removeTrack(DetectedTrack track) {
    const QPointer<ListenHistoryNotifier> self(this);
    SerialTurns::Turn turn = co_await m_turns.next();
    if (!self) {
        co_return;
    }
    QList<DetectedTrack> kept;
    // Starts with the track asked for, so it is marked even if the list no longer holds it.
    // Marking the same detection twice is harmless, as marks only move forward.
    QList<DetectedTrack> gone{track};
    for (const DetectedTrack& existing : state().tracks) {
        if (!existing.isSameTrack(track)) {
            kept.append(existing);
        } else {
            gone.append(existing);
        }
    }
    try {
        // Marks go first: were the list written first and the marks then failed, the next pull
        // could bring the track back.
        QCoro::Task<> marking = rememberRemoved(gone, false);
        co_await marking;
        QCoro::Task<> writing = writeTracks(kept);
        co_await writing;
    } catch (const std::exception& e) {
        if (self) {
            ListenHistoryState next = state();
            next.error = QStringLiteral("Error eliminando track: ") + listenErrorText(e);
            setState(std::move(next));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    ListenHistoryState next = state();
    next.tracks = std::move(kept);
    next.error.reset();
    // Published before the backend is asked, so the track disappears without waiting for the
    // network.
    setState(std::move(next));
    // Within this turn: a pull waits for the mark.
    QCoro::Task<> marking = rememberRemovedOnBackend(gone, false);
    co_await marking;
}

QCoro::Task<> ListenHistoryNotifier::clearHistory() {
    const QPointer<ListenHistoryNotifier> self(this);
    SerialTurns::Turn turn = co_await m_turns.next();
    if (!self) {
        co_return;
    }
    // This path removes the key without going through writeTracks, so the unreadable texts must be
    // backed up here.
    backupUnreadable();
    PreferenceStore& prefs = m_root.prefs();
    // A copy, because the detections are still needed for the backend marks after the state has
    // been emptied.
    const QList<DetectedTrack> removed = state().tracks;
    try {
        // Everything detected until now is cleared, also what this computer never held.
        QCoro::Task<> marking = rememberRemoved(removed, true);
        co_await marking;
        // The older keys must go as well: with the unified key absent, the next load migrates
        // again and would bring their entries back.
        for (const QString& key : {kListenUnifiedKey, kListenLegacyKey, kListenLegacyDetectedKey}) {
            co_await prefs.remove(key);
        }
    } catch (const std::exception& e) {
        if (self) {
            ListenHistoryState next = state();
            next.error = QStringLiteral("Error limpiando historial: ") + listenErrorText(e);
            setState(std::move(next));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    ListenHistoryState next = state();
    next.tracks.clear();
    next.error.reset();
    setState(std::move(next));
    QCoro::Task<> marking = rememberRemovedOnBackend(removed, true);
    co_await marking;
}

QHash<QString, qint64> ListenHistoryNotifier::removedMarks() const {
    QHash<QString, qint64> marks;
    const std::optional<QByteArray> stored = m_root.prefs().getStringUtf8(QString::fromLatin1(kTombstonesKey));
    if (!stored) {
        return marks;
    }
    try {
        const JsonDocument document = JsonDocument::parse(*stored);
        for (const JsonMember member : document.root().members()) {
            if (member.value.isNumber()) {
                // JSON numbers come as doubles, which are exact up to 2^53, about 9.0e15;
                // present-day microsecond times are near 1.8e15, so no precision is lost.
                marks.insert(member.key, qint64(member.value.toDouble()));
            }
        }
    } catch (const std::exception& e) {
        // Marks that do not parse do not stop a pull or a removal.
        debugLog(QStringLiteral("[ListenHistory] Removed marks unreadable: ") + listenErrorText(e));
    }
    return marks;
}

QCoro::Task<> ListenHistoryNotifier::rememberRemoved(const QList<DetectedTrack>& removed, bool cleared,
                                                    std::optional<qint64> backendTime) {
    // Reads all the marks, changes them and writes them all back, so it must run within a turn;
    // otherwise two removals could overwrite each other's marks.
    QHash<QString, qint64> marks = removedMarks();
    const qint64 now = Timestamp::now().usecSinceEpoch;
    const auto raise = [&marks](const QString& key, qint64 time) {
        // A missing mark starts at 0, and a mark is never lowered: with 300 stored, removing a
        // detection of time 200 leaves 300.
        qint64& mark = marks[key];
        mark = std::max(mark, time);
    };
    for (const DetectedTrack& track : removed) {
        raise(track.detectionKey(), track.timestamp.usecSinceEpoch);
        if (backendTime) {
            // Also when the history is cleared: the backend's mark of the track, not the phone's
            // date of the detection removed, decides whether a later one of it comes.
            raise(backendMarkKey(track.detectionKey()), *backendTime);
        }
        if (track.undatedId) {
            // Kept among the newest marks for as long as a mark of its removal time would be.
            marks[undatedMarkKey(*track.undatedId)] = now;
        }
    }
    if (cleared) {
        raise(QString(), now);
        if (backendTime) {
            raise(backendMarkKey(), *backendTime);
        }
    }
    QList<QPair<qint64, QString>> newestFirst;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        if (!isClearMark(it.key())) {
            newestFirst.append({it.value(), it.key()});
        }
    }
    std::sort(newestFirst.begin(), newestFirst.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The limit counts marks, not tracks. One undated track removed with a backend time takes
    // three, so 70 different ones make 210 and the ten with the lowest times are dropped.
    if (newestFirst.size() > kMaxTombstones) {
        newestFirst.resize(kMaxTombstones);
    }
    JsonWriter w;
    w.beginObject();
    for (const QString& key : {QString(), backendMarkKey()}) {
        if (const auto mark = marks.constFind(key); mark != marks.cend()) {
            w.key(key);
            w.value(mark.value());
        }
    }
    for (const auto& [time, key] : std::as_const(newestFirst)) {
        w.key(key);
        w.value(time);
    }
    w.endObject();
    co_await m_root.prefs().setStringUtf8(QString::fromLatin1(kTombstonesKey), w.toUtf8());
}

// Second step of a removal, run while the caller still holds its turn. It repeats the local marks,
// which can only rise, and adds those on the backend's clock.
QCoro::Task<> ListenHistoryNotifier::rememberRemovedOnBackend(const QList<DetectedTrack>& removed, bool cleared) {
    const QPointer<ListenHistoryNotifier> self(this);
    CloudSyncService& sync = m_root.get<CloudSyncService>();
    QCoro::Task<std::optional<Timestamp>> noting = sync.noteDetectionsRemoved();
    std::optional<Timestamp> removedAt = co_await noting;
    if (!self) {
        co_return;
    }
    // Without the backend's word, this computer's reckoning of its clock, which a slow reply may
    // put ahead of it.
    const qint64 backendTime = removedAt ? removedAt->usecSinceEpoch : sync.backendNowAtLeast().usecSinceEpoch;
    try {
        QCoro::Task<> marking = rememberRemoved(removed, cleared, backendTime);
        co_await marking;
    } catch (const std::exception& e) {
        // Logged without an error in the state: the detections are already gone here and the marks
        // written earlier still stand.
        debugLog(QStringLiteral("[ListenHistory] Removal not marked on the backend's clock: ") + listenErrorText(e));
    }
}

QCoro::Task<> ListenHistoryNotifier::writeTracks(const QList<DetectedTrack>& tracks) {
    // Must come before the write, which replaces the whole list under the key with tracks that
    // could be read.
    backupUnreadable();
    QStringList texts;
    texts.reserve(tracks.size());
    for (const DetectedTrack& track : tracks) {
        texts.append(QString::fromUtf8(track.toJson()));
    }
    co_await m_root.prefs().setStringList(kListenUnifiedKey, std::move(texts));
}

void ListenHistoryNotifier::backupUnreadable() {
    for (const QString& text : std::as_const(m_unreadable)) {
        backupUnreadableText(m_root.prefs(), kListenUnifiedKey, text);
    }
    // Emptied so that the next write does not back up the same texts again.
    m_unreadable.clear();
}
