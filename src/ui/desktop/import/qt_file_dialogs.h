#pragma once

#include "platform/file_dialogs.h"

#include <QPointer>
#include <QWidget>

// The native file and folder dialogs, window-modal over `parent` (the main window, so they go
// away with it) and opened without a nested event loop so the callers' coroutines stay
// awaitable.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : m_parent(parent) {}

    QCoro::Task<QStringList> openFiles(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString startDir = {}) override;

private:
    QPointer<QWidget> m_parent;
};
