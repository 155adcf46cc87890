/*
 * Fills the hook slots of the shell, the settings page and the player with callbacks that reach
 * the history stores through the app root. Installing looks up the stores and the player; the page
 * itself is built when its factory is called, and clearing or recording starts when the matching
 * hook fires.
 */
#include "ui/desktop/history/history_shell_hooks.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/desktop_player_notifier.h"
#include "providers/listen_history_provider.h"
#include "providers/play_history_provider.h"
#include "ui/desktop/history/history_screen.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/shell/shell_hooks.h"

#include <stdexcept>

namespace {
// The settings page learns of a failed clear from an exception.
QCoro::Task<> clearDetectionsForSettings(ListenHistoryNotifier* listen) {
    co_await listen->clearHistory();
    // Read after the await, when the clear has finished. An error with any other prefix does not
    // count as a failed clear.
    const std::optional<QString>& error = listen->state().error;
    if (error && error->startsWith(QStringLiteral("Error limpiando historial: "))) {
        throw std::runtime_error(error->toStdString());
    }
}
} // namespace

void installHistoryShellHooks(ShellHooks& shell, SettingsHooks& settings, AppRoot& root) {
    // The hooks run after this function has returned, so the root and the stores must outlive
    // them.
    AppRoot* r = &root;
    shell.pages[4] = [r](const QString&, QWidget* parent) -> QWidget* { return new HistoryScreen(*r, parent); };

    ListenHistoryNotifier& listen = root.get<ListenHistoryNotifier>();
    settings.detectionHistory = &listen;
    settings.detectedTrackCount = [&listen] { return int(listen.state().tracks.size()); };
    settings.clearDetectionHistory = [&listen] { return clearDetectionsForSettings(&listen); };

    // The play history exists before the player can report to it, so it outlives the player.
    PlayHistoryNotifier& plays = root.get<PlayHistoryNotifier>();
    root.get<DesktopPlayerNotifier>().setOnTrackStarted(
        [&plays](const TrackMeta& track) { fireAndForget(plays.record(track), "PlayHistory: record"); });
}
