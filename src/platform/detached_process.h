#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Starts a program that outlives this one, in a session of its own (its process group holds it
// and whatever it spawns), without copying this process first. A fork() of a program holding a
// large library copies its page tables on the calling thread and leaves every page it writes
// afterwards to fault once; the start made that a freeze of the window before the library's rows.
//
// The started program is this one's child until this one ends: `collectIfEnded` takes back one
// that has ended, so that it does not linger as a zombie while this program runs.
class DetachedProcess {
public:
    struct Options {
        QString program; // a path, not looked up in PATH
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
        // Its error output, truncated first; empty keeps this program's.
        QString standardErrorFile;
    };

    // The started program's process id, or nothing with `*error` saying why.
    static std::optional<qint64> start(const Options& options, QString* error);

    // True once `pid`, started here, has ended: collected now, or before (then nothing is left of
    // it to collect). False while it runs.
    static bool collectIfEnded(qint64 pid);
};
