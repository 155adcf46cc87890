#include "ui/desktop/import/qt_file_dialogs.h"

#include <QFileDialog>
#include <QCoro/QCoroSignal>

namespace {

// Opens the dialog and waits for it to close; the accepted files, empty when cancelled.
QCoro::Task<QStringList> run(QFileDialog* dialog) {
    const QPointer<QFileDialog> alive(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!alive || result != QDialog::Accepted) {
        co_return QStringList{};
    }
    co_return alive->selectedFiles();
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
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title, QString startDir) {
    auto* dialog = new QFileDialog(m_parent, title, startDir);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await run(dialog);
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}
