/*
 * Finds out whether libmpv can be used without making the caller wait for the answer, which
 * arrives as a future: no value when it can, otherwise the reason as text. On Unix a separate
 * program does the check, and a worker reads its output and collects its exit status. Where that
 * program cannot be started, or on other platforms, a worker probes inside this process.
 */
#include "platform/audio_layer.h"
#include "platform/audio_layer_probe.h"
#include "platform/debug_console.h"
#include "platform/mpv_library.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <clocale>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#ifdef Q_OS_UNIX

struct CheckProcess {
    pid_t pid = 0;
    int output = -1; // its standard output, where it says why libmpv cannot be used
};

// Started without a copy of this process (posix_spawn), which by now may hold the store's read.
std::optional<CheckProcess> startCheckProcess(const QString& program, QString* error) {
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile, where an open write
    // end would hold back the end of output. The copy made on standard output does not carry the
    // flag and stays open in the check.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int code = posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    QByteArray path = QFile::encodeName(program);
    char* arguments[] = {path.data(), nullptr};
    pid_t pid = 0;
    if (code == 0) {
        // The spawn functions return their error number, so the message below is built from code
        // and not from errno.
        code = posix_spawn(&pid, path.constData(), &actions, nullptr, arguments, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (code != 0) {
        ::close(pipeEnds[0]);
        *error = QString::fromLocal8Bit(std::strerror(code));
        return std::nullopt;
    }
    // The read end and the duty to collect the process pass to checkProcessOutcome.
    return CheckProcess{pid, pipeEnds[0]};
}

// Runs in a worker: what the check said, once it has ended and been collected.
std::optional<QString> checkProcessOutcome(CheckProcess check) {
    QByteArray said;
    char buffer[512];
    for (;;) {
        // Output is read to its end before waiting, since a check blocked on a full pipe would
        // never exit.
        const ssize_t got = ::read(check.output, buffer, sizeof buffer);
        if (got > 0) {
            said.append(buffer, got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(check.output);
    int status = 0;
    pid_t collected = 0;
    do {
        collected = ::waitpid(check.pid, &status, 0);
    } while (collected < 0 && errno == EINTR);
    // The exit status alone decides success; anything printed by a check that ends with 0 is
    // ignored.
    if (collected == check.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    if (const QString text = QString::fromUtf8(said).trimmed(); !text.isEmpty()) {
        return text;
    }
    if (collected == check.pid && WIFSIGNALED(status)) {
        return QStringLiteral("libmpv could not be checked: its check ended with signal %1").arg(WTERMSIG(status));
    }
    return QStringLiteral("libmpv could not be checked");
}

#endif

} // namespace

QFuture<std::optional<QString>> startAudioLayerCheck(const QString& programFolder) {
    // libmpv refuses to create a player unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
#ifdef Q_OS_UNIX
    const QString program = QDir(programFolder).filePath(QString::fromLatin1(kAudioLayerCheckProgram));
    QString error;
    if (const std::optional<CheckProcess> check = startCheckProcess(program, &error)) {
        // Starting the process happened on the calling thread; only reading and waiting move to
        // the worker.
        return QtConcurrent::run(checkProcessOutcome, *check);
    }
    debugLog(QStringLiteral("[Audio] %1 could not be started (%2): libmpv is checked in this process")
                 .arg(program, error));
#else
    Q_UNUSED(programFolder);
#endif
    return QtConcurrent::run(probeAudioLayer);
}

// Both the future and the result of mpv() are dropped, so the caller goes on at once and hears of
// no outcome here.
void loadAudioLayerAhead() {
    (void)QtConcurrent::run([] { (void)mpv(); });
}
