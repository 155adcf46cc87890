#include "services/local_engine_service.h"

#include "http_client_test_server.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "support/test_root.h"
#include "utils/api_config.h"
#include "support/build_paths.h"
#include "support/process_gone.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kCloud = QStringLiteral("https://cloud.example.invalid");

qint64 readPid(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().trimmed().toLongLong();
}

void writeScript(const QString& path, const QByteArray& body, bool executable = true) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) {
        permissions |= QFile::ExeOwner;
    }
    file.setPermissions(permissions);
}

// An engine that only notes where it was started from; the health server below answers for it.
// The note appears whole (written aside, then renamed): the health server answers as soon as the
// file exists, and a busy machine may let the test read it before `pwd` has written anything.
const QByteArray kNotingEngine = "pwd > started.part && mv started.part started.txt\nexec sleep 30\n";
// An engine that never answers and spawns a helper of its own.
const QByteArray kSilentEngine = "echo $$ > engine.pid\nsleep 30 &\necho $! > helper.pid\nwait\n";

class LocalEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings().setCloudBackendUrl(kCloud);
        settings().setLanServerUrl(QString());
        settings().setLocalEngineUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
        service().setProgramFolder(m_programDir.path());
        // Looked for again only when a test asks: the back-off would start engines of its own.
        service().setTiming({.probeTimeout = 500ms, .startDeadline = 1500ms, .pollInterval = 100ms,
                             .killGrace = 200ms, .retryFirst = 24h, .retryMost = 24h});
    }
    void TearDown() override {
        settleWrites(m_test.prefs());
        // Whatever a test started ends with it.
        if (auto pid = service().enginePid()) {
            const pid_t group = ::getpgid(pid_t(*pid));
            if (group > 1 && group != ::getpgrp()) {
                ::kill(-group, SIGKILL);
            }
        }
    }

    AppSettings& settings() { return m_test.root().settings(); }
    LocalEngineService& service() { return m_test.root().get<LocalEngineService>(); }
    QString programPath(const QString& relative) const { return m_programDir.filePath(relative); }

    TestRoot m_test;
    QTemporaryDir m_programDir;
    DebugLogCapture m_log;
};

// Answers /health with 200 once `marker` exists (503 before, as an engine that is loading).
void serveHealthAfter(LoopbackServer& server, const QString& marker) {
    server.server().Get("/health", [path = marker.toStdString()](const httplib::Request&, httplib::Response& res) {
        res.status = std::filesystem::exists(path) ? 200 : 503;
        res.set_content("{\"status\":\"ok\"}", "application/json");
    });
}

} // namespace

TEST(ApiConfig, BuildsEndpointsFromTheCurrentBase) {
    TestRoot test;
    test.root().settings().setCloudBackendUrl(QStringLiteral("https://cloud.example.invalid/"));
    ApiConfig& config = test.root().get<ApiConfig>();
    EXPECT_EQ(config.backend(), QStringLiteral("https://cloud.example.invalid"));
    EXPECT_FALSE(config.isLocalBackend());
    EXPECT_EQ(config.toString(), QStringLiteral("ApiConfig(backend: https://cloud.example.invalid, dev: false)"));

    config.setBackend(QStringLiteral("http://localhost:8000"));
    EXPECT_EQ(config.backendUrl(), QStringLiteral("http://localhost:8000"));
    EXPECT_TRUE(config.isLocalBackend());
    config.setBackend(QStringLiteral("http://192.168.1.20:8000"));
    EXPECT_TRUE(config.isLocalBackend());

    settleWrites(test.prefs());
    const struct {
        QString id;
        QString expected;
    } cases[] = {
        {"3f2a9c", "http://192.168.1.20:8000/preview/3f2a9c"},
        {"a/b?c#d e", "http://192.168.1.20:8000/preview/a%2Fb%3Fc%23d%20e"},
        {"..", "http://192.168.1.20:8000/preview/%2E%2E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config.previewEndpoint(c.id), c.expected);
        if (c.id != QLatin1String("..")) { // QUrl shows unreserved characters decoded
            EXPECT_EQ(config.endpointUrl(QStringLiteral("/preview/"), c.id).toString(QUrl::FullyEncoded), c.expected);
        }
    }
}

TEST_F(LocalEngineTest, EngineAlreadyRunningIsUsedWithoutStartingOne) {
    LoopbackServer engine;
    engine.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    engine.start();
    settings().setLocalEngineUrl(engine.url());
    writeScript(programPath("mirevo_engine"), kNotingEngine);

    EXPECT_TRUE(awaitResult(service().start()));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), engine.url());
    EXPECT_FALSE(service().enginePid());
    EXPECT_FALSE(QFile::exists(programPath("started.txt")));
    EXPECT_EQ(
        m_log.lines(),
        QStringList({QStringLiteral("[Engine] Motor ya corriendo en :%1").arg(QUrl(engine.url()).port()),
                     QStringLiteral("[Engine] API URL → ") + engine.url()}));
}

TEST_F(LocalEngineTest, StartsTheEngineBesideTheProgramPreferringTheAnalyzerFolder) {
    writeScript(programPath("mirevo_engine"), kNotingEngine);
    writeScript(programPath("analyzer/mirevo_engine"), kNotingEngine);
    LoopbackServer engine;
    serveHealthAfter(engine, programPath("analyzer/started.txt"));
    engine.start();
    settings().setLocalEngineUrl(engine.url());

    EXPECT_TRUE(awaitResult(service().start()));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), engine.url());
    ASSERT_TRUE(service().enginePid());
    EXPECT_FALSE(QFile::exists(programPath("started.txt")));
    QFile started(programPath("analyzer/started.txt"));
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // The engine runs in its own folder.
    EXPECT_EQ(QDir(QString::fromUtf8(started.readAll().trimmed())).canonicalPath(),
              QDir(programPath("analyzer")).canonicalPath());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] Encontrado en: ") + programPath("analyzer/mirevo_engine")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] Proceso lanzado (PID: %1)").arg(*service().enginePid())));
    EXPECT_EQ(m_log.lines().last(), QStringLiteral("[Engine] ✅ Motor local activo en ") + engine.url());
}

// Starting the engine never copies the program: a copy (fork) of a program holding a large
// library took its page tables on the UI thread and left every page written afterwards to fault
// once, which the window felt as a freeze before its rows. Memory the program held before the
// start is written after it without a fault; an engine let go is taken back once it has ended.
TEST_F(LocalEngineTest, StartingTheEngineLeavesTheProgramsMemoryAsItWas) {
    constexpr std::size_t kBytes = std::size_t(64) << 20;
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    void* held = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(held, MAP_FAILED);
    const auto unmap = qScopeGuard([&] { ::munmap(held, kBytes); });
    // Pages of its own size, as most of a library's records lie.
    ::madvise(held, kBytes, MADV_NOHUGEPAGE);
    std::memset(held, 1, kBytes);
    const auto faultsWriting = [&] {
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        auto* bytes = static_cast<volatile char*>(held);
        for (std::size_t at = 0; at < kBytes; at += std::size_t(pageBytes)) {
            bytes[at] = char(bytes[at] + 1);
        }
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        return after.ru_minflt - before.ru_minflt;
    };
    const long pages = long(kBytes / std::size_t(pageBytes));
    ASSERT_LT(faultsWriting(), pages / 8); // written before: no faults of its own

    writeScript(programPath("mirevo_engine"), kNotingEngine);
    LoopbackServer engine;
    serveHealthAfter(engine, programPath("started.txt"));
    engine.start();
    settings().setLocalEngineUrl(engine.url());
    EXPECT_TRUE(awaitResult(service().start()));
    ASSERT_TRUE(service().enginePid());
    EXPECT_LT(faultsWriting(), pages / 8);

    const qint64 pid = *service().enginePid();
    awaitResult(service().stop());
    EXPECT_FALSE(service().enginePid());
    // Not left a zombie of this program: gone from the process table.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 60000));
}

// A started engine that never answers is ended with everything it spawned, and the base falls
// back to the LAN server when that answers; else it stays on the local engine's address, where
// the engine is looked for again (never the cloud, which would take the files without it).
TEST_F(LocalEngineTest, SilentEngineIsEndedWithItsHelpersAndTheBaseFallsBack) {
    for (const bool lanAlive : {true, false}) {
        SCOPED_TRACE(lanAlive ? "LAN server answers" : "no LAN server");
        m_log.clear();
        QFile::remove(programPath("engine.pid"));
        QFile::remove(programPath("helper.pid"));
        writeScript(programPath("mirevo_engine"), kSilentEngine);
        LoopbackServer lan;
        lan.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        lan.start();
        settings().setLanServerUrl(lanAlive ? lan.url() : QString());

        EXPECT_FALSE(awaitResult(service().start()));
        EXPECT_FALSE(service().enginePid());
        EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), lanAlive ? lan.url() : settings().localEngineUrl());
        EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] ❌ Motor no respondió, matando proceso")));
        EXPECT_EQ(m_log.contains(QStringLiteral("[Engine] Fallback a uvicorn local en ") + lan.url()), lanAlive);
        EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] Motor local detenido")));
        EXPECT_EQ(m_log.lines().last(), lanAlive ? QStringLiteral("[Engine] Motor local detenido")
                                                 : QStringLiteral("[Engine] API URL → ") + settings().localEngineUrl());

        const qint64 enginePid = readPid(programPath("engine.pid"));
        const qint64 helperPid = readPid(programPath("helper.pid"));
        ASSERT_GT(enginePid, 0);
        ASSERT_GT(helperPid, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return processGone(enginePid) && processGone(helperPid); }, 60000));
    }
}

// Stopping never reaches a process outside the started engine's group, such as the test
// itself or another program that happens to hold the port.
TEST_F(LocalEngineTest, StoppingLeavesOtherProcessesAlone) {
    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(bystander.waitForStarted());
    writeScript(programPath("mirevo_engine"), kSilentEngine);

    EXPECT_FALSE(awaitResult(service().start()));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
}

TEST_F(LocalEngineTest, WithoutAnEngineTheLanServerOrTheCloudServes) {
    LoopbackServer lan;
    lan.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    lan.start();
    settings().setLanServerUrl(lan.url());
    EXPECT_TRUE(awaitResult(service().start()));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), lan.url());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] Backend uvicorn detectado en ") + lan.url()));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] API URL → ") + lan.url() + QStringLiteral(" (uvicorn local)")));

    m_log.clear();
    m_test.root().get<ApiConfig>().setBackend(kCloud);
    settings().setLanServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    EXPECT_FALSE(awaitResult(service().start()));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), kCloud);
    EXPECT_EQ(m_log.lines(), QStringList{QStringLiteral("[Engine] No se encontró mirevo_engine, usando Render")});
}

// Only a reply with status 200 counts as alive: an engine that is still loading (503) is
// waited for, and ended when it does not come up in time.
TEST_F(LocalEngineTest, HealthOtherThan200IsNotAlive) {
    LoopbackServer engine;
    engine.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    engine.start();
    settings().setLocalEngineUrl(engine.url());
    writeScript(programPath("mirevo_engine"), kSilentEngine);

    EXPECT_FALSE(awaitResult(service().start()));
    EXPECT_FALSE(m_log.contains(QStringLiteral("[Engine] Motor ya corriendo")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Engine] ❌ Motor no respondió, matando proceso")));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), engine.url());
}

TEST_F(LocalEngineTest, AnEngineThatCannotBeStartedLeavesTheBaseAlone) {
    writeScript(programPath("mirevo_engine"), kNotingEngine, /*executable=*/false);
    m_test.root().get<ApiConfig>().setBackend(QStringLiteral("http://192.168.1.9:8000"));

    EXPECT_FALSE(awaitResult(service().start()));
    EXPECT_EQ(m_test.root().get<ApiConfig>().backend(), QStringLiteral("http://192.168.1.9:8000"));
    ASSERT_FALSE(m_log.lines().isEmpty());
    EXPECT_TRUE(m_log.lines().last().startsWith(QStringLiteral("[Engine] Error al lanzar: ")));
}

// The current folder and the user's folder are chosen from outside: an executable planted there
// is only considered when the developer setting asks for it.
TEST_F(LocalEngineTest, DevelopmentLocationsNeedTheDeveloperSetting) {
    QTemporaryDir workingDir;
    const QString planted = workingDir.filePath("audio_backend/dist/mirevo_engine/mirevo_engine");
    writeScript(planted, kNotingEngine);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workingDir.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    EXPECT_EQ(service().findEnginePath(), QString());
    EXPECT_FALSE(awaitResult(service().start()));
    EXPECT_FALSE(QFile::exists(workingDir.filePath("audio_backend/dist/mirevo_engine/started.txt")));

    settings().setSearchDevelopmentEngines(true);
    EXPECT_EQ(service().findEnginePath(), QDir::currentPath() + "/audio_backend/dist/mirevo_engine/mirevo_engine");
    // The program's own folder still comes first.
    writeScript(programPath("mirevo_engine"), kNotingEngine);
    EXPECT_EQ(service().findEnginePath(), programPath("mirevo_engine"));
}

// The real stand-in engine, beside the program, found and started by the real sequence.
TEST(LocalEngineEndToEnd, FindsAndStartsTheBuiltEngine) {
    const QString binary = testEngineBinary();
    if (!QFileInfo(binary).isExecutable()) {
        GTEST_SKIP() << "mirevo_engine is not built";
    }
    TestRoot test;
    AppSettings& settings = test.root().settings();
    settings.setCloudBackendUrl(kCloud);
    // The engine takes the default port; another one already there would answer instead.
    if (httplib::Client("127.0.0.1", 8000).Get("/health")) {
        GTEST_SKIP() << "port 8000 is in use";
    }
    QTemporaryDir programDir;
    ASSERT_TRUE(QFile::copy(binary, programDir.filePath("mirevo_engine")));
    QFile(programDir.filePath("mirevo_engine")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    LocalEngineService& engine = test.root().get<LocalEngineService>();
    engine.setProgramFolder(programDir.path());
    DebugLogCapture log;
    const bool started = awaitResult(engine.start());
    auto cleanup = qScopeGuard([&] {
        if (engine.enginePid()) {
            engine.setTiming({.probeTimeout = 200ms, .killGrace = 300ms});
            awaitResult(engine.stop());
        }
    });
    settleWrites(test.prefs());
    EXPECT_TRUE(started);
    EXPECT_TRUE(log.contains(QStringLiteral("[Engine] ✅ Motor local activo en ") + settings.localEngineUrl()));
    EXPECT_EQ(test.root().get<ApiConfig>().backend(), settings.localEngineUrl());
}
