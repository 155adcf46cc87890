#include "services/cue_service.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QStringList>

#include "domain/beat_grid.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

const QString kLoadError = QStringLiteral("CueService: Error cargando: ");
const QString kSaveError = QStringLiteral("CueService: Error guardando: ");

// Both texts are encoded when the save starts and handed to the store before either is awaited,
// so overlapping saves land in the order they were started, each with the whole store of its
// moment. Nothing of the service is touched after the await: it may be gone by then.
QCoro::Task<> writeStore(PreferenceStore& prefs, QByteArray cues, QByteArray pairs) {
    try {
        QCoro::Task<bool> cuesWritten =
            prefs.setStringUtf8(QString::fromLatin1(CueService::kCuesKey), std::move(cues));
        QCoro::Task<bool> pairsWritten =
            prefs.setStringUtf8(QString::fromLatin1(CueService::kPairsKey), std::move(pairs));
        co_await cuesWritten;
        co_await pairsWritten;
    } catch (const std::exception& e) {
        debugLog(kSaveError + QString::fromUtf8(e.what()));
    }
}

// Keeps what cannot be parsed before the next save replaces it.
void backUpUnparsable(PreferenceStore& prefs, const char* storeKey, const QString& text) {
    if (!text.trimmed().isEmpty()) {
        backupUnreadableText(prefs, QString::fromLatin1(storeKey), text);
    }
}

} // namespace

CueService::CueService(AppRoot& root) : m_root(root) {}

// ---- loading ----

QCoro::Task<> CueService::load() {
    PreferenceStore& prefs = m_root.prefs();
    if (hasPendingSave()) {
        // Memory holds changes the store has not been handed yet; what it holds is older.
        co_return;
    }
    if (const std::optional<QString> text = prefs.getString(QString::fromLatin1(kCuesKey))) {
        if (!readCues(*text)) {
            backUpUnparsable(prefs, kCuesKey, *text);
        }
    }
    if (const std::optional<QString> text = prefs.getString(QString::fromLatin1(kPairsKey))) {
        if (!readPairs(*text)) {
            backUpUnparsable(prefs, kPairsKey, *text);
        }
    }
    resetCounter();
    debugLog(QStringLiteral("CueService: Cargados %1 cues en %2 tracks, %3 pairs")
                 .arg(totalCueCount())
                 .arg(m_cuesByTrack.size())
                 .arg(m_pairs.size()));
    co_return;
}

bool CueService::readCues(const QString& text) {
    QStringList trackOrder;
    QHash<QString, QList<TrackCue>> byTrack;
    const bool read = readJsonListElements(
        text, kLoadError,
        [&](const JsonValue& element) {
            TrackCue cue = TrackCue::fromJson(element);
            auto it = byTrack.find(cue.trackId);
            if (it == byTrack.end()) {
                trackOrder.append(cue.trackId);
                it = byTrack.insert(cue.trackId, {});
            }
            it->append(std::move(cue));
        },
        m_unreadableCues);
    if (!read) {
        return false;
    }
    OrderedMap<QList<TrackCue>> cuesByTrack;
    cuesByTrack.reserve(trackOrder.size());
    for (const QString& trackId : std::as_const(trackOrder)) {
        cuesByTrack.insert(trackId, byTrack.take(trackId));
    }
    m_cuesByTrack = std::move(cuesByTrack);
    reindex();
    return true;
}

bool CueService::readPairs(const QString& text) {
    QList<CuePair> pairs;
    const bool read = readJsonListElements(
        text, kLoadError, [&](const JsonValue& element) { pairs.append(CuePair::fromJson(element)); },
        m_unreadablePairs);
    if (read) {
        m_pairs = std::move(pairs);
    }
    return read;
}

void CueService::resetCounter() {
    std::optional<qint64> largest;
    for (const auto& entry : m_cuesByTrack) {
        for (const TrackCue& cue : entry.value) {
            const QStringList parts = cue.id.split(QLatin1Char('_'));
            if (parts.size() < 3) {
                continue; // only ids of the form "cue_<time>_<number>" carry a running number
            }
            bool ok = false;
            qint64 number = parts.constLast().toLongLong(&ok, 10);
            if (!ok) {
                number = 0;
            }
            largest = std::max(largest.value_or(number), number);
        }
    }
    if (!largest) {
        m_counter = 1;
    } else {
        // Past every stored number, and never below 1 or past the range.
        m_counter =
            *largest >= std::numeric_limits<qint64>::max() ? *largest : std::max<qint64>(*largest + 1, 1);
    }
}

QString CueService::nextCueId() {
    return QStringLiteral("cue_") + uniqueMillisecondsId() + QLatin1Char('_') + QString::number(m_counter++);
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

void CueService::reindex() {
    m_trackOfCue.clear();
    m_trackOfCue.reserve(totalCueCount());
    for (const auto& entry : m_cuesByTrack) {
        for (const TrackCue& cue : entry.value) {
            if (!m_trackOfCue.contains(cue.id)) {
                m_trackOfCue.insert(cue.id, entry.key); // a repeated id: the first, as a scan finds it
            }
        }
    }
}

bool CueService::hasCues(const QString& trackId) const {
    const QList<TrackCue>* cues = m_cuesByTrack.find(trackId);
    return cues && !cues->isEmpty();
}

int CueService::totalCueCount() const {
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

TrackCue CueService::addCue(const QString& trackId, qint64 positionMs, CueType type,
                            std::optional<qint64> endPositionMs, std::optional<QString> label,
                            std::optional<QString> note, CueSnapMode snapMode) {
    TrackCue cue;
    cue.id = nextCueId();
    cue.trackId = trackId;
    cue.type = type;
    cue.positionMs = positionMs;
    cue.endPositionMs = endPositionMs;
    cue.snapMode = snapMode;
    cue.label = std::move(label);
    cue.note = std::move(note);
    cue.createdAt = Timestamp::now();
    cue.updatedAt = cue.createdAt;

    QList<TrackCue> cues = m_cuesByTrack.value(trackId);
    cues.append(cue);
    m_cuesByTrack.insert(trackId, cues);
    m_trackOfCue.insert(cue.id, trackId);
    m_unreadableCues.readableInserted(flatStart(m_cuesByTrack.indexOf(trackId)) + cues.size() - 1);

    debugLog(QStringLiteral("CueService: + ") + cueTypeId(type) + QStringLiteral(" @ ") +
             cue.formattedTimeShort() + QStringLiteral(" en track ") + trackId + QStringLiteral(" (total: ") +
             QString::number(cues.size()) + QLatin1Char(')'));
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

bool CueService::removeCue(const QString& cueId) {
    const std::optional<QString> owner = findTrackIdByCueId(cueId);
    const qsizetype t = owner ? m_cuesByTrack.indexOf(*owner) : -1;
    if (t >= 0) {
        QList<TrackCue> cues = m_cuesByTrack.valueAt(t);
        const auto it =
            std::find_if(cues.cbegin(), cues.cend(), [&](const TrackCue& c) { return c.id == cueId; });
        if (it == cues.cend()) {
            return false;
        }
        const qsizetype index = it - cues.cbegin();
        const TrackCue removed = *it;
        const QString trackId = m_cuesByTrack.keyAt(t);
        m_unreadableCues.readableRemoved(flatStart(t) + index);
        cues.removeAt(index);
        logChange(QStringLiteral("-"), removed, QStringLiteral("de"));
        removePairsNaming({cueId});
        m_trackOfCue.remove(cueId);
        if (cues.isEmpty()) {
            m_cuesByTrack.remove(trackId);
        } else {
            m_cuesByTrack.insert(trackId, cues);
        }
        save();
        notifyListeners();
        return true;
    }
    return false;
}

void CueService::removeAllCuesForTrack(const QString& trackId) {
    const qsizetype t = m_cuesByTrack.indexOf(trackId);
    if (t < 0) {
        return;
    }
    const QList<TrackCue> cues = m_cuesByTrack.valueAt(t);
    const qsizetype start = flatStart(t);
    QStringList ids;
    for (qsizetype i = cues.size() - 1; i >= 0; --i) {
        m_unreadableCues.readableRemoved(start + i);
        ids.append(cues[i].id);
    }
    m_cuesByTrack.remove(trackId);
    for (const QString& id : std::as_const(ids)) {
        m_trackOfCue.remove(id);
    }
    removePairsNaming(ids);
    debugLog(QStringLiteral("CueService: Eliminados %1 cues de track %2").arg(cues.size()).arg(trackId));
    save();
    notifyListeners();
}

void CueService::removePairsNaming(const QStringList& cueIds) {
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
    if (!m_saving) {
        fireAndForget(saveLatest(), "CueService::save");
    }
}

CueService::StoreTexts CueService::encode(const OrderedMap<QList<TrackCue>>& cuesByTrack,
                                          const QList<CuePair>& pairs,
                                          const UnreadableListElements& unreadableCues,
                                          const UnreadableListElements& unreadablePairs) {
    QList<const TrackCue*> flat;
    for (const auto& entry : cuesByTrack) {
        for (const TrackCue& cue : entry.value) {
            flat.append(&cue);
        }
    }
    JsonWriter cues;
    unreadableCues.writeList(cues, flat.size(), [&](qsizetype i) { flat[i]->writeJson(cues); });
    JsonWriter pairsOut;
    unreadablePairs.writeList(pairsOut, pairs.size(), [&](qsizetype i) { pairs[i].writeJson(pairsOut); });
    return {cues.toUtf8(), pairsOut.toUtf8()};
}

QCoro::Task<> CueService::saveLatest() {
    // One save in flight: the store is encoded from a snapshot in a worker (a drag moves a cue
    // on every pointer move, and a large store takes a while to write out), and changes made
    // meanwhile are written by the next round, the latest state winning.
    m_saving = true;
    const QPointer<Observable> self(this);
    PreferenceStore& prefs = m_root.prefs();
    while (m_handedSequence < m_changeSequence) {
        const quint64 sequence = m_changeSequence;
        QFuture<StoreTexts> encoding =
            QtConcurrent::run([cues = m_cuesByTrack, pairs = m_pairs, unreadableCues = m_unreadableCues,
                               unreadablePairs = m_unreadablePairs] {
                return encode(cues, pairs, unreadableCues, unreadablePairs);
            });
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
        if (sequence <= m_handedSequence) {
            continue; // a flush wrote something newer meanwhile
        }
        m_handedSequence = sequence;
        // The store's readers see the texts at once; the wait is for the disk, and the next round
        // does not need it.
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
    m_handedSequence = m_changeSequence;
    StoreTexts texts = encode(m_cuesByTrack, m_pairs, m_unreadableCues, m_unreadablePairs);
    co_await writeStore(m_root.prefs(), std::move(texts.cues), std::move(texts.pairs));
}

CueService::~CueService() {
    if (hasPendingSave()) {
        fireAndForget(flushPendingSave(), "CueService: final save");
    }
}

void CueService::notifyListeners() {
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

CueService& cueService() {
    return AppRoot::current().get<CueService>();
}
