/*
 * Finds, launches, probes and restarts a separate engine process, and points ApiConfig's backend
 * at an address that serves it. start() and the restart attempts share launch(), waitForHealth()
 * and letGoOfEngine(); m_starting and m_restarting mark an attempt under way, and restartFinished
 * wakes those waiting for it to end. A failure is stored as a function that builds its text, and
 * while one is set a timer calls reach() at growing intervals. restart(), reach() and
 * watchHealth() hold a QPointer to the service and check it after a wait, since the service can be
 * destroyed while they are suspended.
 */
#include "services/local_engine_service.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/child_environment.h"
#include "platform/debug_console.h"
#include "platform/detached_process.h"
#include "platform/http_client.h"
#include "utils/api_config.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The last line a file holds, read from its end: the engine's error output grows with every
// analysis it logs.
QString lastLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // At most the last 4096 bytes are read: in a 10,000-byte file reading starts at byte 5904. A
    // last line longer than that comes back without its beginning.
    constexpr qint64 kTail = 4096;
    if (file.size() > kTail) {
        file.seek(file.size() - kTail);
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops empty lines but not those holding spaces or a carriage return, so the
    // search goes backwards until a line has text left after trimming.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines.at(i).trimmed().isEmpty()) {
            return lines.at(i).trimmed();
        }
    }
    return {};
}

// SQLite's and the system's words for a full disk, and the engine's own.
bool saysDiskFull(const QString& line) {
    // The words may stand anywhere in the line, so an error name or a path around them does no
    // harm.
    for (const char* words : {"database or disk is full", "No space left on device", "disk full"}) {
        if (line.contains(QLatin1String(words), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// An address as the base address holds it: without trailing slashes.
QString baseForm(QString address) {
    // "host:8000//" becomes "host:8000", so two spellings of one address compare equal with the
    // backend. An empty address stays empty, and callers test for that.
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return address;
}

// Listening is itself the test: when it succeeds the port was free, and the local server gives it
// back on return. Any error other than AddressInUseError, such as a missing permission, does not
// count as taken. Port 0 is ruled out first because listening on it would ask the system for any
// free port.
bool portTaken(int port) {
    QTcpServer probe;
    return port > 0 && !probe.listen(QHostAddress::LocalHost, quint16(port)) &&
           probe.serverError() == QAbstractSocket::AddressInUseError;
}

} // namespace

LocalEngineService::LocalEngineService(AppRoot& root)
    : m_root(root), m_http(new HttpClient(this)), m_retry(new QTimer(this)) {
    // Single-shot, so every further try has to be armed again by scheduleRetry(), which sets a new
    // wait each time.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { fireAndForget(reach(), "Engine: looked for again"); });
}

LocalEngineService::~LocalEngineService() {
    // An engine started again and still waited for belongs to no one once the program goes; one
    // that answered stays, as the started engine always does.
    if (m_restarting) {
        signalEngine(true);
    }
}

QString LocalEngineService::engineExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("mirevo_engine.exe");
#else
    return QStringLiteral("mirevo_engine");
#endif
}

QString LocalEngineService::programFolder() const {
    if (!m_programFolder.isEmpty()) {
        return m_programFolder;
    }
    const QString exe = QCoreApplication::applicationFilePath();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

QString LocalEngineService::findEnginePath() const {
    const QString exe = engineExecutableName();
    const QString folder = programFolder();
    // The order decides: the first candidate that is an existing file wins, so a copy in
    // "analyzer" goes before one beside the program.
    QStringList candidates{
        folder + QStringLiteral("/analyzer/") + exe,
        folder + QLatin1Char('/') + exe,
    };
    // The current folder and the user's folder are chosen from outside the program; an
    // executable there is only started on a developer's machine that asks for it.
    if (m_root.settings().searchDevelopmentEngines()) {
        candidates << QDir::currentPath() + QStringLiteral("/audio_backend/dist/mirevo_engine/") + exe;
#ifdef Q_OS_WIN
        const QString home = QStringLiteral("C:/Users/") + qEnvironmentVariable("USERNAME");
#else
        const QString home = QDir::homePath();
#endif
        candidates << home + QStringLiteral("/mirevo/audio_backend/dist/mirevo_engine/") + exe;
    }
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return {};
}

// The address is taken by value because the coroutine outlives the call that starts it. A status
// other than 200, a timeout or any other standard exception from the request all come out as
// false, so callers have one answer to handle.
QCoro::Task<bool> LocalEngineService::probe(QString address) {
    try {
        HttpRequest request;
        request.url = QUrl(joinEndpoint(address, QStringLiteral("/health")), QUrl::StrictMode);
        request.timeout = m_timing.probeTimeout;
        const HttpResponse response = co_await m_http->get(std::move(request));
        co_return response.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> LocalEngineService::isPortAlive() { return probe(m_root.settings().localEngineUrl()); }

QCoro::Task<bool> LocalEngineService::isUvicornAlive() { return probe(m_root.settings().lanServerUrl()); }

// Ends on an answer, on the launched process's end, or at the deadline. The probe comes before the
// check for an ended process, so an engine that answers counts even if it is not the one just
// launched. Noticing an ended process saves waiting out the whole deadline after a crash at start.
QCoro::Task<bool> LocalEngineService::waitForHealth() {
    const QDeadlineTimer deadline(m_timing.startDeadline);
    while (!deadline.hasExpired()) {
        if (co_await isPortAlive()) {
            co_return true;
        }
        if (engineEnded()) {
            co_return false;
        }
        co_await QCoro::sleepFor(m_timing.pollInterval);
    }
    co_return false;
}

bool LocalEngineService::engineEnded() const {
    // With no recorded process there is nothing that could have ended; the answer is false, not
    // true.
    if (!m_pid) {
        return false;
    }
    if (DetachedProcess::collectIfEnded(*m_pid)) {
        return true;
    }
#ifdef Q_OS_UNIX
    // Signal 0 delivers nothing and just asks whether the process exists. ESRCH means it does not;
    // another error, such as a refused permission, leaves it counted as running.
    if (::kill(pid_t(*m_pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
#endif
#ifdef Q_OS_LINUX
    // Ended but not reaped yet: its parent was the program's own start of it, now gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(*m_pid));
    // An unreadable entry counts as still running. If the process vanished between the two checks,
    // the kill test above finds that on the next call.
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold spaces and ")", so the last ")" is searched for and
    // the state letter stands two places after it: in "42 (engine) Z 1" the bracket is at 10 and
    // the "Z" at 12. A zombie still has its process id, which is why signal 0 does not reveal it.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
#else
    return false;
#endif
}

void LocalEngineService::setLastFailure(FailureText failure) {
    const QString before = lastFailure();
    m_failure = std::move(failure);
    // An empty function clears the failure, stops the pending retry and puts the back-off at its
    // beginning again. A failure set while an attempt is running arms no timer here; the end of
    // that attempt does it.
    if (!m_failure) {
        m_retry->stop();
        m_retryWait = std::chrono::milliseconds(0);
    } else if (!m_restarting && !m_starting) {
        scheduleRetry();
    }
    // The texts are compared, not the functions, so the same failure coming up again at each retry
    // emits nothing.
    if (lastFailure() != before) {
        Q_EMIT failureChanged();
    }
}

void LocalEngineService::scheduleRetry() {
    // A timer already running is left alone; otherwise a second call for the same failure would
    // double the wait and push the retry back.
    if (!m_failure || m_retry->isActive()) {
        return;
    }
    // The wait doubles up to a ceiling: with a first wait of 5 s and a most of 60 s it runs 5, 10,
    // 20, 40, 60, 60. setLastFailure() with no failure resets it to zero.
    m_retryWait = m_retryWait.count() == 0 ? m_timing.retryFirst : std::min(m_retryWait * 2, m_timing.retryMost);
    m_retry->start(m_retryWait);
}

QString LocalEngineService::lastFailure() const {
    // Built anew at each call from the texts in force at that moment, so a stored failure is not
    // tied to the language it arose in.
    return m_failure ? m_failure(AppLocalizations::of(m_root)) : QString();
}

LocalEngineService::FailureText LocalEngineService::startFailed(FailureText cause) {
    return [cause = std::move(cause)](const AppLocalizations& texts) {
        return texts.engineStartFailed().arg(cause(texts));
    };
}

// Goes from the most telling cause to the least: full disk, taken port, the engine's own last
// line, an early end, no answer. It has to run before letGoOfEngine(), which clears m_pid:
// engineEnded() would then be false, and a crashed engine that wrote nothing would be reported as
// one that gave no answer.
LocalEngineService::FailureText LocalEngineService::failureCause() const {
    const QString line = m_engineErrors ? lastLineOf(m_engineErrors->fileName()) : QString();
    if (saysDiskFull(line)) {
        return [](const AppLocalizations& texts) { return texts.engineDiskFullCause(); };
    }
    if (line.contains(QLatin1String("cannot listen on"))) {
        const int port = QUrl(m_root.settings().localEngineUrl()).port(80);
        // The engine's complaint alone is not enough: the port is tried as well, and when it is
        // not in use the engine's own line is shown instead. An address that names no port counts
        // as port 80.
        if (portTaken(port)) {
            return [port](const AppLocalizations& texts) { return texts.enginePortTaken().arg(port); };
        }
    }
    if (!line.isEmpty()) {
        // The engine's own words stay as it wrote them.
        return [line](const AppLocalizations&) { return line; };
    }
    if (engineEnded()) {
        return [](const AppLocalizations& texts) { return texts.engineEndedAtStart(); };
    }
    return [](const AppLocalizations& texts) { return texts.engineNoAnswer(); };
}

void LocalEngineService::applyLocalUrl() {
    const QString address = m_root.settings().localEngineUrl();
    m_root.get<ApiConfig>().setBackend(address);
    debugLog(QStringLiteral("[Engine] API URL → ") + address);
}

void LocalEngineService::applyUvicornUrl() {
    const QString address = m_root.settings().lanServerUrl();
    m_root.get<ApiConfig>().setBackend(address);
    debugLog(QStringLiteral("[Engine] API URL → ") + address + QStringLiteral(" (uvicorn local)"));
}

void LocalEngineService::applyRenderUrl() {
    const QString address = m_root.settings().cloudBackendUrl();
    m_root.get<ApiConfig>().setBackend(address);
    debugLog(QStringLiteral("[Engine] API URL → ") + address);
}

void LocalEngineService::launch(const QString& path) {
    collectLetGo();
    DetachedProcess::Options options;
    options.program = path;
    options.workingDirectory = QFileInfo(path).absolutePath();
    options.environment = childProcessEnvironment();
    // Beside the system's other temporary files, not in the engine's folder: a full disk there
    // is one of the things it may have to say.
    m_engineErrors = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/mirevo_engine-XXXXXX.log"));
    // Without a log file the engine is still started; a failure is then explained without its own
    // words.
    if (m_engineErrors->open()) {
        options.standardErrorFile = m_engineErrors->fileName();
    }
    // Detached: the engine outlives the program. On Unix it starts a session of its own, whose
    // process group holds the engine and whatever it spawns, and nothing else.
    QString error;
    const std::optional<qint64> pid = DetachedProcess::start(options, &error);
    // Thrown before m_pid is assigned, so a failed start leaves the earlier process record as it
    // was. Both callers turn the exception into a failure text.
    if (!pid) {
        throw std::runtime_error(error.toStdString());
    }
    m_pid = *pid;
    m_launchedFolder = QFileInfo(path).absolutePath();
    // Cleared first, so that a group left from an earlier engine is never signalled in the name of
    // the new one.
    m_processGroup.reset();
#ifdef Q_OS_UNIX
    const pid_t group = ::getpgid(pid_t(*pid));
    // The group is recorded just when it differs from the program's own; signalling a shared group
    // would end this program too. Without a recorded group, signals go to the one process.
    if (group > 0 && group != ::getpgrp()) {
        m_processGroup = group;
    }
#endif
}

// Kills the engine without waiting for its end. The id moves to m_letGo because a killed child
// still has to be collected, while m_pid becomes free for the next launch.
void LocalEngineService::letGoOfEngine() {
    if (!m_pid) {
        return;
    }
    signalEngine(true);
    m_letGo.append(*m_pid);
    m_pid.reset();
    m_processGroup.reset();
    collectLetGo();
}

void LocalEngineService::collectLetGo() {
    m_letGo.removeIf([](qint64 pid) { return DetachedProcess::collectIfEnded(pid); });
    // A killed process is gone within moments, later on a busy machine: it is looked for again
    // until it is taken back, not left to the next start.
    if (!m_letGo.isEmpty() && !m_collectPending) {
        m_collectPending = true;
        QTimer::singleShot(std::max(m_timing.killGrace, std::chrono::milliseconds(50)), this, [this] {
            m_collectPending = false;
            collectLetGo();
        });
    }
}

void LocalEngineService::signalEngine(bool force) {
    if (!m_pid) {
        return;
    }
#ifdef Q_OS_UNIX
    // SIGTERM lets the engine shut down in its own way, SIGKILL cannot be caught. A negative id in
    // kill() addresses a whole process group, so the helpers in it are reached as well.
    const int sig = force ? SIGKILL : SIGTERM;
    if (m_processGroup) {
        ::kill(-pid_t(*m_processGroup), sig);
    } else {
        ::kill(pid_t(*m_pid), sig);
    }
#else
    // The engine's own process tree: the engine and what it spawned.
    QStringList args{QStringLiteral("/PID"), QString::number(*m_pid), QStringLiteral("/T")};
    if (force) {
        args << QStringLiteral("/F");
    }
    // execute() blocks until taskkill has finished. "/T" takes the child processes along and "/F"
    // ends them by force.
    QProcess::execute(QStringLiteral("taskkill"), args);
#endif
}

QCoro::Task<bool> LocalEngineService::start() {
    const QPointer<LocalEngineService> self(this);
    // The back-off waits for the start: both would end and start the same engine.
    m_starting = true;
    const bool ok = co_await startOnce();
    if (!self) {
        co_return false;
    }
    // The flag falls before the signal, since reach() tests it again on waking and would otherwise
    // go back to waiting. scheduleRetry() is called here because failures set during the start
    // armed no timer; with no failure it does nothing.
    m_starting = false;
    scheduleRetry();
    Q_EMIT restartFinished();
    co_return ok;
}

// Tries in order: an engine that already answers, an executable to launch, the LAN server. The LAN
// server is tried here just when no executable is found; after a failed launch it is stop() that
// looks for it.
QCoro::Task<bool> LocalEngineService::startOnce() {
    // An engine already on the port, for example one that outlived an earlier run, is taken over
    // without a launch, and m_pid is not set for it.
    if (co_await isPortAlive()) {
        debugLog(QStringLiteral("[Engine] Motor ya corriendo en :%1")
                     .arg(QUrl(m_root.settings().localEngineUrl()).port(80)));
        setLastFailure({});
        applyLocalUrl();
        co_return true;
    }

    const QString path = findEnginePath();
    if (!path.isEmpty()) {
        debugLog(QStringLiteral("[Engine] Encontrado en: ") + path);
        try {
            launch(path);
            debugLog(QStringLiteral("[Engine] Proceso lanzado (PID: %1)").arg(*m_pid));
            if (co_await waitForHealth()) {
                setLastFailure({});
                applyLocalUrl();
                debugLog(QStringLiteral("[Engine] ✅ Motor local activo en ") + m_root.settings().localEngineUrl());
                co_return true;
            }
            // Read before the stop: an engine still running may yet be the one that answers.
            setLastFailure(startFailed(failureCause()));
            debugLog(QStringLiteral("[Engine] ❌ Motor no respondió, matando proceso"));
            debugLog(QStringLiteral("[Engine] ❌ ") + lastFailure());
            co_await stop();
            // stop() has just moved the backend to the LAN server if that answered, otherwise to
            // the cloud address. A LAN server that took over is kept; in the other case the local
            // address is put back.
            const QString lan = baseForm(m_root.settings().lanServerUrl());
            if (lan.isEmpty() || m_root.get<ApiConfig>().backend() != lan) {
                // The local engine stays the one that analyses: imports and the back-off look
                // for it again until it answers. The cloud would take the files without it.
                applyLocalUrl();
            }
            co_return false;
        } catch (const std::exception& e) {
            // The message is copied into the function, which is called long after the exception
            // object is gone.
            setLastFailure(startFailed([what = QString::fromUtf8(e.what())](const AppLocalizations&) { return what; }));
            debugLog(QStringLiteral("[Engine] Error al lanzar: ") + QString::fromUtf8(e.what()));
            co_return false;
        }
    }

    if (co_await isUvicornAlive()) {
        debugLog(QStringLiteral("[Engine] Backend uvicorn detectado en ") + m_root.settings().lanServerUrl());
        setLastFailure({});
        applyUvicornUrl();
        co_return true;
    }
    setLastFailure(startFailed([](const AppLocalizations& t) { return t.engineNotFound(); }));
    debugLog(QStringLiteral("[Engine] No se encontró mirevo_engine, usando Render"));
    co_return false;
}

QCoro::Task<> LocalEngineService::stop() {
    if (m_pid) {
        // Terminate, give it a moment to close its port, then end the whole group for good:
        // the second signal also reaches the helpers the engine spawned.
        signalEngine(false);
        co_await QCoro::sleepFor(m_timing.killGrace);
        // Does nothing if the engine was already let go during the grace period, because m_pid is
        // then empty.
        letGoOfEngine();
    }
    // The backend is moved even when there was no process to end. Callers that want the local
    // address kept have to set it again afterwards, as startOnce() does.
    if (co_await isUvicornAlive()) {
        const QString address = m_root.settings().lanServerUrl();
        m_root.get<ApiConfig>().setBackend(address);
        debugLog(QStringLiteral("[Engine] Fallback a uvicorn local en ") + address);
    } else {
        m_root.get<ApiConfig>().setBackend(m_root.settings().cloudBackendUrl());
    }
    debugLog(QStringLiteral("[Engine] Motor local detenido"));
}

bool LocalEngineService::supervises() const {
    const QString local = baseForm(m_root.settings().localEngineUrl());
    // True while requests go to the local address, and false for the LAN server or the cloud. The
    // test for an empty address keeps an unset backend from matching an unset local one.
    return !local.isEmpty() && m_root.get<ApiConfig>().backend() == local;
}

// `seenGeneration` is the m_generation the caller read before it saw the engine fail. Two callers
// that both saw 4 cause one restart: the first raises the number to 5, the second wakes, finds 5
// instead of 4 and returns the first one's result.
QCoro::Task<bool> LocalEngineService::restart(quint64 seenGeneration) {
    const QPointer<LocalEngineService> self(this);
    // A loop and not a single test: one signal wakes all the waiters, and the first to go on may
    // have set m_restarting again.
    while (m_restarting) {
        co_await qCoro(this, &LocalEngineService::restartFinished);
        if (!self) {
            co_return false;
        }
    }
    if (m_generation != seenGeneration) {
        co_return m_lastRestartOk;
    }
    co_return co_await asTheRestart([this] { return relaunch(); });
}

QCoro::Task<bool> LocalEngineService::reach() {
    const QPointer<LocalEngineService> self(this);
    while (m_restarting || m_starting) {
        co_await qCoro(this, &LocalEngineService::restartFinished);
        if (!self) {
            co_return false;
        }
    }
    // No stored failure counts as reachable, without a probe. The attempt just waited for may also
    // have cleared it.
    if (!m_failure) {
        co_return true;
    }
    co_return co_await asTheRestart([this] { return reachOnce(); });
}

// Frames every restart attempt. The flag is set before the first suspension, so a call arriving
// while the attempt waits finds it, and the retry timer is stopped so it cannot fire in the
// middle.
QCoro::Task<bool> LocalEngineService::asTheRestart(std::function<QCoro::Task<bool>()> attempt) {
    const QPointer<LocalEngineService> self(this);
    m_restarting = true;
    m_retry->stop();
    const bool ok = co_await attempt();
    if (!self) {
        co_return false;
    }
    // Flag, result and generation are all set before restartFinished, because the woken waiters
    // read them at once. The generation rises after failed attempts too, so waiters share a
    // failure instead of repeating it.
    m_restarting = false;
    m_lastRestartOk = ok;
    ++m_generation;
    scheduleRetry();
    Q_EMIT restartFinished();
    if (ok) {
        Q_EMIT restarted();
    }
    co_return ok;
}

QCoro::Task<bool> LocalEngineService::reachOnce() {
    const QPointer<LocalEngineService> self(this);
    const QString local = baseForm(m_root.settings().localEngineUrl());
    // An address chosen in the settings that answers is the DJ's engine.
    const QString base = m_root.get<ApiConfig>().backend();
    // The local address is left out here because the next step probes it anyway. On success the
    // backend stays untouched, as it already holds this address.
    if (!base.isEmpty() && base != local && co_await probe(base)) {
        if (self) {
            debugLog(QStringLiteral("[Engine] Motor encontrado en ") + base);
            setLastFailure({});
        }
        co_return bool(self);
    }
    if (!self) {
        co_return false;
    }
    const int port = QUrl(local).port(80);
    if (co_await isPortAlive()) {
        if (self) {
            debugLog(QStringLiteral("[Engine] Motor ya corriendo en :%1").arg(port));
            setLastFailure({});
            applyLocalUrl();
        }
        co_return bool(self);
    }
    if (!self) {
        co_return false;
    }
    const QString path = findEnginePath();
    if (path.isEmpty()) {
        setLastFailure(startFailed([](const AppLocalizations& t) { return t.engineNotFound(); }));
        co_return false;
    }
    // Another program on the port: an engine started now would only end the same way.
    if (portTaken(port)) {
        setLastFailure(startFailed([port](const AppLocalizations& t) { return t.enginePortTaken().arg(port); }));
        co_return false;
    }
    // launch() overwrites m_pid, so an engine still recorded there has to be ended first;
    // afterwards it could be neither signalled nor collected.
    letGoOfEngine();
    co_return co_await launchAndWait(path);
}

QCoro::Task<bool> LocalEngineService::relaunch() {
    const QPointer<LocalEngineService> self(this);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 window = qint64(m_timing.restartWindow.count());
    // The times are in ascending order, so dropping stops at the first one inside the window. With
    // a 60 s window, restarts at 0, 20 and 50 s and now at 65 s, the first goes and two remain.
    while (!m_restartTimes.isEmpty() && m_restartTimes.first().msecsTo(now) >= window) {
        m_restartTimes.removeFirst();
    }
    if (m_restartTimes.size() >= m_timing.maxRestarts) {
        // The stop that asks for this restart counts with those restarted before.
        setLastFailure([times = m_restartTimes.size() + 1](const AppLocalizations& t) {
            return t.engineRestartRefused().arg(times);
        });
        debugLog(QStringLiteral("[Engine] ❌ Reinicio rechazado: %1 reinicios en el último minuto")
                     .arg(m_restartTimes.size()));
        co_return false;
    }
    if (!m_restartTimes.isEmpty()) {
        // The first restart in a window starts at once. With one earlier restart the wait is
        // restartBackoff, with two it is twice that, with three four times.
        co_await QCoro::sleepFor(m_timing.restartBackoff * (1 << (m_restartTimes.size() - 1)));
        if (!self) {
            co_return false;
        }
    }
    // Read anew because the wait above may have taken a while, and recorded before the launch so
    // that failed attempts use up the allowance too.
    m_restartTimes.append(QDateTime::currentDateTimeUtc());

    // A frozen engine still holds its port; only its end frees it for the new one.
    if (m_pid) {
        debugLog(QStringLiteral("[Engine] Deteniendo motor (PID: %1)").arg(*m_pid));
        letGoOfEngine();
    }
    const QString path = findEnginePath();
    if (path.isEmpty()) {
        setLastFailure(startFailed([](const AppLocalizations& t) { return t.engineNotFound(); }));
        debugLog(QStringLiteral("[Engine] ❌ ") + lastFailure());
        co_return false;
    }
    co_return co_await launchAndWait(path);
}

QCoro::Task<bool> LocalEngineService::launchAndWait(QString path) {
    const QPointer<LocalEngineService> self(this);
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    try {
        launch(path);
    } catch (const std::exception& e) {
        setLastFailure(startFailed([what = QString::fromUtf8(e.what())](const AppLocalizations&) { return what; }));
        debugLog(QStringLiteral("[Engine] Error al lanzar: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    debugLog(QStringLiteral("[Engine] Proceso lanzado (PID: %1)").arg(*m_pid));
    // The launched process is given until the start deadline. After a failure letGoOfEngine() is
    // used and not stop(), so the backend address stays as it is and no grace period is spent.
    if (!co_await waitForHealth()) {
        if (self) {
            setLastFailure(startFailed(failureCause()));
            debugLog(QStringLiteral("[Engine] ❌ Motor no respondió, matando proceso"));
            debugLog(QStringLiteral("[Engine] ❌ ") + lastFailure());
            letGoOfEngine();
        }
        co_return false;
    }
    if (!self) {
        co_return false;
    }
    setLastFailure({});
    applyLocalUrl();
    debugLog(QStringLiteral("[Engine] ") + texts.engineRestartedNotice());
    co_return true;
}

// Runs until the owner of `whileAlive` drops it, which is tested again after each probe. A restart
// follows when the engine has been silent for the whole of frozenAfter; a single missed answer is
// not enough.
QCoro::Task<> LocalEngineService::watchHealth(std::weak_ptr<void> whileAlive) {
    const QPointer<LocalEngineService> self(this);
    QDeadlineTimer silentUntil(m_timing.frozenAfter);
    while (!whileAlive.expired()) {
        // Read before the probe: if a restart finishes meanwhile, a missed answer may concern the
        // old engine, so the silence is counted from the beginning again. restart() gets the same
        // number and starts nothing if another caller was quicker.
        const quint64 generation = m_generation;
        const bool alive = co_await isPortAlive();
        if (!self || whileAlive.expired()) {
            co_return;
        }
        if (alive || generation != m_generation) {
            silentUntil.setRemainingTime(m_timing.frozenAfter);
        } else if (silentUntil.hasExpired()) {
            debugLog(QStringLiteral("[Engine] Sin respuesta de /health, reiniciando motor"));
            co_await restart(generation);
            if (!self) {
                co_return;
            }
            // Set after failed restarts as well, so the next one from here comes after another
            // full period of silence.
            silentUntil.setRemainingTime(m_timing.frozenAfter);
        }
        co_await QCoro::sleepFor(m_timing.pollInterval);
        if (!self) {
            co_return;
        }
    }
}
