#include "ui/desktop/shell/unsaved_changes_question.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "providers/play_history_provider.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

namespace {

enum Answer { kDismissed = 0, kCancel = 1, kQuit = 2, kRetry = 3 };

// What a quit now loses: the DJ's changes, and the plays the history could not store. The
// history is the program's own record, counted with no change, but the DJ's plays are lost all
// the same.
struct Losses {
    PreferenceStore::Unsaved unsaved;
    std::optional<WriteFailure> plays;
    bool any() const { return unsaved.count > 0 || plays.has_value(); }
};

Losses lossesOf(PreferenceStore& prefs) {
    return {prefs.unsaved(), prefs.unsavedReason(QString::fromLatin1(PlayHistoryNotifier::kStorageKey))};
}

QString lossesText(const AppLocalizations& l, const Losses& losses) {
    if (losses.unsaved.count == 0) {
        return l.unsavedClosePlaysOnly().arg(l.writeFailure(*losses.plays));
    }
    const int count = losses.unsaved.count;
    return AppLocalizations::counted(count, l.unsavedCloseTextOne(), l.unsavedCloseTextOther())
               .arg(l.writeFailure(losses.unsaved.reason)) +
           (losses.plays ? (count == 1 ? l.unsavedClosePlaysTooOne() : l.unsavedClosePlaysTooOther()) : QString());
}

QCoro::Task<int> ask(AppRoot& root, QWidget* context, Losses losses) {
    const AppLocalizations& l = AppLocalizations::of(root);
    QFrame* card =
        DialogCard::frame(QStringLiteral("unsavedChangesDialog"), 440, QColor::fromRgba(0xFF1A1A2E));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addLayout(
        DialogCard::titleRow(card, QStringLiteral("warning_amber"), kRed, l.unsavedCloseTitle()));
    QLabel* text =
        DialogCard::label(lossesText(l, losses),
                          DialogCard::textCss(QColor(255, 255, 255, 178), 13), card, "dialogText");
    text->setWordWrap(true);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = DialogCard::button(l.unsavedCloseCancel(), "cancelButton", Qt::transparent, card);
    QPushButton* quit = DialogCard::button(l.unsavedCloseQuit(), "quitButton", kRed, card);
    QPushButton* retry = DialogCard::button(l.unsavedCloseRetry(), "retryButton", kViolet, card);
    actions->addWidget(cancel);
    actions->addWidget(quit);
    actions->addWidget(retry);
    column->addLayout(actions);
    OverlayLayer* layer = DialogCard::open(context, card);
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(kCancel); });
    QObject::connect(quit, &QPushButton::clicked, layer, [layer] { layer->finish(kQuit); });
    QObject::connect(retry, &QPushButton::clicked, layer, [layer] { layer->finish(kRetry); });
    co_return co_await layer->result();
}

} // namespace

QCoro::Task<bool> confirmCloseWithUnsavedChanges(AppRoot& root, QWidget* context) {
    PreferenceStore& prefs = root.prefs();
    QPointer<QWidget> guard(context);
    while (lossesOf(prefs).any()) {
        if (!guard) {
            co_return true; // the window is gone already: nobody is left to ask
        }
        QCoro::Task<int> asking = ask(root, guard, lossesOf(prefs));
        const int answer = co_await std::move(asking);
        if (answer == kQuit) {
            co_return true;
        }
        if (answer != kRetry) {
            co_return false;
        }
        QCoro::Task<bool> retrying = prefs.retryUnsaved();
        co_await std::move(retrying);
    }
    // Nothing of the DJ's waits, but what the program keeps for itself may (the sync's mark of a
    // change the backend has not taken among it): written once more, in case the disk takes
    // writes again by now. Still refused, it goes without a question: none of it is the DJ's.
    QCoro::Task<bool> retrying = prefs.retryUnsaved();
    co_await std::move(retrying);
    co_return true;
}
