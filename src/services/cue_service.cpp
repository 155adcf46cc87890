#include "services/cue_service.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QStringList>

#include "domain/beat_grid.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_collection.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "platform/thread_cpu_time.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kLoadError = QStringLiteral("CueService: Error cargando: ");
const QString kSaveError = QStringLiteral("CueService: Error guardando: ");

// Both values are handed to the store before either is awaited, so overlapping saves land in the
// order they were started, each with the whole store of its moment. Nothing of the service is
// touched after the await: it may be gone by then.
QCoro::Task<> writeStore(PreferenceStore& prefs, QList<PreferenceCollection::Entry> cues, QByteArray pairs) {
    try {
        std::optional<PreferenceStore::OneChange> change(prefs); // the cues and their pairs: one change
        QCoro::Task<bool> cuesWritten =
            prefs.setCollection(QString::fromLatin1(CueService::kCuesKey),
                                PreferenceCollection(PreferenceCollection::Shape::list, std::move(cues)));
        QCoro::Task<bool> pairsWritten =
            prefs.setStringUtf8(QString::fromLatin1(CueService::kPairsKey), std::move(pairs));
        change.reset();
        co_await cuesWritten;
        co_await pairsWritten;
    } catch (const std::exception& e) {
        debugLog(kSaveError + QString::fromUtf8(e.what()));
    }
}

QByteArray cueListText(const QList<TrackCue>& cues) {
    JsonWriter w;
    w.beginArray();
    for (const TrackCue& cue : cues) {
        cue.writeJson(w);
    }
    w.endArray();
    return w.toUtf8();
}

// Keeps what cannot be parsed before the next save replaces it.
void backUpUnparsable(PreferenceStore& prefs, const char* storeKey, const QString& text) {
    if (!text.trimmed().isEmpty()) {
        backupUnreadableText(prefs, QString::fromLatin1(storeKey), text);
    }
}

} // namespace

CueService::CueService(AppRoot& root) : m_root(root) {
    // A run of cues of one track is one stored entry; an unreadable cue goes with the run before it.
    m_root.prefs().declareCollection(QString::fromLatin1(kCuesKey),
                                     {PreferenceCollection::Shape::list, QByteArrayLiteral("trackId")});
}

// ---- loading ----

namespace {

// Below this many stored entries the cues are read on the worker alone.
constexpr qsizetype kCueEntriesPerReadRun = 256;

// The cues of stored entries read one after another; `read` is false when an entry is no list
// of readable cues (the whole text is then read as one, which names each unreadable element).
struct CueEntriesRead {
    QList<TrackCue> cues;
    bool read = true;
};

CueEntriesRead readCueEntries(const QList<PreferenceCollection::Entry>& entries, qsizetype begin,
                              qsizetype end) {
    CueEntriesRead out;
    try {
        for (qsizetype i = begin; i < end; ++i) {
            const JsonDocument document = JsonDocument::parse(entries[i].text);
            if (!document.root().isArray()) {
                out.read = false;
                return out;
            }
            for (const JsonValue element : document.root().elements()) {
                out.cues.append(TrackCue::fromJson(element));
            }
        }
    } catch (const std::exception&) {
        out.read = false;
    }
    return out;
}

} // namespace

struct CueService::LoadedStore {
    bool cuesRead = false;
    OrderedMap<QList<TrackCue>> cuesByTrack;
    UnreadableListElements unreadableCues;
    QHash<QString, QString> trackOfCue;
    bool repeatedCueIds = false;
    std::optional<qint64> largestNumber;
    bool pairsRead = false;
    QList<CuePair> pairs;
    UnreadableListElements unreadablePairs;
    QStringList log; // the reader's lines, logged by the owner's thread
};

CueService::LoadInput CueService::takeLoadInput() const {
    const PreferenceStore& prefs = m_root.prefs();
    return {prefs.getCollection(QString::fromLatin1(kCuesKey), PreferenceCollection::Shape::list),
            prefs.getStringUtf8(QString::fromLatin1(kPairsKey))};
}

CueService::LoadedStore CueService::readLoadInput(const LoadInput& input) {
    LoadedStore out;
    const auto log = [&out](const QString& line) { out.log.append(line); };
    if (input.cues) {
        // Entries as the store keeps them are read on all cores; a text stored whole, or entries
        // that do not all read, are read as the one flat list, as they always were.
        QList<TrackCue> flat;
        bool read = false;
        const QList<PreferenceCollection::Entry>& entries = input.cues->entries();
        if (!input.cues->holdsWholeText()) {
            QList<std::pair<qsizetype, qsizetype>> runs;
            for (qsizetype begin = 0; begin < entries.size(); begin += kCueEntriesPerReadRun) {
                runs.append({begin, std::min(entries.size(), begin + kCueEntriesPerReadRun)});
            }
            const QList<CueEntriesRead> parts =
                runs.size() <= 1
                    ? QList<CueEntriesRead>{readCueEntries(entries, 0, entries.size())}
                    : QtConcurrent::blockingMapped(runs, [&entries](const std::pair<qsizetype, qsizetype>& run) {
                          return readCueEntries(entries, run.first, run.second);
                      });
            read = std::all_of(parts.cbegin(), parts.cend(), [](const CueEntriesRead& part) { return part.read; });
            if (read) {
                qsizetype total = 0;
                for (const CueEntriesRead& part : parts) {
                    total += part.cues.size();
                }
                flat.reserve(total);
                for (const CueEntriesRead& part : parts) {
                    flat.append(part.cues);
                }
            }
        }
        if (!read) {
            out.cuesRead = readJsonListElements(
                QString::fromUtf8(input.cues->toText()), kLoadError,
                [&](const JsonValue& element) { flat.append(TrackCue::fromJson(element)); }, out.unreadableCues,
                log);
        } else {
            out.cuesRead = true;
        }
        if (out.cuesRead) {
            // Tracks in the order of their first cue, each track's cues in stored order.
            QHash<QString, qsizetype> placeOf;
            QList<QList<TrackCue>> lists;
            QStringList order;
            for (TrackCue& cue : flat) {
                out.largestNumber = std::max(out.largestNumber, runningNumberOf(cue.id));
                const auto at = placeOf.constFind(cue.trackId);
                if (at == placeOf.cend()) {
                    placeOf.insert(cue.trackId, lists.size());
                    order.append(cue.trackId);
                    lists.append({std::move(cue)});
                } else {
                    lists[*at].append(std::move(cue));
                }
            }
            out.cuesByTrack.reserve(order.size());
            for (qsizetype i = 0; i < order.size(); ++i) {
                out.cuesByTrack.insert(order[i], std::move(lists[i]));
            }
            out.trackOfCue = indexOf(out.cuesByTrack, out.repeatedCueIds);
        }
    }
    if (input.pairs) {
        out.pairsRead = readJsonListElements(
            QString::fromUtf8(*input.pairs), kLoadError,
            [&](const JsonValue& element) { out.pairs.append(CuePair::fromJson(element)); }, out.unreadablePairs,
            log);
    }
    return out;
}

QCoro::Task<> CueService::load() {
    if (hasPendingSave() && !isLoading()) {
        // Memory holds changes the store has not been handed yet; what it holds is older.
        co_return;
    }
    if (!isLoading()) {
        m_cuesChangedWhileLoading.clear();
        m_tracksClearedWhileLoading.clear();
    }
    const quint64 sequence = ++m_loadSequence;
    LoadInput input = takeLoadInput();
    if (input.cues || input.pairs) {
        const QPointer<Observable> self(this);
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        // The read store comes back behind a pointer and is moved out of it: a copy kept by the
        // future would share the lists and index with memory, so the first change after the load
        // would copy the whole index here, and the future's end would free the original here.
        QFuture<std::shared_ptr<LoadedStore>> reading =
            QtConcurrent::run([input] { return std::make_shared<LoadedStore>(readLoadInput(input)); });
        const std::shared_ptr<LoadedStore> loaded = co_await reading;
        if (!self) {
            co_return;
        }
        finishLoad(sequence, input, std::move(*loaded));
    } else {
        finishLoad(sequence, input, LoadedStore{});
    }
    // Changes made while loading were held back: the store gets them now, on top of its cues.
    startSaveIfDue();
}

void CueService::finishLoadsNow() {
    if (!isLoading()) {
        return;
    }
    const LoadInput input = takeLoadInput();
    finishLoad(m_loadSequence, input, readLoadInput(input));
}

void CueService::finishLoad(quint64 sequence, const LoadInput& input, LoadedStore loaded) {
    if (sequence <= m_appliedLoadSequence) {
        return; // a newer load was put in place already
    }
    m_appliedLoadSequence = sequence;
    PreferenceStore& prefs = m_root.prefs();
    for (const QString& line : std::as_const(loaded.log)) {
        debugLog(line);
    }
    OrderedMap<QList<TrackCue>> memory = m_cuesByTrack;
    QHash<QString, QString> memoryIndex = m_trackOfCue;
    const bool memoryRepeatsIds = m_repeatedCueIds;
    bool replaced = false;
    if (input.cues) {
        if (loaded.cuesRead) {
            m_cuesByTrack = std::move(loaded.cuesByTrack);
            m_unreadableCues = std::move(loaded.unreadableCues);
            m_trackOfCue = std::move(loaded.trackOfCue);
            m_repeatedCueIds = loaded.repeatedCueIds;
            releaseInWorker(std::exchange(m_entryTexts, {}));
            replaced = true;
        } else {
            backUpUnparsable(prefs, kCuesKey, QString::fromUtf8(input.cues->toText()));
        }
    }
    if (input.pairs) {
        if (loaded.pairsRead) {
            m_pairs = std::move(loaded.pairs);
            m_unreadablePairs = std::move(loaded.unreadablePairs);
            replaced = true;
        } else {
            backUpUnparsable(prefs, kPairsKey, QString::fromUtf8(*input.pairs));
        }
    }
    if (replaced) {
        ++m_memoryVersion;
        replayChangesMadeWhileLoading(memory, memoryIndex, memoryRepeatsIds);
    }
    if (loaded.cuesRead) {
        std::optional<qint64> largest = loaded.largestNumber;
        for (const QString& id : std::as_const(m_cuesChangedWhileLoading)) {
            if (memoryIndex.contains(id)) {
                largest = std::max(largest, runningNumberOf(id));
            }
        }
        m_counter = counterPast(largest);
    } else {
        resetCounter();
    }
    if (!isLoading()) {
        m_cuesChangedWhileLoading.clear();
        m_tracksClearedWhileLoading.clear();
    }
    debugLog(QStringLiteral("CueService: Cargados %1 cues en %2 tracks, %3 pairs")
                 .arg(totalCueCount())
                 .arg(m_cuesByTrack.size())
                 .arg(m_pairs.size()));
    // The lists a load replaces hold as many cues as the store: freeing them would hold this
    // thread up for a while. Lists it did not replace are still the ones in use: a worker holding
    // them would make the next change copy them whole here.
    if (input.cues && loaded.cuesRead) {
        releaseInWorker(std::move(memory));
        releaseInWorker(std::move(memoryIndex));
    }
}

void CueService::replayChangesMadeWhileLoading(const OrderedMap<QList<TrackCue>>& memory,
                                               const QHash<QString, QString>& memoryIndex,
                                               bool memoryRepeatsIds) {
    if (m_cuesChangedWhileLoading.isEmpty() && m_tracksClearedWhileLoading.isEmpty()) {
        return;
    }
    QSet<QString> removed;
    for (const QString& trackId : std::as_const(m_tracksClearedWhileLoading)) {
        if (const qsizetype t = m_cuesByTrack.indexOf(trackId); t >= 0) {
            for (const QString& id : takeTrackEntry(t)) {
                removed.insert(id);
            }
        }
    }
    // The cues memory holds, in its order, each at its stored place or after its track's cues.
    // Only the tracks holding a changed cue are visited: a load ends while a cue is dragged, and
    // a pass over every cue of a large store would stall that move.
    for (const qsizetype t : tracksHoldingAny(memory, memoryIndex, memoryRepeatsIds, m_cuesChangedWhileLoading)) {
        const auto& entry = memory.at(t);
        for (const TrackCue& cue : entry.value) {
            if (!m_cuesChangedWhileLoading.contains(cue.id)) {
                continue;
            }
            removed.remove(cue.id);
            if (!replaceInPlace(entry.key, cue)) {
                takeCue(cue.id);
                appendCue(entry.key, cue);
            }
        }
    }
    for (const QString& id : std::as_const(m_cuesChangedWhileLoading)) {
        if (!memoryIndex.contains(id)) {
            takeCue(id);
            removed.insert(id);
        }
    }
    reindexIfIdsRepeat();
    removePairsNaming(removed);
}

QList<qsizetype> CueService::tracksHoldingAny(const OrderedMap<QList<TrackCue>>& cuesByTrack,
                                             const QHash<QString, QString>& trackOfCue, bool repeatedCueIds,
                                             const QSet<QString>& cueIds) {
    QList<qsizetype> places;
    if (repeatedCueIds) {
        // The index names one track of a repeated id; its other copies are found by a scan alone.
        places.reserve(cuesByTrack.size());
        for (qsizetype t = 0; t < cuesByTrack.size(); ++t) {
            places.append(t);
        }
        return places;
    }
    QSet<qsizetype> seen;
    for (const QString& id : cueIds) {
        const auto track = trackOfCue.constFind(id);
        if (track == trackOfCue.cend()) {
            continue;
        }
        if (const qsizetype t = cuesByTrack.indexOf(*track); t >= 0 && !seen.contains(t)) {
            seen.insert(t);
            places.append(t);
        }
    }
    std::sort(places.begin(), places.end());
    return places;
}

void CueService::noteChangedWhileLoading(const QString& cueId) {
    if (isLoading()) {
        m_cuesChangedWhileLoading.insert(cueId);
    }
}

void CueService::noteClearedWhileLoading(const QString& trackId) {
    if (isLoading()) {
        m_tracksClearedWhileLoading.insert(trackId);
    }
}

std::optional<qint64> CueService::runningNumberOf(const QString& cueId) {
    const QStringList parts = cueId.split(QLatin1Char('_'));
    if (parts.size() < 3) {
        return std::nullopt; // only ids of the form "cue_<time>_<number>" carry a running number
    }
    bool ok = false;
    const qint64 number = parts.constLast().toLongLong(&ok, 10);
    return ok ? number : 0;
}

qint64 CueService::counterPast(std::optional<qint64> largest) {
    if (!largest) {
        return 1;
    }
    // Past every stored number, and never below 1 or past the range.
    return *largest >= std::numeric_limits<qint64>::max() ? *largest : std::max<qint64>(*largest + 1, 1);
}

void CueService::resetCounter() {
    std::optional<qint64> largest;
    for (const auto& entry : m_cuesByTrack) {
        for (const TrackCue& cue : entry.value) {
            largest = std::max(largest, runningNumberOf(cue.id));
        }
    }
    m_counter = counterPast(largest);
}

QString CueService::cueIdOf(qint64 milliseconds, qint64 number) {
    return QStringLiteral("cue_") + QString::number(milliseconds) + QLatin1Char('_') +
           QString::number(number);
}

QString CueService::nextCueId() {
    const qint64 milliseconds = uniqueMilliseconds();
    return cueIdOf(milliseconds, m_counter++);
}

// ---- queries ----

QList<TrackCue> CueService::getCuesForTrack(const QString& trackId) const {
    QList<TrackCue> cues = m_cuesByTrack.value(trackId);
    std::stable_sort(cues.begin(), cues.end(),
                     [](const TrackCue& a, const TrackCue& b) { return a.positionMs < b.positionMs; });
    return cues;
}

std::optional<TrackCue> CueService::getCueById(const QString& cueId) const {
    const auto track = m_trackOfCue.constFind(cueId);
    if (track == m_trackOfCue.cend()) {
        return std::nullopt;
    }
    if (const QList<TrackCue>* cues = m_cuesByTrack.find(*track)) {
        for (const TrackCue& cue : *cues) {
            if (cue.id == cueId) {
                return cue;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> CueService::findTrackIdByCueId(const QString& cueId) const {
    const auto track = m_trackOfCue.constFind(cueId);
    return track == m_trackOfCue.cend() ? std::nullopt : std::optional<QString>(*track);
}

QHash<QString, QString> CueService::indexOf(const OrderedMap<QList<TrackCue>>& cuesByTrack, bool& repeated) {
    QHash<QString, QString> index;
    qsizetype total = 0;
    for (const auto& entry : cuesByTrack) {
        total += entry.value.size();
    }
    index.reserve(total);
    repeated = false;
    for (const auto& entry : cuesByTrack) {
        for (const TrackCue& cue : entry.value) {
            if (!index.contains(cue.id)) {
                index.insert(cue.id, entry.key); // a repeated id: the first, as a scan finds it
            } else {
                repeated = true;
            }
        }
    }
    return index;
}

void CueService::reindex() {
    m_trackOfCue = indexOf(m_cuesByTrack, m_repeatedCueIds);
}

void CueService::unindex(const QString& cueId) {
    m_trackOfCue.remove(cueId);
}

void CueService::reindexIfIdsRepeat() {
    // Only a stored text can repeat an id (new ids are unique). Which copy a removal leaves is
    // then a question of stored order, so the index is built again rather than patched.
    if (m_repeatedCueIds) {
        reindex();
    }
}

bool CueService::hasCues(const QString& trackId) const {
    const QList<TrackCue>* cues = m_cuesByTrack.find(trackId);
    return cues && !cues->isEmpty();
}

int CueService::totalCueCount() const {
    // Every cue is indexed under its own id: unless a stored text repeated ids, the index holds
    // as many entries as there are cues. Each change of a cue asks for the count (a drag, once
    // per pointer move), and a pass over 50,000 tracks' lists costs more than the move itself.
    if (!m_repeatedCueIds) {
        return int(m_trackOfCue.size());
    }
    qsizetype total = 0;
    for (const auto& entry : m_cuesByTrack) {
        total += entry.value.size();
    }
    return int(total);
}

qsizetype CueService::flatStart(qsizetype trackIndex) const {
    qsizetype start = 0;
    for (qsizetype i = 0; i < trackIndex; ++i) {
        start += m_cuesByTrack.valueAt(i).size();
    }
    return start;
}

// ---- changes ----

TrackCue CueService::stampedAs(TrackCue cue, const QString& trackId, QString id, Timestamp at) {
    cue.id = std::move(id);
    cue.trackId = trackId;
    cue.createdAt = at;
    cue.updatedAt = at;
    return cue;
}

TrackCue CueService::stamped(TrackCue cue, const QString& trackId) {
    return stampedAs(std::move(cue), trackId, nextCueId(), Timestamp::now());
}

void CueService::appendCue(const QString& trackId, const TrackCue& cue) {
    QList<TrackCue> cues = m_cuesByTrack.value(trackId);
    cues.append(cue);
    m_cuesByTrack.insert(trackId, cues);
    m_trackOfCue.insert(cue.id, trackId);
    if (!m_unreadableCues.isEmpty()) {
        m_unreadableCues.readableInserted(flatStart(m_cuesByTrack.indexOf(trackId)) + cues.size() - 1);
    }
}

TrackCue CueService::addCue(const QString& trackId, qint64 positionMs, CueType type,
                            std::optional<qint64> endPositionMs, std::optional<QString> label,
                            std::optional<QString> note, CueSnapMode snapMode) {
    TrackCue fresh;
    fresh.type = type;
    fresh.positionMs = positionMs;
    fresh.endPositionMs = endPositionMs;
    fresh.snapMode = snapMode;
    fresh.label = std::move(label);
    fresh.note = std::move(note);
    const TrackCue cue = stamped(std::move(fresh), trackId);
    appendCue(trackId, cue);
    noteChangedWhileLoading(cue.id);

    debugLog(QStringLiteral("CueService: + ") + cueTypeId(type) + QStringLiteral(" @ ") +
             cue.formattedTimeShort() + QStringLiteral(" en track ") + trackId + QStringLiteral(" (total: ") +
             QString::number(m_cuesByTrack.find(trackId)->size()) + QLatin1Char(')'));
    save();
    notifyListeners();
    return cue;
}

bool CueService::updateCue(const TrackCue& cue) {
    const QList<TrackCue>* stored = m_cuesByTrack.find(cue.trackId);
    if (!stored) {
        return false;
    }
    const qsizetype index = stored->indexOf(cue);
    if (index < 0) {
        return false;
    }
    QList<TrackCue> cues = *stored;
    cues[index] = cue.copyWith(std::nullopt, std::nullopt, false, Timestamp::now());
    m_cuesByTrack.insert(cue.trackId, cues);
    noteChangedWhileLoading(cue.id);
    logChange(QStringLiteral("~"), cue, QStringLiteral("en"));
    save();
    notifyListeners();
    return true;
}

bool CueService::moveCue(const QString& cueId, qint64 newPositionMs) {
    const std::optional<TrackCue> stored = getCueById(cueId);
    if (!stored) {
        return false;
    }
    return updateCue(stored->copyWith(newPositionMs));
}

std::optional<TrackCue> CueService::takeCue(const QString& cueId) {
    const std::optional<QString> owner = findTrackIdByCueId(cueId);
    const qsizetype t = owner ? m_cuesByTrack.indexOf(*owner) : -1;
    if (t < 0) {
        return std::nullopt;
    }
    QList<TrackCue> cues = m_cuesByTrack.valueAt(t);
    const auto it = std::find_if(cues.cbegin(), cues.cend(), [&](const TrackCue& c) { return c.id == cueId; });
    if (it == cues.cend()) {
        return std::nullopt;
    }
    const qsizetype index = it - cues.cbegin();
    TrackCue removed = *it;
    const QString trackId = m_cuesByTrack.keyAt(t);
    m_unreadableCues.readableRemoved(flatStart(t) + index);
    cues.removeAt(index);
    unindex(cueId);
    if (cues.isEmpty()) {
        m_cuesByTrack.remove(trackId);
    } else {
        m_cuesByTrack.insert(trackId, cues);
    }
    return removed;
}

bool CueService::replaceInPlace(const QString& trackId, const TrackCue& cue) {
    const QList<TrackCue>* stored = m_cuesByTrack.find(trackId);
    const auto at = stored ? std::find_if(stored->cbegin(), stored->cend(),
                                          [&](const TrackCue& c) { return c.id == cue.id; })
                           : QList<TrackCue>::const_iterator();
    if (!stored || at == stored->cend()) {
        return false;
    }
    QList<TrackCue> cues = *stored;
    cues[at - stored->cbegin()] = cue;
    m_cuesByTrack.insert(trackId, cues);
    return true;
}

bool CueService::removeCue(const QString& cueId) {
    const std::optional<TrackCue> removed = takeCue(cueId);
    if (!removed) {
        return false;
    }
    noteChangedWhileLoading(cueId);
    logChange(QStringLiteral("-"), *removed, QStringLiteral("de"));
    removePairsNaming(QStringList{cueId});
    reindexIfIdsRepeat();
    save();
    notifyListeners();
    return true;
}

QStringList CueService::takeTrackEntry(qsizetype trackIndex) {
    const QList<TrackCue> cues = m_cuesByTrack.valueAt(trackIndex);
    const bool keepPlaces = !m_unreadableCues.isEmpty();
    const qsizetype start = keepPlaces ? flatStart(trackIndex) : 0;
    QStringList ids;
    for (qsizetype i = cues.size() - 1; i >= 0; --i) {
        if (keepPlaces) {
            m_unreadableCues.readableRemoved(start + i);
        }
        ids.append(cues[i].id);
        unindex(cues[i].id);
    }
    m_cuesByTrack.remove(m_cuesByTrack.keyAt(trackIndex));
    return ids;
}

void CueService::removeAllCuesForTrack(const QString& trackId) {
    // While loading, the track's stored cues go too, once they are read.
    noteClearedWhileLoading(trackId);
    const qsizetype t = m_cuesByTrack.indexOf(trackId);
    if (t < 0) {
        return;
    }
    const QStringList ids = takeTrackEntry(t);
    for (const QString& id : ids) {
        noteChangedWhileLoading(id);
    }
    reindexIfIdsRepeat();
    removePairsNaming(ids);
    debugLog(QStringLiteral("CueService: Eliminados %1 cues de track %2").arg(ids.size()).arg(trackId));
    save();
    notifyListeners();
}

int CueService::applyBatch(const QList<CueBatchStep>& steps) {
    if (m_unreadableCues.isEmpty()) {
        // Without unreadable stored elements to keep in place, the store is rebuilt once: taking
        // one track out of the ordered map is linear.
        return commitBatch(buildBatch(m_cuesByTrack, std::exchange(m_trackOfCue, {}), m_repeatedCueIds, steps,
                                      reserveIds(steps)),
                           steps);
    }
    QSet<QString> removedIds;
    const int added = applyBatchInPlace(steps, removedIds);
    if (added == 0 && removedIds.isEmpty()) {
        return 0;
    }
    // Each added cue is indexed; a removed one may have been added by an earlier step.
    for (const QString& id : std::as_const(removedIds)) {
        unindex(id);
    }
    reindexIfIdsRepeat();
    removePairsNaming(removedIds);
    logBatch(added, removedIds.size(), steps.size());
    save();
    notifyListeners();
    return added;
}

QCoro::Task<CueService::PreparedBatch> CueService::prepareBatch(QList<CueBatchStep> steps) {
    PreparedBatch prepared{steps, m_memoryVersion, std::nullopt};
    if (!m_unreadableCues.isEmpty()) {
        co_return prepared; // kept stored elements keep their places only one step at a time
    }
    const CueIdBlock ids = reserveIds(steps);
    QFuture<BatchBuild> building = QtConcurrent::run(
        [cues = m_cuesByTrack, index = m_trackOfCue, repeated = m_repeatedCueIds, steps = std::move(steps),
         ids]() mutable { return buildBatch(cues, std::move(index), repeated, steps, ids); });
    BatchBuild build = co_await building;
    prepared.build = std::move(build);
    co_return prepared;
}

int CueService::applyPrepared(PreparedBatch prepared) {
    if (!prepared.build || prepared.version != m_memoryVersion || !m_unreadableCues.isEmpty()) {
        // Built over a state that is gone (or not at all): the steps go over the present one.
        return applyBatch(prepared.steps);
    }
    return commitBatch(*std::move(prepared.build), prepared.steps);
}

CueService::CueIdBlock CueService::reserveIds(const QList<CueBatchStep>& steps) {
    qint64 count = 0;
    for (const CueBatchStep& step : steps) {
        count += step.add.size();
    }
    CueIdBlock ids;
    if (count > 0) {
        ids.firstMilliseconds = reserveUniqueMilliseconds(count);
        ids.firstNumber = m_counter;
        m_counter += count;
        ids.at = Timestamp::now();
    }
    return ids;
}

CueService::BatchBuild CueService::buildBatch(const OrderedMap<QList<TrackCue>>& stored,
                                              QHash<QString, QString> trackOfCue, bool repeatedCueIds,
                                              const QList<CueBatchStep>& steps, const CueIdBlock& ids) {
    BatchBuild build;
    build.ids = ids;
    // Where each touched track stands after the steps: still at its stored place, or created
    // anew at the end (a track whose cues all went starts again at the end, as addCue does).
    QHash<QString, QList<TrackCue>> lists;
    QSet<QString> leftStoredPlace;
    QStringList appended;                 // in creation order; a later creation wins
    QHash<QString, qsizetype> appendedAt; // a track's live position in `appended`
    const auto exists = [&](const QString& trackId) {
        return (stored.contains(trackId) && !leftStoredPlace.contains(trackId)) ||
               appendedAt.contains(trackId);
    };
    qint64 made = 0;
    for (const CueBatchStep& step : steps) {
        if (step.removeExisting && exists(step.trackId)) {
            const auto touched = lists.constFind(step.trackId);
            const QList<TrackCue>& current = touched != lists.cend() ? *touched : *stored.find(step.trackId);
            for (const TrackCue& cue : current) {
                build.removedIds.insert(cue.id);
            }
            if (stored.contains(step.trackId)) {
                leftStoredPlace.insert(step.trackId);
            }
            appendedAt.remove(step.trackId);
            lists.insert(step.trackId, {});
        }
        if (step.add.isEmpty()) {
            continue;
        }
        if (!exists(step.trackId)) {
            appendedAt.insert(step.trackId, appended.size());
            appended.append(step.trackId);
            lists.insert(step.trackId, {});
        }
        auto list = lists.find(step.trackId);
        if (list == lists.end()) {
            list = lists.insert(step.trackId, stored.value(step.trackId));
        }
        list->removeIf([&](const TrackCue& held) {
            if (!step.replaces(held.positionMs)) {
                return false;
            }
            build.removedIds.insert(held.id);
            return true;
        });
        for (const TrackCue& cue : step.add) {
            TrackCue fresh = stampedAs(cue, step.trackId,
                                       cueIdOf(ids.firstMilliseconds + made, ids.firstNumber + made), ids.at);
            ++made;
            trackOfCue.insert(fresh.id, step.trackId);
            list->append(std::move(fresh));
        }
    }
    build.added = int(made);
    if (lists.isEmpty()) {
        build.cuesByTrack = stored;
    } else {
        build.cuesByTrack.reserve(stored.size() + appended.size());
        for (const auto& entry : stored) {
            if (leftStoredPlace.contains(entry.key)) {
                continue;
            }
            const auto touched = lists.constFind(entry.key);
            build.cuesByTrack.insert(entry.key, touched != lists.cend() ? *touched : entry.value);
        }
        for (qsizetype i = 0; i < appended.size(); ++i) {
            if (appendedAt.value(appended[i], -1) == i) {
                build.cuesByTrack.insert(appended[i], lists.value(appended[i]));
            }
        }
    }
    // Each added cue is indexed; a removed one may have been added by an earlier step. Which
    // copy of a repeated stored id is found depends on the order, so the index is built again.
    if (repeatedCueIds) {
        build.trackOfCue = indexOf(build.cuesByTrack, build.repeatedCueIds);
    } else {
        for (const QString& id : std::as_const(build.removedIds)) {
            trackOfCue.remove(id);
        }
        build.trackOfCue = std::move(trackOfCue);
    }
    return build;
}

int CueService::commitBatch(BatchBuild build, const QList<CueBatchStep>& steps) {
    if (isLoading()) {
        for (const CueBatchStep& step : steps) {
            if (step.removeExisting) {
                noteClearedWhileLoading(step.trackId);
            }
        }
        for (const QString& id : std::as_const(build.removedIds)) {
            noteChangedWhileLoading(id);
        }
        for (qint64 i = 0; i < build.added; ++i) {
            noteChangedWhileLoading(cueIdOf(build.ids.firstMilliseconds + i, build.ids.firstNumber + i));
        }
    }
    if (build.added == 0 && build.removedIds.isEmpty()) {
        m_trackOfCue = std::move(build.trackOfCue); // unchanged; the synchronous path lent it out
        return 0;
    }
    const qsizetype stepCount = steps.size();
    m_repeatedCueIds = build.repeatedCueIds;
    removePairsNaming(build.removedIds);
    const qsizetype removedCount = build.removedIds.size();
    // The replaced lists and index go to a worker to be freed: hundreds of thousands of cues
    // take a while to free.
    releaseInWorker(std::exchange(m_cuesByTrack, std::move(build.cuesByTrack)));
    releaseInWorker(std::exchange(m_trackOfCue, std::move(build.trackOfCue)));
    releaseInWorker(std::move(build.removedIds));
    logBatch(build.added, removedCount, stepCount);
    save();
    notifyListeners();
    return build.added;
}

void CueService::logBatch(int added, qsizetype removed, qsizetype steps) const {
    debugLog(
        QStringLiteral("CueService: + %1 cues, - %2 cues en %3 pasos").arg(added).arg(removed).arg(steps));
}

int CueService::applyBatchInPlace(const QList<CueBatchStep>& steps, QSet<QString>& removedIds) {
    int added = 0;
    for (const CueBatchStep& step : steps) {
        if (step.removeExisting) {
            noteClearedWhileLoading(step.trackId);
            if (const qsizetype t = m_cuesByTrack.indexOf(step.trackId); t >= 0) {
                for (const QString& id : takeTrackEntry(t)) {
                    removedIds.insert(id);
                    noteChangedWhileLoading(id);
                }
            }
        }
        if (step.replaceWithinMs && !step.add.isEmpty()) {
            if (const QList<TrackCue>* held = m_cuesByTrack.find(step.trackId)) {
                const QList<TrackCue> before = *held;
                for (const TrackCue& cue : before) {
                    if (step.replaces(cue.positionMs) && takeCue(cue.id)) {
                        removedIds.insert(cue.id);
                        noteChangedWhileLoading(cue.id);
                    }
                }
            }
        }
        for (const TrackCue& cue : step.add) {
            const TrackCue fresh = stamped(cue, step.trackId);
            appendCue(step.trackId, fresh);
            noteChangedWhileLoading(fresh.id);
            ++added;
        }
    }
    return added;
}

void CueService::removePairsNaming(const QStringList& cueIds) {
    removePairsNaming(QSet<QString>(cueIds.cbegin(), cueIds.cend()));
}

void CueService::removePairsNaming(const QSet<QString>& cueIds) {
    if (cueIds.isEmpty()) {
        return;
    }
    for (qsizetype i = m_pairs.size() - 1; i >= 0; --i) {
        if (cueIds.contains(m_pairs[i].cueOutId) || cueIds.contains(m_pairs[i].cueInId)) {
            m_pairs.removeAt(i);
            m_unreadablePairs.readableRemoved(i);
        }
    }
}

void CueService::logChange(const QString& sign, const TrackCue& cue, const QString& preposition) const {
    debugLog(QStringLiteral("CueService: %1 %2 @ %3 %4 track %5")
                 .arg(sign, cueTypeId(cue.type), cue.formattedTimeShort(), preposition, cue.trackId));
}

// ---- saving ----

void CueService::save() {
    ++m_changeSequence;
    startSaveIfDue();
}

void CueService::startSaveIfDue() {
    // While loading, memory lacks the stored cues: the save waits for the load to end.
    if (!m_saving && !isLoading() && m_saveHolds == 0 && hasPendingSave()) {
        fireAndForget(saveLatest(), "CueService::save");
    }
}

CueSaveHold::CueSaveHold(CueService& store) : m_store(&store) {
    ++store.m_saveHolds;
}

CueSaveHold::~CueSaveHold() {
    if (m_store && --m_store->m_saveHolds == 0) {
        m_store->startSaveIfDue();
    }
}

CueService::StoreTexts CueService::encode(const OrderedMap<QList<TrackCue>>& cuesByTrack,
                                          const QList<CuePair>& pairs,
                                          const UnreadableListElements& unreadableCues,
                                          const UnreadableListElements& unreadablePairs,
                                          const QHash<QString, TrackEntryText>& known) {
    StoreTexts out;
    // An unreadable cue stands before the readable one of its place, so it belongs to the track
    // of the readable cue before it: the first track for those at the very start, the last for
    // those after every readable cue.
    const QList<qsizetype> places = unreadableCues.places();
    const QList<QByteArray> kept = unreadableCues.texts();
    out.cues.reserve(cuesByTrack.size() + 1);
    out.entryTexts.reserve(cuesByTrack.size());
    if (cuesByTrack.isEmpty() && !kept.isEmpty()) {
        JsonWriter w;
        w.beginArray();
        for (const QByteArray& raw : kept) {
            w.raw(raw);
        }
        w.endArray();
        out.cues.append({QString(), w.toUtf8()});
    }
    qsizetype start = 0; // the track's first cue in the flat list
    qsizetype next = 0;  // the first kept text not placed yet
    for (qsizetype t = 0; t < cuesByTrack.size(); ++t) {
        const QString& trackId = cuesByTrack.keyAt(t);
        const QList<TrackCue>& cues = cuesByTrack.valueAt(t);
        const qsizetype end = start + cues.size();
        const bool lastTrack = t == cuesByTrack.size() - 1;
        qsizetype upTo = next;
        while (upTo < places.size() && (lastTrack || places[upTo] <= end)) {
            ++upTo;
        }
        if (upTo == next) {
            // The list a text was made from is held with it, so while the track has that very
            // list (the same shared data) its cues did not change and the text still stands.
            const auto cached = known.constFind(trackId);
            const bool same = cached != known.cend() && cached->cues.constData() == cues.constData() &&
                              cached->cues.size() == cues.size();
            const TrackEntryText entry = same ? *cached : TrackEntryText{cues, cueListText(cues)};
            out.cues.append({trackId, entry.text});
            out.entryTexts.insert(trackId, entry);
        } else {
            JsonWriter w;
            w.beginArray();
            for (qsizetype i = 0; i < cues.size(); ++i) {
                for (; next < upTo && places[next] <= start + i; ++next) {
                    w.raw(kept[next]);
                }
                cues[i].writeJson(w);
            }
            for (; next < upTo; ++next) {
                w.raw(kept[next]);
            }
            w.endArray();
            out.cues.append({trackId, w.toUtf8()});
        }
        next = upTo;
        start = end;
    }
    JsonWriter pairsOut;
    unreadablePairs.writeList(pairsOut, pairs.size(), [&](qsizetype i) { pairs[i].writeJson(pairsOut); });
    out.pairs = pairsOut.toUtf8();
    return out;
}

QCoro::Task<> CueService::saveLatest() {
    // One save in flight: the store is encoded from a snapshot in a worker (a drag moves a cue
    // on every pointer move, and a large store takes a while to write out), and changes made
    // meanwhile are written by the next round, the latest state winning.
    m_saving = true;
    const QPointer<Observable> self(this);
    PreferenceStore& prefs = m_root.prefs();
    while (m_handedSequence < m_changeSequence && !isLoading() && m_saveHolds == 0) {
        // This thread's share is counted between the waits, never across one (the thread runs
        // other work while the coroutine waits).
        std::optional<ThreadCpuScope> ownTime(std::in_place, m_saveThreadTime);
        const quint64 sequence = m_changeSequence;
        QFuture<StoreTexts> encoding =
            QtConcurrent::run([cues = m_cuesByTrack, pairs = m_pairs, unreadableCues = m_unreadableCues,
                               unreadablePairs = m_unreadablePairs, known = m_entryTexts] {
                return encode(cues, pairs, unreadableCues, unreadablePairs, known);
            });
        ownTime.reset();
        StoreTexts texts;
        try {
            texts = co_await encoding;
        } catch (const std::exception& e) {
            if (self) {
                debugLog(kSaveError + QString::fromUtf8(e.what()));
                m_saving = false;
            }
            co_return;
        }
        if (!self) {
            co_return; // its destruction wrote the latest state
        }
        ownTime.emplace(m_saveThreadTime);
        if (sequence <= m_handedSequence) {
            continue; // a flush wrote something newer meanwhile
        }
        m_handedSequence = sequence;
        // The texts replaced are one entry per track of the store, freed off this thread.
        releaseInWorker(std::exchange(m_entryTexts, std::move(texts.entryTexts)));
        // The store's readers see the values at once; the wait is for the disk, and the next
        // round does not need it. Each track's entry is the text the store holds unless its cues
        // changed, so the store writes the entries of the tracks that changed.
        fireAndForget(writeStore(prefs, std::move(texts.cues), std::move(texts.pairs)), "CueService::save");
    }
    m_saving = false;
}

bool CueService::hasPendingSave() const {
    return m_handedSequence < m_changeSequence;
}

QCoro::Task<> CueService::flushPendingSave() {
    if (!hasPendingSave()) {
        co_return;
    }
    finishLoadsNow();
    m_handedSequence = m_changeSequence;
    StoreTexts texts;
    {
        const ThreadCpuScope ownTime(m_saveThreadTime);
        texts = encode(m_cuesByTrack, m_pairs, m_unreadableCues, m_unreadablePairs, m_entryTexts);
    }
    m_entryTexts = std::move(texts.entryTexts);
    co_await writeStore(m_root.prefs(), std::move(texts.cues), std::move(texts.pairs));
}

CueService::~CueService() {
    if (hasPendingSave()) {
        fireAndForget(flushPendingSave(), "CueService: final save");
    }
}

void CueService::notifyListeners() {
    ++m_memoryVersion;
    Q_EMIT invalidated();
    Q_EMIT changed();
}

// ---- snapping ----

qint64 CueService::applySnap(qint64 positionMs, CueSnapMode mode, double bpm) {
    return snapToGrid(positionMs, mode, BeatGrid::fromBpm(bpm));
}

qint64 CueService::snapToBeat(qint64 positionMs, double bpm) {
    return applySnap(positionMs, CueSnapMode::beat, bpm);
}

qint64 CueService::snapToBar(qint64 positionMs, double bpm) {
    return applySnap(positionMs, CueSnapMode::bar, bpm);
}
