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
    // One existing file whose name ends in one of the extensions, none when cancelled. Dialogs
    // without a one-file mode of their own answer with the first of several.
    virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList extensions) {
        const QStringList files = co_await openFiles(std::move(title), std::move(extensions));
        co_return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
    }
    // One existing folder, none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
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
