/*
 * Opens Qt file and folder dialogs as coroutines and hands back what the user picked. The public
 * methods build and configure a QFileDialog, then leave the waiting and the reading of the result
 * to selectedFiles. Cancelling is not an error: it gives an empty list from openFiles and nullopt
 * from the other two.
 */
#include "ui/desktop/import/qt_file_dialogs.h"

#include "ui/desktop/widgets/awaited_dialog.h"

#include <QFileDialog>

namespace {

// The accepted files, empty when cancelled or when the dialog went away with its window.
QCoro::Task<QStringList> selectedFiles(QFileDialog* created) {
    AwaitedWidget<QFileDialog> dialog(created);
    const std::optional<int> result = co_await dialogResult(dialog.get());
    // The dialog can be destroyed during the wait, so the wrapper is tested before it is read; a
    // missing result also differs from Accepted and ends here.
    if (result != QDialog::Accepted || !dialog) {
        co_return QStringList{};
    }
    co_return dialog->selectedFiles();
}

// Extensions come without a dot: mp3 and wav become "*.mp3 *.wav", as a Qt name filter wants them.
QString extensionPatterns(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return patterns.join(QLatin1Char(' '));
}

} // namespace

QCoro::Task<QStringList> QtFileDialogs::openFiles(QString title, QStringList extensions) {
    auto* dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("Audio (%1)").arg(extensionPatterns(extensions)));
    co_return co_await selectedFiles(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(QString title, QStringList extensions) {
    auto* dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // For mp3 and wav this reads "MP3 WAV (*.mp3 *.wav)".
    dialog->setNameFilter(extensions.join(QLatin1Char(' ')).toUpper() +
                          QStringLiteral(" (%1)").arg(extensionPatterns(extensions)));
    const QStringList chosen = co_await selectedFiles(dialog);
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title, QString startDir) {
    auto* dialog = new QFileDialog(m_parent, title, startDir);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await selectedFiles(dialog);
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}
