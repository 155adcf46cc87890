/*
 * Shows two cue dialogs, one that edits a cue's note and one that creates a custom cue, and passes
 * the answers to the cue notifier. The free coroutines at the end take the dialogs from
 * CueDialogsSlot, await an outcome and apply it, while QtCueDialogs only builds widgets and
 * returns what was entered. An empty outcome means the user backed out, and nothing is changed
 * then. A wait can outlast the program's root, so it is checked again before the answer is
 * applied.
 */
#include "ui/desktop/waveform/cue_dialogs.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "providers/cue_provider.h"
#include "services/cue_service.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/awaited_dialog.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QDialog>
#include <QFontMetrics>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The ids #primary and #destructive are the role names given to cueDialogButton. A role without a
// rule, such as "cancel", keeps the plain button look.
const char* const kCueDialogStyle =
    "QDialog { background: #1A1A2E; border-radius: 12px; }"
    "QLabel { color: rgba(255,255,255,200); }"
    "QPlainTextEdit, QLineEdit { background: rgba(255,255,255,13); color: white; border: 1px solid "
    "rgba(255,255,255,30); border-radius: 8px; padding: 6px; }"
    "QPushButton { background: transparent; color: rgba(255,255,255,150); border: none; padding: 6px 12px; }"
    "QPushButton#primary { background: #8B5CF6; color: white; border-radius: 6px; }"
    "QPushButton#destructive { color: #FF5252; }";

// Builds what both dialogs share, the title row, and sets `content` to an empty layout below it
// for the caller's fields. The caller has to take charge of the returned dialog; here both put it
// into an AwaitedWidget.
QDialog* cueDialogFrame(QWidget* parent, const QString& icon, const QColor& iconColor, const QString& title,
                        QVBoxLayout*& content) {
    auto* dialog = new QDialog(parent);
    dialog->setStyleSheet(QString::fromLatin1(kCueDialogStyle));
    auto* column = new QVBoxLayout(dialog);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new IconWidget(icon, iconColor, 18, dialog));
    titleRow->addSpacing(8);
    QLabel* titleLabel = plainLabel(title, dialog);
    titleLabel->setFont(pixelFont(14, QFont::DemiBold));
    titleLabel->setObjectName(QStringLiteral("title"));
    titleRow->addWidget(titleLabel, 1);
    column->addLayout(titleRow);
    content = new QVBoxLayout;
    column->addLayout(content);
    return dialog;
}

// The role becomes the object name, which selects the style rule, and a click closes the dialog
// with `result`, the number the awaiting coroutine then receives.
QPushButton* cueDialogButton(QDialog* dialog, QHBoxLayout* row, const QString& text, const char* role,
                             int result) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(role));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    row->addWidget(button);
    return button;
}

// Both differ from QDialog::Rejected, which is 0, so a cancelled dialog cannot be taken for either
// of them.
constexpr int kSaveResult = 1;
constexpr int kDeleteNoteResult = 2;

class QtCueDialogs final : public CueDialogs {
public:
    explicit QtCueDialogs(AppRoot& root) : m_root(root) {}

    // The cue comes by value because the coroutine suspends while the dialog is open, and a
    // reference could dangle by then.
    QCoro::Task<std::optional<NoteDialogOutcome>> editNote(QWidget* parent, TrackCue cue,
                                                           bool exampleHint) override {
        const AppLocalizations& texts = AppLocalizations::of(m_root);
        QVBoxLayout* content = nullptr;
        AwaitedWidget<QDialog> owner(cueDialogFrame(parent, cue.iconName(), QColor::fromRgba(cue.color()),
                                                    QStringLiteral("Nota: ") + cue.displayName() +
                                                        QStringLiteral(" @ ") + cue.formattedTimeShort(),
                                                    content));
        QDialog* dialog = owner.get();
        auto* field = new QPlainTextEdit(dialog);
        field->setObjectName(QStringLiteral("note"));
        field->setPlainText(cue.note.value_or(QString()));
        field->setPlaceholderText(exampleHint ? texts.waveformNoteHintExample() : texts.waveformNoteHint());
        field->setFixedWidth(400);
        // Room for five lines of text plus 16 px: with a line spacing of 17 that makes 101 px.
        field->setFixedHeight(QFontMetrics(field->font()).lineSpacing() * 5 + 16);
        content->addWidget(field);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        cueDialogButton(dialog, actions, texts.waveformCancel(), "cancel", QDialog::Rejected);
        // Deleting is offered only when there is a note to delete.
        if (cue.note && !cue.note->isEmpty()) {
            cueDialogButton(dialog, actions, texts.waveformDeleteNote(), "destructive", kDeleteNoteResult);
        }
        cueDialogButton(dialog, actions, texts.waveformSave(), "primary", kSaveResult);
        dialog->layout()->addItem(actions);
        field->setFocus();
        const std::optional<int> result = co_await dialogResult(dialog);
        // The owner is tested first: if the dialog was destroyed during the wait, `field` went
        // with it and must not be read. Cancel, or closing without a known result, ends here too.
        if (!owner || !result || (*result != kSaveResult && *result != kDeleteNoteResult)) {
            co_return std::nullopt;
        }
        if (*result == kDeleteNoteResult) {
            co_return NoteDialogOutcome{NoteDialogOutcome::Action::deleteNote, {}};
        }
        // The text is returned as typed, even when empty; what an empty note means is decided in
        // editCueNote.
        co_return NoteDialogOutcome{NoteDialogOutcome::Action::save, field->toPlainText()};
    }

    QCoro::Task<std::optional<CustomCueOutcome>> createCustomCue(QWidget* parent) override {
        const AppLocalizations& texts = AppLocalizations::of(m_root);
        QVBoxLayout* content = nullptr;
        AwaitedWidget<QDialog> owner(cueDialogFrame(parent, cueTypeIconName(CueType::custom),
                                                    QColor::fromRgba(cueTypeColor(CueType::custom)),
                                                    QStringLiteral("Custom Cue"), content));
        QDialog* dialog = owner.get();
        auto* box = new QWidget(dialog);
        box->setFixedWidth(320);
        auto* fields = new QVBoxLayout(box);
        fields->setContentsMargins(0, 0, 0, 0);
        fields->addWidget(plainLabel(texts.waveformCustomName(), box));
        auto* name = new QLineEdit(box);
        name->setObjectName(QStringLiteral("name"));
        name->setPlaceholderText(texts.waveformCustomNameHint());
        fields->addWidget(name);
        fields->addWidget(plainLabel(QStringLiteral("Nota (opcional)"), box));
        auto* note = new QPlainTextEdit(box);
        note->setObjectName(QStringLiteral("note"));
        note->setPlaceholderText(texts.waveformCustomNoteHint());
        note->setFixedHeight(QFontMetrics(note->font()).lineSpacing() * 3 + 16);
        fields->addWidget(note);
        content->addWidget(box);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        cueDialogButton(dialog, actions, texts.waveformCancel(), "cancel", QDialog::Rejected);
        cueDialogButton(dialog, actions, texts.waveformCreate(), "primary", kSaveResult);
        dialog->layout()->addItem(actions);
        name->setFocus();
        const std::optional<int> result = co_await dialogResult(dialog);
        // An optional without a value is unequal to kSaveResult, so this one comparison covers
        // both a cancel and a close without a result.
        if (!owner || result != kSaveResult) {
            co_return std::nullopt;
        }
        // Either field may be empty here; createCustomCue below sorts that out.
        co_return CustomCueOutcome{name->text(), note->toPlainText()};
    }

private:
    AppRoot& m_root;
};

} // namespace

CueDialogsSlot::CueDialogsSlot(AppRoot& root) : m_dialogs(makeQtCueDialogs(root)) {}

CueDialogsSlot::~CueDialogsSlot() = default;

std::unique_ptr<CueDialogs> makeQtCueDialogs(AppRoot& root) {
    return std::make_unique<QtCueDialogs>(root);
}

QCoro::Task<> editCueNote(AppRoot& root, QWidget* parent, QString cueId, bool exampleHint) {
    // Copied before the dialog opens; the answer is later applied to this copy. An unknown id ends
    // the call without showing a dialog.
    const std::optional<TrackCue> cue = root.get<CueService>().getCueById(cueId);
    if (!cue) {
        co_return;
    }
    // The program may close while the dialog is open.
    const QPointer<AppRoot> alive(&root);
    const std::optional<NoteDialogOutcome> outcome =
        co_await root.get<CueDialogsSlot>().get().editNote(parent, *cue, exampleHint);
    // `root` is a plain reference and cannot tell that its object is gone, so the QPointer has to
    // be checked before the next use of it.
    if (!outcome || !alive) {
        co_return;
    }
    // Only the delete action sets copyWith's third argument. Saving an emptied field is a separate
    // case, which hands copyWith no note at all.
    if (outcome->action == NoteDialogOutcome::Action::deleteNote) {
        root.get<CueServiceNotifier>().updateCue(cue->copyWith(std::nullopt, std::nullopt, true));
    } else if (outcome->text.isEmpty()) {
        root.get<CueServiceNotifier>().updateCue(cue->copyWith());
    } else {
        root.get<CueServiceNotifier>().updateCue(cue->copyWith(std::nullopt, outcome->text));
    }
}

QCoro::Task<> createCustomCue(AppRoot& root, QWidget* parent, QString trackId, qint64 positionMs,
                              CueSnapMode snapMode) {
    // Guards the same wait as in editCueNote: the root may be destroyed while the dialog is open.
    const QPointer<AppRoot> alive(&root);
    const std::optional<CustomCueOutcome> outcome =
        co_await root.get<CueDialogsSlot>().get().createCustomCue(parent);
    if (!outcome || !alive) {
        co_return;
    }
    // Empty fields are passed as nullopt, so the notifier sees "not given" rather than an empty
    // string. Nothing is trimmed: a name of one space counts as a name.
    root.get<CueServiceNotifier>().addCue(
        positionMs, trackId, CueType::custom,
        outcome->name.isEmpty() ? std::nullopt : std::optional<QString>(outcome->name),
        outcome->note.isEmpty() ? std::nullopt : std::optional<QString>(outcome->note), snapMode);
}
