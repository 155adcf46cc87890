#include "ui/desktop/waveform/waveform_shell_hooks.h"

#include "platform/app_root.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "services/cue_service.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/waveform/waveform_panel.h"

void installWaveformShellHooks(ShellHooks& hooks, AppRoot& root) {
    hooks.waveformPanel = [&root](QWidget* parent) { return new WaveformPanel(root, parent); };
    hooks.flushBeforeClose.append(
        [&root]() -> QCoro::Task<> { co_await root.get<BeatGridAdjustmentSaver>().flush(); });
    hooks.flushBeforeClose.append(
        [&root]() -> QCoro::Task<> { co_await root.get<CueService>().flushPendingSave(); });
}
