#pragma once

#include <QString>
#include <QStringList>

class QDialog;
class QFileDialog;
class QPushButton;

// Driving the program's real dialogs the way a person does: they are Qt's own widget dialogs on
// the offscreen platform, so a test finds them among the open windows, types into their fields
// and presses their buttons. Shared by the widget tests and the end-to-end harness.

// The open file dialog on screen, if any.
QFileDialog* visibleFileDialog();

// Goes to `directory`, enters the names (file names in it, or an absolute path) in the file
// name field and presses the dialog's accept button. False when the button could not be
// pressed (still disabled: the typed names do not fit the dialog's mode).
bool answerFileDialog(QFileDialog* dialog, const QString& directory, const QStringList& names);

// The visible push button of `dialog` labelled `text`, if any.
QPushButton* dialogButton(QDialog* dialog, const QString& text);
