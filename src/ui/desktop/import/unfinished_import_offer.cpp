/*
 * Asks whether to finish or drop imports that were cut short, and runs the choice. The controller
 * is reached by reference but watched through a QPointer, which is tested again after the listing
 * and after the question, since either wait may outlast it.
 */
#include "ui/desktop/import/unfinished_import_offer.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "services/import_controller.h"
#include "ui/desktop/widgets/dialog_card.h"

#include <QPointer>

QCoro::Task<> offerUnfinishedImports(AppRoot& root, QWidget* context) {
    ImportController& controller = root.get<ImportController>();
    const QPointer<ImportController> alive(&controller);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<QStringList> listing = controller.unfinishedImports();
    const qsizetype count = (co_await std::move(listing)).size();
    if (count == 0 || !alive) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("unfinishedImportDialog");
    question.icon = QStringLiteral("library_music");
    question.iconColor = QColor::fromRgba(0xFF8B5CF6);
    question.title = AppLocalizations::counted(int(count), l.importFinishPromptOne(), l.importFinishPromptOther());
    question.cancelLabel = l.importDropButton();
    question.confirmLabel = l.importFinishButton();
    question.confirmFill = QColor::fromRgba(0xFF8B5CF6);
    question.enterConfirms = true;
    const std::optional<bool> answer = co_await DialogCard::confirm(context, question);
    // A missing answer is not a no: without one neither controller call is made and the files stay
    // listed, while the cancel button gives false and drops them.
    if (!alive || !answer) {
        co_return;
    }
    if (*answer) {
        co_await controller.finishUnfinishedImports();
    } else {
        co_await controller.dropUnfinishedImports();
    }
}
