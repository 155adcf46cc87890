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

#include <utility>

BeatGridAdjustmentSaver::BeatGridAdjustmentSaver(AppRoot& root) : m_root(root) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSettleDelay);
    connect(&m_timer, &QTimer::timeout, this, [this] { settleNow(); });
    m_submit = [&root](QString fingerprint, double beatOffset, double bpmAdjust, double originalBpm) {
        return root.get<ApiService>().submitBeatGridCorrection(std::move(fingerprint), beatOffset, bpmAdjust,
                                                               originalBpm);
    };
}

BeatGridAdjustmentSaver::~BeatGridAdjustmentSaver() = default;

void BeatGridAdjustmentSaver::changed(const QString& trackId, double beatOffset, double bpmAdjust) {
    if (m_pending && m_pending->trackId != trackId) {
        settleNow();
    }
    m_pending = Pending{trackId, beatOffset, bpmAdjust};
    m_timer.start();
}

void BeatGridAdjustmentSaver::settleNow() {
    m_timer.stop();
    if (!m_pending) {
        return;
    }
    fireAndForget(commit(*std::exchange(m_pending, std::nullopt)), "Beat grid save");
}

QCoro::Task<> BeatGridAdjustmentSaver::flush() {
    m_timer.stop();
    if (!m_pending) {
        co_return;
    }
    co_await commit(*std::exchange(m_pending, std::nullopt));
}

QCoro::Task<> BeatGridAdjustmentSaver::commit(Pending pending) {
    TrackOverridesNotifier& overrides = m_root.get<TrackOverridesNotifier>();
    TrackOverride next;
    if (const TrackOverride* existing = overrides.state().find(pending.trackId)) {
        next = *existing;
    }
    // The settled change is one undo step, named by the readouts it changed.
    QStringList readouts;
    if (next.bpmAdjust.value_or(0) != pending.bpmAdjust) {
        readouts.append(waveform_editor::bpmAdjustReadout(pending.bpmAdjust));
    }
    if (next.beatOffset.value_or(0) != pending.beatOffset) {
        readouts.append(waveform_editor::beatOffsetReadout(pending.beatOffset));
    }
    next.beatOffset = pending.beatOffset;
    next.bpmAdjust = pending.bpmAdjust;
    QCoro::Task<> writing = overrides.setOverride(
        pending.trackId, std::move(next),
        readouts.isEmpty() ? std::nullopt
                           : std::optional<QString>(
                                 AppLocalizations::of(m_root).undoStepBeatGrid().arg(readouts.join(u", "))));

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
