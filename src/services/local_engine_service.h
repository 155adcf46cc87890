#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class AppRoot;
class HttpClient;

// Finds the analysis engine for this run and points `apiConfig()` at it: an engine already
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
    QCoro::Task<bool> waitForHealth();
    void applyLocalUrl();
    void applyUvicornUrl();
    void applyRenderUrl();
    QString programFolder() const;
    // Starts the engine detached in a process group of its own; throws on failure.
    void launch(const QString& path);
    void signalEngine(bool force);

    AppRoot& m_root;
    HttpClient* m_http;
    Timing m_timing;
    QString m_programFolder;
    QString m_launchedFolder;
    std::optional<qint64> m_pid;
    std::optional<qint64> m_processGroup;
};

LocalEngineService& localEngine();
