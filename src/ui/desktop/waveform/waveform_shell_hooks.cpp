/*
 * Fills the shell's hooks with a factory for the waveform panel and two flush tasks to run before
 * closing, and routes cue uploads from the cue notifier to the community service.
 */
#include "ui/desktop/waveform/waveform_shell_hooks.h"

#include "platform/app_root.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/cue_provider.h"
#include "services/community_cues_service.h"
#include "services/cue_service.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/waveform/waveform_panel.h"

void installWaveformShellHooks(ShellHooks& hooks, AppRoot& root) {
    // The hooks keep a reference to root, so it must outlive them. A panel given a parent is owned
    // by that parent.
    hooks.waveformPanel = [&root](QWidget* parent) { return new WaveformPanel(root, parent); };
    // The editor's cue changes reach the community once they settle.
    CommunityCuesService* community = &root.get<CommunityCuesService>();
    root.get<CueServiceNotifier>().setUploadCues([community](QList<TrackCue> cues, QString fingerprint) {
        return community->uploadCues(std::move(cues), std::move(fingerprint));
    });
    hooks.flushBeforeClose.append(
        [&root]() -> QCoro::Task<> { co_await root.get<BeatGridAdjustmentSaver>().flush(); });
    hooks.flushBeforeClose.append(
        [&root]() -> QCoro::Task<> { co_await root.get<CueService>().flushPendingSave(); });
}
