/*
 * Asks the questions that come before tracks are deleted or edited, and ties the closing of the
 * two editors to the storing of their input. The delete question is a plain confirmation that
 * touches no store. Both editors take the same path: ask opens the card and waits for its layer's
 * result, while a click on the save or apply button starts a separate coroutine that hands the
 * input to the caller's Save. That coroutine finishes the card with 1 only after the store step
 * reports success, and ask turns exactly that 1 into true. The card may disappear during the wait,
 * so the coroutine holds it by QPointer and tests it again afterwards.
 */
#include "ui/desktop/library/library_track_dialogs.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Bare declarations without a selector: each field puts them inside a rule for its own widget type
// through %1, so the notes, genre, type and tags fields share one look.
const QString kTrackDialogFieldCss = QStringLiteral(
    "color: white; font-size: 13px; background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,26); "
    "border-radius: 8px; padding: 6px 8px;");

} // namespace

// The plural starts at 2: a count of 1 ends in "1 track", 5 in "5 tracks", and 0 would read "0
// track". The word itself is fixed here; only the start of the title is localised.
QString DesktopDeleteDialog::title(const AppLocalizations& l, int count) {
    return l.actionDeleteTitleStart() + QString::number(count) + QStringLiteral(" track") +
           (count >= 2 ? QStringLiteral("s") : QString());
}

// The strings are all copied into the question before the wait, so l is not read again once the
// card is up.
QCoro::Task<bool> DesktopDeleteDialog::show(const AppLocalizations& l, QWidget* context, int count) {
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("deleteTracksDialog");
    question.icon = QStringLiteral("warning_amber");
    question.iconColor = kRed;
    question.title = title(l, count);
    question.text = l.actionDeleteText();
    question.cancelLabel = l.actionCancel();
    question.confirmLabel = l.menuDelete();
    question.confirmFill = QColor::fromRgba(0xFFB91C1C);
    // The answer may be empty; that counts as a no, so tracks are deleted only on an explicit yes.
    const std::optional<bool> answer = co_await DialogCard::confirm(context, question);
    co_return answer.value_or(false);
}

// Only builds the widgets; ask connects the buttons, so a dialog constructed directly does nothing
// when they are clicked.
EditNotesDialog::EditNotesDialog(const AppLocalizations& l, const QString& notes, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("editNotesDialog"));
    // The id selector keeps background and border on the frame itself; without it the child
    // widgets would take them on too.
    setStyleSheet(QStringLiteral("#editNotesDialog { background: #1A1A2E; border: 1px solid rgba(255,255,255,20); "
                                 "border-radius: 16px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addLayout(DialogCard::titleRow(this, QStringLiteral("sticky_note_2"), kViolet,
                                           l.actionEditNotesTitle()));
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("notesField"));
    m_field->setPlaceholderText(l.actionEditNotesHint());
    // Set as plain text, so notes that contain markup characters show them literally.
    m_field->setPlainText(notes);
    m_field->setFixedWidth(400);
    // Six lines of text, then it scrolls.
    m_field->setFixedHeight(QFontMetrics(m_field->font()).lineSpacing() * 6 + 20);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(kTrackDialogFieldCss));
    column->addWidget(m_field);
    // A save the disk refused is told here; saving again stores the same notes.
    m_failure = DialogCard::label(QString(), DialogCard::textCss(kRed, 12), this, "saveFailure");
    // With wrapping and the field's width, a long failure message grows downwards instead of
    // widening the card. While hidden, the label takes no room in the layout.
    m_failure->setWordWrap(true);
    m_failure->setFixedWidth(400);
    m_failure->hide();
    column->addWidget(m_failure);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = DialogCard::button(l.actionCancel(), "cancelButton", Qt::transparent, this);
    m_save = DialogCard::button(l.actionSave(), "saveButton", kDeepViolet, this);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    column->addLayout(actions);
}

namespace {

// Stores the dialog's notes and closes it once they are stored; a refusal is told in it.
QCoro::Task<> saveNotesAndClose(AppRoot& root, QPointer<EditNotesDialog> dialog, EditNotesDialog::Save save) {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    const QList<QWidget*> others{dialog->cancelButton(), dialog->field()};
    const QString logLine = QStringLiteral("[Overrides] Error guardando notas: ");
    // The lambda refers to save and dialog in this coroutine's frame, which stays alive until the
    // awaited store step ends. The text is read when the lambda runs, so a second attempt after a
    // refusal sends what the field holds then.
    QCoro::Task<bool> storing =
        DialogCard::storeWhileSaving(root, [&] { return save(dialog->field()->toPlainText()); }, dialog.data(),
                                     dialog->saveButton(), others, dialog->failureLabel(), logLine);
    // The order matters: dialog is tested after the wait, because the card may have been destroyed
    // while the store was writing.
    if (co_await std::move(storing) && dialog) {
        DialogCard::finish(dialog, 1);
    }
}

} // namespace

// Without a context widget there is nothing to open the card over, so the answer is false and save
// is never called.
QCoro::Task<bool> EditNotesDialog::ask(AppRoot& root, QWidget* context, const QString& notes, Save save) {
    if (!context) {
        co_return false;
    }
    auto* dialog = new EditNotesDialog(AppLocalizations::of(root), notes);
    OverlayLayer* layer = DialogCard::open(context, dialog);
    dialog->field()->setFocus(Qt::OtherFocusReason);
    QObject::connect(dialog->cancelButton(), &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    // The layer is the connection's context, so the connection ends with it. The lambda keeps its
    // own copy of save for repeated clicks, but root only by reference: it has to outlive the
    // card.
    QObject::connect(dialog->saveButton(), &QPushButton::clicked, layer,
                     [&root, dialog = QPointer<EditNotesDialog>(dialog), save] {
                         fireAndForget(saveNotesAndClose(root, dialog, save), "notes");
                     });
    // One wait spans any number of refused saves, since those do not finish the layer. Cancel's 0
    // compares unequal to 1 and gives false.
    co_return co_await layer->result() == 1;
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The order here is the order in the type box.
const QList<std::pair<QString, QString>>& BatchEditDialog::trackTypes() {
    static const QList<std::pair<QString, QString>> types{
        {QStringLiteral("Opener"), QStringLiteral("opener")},   {QStringLiteral("Warmup"), QStringLiteral("warmup")},
        {QStringLiteral("Builder"), QStringLiteral("builder")}, {QStringLiteral("Peak"), QStringLiteral("peak")},
        {QStringLiteral("Closing"), QStringLiteral("closing")}};
    return types;
}

// The count only shapes the caption and the apply button's wording; the dialog never learns which
// tracks are meant, as their ids stay with the caller's Save.
BatchEditDialog::BatchEditDialog(const AppLocalizations& l, int count, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("batchEditDialog"));
    setStyleSheet(QStringLiteral("#batchEditDialog { background: #1A1A2E; border: 1px solid rgba(255,255,255,20); "
                                 "border-radius: 16px; } QLabel { color: rgba(255,255,255,0.6); font-size: 12px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addLayout(
        DialogCard::titleRow(this, QStringLiteral("edit_note"), kViolet, l.batchEditCaption(count)));
    auto* body = new QWidget(this);
    body->setFixedWidth(380);
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    fields->addWidget(DialogCard::label(l.batchKeepHint(),
                                        DialogCard::textCss(white(0.4), 11), body, "batchHint"));
    fields->addSpacing(4);
    fields->addWidget(DialogCard::label(l.trackGenre(), DialogCard::textCss(white(0.6), 12), body));
    m_genre = new QLineEdit(body);
    m_genre->setObjectName(QStringLiteral("genreField"));
    m_genre->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(kTrackDialogFieldCss));
    fields->addWidget(m_genre);
    fields->addWidget(DialogCard::label(l.batchTrackType(), DialogCard::textCss(white(0.6), 12), body));
    m_type = new QComboBox(body);
    m_type->setObjectName(QStringLiteral("typeBox"));
    // The stored value travels as the item's data, where values() reads it back: choosing "Peak"
    // yields "peak".
    for (const auto& [label, value] : trackTypes()) {
        m_type->addItem(label, value);
    }
    // Has to follow the loop: adding the first item to an empty combo box selects it, and an
    // untouched box would then apply "opener" to every track.
    m_type->setCurrentIndex(-1); // no choice at first
    m_type->setStyleSheet(QStringLiteral("QComboBox { %1 } QComboBox QAbstractItemView { color: white; "
                                         "background: #1A1A2E; selection-background-color: #7C3AED; }")
                              .arg(kTrackDialogFieldCss));
    fields->addWidget(m_type);
    fields->addWidget(DialogCard::label(l.batchAddTags(),
                                        DialogCard::textCss(white(0.6), 12), body));
    m_tags = new QLineEdit(body);
    m_tags->setObjectName(QStringLiteral("tagsField"));
    m_tags->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(kTrackDialogFieldCss));
    fields->addWidget(m_tags);
    column->addWidget(body);
    // A save the disk refused is told here; applying again stores the same edit.
    m_failure = DialogCard::label(QString(), DialogCard::textCss(kRed, 12), this, "saveFailure");
    m_failure->setWordWrap(true);
    m_failure->setFixedWidth(380);
    m_failure->hide();
    column->addWidget(m_failure);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = DialogCard::button(l.editCancel(), "cancelButton", Qt::transparent, this);
    m_apply = DialogCard::button(AppLocalizations::counted(count, l.batchApplyOne(), l.batchApplyOther()), "applyButton",
                                 kDeepViolet, this);
    // Enter in a field (Genre, Tags) applies, as it saves every other dialog.
    m_apply->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_apply);
    column->addLayout(actions);
}

// Only what was filled in gets a value: "House" as genre with the rest untouched gives genre
// alone, leaving trackType and tags empty. Text is not trimmed here, so a field holding just
// spaces still counts as filled.
BatchEditDialog::Values BatchEditDialog::values() const {
    Values v;
    if (!m_genre->text().isEmpty()) {
        v.genre = m_genre->text();
    }
    // Index -1 is the state without a choice; index 0 is a real one, the first type.
    if (m_type->currentIndex() >= 0) {
        v.trackType = m_type->currentData().toString();
    }
    if (!m_tags->text().isEmpty()) {
        v.tags = m_tags->text();
    }
    return v;
}

namespace {

// Applies the dialog's values and closes it once they are stored; a refusal is told in it.
QCoro::Task<> applyAndClose(AppRoot& root, QPointer<BatchEditDialog> dialog, BatchEditDialog::Save save) {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    const QList<QWidget*> others{dialog->cancelButton()};
    const QString logLine = QStringLiteral("[Overrides] Error guardando edición en lote: ");
    // The values are collected when the lambda runs, at each attempt, so changes made after a
    // refused save are included in the next.
    QCoro::Task<bool> storing =
        DialogCard::storeWhileSaving(root, [&] { return save(dialog->values()); }, dialog.data(), dialog->applyButton(),
                                     others, dialog->failureLabel(), logLine);
    // Success alone is not enough to close: the card may have gone during the write, and the
    // QPointer is then null.
    if (co_await std::move(storing) && dialog) {
        DialogCard::finish(dialog, 1);
    }
}

} // namespace

// Runs like the notes editor's ask: a null context gives false at once, otherwise the coroutine
// waits until the card is finished, with 1 from applyAndClose or 0 from Cancel.
QCoro::Task<bool> BatchEditDialog::ask(AppRoot& root, QWidget* context, int count, Save save) {
    if (!context) {
        co_return false;
    }
    auto* dialog = new BatchEditDialog(AppLocalizations::of(root), count);
    OverlayLayer* layer = DialogCard::open(context, dialog);
    QObject::connect(dialog->cancelButton(), &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    QObject::connect(dialog->applyButton(), &QPushButton::clicked, layer,
                     [&root, dialog = QPointer<BatchEditDialog>(dialog), save] {
                         // A click handler cannot wait, so the store step runs detached, and its
                         // outcome reaches this coroutine only through the layer's result.
                         fireAndForget(applyAndClose(root, dialog, save), "batch edit");
                     });
    co_return co_await layer->result() == 1;
}
