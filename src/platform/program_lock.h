#pragma once

#include <QLockFile>
#include <QString>

// One running program per library. Two copies on the same data folder would each hold the whole
// library in memory and overwrite each other's saves, and the store's own SQLite locks cannot
// prevent it: they belong to the process, and the operating system drops them whenever any part
// of that process opens and closes the store's file, after which another process may check-point
// and delete the write-ahead log under the running program.
//
// The lock is a file in the data folder, held for the life of the program and taken before the
// store is opened. The lock of a program that ended without releasing it (a crash, a kill) is
// taken over: it is stale once the process named in it no longer runs.
class ProgramLock {
public:
    enum class State {
        held,          // this program holds the library
        heldByAnother, // another running copy holds it
        unavailable,   // no lock file can be made there (the folder is not writable, ...)
    };

    static constexpr const char* kFileName = "mirevo.lock";

    explicit ProgramLock(const QString& dataFolder);
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

    // Tries once, without waiting; the lock stays held until this object goes.
    State acquire();
    QString filePath() const { return m_path; }

private:
    QString m_path;
    QLockFile m_file;
};
