/*
 * Carries out the palette's commands against the holders and hooks kept in the root. Several
 * commands first request page 0 and then act. The file lists from the two pickers and from the
 * scan for unfinished analyses all pass through one queue helper, which hands them to the shell's
 * import hook. A hook may be unset, so each one used here is tested before it is called. The two
 * import commands are coroutines handed to the caller, while the dialogs are started and left to
 * run on their own.
 */
#include "ui/desktop/palette/palette_commands.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "providers/library_tracks_provider.h"
#include "providers/shell_providers.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "utils/track_id.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
const QColor kDarkGreen(0xFF388E3Cu);

void showNotice(const QPointer<QWidget>& context, Notice notice) {
    showWindowNotice(context.data(), std::move(notice));
}

// `force` goes straight to the hook: false for newly picked files, true for a repeated analysis.
// Without a hook the files are dropped with a log line, not kept for later.
void queueImport(AppRoot& root, const QStringList& files, bool force) {
    ShellHooks& hooks = root.get<ShellHooks>();
    if (hooks.importAndAnalyzeFiles) {
        hooks.importAndAnalyzeFiles(files, force);
    } else {
        debugLog(QStringLiteral("[Palette] No import queue yet: %1 file(s) not imported").arg(files.size()));
    }
}
} // namespace

namespace PaletteCommands {

void navigate(AppRoot& root, int page) {
    root.get<ActiveShellPageHolder>().set(page);
}

QCoro::Task<> importFiles(AppRoot& root) {
    root.get<ActiveShellPageHolder>().set(0);
    ShellHooks& hooks = root.get<ShellHooks>();
    if (!hooks.pickAudioFiles) {
        co_return;
    }
    // An empty result queues nothing, though the page has already changed by then.
    const QStringList files = co_await hooks.pickAudioFiles();
    if (!files.isEmpty()) {
        queueImport(root, files, false);
    }
}

QCoro::Task<> importFolder(AppRoot& root) {
    root.get<ActiveShellPageHolder>().set(0);
    const std::optional<FolderPickResult> picked =
        co_await pickAudioFolder(root.get<FileDialogsSlot>().get());
    if (picked && !picked->files.isEmpty()) {
        queueImport(root, picked->files, false);
    }
}

void exportLibrary(AppRoot& root, QPointer<QWidget> context) {
    ShellHooks& hooks = root.get<ShellHooks>();
    // The table's filtered and sorted list when its hook is set, otherwise the library as the
    // provider holds it.
    const QList<TrackMeta> tracks =
        hooks.filteredSortedTracks ? hooks.filteredSortedTracks() : root.get<LibraryTracksProvider>().get();
    if (tracks.isEmpty()) {
        showNotice(context, Notice(AppLocalizations::of(root).noTracksToExport(), kRed));
        return;
    }
    if (!hooks.showExportDialog) {
        debugLog(QStringLiteral("[Palette] No export dialog yet: %1 track(s) not exported").arg(tracks.size()));
        return;
    }
    // Milliseconds since the epoch keep the names of exports made at different moments apart.
    const QString name = QStringLiteral("Mirevo_Export_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    fireAndForget(exportWithNotice(root, context, name, tracks), "exportLibrary");
}

void importFromDJSoftware(AppRoot& root, QPointer<QWidget> context) {
    ShellHooks& hooks = root.get<ShellHooks>();
    // The guarded pointer turns null once the window is destroyed, and the dialog needs a window
    // to open over.
    if (!hooks.showLibraryImportDialog || !context) {
        debugLog(QStringLiteral("[Palette] The DJ-software import is not available yet"));
        return;
    }
    fireAndForget(hooks.showLibraryImportDialog(context), "importFromDJSoftware");
}

void focusSearch(AppRoot& root) {
    root.get<ActiveShellPageHolder>().set(0);
    // After the key or click that chose the command, so a library page created by the switch is
    // there to take the focus.
    SearchFocusTriggerHolder& trigger = root.get<SearchFocusTriggerHolder>();
    // Counting up makes every request a new value, so asking twice in a row is still a change.
    nextTurn(&trigger, [&trigger] { trigger.update([](int n) { return n + 1; }); });
}

void analyzeAll(AppRoot& root, QPointer<QWidget> context) {
    root.get<ActiveShellPageHolder>().set(0);
    const QStringList pending = pendingAnalysisFiles(root.get<AnalysisCacheNotifier>().state());
    if (pending.isEmpty()) {
        showNotice(context,
                   Notice(AppLocalizations::of(root).paletteNothingPending(), kDarkGreen, 2000, true));
        return;
    }
    // Forced: these tracks are in the library already and must be analysed again.
    queueImport(root, pending, true);
}

void toggleSmartSuggest(AppRoot& root) {
    root.get<ActiveShellPageHolder>().set(0);
    SmartSuggestOpenHolder& open = root.get<SmartSuggestOpenHolder>();
    open.set(!open.get());
}

QStringList pendingAnalysisFiles(const AnalysisMap& library) {
    QStringList files;
    for (const auto& entry : library) {
        const AnalysisPtr& analysis = entry.value;
        if (!analysis) {
            continue;
        }
        const QString& path = analysis->track.filePath;
        if (path.isEmpty()) {
            continue;
        }
        // A key can be missing in two ways, no value or an empty one: a tempo of 128 with an empty
        // key is still pending.
        const bool lacksKey = !analysis->key.key || analysis->key.key->isEmpty();
        if (analysis->tempo.bpm > 0 && !lacksKey) {
            continue;
        }
        // The disk is asked last, so entries with a complete analysis cost no file lookup.
        if (QFileInfo(path).isFile()) {
            files.append(path);
        }
    }
    return files;
}

} // namespace PaletteCommands
