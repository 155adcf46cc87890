#include "platform/detached_process.h"

#ifdef Q_OS_UNIX
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>
#else
#include <QProcess>
#endif

#ifdef Q_OS_UNIX

namespace {

// Owns the NUL-terminated texts an exec takes and the array of pointers to them.
class CStrings {
public:
    explicit CStrings(const QStringList& texts) {
        m_texts.reserve(std::size_t(texts.size()));
        for (const QString& text : texts) {
            m_texts.push_back(QFile::encodeName(text));
        }
        for (QByteArray& text : m_texts) {
            m_pointers.push_back(text.data());
        }
        m_pointers.push_back(nullptr);
    }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_texts;
    std::vector<char*> m_pointers;
};

QString describe(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

} // namespace

std::optional<qint64> DetachedProcess::start(const Options& options, QString* error) {
    // posix_spawn shares this process's memory with the child until its exec (no copy of it).
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int code = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF);
    // Signals as a fresh program has them, whatever this one blocks or handles.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (code == 0) {
        code = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (code == 0) {
        code = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    const QByteArray folder = QFile::encodeName(options.workingDirectory);
    if (code == 0 && !folder.isEmpty()) {
        code = posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }
    const QByteArray errors = QFile::encodeName(options.standardErrorFile);
    if (code == 0 && !errors.isEmpty()) {
        code = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(),
                                                O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    if (code == 0) {
        const QByteArray program = QFile::encodeName(options.program);
        CStrings arguments(QStringList{options.program} + options.arguments);
        CStrings environment(options.environment.toStringList());
        code = posix_spawn(&pid, program.constData(), &actions, &attributes, arguments.data(), environment.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0 || pid <= 0) {
        if (error) {
            *error = describe(code != 0 ? code : EAGAIN);
        }
        return std::nullopt;
    }
    return qint64(pid);
}

bool DetachedProcess::collectIfEnded(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
    int status = 0;
    pid_t collected = 0;
    do {
        collected = ::waitpid(pid_t(pid), &status, WNOHANG);
    } while (collected < 0 && errno == EINTR);
    // No child of that number any more: collected before, here or by a caller of waitpid.
    return collected == pid_t(pid) || (collected < 0 && errno == ECHILD);
}

#else

std::optional<qint64> DetachedProcess::start(const Options& options, QString* error) {
    QProcess process;
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    process.setWorkingDirectory(options.workingDirectory);
    process.setProcessEnvironment(options.environment);
    if (!options.standardErrorFile.isEmpty()) {
        process.setStandardErrorFile(options.standardErrorFile);
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        if (error) {
            *error = process.errorString();
        }
        return std::nullopt;
    }
    return pid;
}

bool DetachedProcess::collectIfEnded(qint64) { return false; }

#endif
