/*
 * Puts the editor's cue changes into the cue store, turns store notifications into a new
 * CueServiceState, and uploads a changed track's cues after a quiet delay. The change methods call
 * the store first and then scheduleUpload, which keeps its timers in m_timers; when one fires,
 * upload reads the track's cues afresh from the store. The editing state is separate from this:
 * CueEditNotifier builds a whole new CueEditState for a change, from the current one or from a
 * default one, and sets it in one step.
 */
#include "providers/cue_provider.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "services/cue_service.h"

#include <QPointer>
#include <QTimer>

CueServiceNotifier::CueServiceNotifier(AppRoot& root) : m_store(root.get<CueService>()) {
    m_listener = m_store.addListener(this, [this] { onStoreChanged(); });
    // The listener is in place before the load starts, so nothing the load announces is missed.
    startOwned(m_store.load(), this, [this] { onStoreChanged(); });
}

CueServiceNotifier::~CueServiceNotifier() {
    // The timers have no parent object, so they must be deleted here by hand.
    for (QTimer* timer : std::as_const(m_timers)) {
        timer->stop();
        delete timer;
    }
    m_timers.clear();
    CueService::removeListener(m_listener);
}

void CueServiceNotifier::onStoreChanged() {
    // With 5 cues at version 7, moving one gives 5 cues at version 8, so the two states compare
    // unequal.
    setState(CueServiceState{m_store.totalCueCount(), int(m_store.cuePairs().size()), state().version + 1});
}

TrackCue CueServiceNotifier::addCue(qint64 positionMs, const QString& trackId, CueType type,
                                    std::optional<QString> label, std::optional<QString> note,
                                    CueSnapMode snapMode, std::optional<qint64> endPositionMs) {
    TrackCue cue =
        m_store.addCue(trackId, positionMs, type, endPositionMs, std::move(label), std::move(note), snapMode);
    scheduleUpload(trackId);
    return cue;
}

bool CueServiceNotifier::updateCue(const TrackCue& cue) {
    if (!m_store.updateCue(cue)) {
        return false;
    }
    scheduleUpload(cue.trackId);
    return true;
}

bool CueServiceNotifier::removeCue(const QString& cueId) {
    // Looked up before the removal, because a removed cue can no longer be traced to its track by
    // its id.
    const std::optional<QString> trackId = m_store.findTrackIdByCueId(cueId);
    if (!m_store.removeCue(cueId)) {
        return false;
    }
    if (trackId) {
        scheduleUpload(*trackId);
    }
    return true;
}

bool CueServiceNotifier::moveCue(const QString& cueId, qint64 newPositionMs) {
    const std::optional<QString> trackId = m_store.findTrackIdByCueId(cueId);
    if (!m_store.moveCue(cueId, newPositionMs)) {
        return false;
    }
    if (trackId) {
        scheduleUpload(*trackId);
    }
    return true;
}

void CueServiceNotifier::removeAllCuesForTrack(const QString& trackId) {
    m_store.removeAllCuesForTrack(trackId);
}

void CueServiceNotifier::scheduleUpload(const QString& trackId) {
    // A reference into the hash: for a new track operator[] inserts a null pointer, and the
    // assignment below fills that same slot.
    QTimer*& timer = m_timers[trackId];
    if (!timer) {
        timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, this, [this, trackId] {
            // Taken out of the hash before the upload starts, so a change made during the upload
            // gets a timer of its own. The timer is deleted later because this code runs inside
            // its own signal.
            if (QTimer* fired = m_timers.take(trackId)) {
                fired->deleteLater();
            }
            fireAndForget(upload(trackId), "[CueSync] upload");
        });
    }
    // Starting a running timer begins its delay anew: with 2000 ms, changes at 0, 500 and 1500 ms
    // give one upload at 3500 ms.
    timer->start(m_uploadDelay);
}

// The id is taken by value so that it lives in the coroutine's frame across the co_await.
QCoro::Task<> CueServiceNotifier::upload(QString trackId) {
    // An empty list is never sent: removing a track's last cue leaves the shared copy as it was.
    const QList<TrackCue> cues = m_store.getCuesForTrack(trackId);
    if (cues.isEmpty() || !m_upload) {
        co_return;
    }
    const qsizetype count = cues.size();
    const bool uploaded = co_await m_upload(cues, trackId);
    if (uploaded) {
        debugLog(QStringLiteral("[CueSync] Auto-uploaded %1 cues for %2").arg(count).arg(trackId));
    }
}

QList<TrackCue> trackCues(AppRoot& root, const QString& trackId) {
    return root.get<CueService>().getCuesForTrack(trackId);
}

// ---- editing state ----

void CueEditNotifier::startPlacing(CueType type) {
    // Built from a default state, so a selected or hovered cue is dropped and only the snap mode
    // is carried over.
    CueEditState next;
    next.mode = CueEditMode::placing;
    next.placingType = type;
    next.snapMode = state().snapMode;
    setState(next);
}

void CueEditNotifier::cycleSnapMode() {
    CueEditState next = state();
    switch (next.snapMode) {
    case CueSnapMode::free:
        next.snapMode = CueSnapMode::beat;
        break;
    case CueSnapMode::beat:
        next.snapMode = CueSnapMode::bar;
        break;
    case CueSnapMode::bar:
        next.snapMode = CueSnapMode::free;
        break;
    }
    setState(next);
}

void CueEditNotifier::selectCue(const QString& cueId) {
    CueEditState next = state();
    next.mode = CueEditMode::none;
    next.selectedCueId = cueId;
    setState(next);
}

void CueEditNotifier::startMoving(const QString& cueId) {
    CueEditState next = state();
    next.mode = CueEditMode::moving;
    next.selectedCueId = cueId;
    setState(next);
}

void CueEditNotifier::deselect() {
    CueEditState next = state();
    next.mode = CueEditMode::none;
    next.selectedCueId.reset();
    setState(next);
}

void CueEditNotifier::hoverCue(const std::optional<QString>& cueId) {
    if (cueId == state().hoveredCueId) {
        return;
    }
    CueEditState next = state();
    next.hoveredCueId = cueId;
    setState(next);
}

void CueEditNotifier::cancel() {
    CueEditState next;
    next.snapMode = state().snapMode;
    setState(next);
}

QString cueEditModeText(CueEditMode mode) {
    switch (mode) {
    case CueEditMode::placing:
        return QStringLiteral("CueEditMode.placing");
    case CueEditMode::moving:
        return QStringLiteral("CueEditMode.moving");
    case CueEditMode::none:
        break;
    }
    return QStringLiteral("CueEditMode.none");
}
