#include "ui/desktop/import/qt_file_dialogs.h"

#include <QFileDialog>
#include <QCoro/QCoroSignal>

namespace {

// Opens the dialog and waits for it to close; the accepted files, empty when cancelled. The
// dialog is deleted once its answer is read: deleted on close, it would be gone before the
// (queued) resumption that reads it.
QCoro::Task<QStringList> run(QFileDialog* dialog) {
    const QPointer<QFileDialog> alive(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!alive) {
        co_return QStringList{};
    }
    const QStringList files = result == QDialog::Accepted ? alive->selectedFiles() : QStringList{};
    alive->deleteLater();
    co_return files;
}

QFileDialog* audioFileDialog(QWidget* parent, const QString& title, const QStringList& extensions,
                             QFileDialog::FileMode mode) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setFileMode(mode);
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    dialog->setNameFilter(QStringLiteral("Audio (%1)").arg(patterns.join(QLatin1Char(' '))));
    return dialog;
}

} // namespace

QCoro::Task<QStringList> QtFileDialogs::openFiles(QString title, QStringList extensions) {
    co_return co_await run(audioFileDialog(m_parent, title, extensions, QFileDialog::ExistingFiles));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(QString title, QStringList extensions) {
    const QStringList chosen = co_await run(audioFileDialog(m_parent, title, extensions, QFileDialog::ExistingFile));
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title) {
    auto* dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await run(dialog);
    if (chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}
