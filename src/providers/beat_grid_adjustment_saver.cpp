/*
 * Holds at most one track's unsaved beat-grid value and turns it into an override write, an undo
 * step and a community upload once nudging stops. changed() merges each new value into m_pending
 * and restarts the timer; the timer, settleNow() and flush() empty m_pending and hand its value to
 * commit(). m_written remembers the last recorded step so that commit() can widen it instead of
 * adding another. commit() does this bookkeeping before its only co_await, so the next settled
 * value finds m_written up to date.
 */
#include "providers/beat_grid_adjustment_saver.h"

#include "domain/waveform_editor_math.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "providers/waveform_notifier.h"
#include "services/api_service.h"
#include "services/undo_service.h"

#include <utility>

BeatGridAdjustmentSaver::BeatGridAdjustmentSaver(AppRoot& root) : m_root(root) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSettleDelay);
    // A timeout passes no input time, so the last nudge's own timestamp stays the one the next
    // nudge is measured from.
    connect(&m_timer, &QTimer::timeout, this, [this] { settleNow(); });
    m_submit = [&root](QString fingerprint, double beatOffset, double bpmAdjust, double originalBpm) {
        return root.get<ApiService>().submitBeatGridCorrection(std::move(fingerprint), beatOffset, bpmAdjust,
                                                               originalBpm);
    };
}

// Destruction writes nothing: a caller that needs the pending value stored awaits flush() first.
BeatGridAdjustmentSaver::~BeatGridAdjustmentSaver() = default;

void BeatGridAdjustmentSaver::changed(const QString& trackId, double beatOffset, double bpmAdjust,
                                      std::optional<quint64> inputAt) {
    // m_pending has room for one track, so another track's value is committed before it would be
    // overwritten.
    if (m_pending && m_pending->trackId != trackId) {
        settleNow();
    }
    Pending next{trackId, beatOffset, bpmAdjust, inputAt, inputAt};
    if (m_pending) {
        // The earliest known input time is kept and the latest one moves on. Changes at 1000, 1060
        // and then one without a time give first 1000 and last 1060.
        next.firstInputAt = m_pending->firstInputAt ? m_pending->firstInputAt : inputAt;
        next.lastInputAt = inputAt ? inputAt : m_pending->lastInputAt;
    }
    m_pending = std::move(next);
    m_timer.start();
}

void BeatGridAdjustmentSaver::settleNow(std::optional<quint64> inputAt) {
    m_timer.stop();
    if (!m_pending) {
        return;
    }
    if (inputAt) {
        m_pending->lastInputAt = inputAt;
    }
    // m_pending is emptied before commit() runs, so the same value cannot be committed twice and a
    // change made during the write starts a new one.
    fireAndForget(commit(*std::exchange(m_pending, std::nullopt)), "Beat grid save");
}

QCoro::Task<> BeatGridAdjustmentSaver::flush() {
    m_timer.stop();
    if (!m_pending) {
        co_return;
    }
    co_await commit(*std::exchange(m_pending, std::nullopt));
}

bool BeatGridAdjustmentSaver::joinsWrittenStep(const Pending& pending) const {
    // The order test comes before the subtraction because the times are unsigned and a negative
    // gap would wrap. After a last input at 1000, a first input at 1500 joins; 1501 and 900 do
    // not. The window is the constant, whatever setSettleDelay() chose for the timer.
    if (!m_written || m_written->trackId != pending.trackId || !m_written->lastInputAt ||
        !pending.firstInputAt || *pending.firstInputAt < *m_written->lastInputAt ||
        *pending.firstInputAt - *m_written->lastInputAt > quint64(kSettleDelay.count())) {
        return false;
    }
    // Only while the step is the newest: one undone, or another change made since, stays apart.
    const UndoService& history = m_root.get<UndoService>();
    return history.canUndo() && history.undoStack().last() == m_written->action;
}

// Taken by value so that the coroutine owns it across the suspension at the end.
QCoro::Task<> BeatGridAdjustmentSaver::commit(Pending pending) {
    TrackOverridesNotifier& overrides = m_root.get<TrackOverridesNotifier>();
    TrackOverride next;
    if (const TrackOverride* existing = overrides.state().find(pending.trackId)) {
        next = *existing;
    }
    const bool joins = joinsWrittenStep(pending);
    // A joined step keeps the state before its first nudge: going 0 to 0.1 and then to 0.2 leaves
    // one step that undoes to 0.
    const TrackOverride before = joins ? m_written->before : next;
    // The settled change is one undo step, named by the readouts it changed.
    QStringList readouts;
    // An unset adjustment counts as 0. Nudges that return to the starting values therefore leave
    // no readout and no step.
    if (before.bpmAdjust.value_or(0) != pending.bpmAdjust) {
        readouts.append(waveform_editor::bpmAdjustReadout(pending.bpmAdjust));
    }
    if (before.beatOffset.value_or(0) != pending.beatOffset) {
        readouts.append(waveform_editor::beatOffsetReadout(pending.beatOffset));
    }
    next.beatOffset = pending.beatOffset;
    next.bpmAdjust = pending.bpmAdjust;
    std::optional<UndoAction> step;
    if (!readouts.isEmpty()) {
        step = UndoAction::forOverrideEdits(
            {{pending.trackId, before, next}},
            AppLocalizations::of(m_root).undoStepBeatGrid().arg(readouts.join(u", ")));
    }
    UndoService& history = m_root.get<UndoService>();
    if (joins) {
        // Needs the old action, so it runs before m_written is replaced below.
        history.replaceNewest(m_written->action, step);
    } else if (step) {
        history.recordAction(*step);
    }
    if (step) {
        m_written = WrittenStep{pending.trackId, before, *step, pending.lastInputAt};
    } else {
        m_written.reset();
    }
    // Awaited only at the end, so the upload does not wait for the write to finish.
    QCoro::Task<> writing = overrides.setOverride(pending.trackId, std::move(next));

    // The correction names the adjusted track: its own analysis, or the waveform's when that is
    // this very track's; never the analysis of a track shown before.
    AnalysisPtr analysis;
    if (const AnalysisPtr* cached = m_root.get<AnalysisCacheNotifier>().state().find(pending.trackId)) {
        analysis = *cached;
    }
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    if (!analysis && waveform.trackId == pending.trackId) {
        analysis = waveform.analysis;
    }
    if (analysis && m_submit) {
        // The track id stands in only for an absent fingerprint; one that is present but empty
        // stays empty and skips the upload.
        const QString fingerprint = analysis->fingerprint.value_or(pending.trackId);
        if (!fingerprint.isEmpty()) {
            debugLog(QStringLiteral("Uploading beat grid: fp=") + fingerprint.left(8) +
                     QStringLiteral("... BPM=") + QString::number(pending.bpmAdjust) +
                     QStringLiteral(" OFF=") + QString::number(pending.beatOffset));
            startOwned(m_submit(fingerprint, pending.beatOffset, pending.bpmAdjust, analysis->tempo.bpm),
                       this, [](bool result) {
                           debugLog(QStringLiteral("Community beat grid upload: ") +
                                    (result ? QStringLiteral("true") : QStringLiteral("false")));
                       });
        }
    }
    co_await writing;
}
