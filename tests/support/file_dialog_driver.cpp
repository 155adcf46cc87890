/*
 * Works Qt's own widget file dialog from a test: finds it among the top-level windows, fills in
 * its name field and clicks its button. Nothing here waits for a dialog to appear; a lookup that
 * finds nothing gives null at once.
 */
#include "support/file_dialog_driver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QFileDialog* visibleFileDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

bool answerFileDialog(QFileDialog* dialog, const QString& directory, const QStringList& names) {
    // Set before the names, because relative names are resolved against the dialog's current
    // directory.
    dialog->setDirectory(directory);
    // These are the object names Qt gives the children of its widget dialog; a native dialog has
    // neither, which ends in false.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!field || !buttons) {
        return false;
    }
    QStringList quoted;
    for (const QString& name : names) {
        // A single name goes in bare; a.mp3 and b c.mp3 become "a.mp3" "b c.mp3", so the space
        // inside a name does not split it.
        quoted << (names.size() == 1 ? name : QLatin1Char('"') + name + QLatin1Char('"'));
    }
    // Set rather than typed: typing opens the field's completion pop-up, which would take the click.
    field->setText(quoted.join(QLatin1Char(' ')));
    // "Open", or "Choose" for a folder: the same button.
    QPushButton* accept = buttons->button(QDialogButtonBox::Open);
    if (!accept || !accept->isEnabled()) {
        return false;
    }
    QTest::mouseClick(accept, Qt::LeftButton);
    return true;
}

QPushButton* dialogButton(QDialog* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // The whole label must match, including the ampersand of a mnemonic.
        if (button->isVisible() && button->text() == text) {
            return button;
        }
    }
    return nullptr;
}
