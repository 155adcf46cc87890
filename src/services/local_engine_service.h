#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;

class AppRoot;
class HttpClient;
class QTemporaryFile;
class QTimer;

// Finds the analysis engine for this run and points the root's `ApiConfig` at it: an engine already
// answering at the local engine address, else the engine executable shipped beside the
// program (started detached, then waited for), else an engine on the LAN, else the cloud
// backend. Program entry starts it once without waiting, so the base address may switch while
// the first views are shown.
//
// Only an executable in the program's own folder (or its "analyzer" subfolder) is ever started;
// the development locations are searched only when the developer setting enables them.
// Stopping ends the started engine's own process group and nothing else.
class LocalEngineService : public QObject {
    Q_OBJECT
public:
    explicit LocalEngineService(AppRoot& root);
    ~LocalEngineService() override;

    struct Timing {
        std::chrono::milliseconds probeTimeout{2000};
        std::chrono::milliseconds startDeadline{15000};
        std::chrono::milliseconds pollInterval{500};
        std::chrono::milliseconds killGrace{1000};
        // An engine without a health answer this long while an analysis waits is frozen.
        std::chrono::milliseconds frozenAfter{15000};
        // Restarts are spaced by a back-off that doubles with each restart inside the window,
        // and refused beyond `maxRestarts` there, so an engine that dies at once is not
        // started in a loop.
        std::chrono::milliseconds restartBackoff{1000};
        std::chrono::milliseconds restartWindow{60000};
        int maxRestarts = 3;
        // While no engine answers, it is looked for again after `retryFirst`, each wait twice
        // the one before up to `retryMost`.
        std::chrono::milliseconds retryFirst{2000};
        std::chrono::milliseconds retryMost{60000};
    };
    void setTiming(const Timing& timing) { m_timing = timing; }
    // Where the program's own executable lives; the running executable's folder by default.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    // The working folder of the engine this program started, where it keeps its caches; empty
    // while it started none.
    QString launchedFolder() const { return m_launchedFolder; }

    // True when the base address ends on an engine that answered (local or LAN).
    QCoro::Task<bool> start();
    // Ends the engine this program started and falls back to the LAN server or the cloud.
    QCoro::Task<> stop();

    // Whether a failing local engine is started again: the base address is the local engine's.
    bool supervises() const;
    // Counts the engine's restarts; a caller notes it before a request, so that after a
    // failure it knows whether someone else brought a fresh engine up meanwhile.
    quint64 generation() const { return m_generation; }
    // Brings the local engine back the way start() starts it, unless a restart after
    // `seenGeneration` already did (true at once then). Ends the engine this program holds
    // first, by its process id, for it may be frozen rather than gone. Concurrent callers share
    // one restart. False, with `lastFailure()` saying why, when no engine could be started.
    QCoro::Task<bool> restart(quint64 seenGeneration);
    // Why the last start or restart left no local engine, in the DJ's words ("The analysis
    // engine could not be started: its disk is full"); empty once an engine answered.
    // Told in the language chosen now, so a notice that stays follows a change of language.
    QString lastFailure() const;
    // After a start or restart that left no engine (lastFailure() not empty): takes an engine
    // that answers on the base address or on the local engine's, else starts the local engine
    // again unless another program holds its port. True at once while no failure stands;
    // otherwise false with lastFailure() telling the cause as it is now. Concurrent callers, and
    // restart(), share one attempt. Runs by itself on a back-off while the failure stands.
    QCoro::Task<bool> reach();
    // Probes the engine's health until `whileAlive` expires; an engine silent for
    // `frozenAfter` is restarted. Meant to run beside an analysis request.
    QCoro::Task<> watchHealth(std::weak_ptr<void> whileAlive);

    // The started engine's process id while this program holds it.
    std::optional<qint64> enginePid() const { return m_pid; }

    // "mirevo_engine" ("mirevo_engine.exe" on Windows).
    static QString engineExecutableName();
    // The first candidate that exists as a file, or "" when there is none.
    QString findEnginePath() const;

private:
    QCoro::Task<bool> probe(QString address);
    QCoro::Task<bool> isPortAlive();
    QCoro::Task<bool> isUvicornAlive();
    // Until the started engine answers; false at the deadline or as soon as it has ended.
    QCoro::Task<bool> waitForHealth();
    // Why the engine just started did not answer: its disk, its port, or its own last words.
    // A failure is kept as how to tell it, not as the words of the language it happened in.
    using FailureText = std::function<QString(const AppLocalizations&)>;
    FailureText failureCause() const;
    static FailureText startFailed(FailureText cause);
    void setLastFailure(FailureText failure);
    bool engineEnded() const;
    void applyLocalUrl();
    void applyUvicornUrl();
    void applyRenderUrl();
    QString programFolder() const;
    // Starts the engine detached in a process group of its own; throws on failure.
    void launch(const QString& path);
    void signalEngine(bool force);
    // Ends the engine for good and forgets it; it is collected once it has ended.
    void letGoOfEngine();
    void collectLetGo();
    QCoro::Task<bool> relaunch();
    QCoro::Task<bool> reachOnce();
    QCoro::Task<bool> startOnce();
    // Runs `attempt` as the one restart under way; callers that find one running wait for it.
    QCoro::Task<bool> asTheRestart(std::function<QCoro::Task<bool>()> attempt);
    // Starts the engine at `path` and waits for its answer; on silence ends it, and the failure
    // says why.
    QCoro::Task<bool> launchAndWait(QString path);
    void scheduleRetry();

Q_SIGNALS:
    // A restart brought the engine back.
    void restarted();
    // A restart ended; the waiting callers read its outcome.
    void restartFinished();
    // `lastFailure()` changed: an engine could not be started, or one answers again.
    void failureChanged();

private:

    AppRoot& m_root;
    HttpClient* m_http;
    Timing m_timing;
    QString m_programFolder;
    QString m_launchedFolder;
    std::optional<qint64> m_pid;
    std::optional<qint64> m_processGroup;
    // Engines ended here and not yet collected, and whether a look for them is due.
    QList<qint64> m_letGo;
    bool m_collectPending = false;
    // What the started engine writes to its error output: its last line says why it ended.
    std::unique_ptr<QTemporaryFile> m_engineErrors;
    quint64 m_generation = 0;
    bool m_restarting = false;
    bool m_starting = false;
    bool m_lastRestartOk = false;
    FailureText m_failure;
    QList<QDateTime> m_restartTimes; // within the restart window, oldest first
    QTimer* m_retry;
    std::chrono::milliseconds m_retryWait{0}; // the next wait of the back-off; 0 before the first
};
