#include "ui/desktop/import/qt_file_dialogs.h"

#include "ui/desktop/widgets/awaited_dialog.h"

#include <QFileDialog>

namespace {

// The accepted files, empty when cancelled or when the dialog went away with its window.
QCoro::Task<QStringList> selectedFiles(QFileDialog* created) {
    AwaitedWidget<QFileDialog> dialog(created);
    const std::optional<int> result = co_await dialogResult(dialog.get());
    if (result != QDialog::Accepted || !dialog) {
        co_return QStringList{};
    }
    co_return dialog->selectedFiles();
}

} // namespace

QCoro::Task<QStringList> QtFileDialogs::openFiles(QString title, QStringList extensions) {
    auto* dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    QStringList patterns;
    for (const QString& extension : std::as_const(extensions)) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    dialog->setNameFilter(QStringLiteral("Audio (%1)").arg(patterns.join(QLatin1Char(' '))));
    co_return co_await selectedFiles(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title) {
    auto* dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await selectedFiles(dialog);
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}
