#include "ui/desktop/export/export_hooks.h"

#include <QPointer>

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "services/community_cues_service.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/ui_style.h"

namespace {

// A plain function, not a capturing lambda: its arguments live in the coroutine's own frame.
QCoro::Task<std::optional<ShellExportResult>> showExportForShell(AppRoot* root, QWidget* host, QString name,
                                                                 QList<TrackMeta> tracks) {
    QCoro::Task<std::optional<ExportResult>> dialog =
        DesktopExportDialog::show(*root, host, std::move(name), std::move(tracks));
    QPointer<QWidget> context(host);
    const std::optional<ExportResult> result = co_await std::move(dialog);
    if (!result) {
        co_return std::nullopt;
    }
    // Every entry point's failure is told here, once: the caller only tells a success its own way.
    if (result->failure && context) {
        const AppLocalizations& l10n = AppLocalizations::of(*root);
        showWindowNotice(context, Notice(l10n.exportFailed().arg(l10n.writeFailure(*result->failure)), kRed));
    }
    co_return ShellExportResult{result->success, result->filePath.value_or(QString()),
                                exportFormatLabel(result->format), result->trackCount};
}

} // namespace

void installExportHooks(ShellHooks& hooks, AppRoot& root, std::function<QWidget*()> host) {
    AppRoot* rootPtr = &root;
    // An export with cues shares them: every track joins the community client's upload queue.
    CommunityCuesService* community = &root.get<CommunityCuesService>();
    ExportCueUploadSlot& slot = root.get<ExportCueUploadSlot>();
    slot.upload = [community](QList<std::pair<QString, QList<TrackCue>>> uploads) {
        community->queueUploads(std::move(uploads));
    };
    // One quiet line for the whole batch when it is through, however many tracks it held; each
    // failure's reason stays in the log.
    QObject::disconnect(slot.batchNotice);
    slot.batchNotice = QObject::connect(
        community, &CommunityCuesService::uploadBatchFinished, community,
        [rootPtr, host](int total, int failed, const QString&) {
            const AppLocalizations& l10n = AppLocalizations::of(*rootPtr);
            if (failed == 0) {
                showWindowNotice(host(), Notice(AppLocalizations::counted(total, l10n.communityCuesSharedOne(), l10n.communityCuesSharedOther()), kViolet));
            } else {
                showWindowNotice(host(), Notice(l10n.communityCuesPartlyShared()
                                                    .arg(total - failed)
                                                    .arg(total)
                                                    .arg(failed),
                                                kAmber));
            }
        });
    hooks.showExportDialog = [rootPtr, host](const QString& name, const QList<TrackMeta>& tracks) {
        return showExportForShell(rootPtr, host(), name, tracks);
    };
}
