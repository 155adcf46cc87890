/*
 * Runs a full sync for a widget that asked for one and tells the outcome as a coloured notice in
 * the user's language. The coroutine awaits the notifier's sync, then has syncOutcomeText put the
 * SyncResult into words and picks colour and duration itself. If the asking widget is destroyed
 * during the wait, the sync still counts but nothing is shown.
 */
#include "ui/desktop/sync/sync_now.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "providers/cloud_sync_provider.h"
#include "services/cloud_sync_service.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/ui_style.h"

QString syncOutcomeText(const AppLocalizations& l, const SyncResult& result) {
    if (!result.failure) {
        QString text =
            l.syncSucceeded().arg(AppLocalizations::counted(result.pulled, l.syncReceivedOne(), l.syncReceivedOther()),
                                  AppLocalizations::counted(result.pushed, l.syncSentOne(), l.syncSentOther()));
        // Each name is quoted and the list joined by commas, so two names read "A", "B" within the
        // sentence.
        if (!result.givenUp.isEmpty()) {
            QStringList quoted;
            for (const QString& name : result.givenUp) {
                quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
            }
            text += QStringLiteral(". ") + l.syncRestoredGaveWay().arg(quoted.join(QStringLiteral(", ")));
        }
        return text;
    }
    QString reason;
    // The early return above took the case without a failure, so the optional holds a value here.
    switch (*result.failure) {
    case SyncFailure::noBackend:
        // This notice is a sentence of its own and is not wrapped in syncFailed like the other
        // reasons.
        return l.syncNoBackendNotice();
    case SyncFailure::unreachable:
        reason = l.syncFailureUnreachable();
        break;
    case SyncFailure::timedOut:
        reason = l.syncFailureTimedOut();
        break;
    case SyncFailure::keyRejected:
        reason = l.syncFailureKeyRejected();
        break;
    case SyncFailure::serverError:
        reason = l.syncFailureServer().arg(result.httpStatus);
        break;
    case SyncFailure::other:
        reason = l.syncFailureOther();
        break;
    }
    return l.syncFailed().arg(reason);
}

QCoro::Task<> syncNowWithNotice(AppRoot& root, QPointer<QWidget> from) {
    // The notifier lives as long as the root, which outlives every window that asks.
    const SyncResult result = co_await root.get<CloudSyncNotifier>().sync();
    if (!from) {
        co_return;
    }
    // What a restored folder gave up is read, not glanced at.
    const bool gaveWay = !result.givenUp.isEmpty();
    // A failure outranks given-up names: red for 5 s, else amber for 8 s, else green for 3 s.
    NoticeHost::notify(from, Notice(syncOutcomeText(AppLocalizations::of(root), result),
                                    result.failure ? kRed : gaveWay ? kAmber : kGreen,
                                    result.failure ? 5000 : gaveWay ? 8000 : 3000));
}
