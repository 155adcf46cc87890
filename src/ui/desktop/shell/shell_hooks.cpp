/*
 * Runs the installed export dialog as a coroutine and reports a successful export as a notice
 * naming the format and file.
 */
#include "ui/desktop/shell/shell_hooks.h"

#include <QFileInfo>

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/ui_style.h"

QCoro::Task<> exportWithNotice(AppRoot& root, QPointer<QWidget> context, QString name,
                               QList<TrackMeta> tracks) {
    const auto show = root.get<ShellHooks>().showExportDialog;
    if (!show) {
        co_return;
    }
    // The dialog takes both arguments by reference; they are this coroutine's own copies, so they
    // outlive the wait.
    QCoro::Task<std::optional<ShellExportResult>> exporting = show(name, tracks);
    const std::optional<ShellExportResult> result = co_await std::move(exporting);
    // The widget may have been destroyed during the wait, which leaves the pointer null.
    if (!context || !result || !result->success) {
        co_return;
    }
    showWindowNotice(context, Notice(AppLocalizations::of(root).exportedSuccessfully(result->formatLabel) +
                                         QStringLiteral(": ") + QFileInfo(result->path).fileName(),
                                     kGreen));
}
