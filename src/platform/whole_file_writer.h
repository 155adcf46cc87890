#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "platform/write_failure.h"

struct WholeFileError {
    WriteFailure reason = WriteFailure::other;
    QString message; // the path and the system's own text, for the log
};

// Replaces `path` with `bytes` whole, through a file beside it that is renamed over it only once
// every byte is on the disk: a full or failing disk leaves an older file as it was, never empty or
// cut short. Qt's commit() alone does not check the write-out of its last buffered bytes, so
// they are flushed and checked first. Runs on any thread.
std::optional<WholeFileError> writeWholeFile(const QString& path, const QByteArray& bytes);
