/*
 * Puts the save, discard and delete questions to the user as coroutines that end in a plain bool.
 * settleUnsavedSet first looks at the designer's state, asks only when there is something to lose,
 * and hands a Save answer on to saveSet, which writes the set and reports the outcome in a notice.
 * confirmDelete stands apart and changes nothing itself. Widgets used after a suspension are held
 * through a QPointer, because the window can close while a write or a dialog is pending.
 */
#include "ui/desktop/flow/session_questions.h"

#include <QPointer>
#include <QWidget>

#include "domain/history_rules.h"
#include "l10n/app_localizations.h"
#include "models/saved_session.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

#include <exception>
#include <optional>
#include <utility>

namespace SessionQuestions {

namespace {
const QColor kSavedGreen{0xFF388E3Cu};
const QColor kDeleteRed{0xFFD32F2Fu};
const QColor kWarningAmber{0xFFFFA726u};
} // namespace

// Exceptions thrown by the save end in one of the handlers and become false, so a caller has only
// the bool to check. Only a PreferenceStoreError can supply a cause; the other two handlers leave
// it empty and the notice falls back to the general failure text.
QCoro::Task<bool> saveSet(AppRoot& root, QWidget* context) {
    const QPointer<QWidget> where(context);
    bool saved = true;
    std::optional<WriteFailure> cause;
    try {
        co_await root.get<FlowDesignerNotifier>().saveSession();
    } catch (const PreferenceStoreError& e) {
        saved = false;
        // The store keeps what it could not write and knows why; the error may say it too.
        cause = e.cause() ? e.cause()
                          : root.prefs().unsavedReason(QString::fromLatin1(SavedSessionsNotifier::kStorageKey));
        debugLog(QStringLiteral("[Flow] save failed: ") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        saved = false;
        debugLog(QStringLiteral("[Flow] save failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        saved = false;
        debugLog(QStringLiteral("[Flow] save failed"));
    }
    // The window may have closed during the write. The notice is then dropped, but the result is
    // still returned, since the caller's decision depends on it.
    if (where) {
        const AppLocalizations& l10n = AppLocalizations::of(root);
        const QString failed =
            cause ? l10n.flowSaveFailedBecause().arg(l10n.writeFailure(*cause)) : l10n.flowSaveFailed();
        showWindowNotice(where, saved ? Notice(l10n.flowSessionSaved(), kSavedGreen, 2000, true)
                                      : Notice(failed, kRed, 4000, true));
    }
    co_return saved;
}

QCoro::Task<bool> settleUnsavedSet(AppRoot& root, QWidget* context) {
    const FlowDesignerNotifier& designer = root.get<FlowDesignerNotifier>();
    const FlowDesignerState& state = designer.state();
    // A new set that holds nothing yet has nothing worth keeping; a stored one emptied has. A save
    // the store keeps to write again is not the set's to discard: the store asks about it.
    if (!designer.hasChangesToDiscard() || (state.nodes().isEmpty() && !state.activeSessionId)) {
        co_return true;
    }
    const AppLocalizations& l10n = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("flowUnsavedQuestion");
    question.icon = QStringLiteral("warning_amber");
    question.iconColor = kAmber;
    question.title = l10n.flowUnsavedTitle();
    question.text = l10n.flowUnsavedPrefix() + state.sessionName + l10n.flowUnsavedSuffix();
    question.cancelLabel = l10n.flowCancel();
    question.alternativeLabel = l10n.flowDiscard();
    question.alternativeName = "discardButton";
    question.confirmLabel = l10n.flowSave();
    question.confirmFill = kCyan;
    question.enterConfirms = true;
    const QPointer<QWidget> where(context);
    const int answer = co_await DialogCard::ask(context, std::move(question));
    // Discard only answers true and clears nothing here; the set stays in the designer until the
    // caller replaces or drops it.
    if (answer == DialogCard::kAlternative) {
        co_return true;
    }
    if (answer != DialogCard::kConfirmed) {
        co_return false;
    }
    // If the window went away during the question, where is null by now: saveSet still writes the
    // set and merely skips the notice.
    co_return co_await saveSet(root, where);
}

QCoro::Task<bool> confirmDelete(AppRoot& root, QWidget* context, const SavedSession& session) {
    const AppLocalizations& l = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("deleteSessionDialog");
    question.icon = QStringLiteral("warning_amber");
    question.iconColor = kWarningAmber;
    question.title = l.historyDeleteSession();
    question.text = sessionDeleteQuestion(session, l.isSpanish());
    question.cancelLabel = l.historyCancel();
    question.confirmLabel = l.historyDelete();
    question.confirmFill = kDeleteRed;
    // A dialog that closes without an answer yields no value, which counts as a refusal. The
    // session reference is read only while the question is built, before this suspension, so it
    // need not outlive the dialog.
    const std::optional<bool> answer = co_await DialogCard::confirm(context, std::move(question));
    co_return answer.value_or(false);
}

} // namespace SessionQuestions
