#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "platform/file_dialogs.h"

#include <optional>

// A folder picker that answers with `folder` (none: cancelled) and records the titles it was
// shown with; it offers no files.
class FakeFolderDialogs : public FileDialogs {
public:
    std::optional<QString> folder;
    QStringList titles;

    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString) override {
        titles.append(title);
        // A copy: GCC 12 moves a member named in co_return, and the next answer would be empty.
        std::optional<QString> answer = folder;
        co_return answer;
    }
};
