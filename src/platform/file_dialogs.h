#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppRoot;

// The operating system's dialogs for choosing files and folders. The program installs the
// native ones at start-up; tests install a fake, so nothing ever waits for a person headless.
// A cancelled dialog is an empty answer, never an error.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Several existing files whose names end in one of the extensions (without dots); in the
    // dialog's order, empty when cancelled.
    virtual QCoro::Task<QStringList> openFiles(QString title, QStringList extensions) = 0;
    // One existing file, none when cancelled; dialogs without a single-file form take the first
    // of several.
    virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList extensions) {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        QCoro::Task<QStringList> picking = openFiles(std::move(title), std::move(extensions));
        const QStringList files = co_await std::move(picking);
        if (files.isEmpty()) {
            co_return std::nullopt;
        }
        co_return files.first();
    }
    // One existing folder, none when cancelled; the picker opens in startDir when one is given.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString startDir = {}) = 0;
};

// The root's slot for the dialogs in use; empty until the program (or a test) fills it.
class FileDialogsSlot {
public:
    explicit FileDialogsSlot(AppRoot&) {}

    void set(std::unique_ptr<FileDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    FileDialogs* get() const { return m_dialogs.get(); }

private:
    std::unique_ptr<FileDialogs> m_dialogs;
};
