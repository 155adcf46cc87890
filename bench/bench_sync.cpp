#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "backend_server.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/json.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "services/cloud_sync_service.h"
#include "support/bench_application.h"
#include "support/generated_analyses.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

// The cloud sync of a DJ's library of 50,000 analysed tracks (395 MB stored, the library of
// bench_library) against the stand-in backend on loopback: the push body built and signed (time
// and the memory it takes beyond the stored library), a pulled "all_analysis" item merged into
// the stored library and written, the backup before a sync, and whole syncs of a first device
// (pushing everything) and a second one (pulling everything), each with the longest time the UI
// thread was blocked meanwhile; and the syncs after one track was imported into a library both
// devices hold, with what each sent and received.
//
// Set TMPDIR to a folder with a few GB free: the stores, the backend's data and the backups live
// there while the benchmark runs.
namespace {

constexpr int kSyncBenchTracks = 50'000;
const QString kSyncBenchLibraryKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
const QString kSyncBenchSigningKey = QStringLiteral("bench-sync-key-not-a-secret");

QCoreApplication& syncBenchApp() {
    return benchApplication();
}

QTemporaryDir& syncBenchDir() {
    static QTemporaryDir dir;
    return dir;
}

const QByteArray& syncBenchLibrary() {
    static const QByteArray text = generatedLibraryText(kSyncBenchTracks, "fp");
    return text;
}

// Every tenth track analysed anew elsewhere (another fingerprint), the others as stored here.
const QByteArray& syncBenchRemoteLibrary() {
    static const QByteArray text = [] {
        AnalysisMap map;
        map.reserve(kSyncBenchTracks);
        for (int i = 0; i < kSyncBenchTracks; ++i) {
            AudioAnalysis analysis = makeGeneratedAnalysis(i);
            analysis.fingerprint = QString::fromLatin1(i % 10 == 0 ? "fr" : "fp") + QString::number(i);
            map.insert(generatedTrackId(i), makeAnalysisPtr(std::move(analysis)));
        }
        return AnalysisCacheNotifier::encode(map, {});
    }();
    return text;
}

std::unique_ptr<SqlitePreferenceStore> openSyncBenchStore(const QString& path) {
    return SqlitePreferenceStore::open(path, SqlitePreferenceStore::Options{true});
}

// A store holding the library one entry per track, written once.
const QString& libraryStoreFile() {
    static const QString path = [] {
        syncBenchApp();
        const QString file = syncBenchDir().filePath(QStringLiteral("library.sqlite"));
        AppRoot root(openSyncBenchStore(file));
        root.get<AnalysisCacheNotifier>(); // declares the key as the program does
        QCoro::waitFor(root.prefs().setStringUtf8(kSyncBenchLibraryKey, syncBenchLibrary()));
        root.prefs().flush();
        return file;
    }();
    return path;
}

// A copy of a store file (or a new store), removed with this object.
struct SyncScratchStore {
    QString path;

    explicit SyncScratchStore(bool withLibrary) {
        static int copies = 0;
        path = syncBenchDir().filePath(QStringLiteral("device-%1.sqlite").arg(++copies));
        if (withLibrary) {
            QFile::copy(libraryStoreFile(), path);
        }
    }
    ~SyncScratchStore() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
        }
    }
    SyncScratchStore(const SyncScratchStore&) = delete;
    SyncScratchStore& operator=(const SyncScratchStore&) = delete;
};

// One installation of the program with its store, pointed at a backend. With the library page,
// it also holds the track list and the table's index of the library page, which (as the table
// does) reads the index whenever it changes: a pulled library then rebuilds them.
struct SyncBenchDevice {
    std::unique_ptr<AppRoot> root;
    QString backups;
    std::unique_ptr<QObject> libraryPage;
    qsizetype rowsShown = 0;

    SyncBenchDevice(const QString& storePath, const QString& backendUrl, bool withLibraryPage = false) {
        syncBenchApp();
        root = std::make_unique<AppRoot>(openSyncBenchStore(storePath));
        root->get<AnalysisCacheNotifier>();
        if (withLibraryPage) {
            libraryPage = std::make_unique<QObject>();
            FilteredSortedIndexProvider& index = root->get<FilteredSortedIndexProvider>();
            rowsShown = index.get().size();
            index.watch(libraryPage.get(), [this] { rowsShown = root->get<FilteredSortedIndexProvider>().get().size(); });
        }
        root->settings().setCloudBackendUrl(backendUrl);
        root->settings().setSyncSigningKey(kSyncBenchSigningKey);
        backups = storePath + QStringLiteral(".backups");
        sync().setBackupFolder(backups);
        // The stand-in backend reads and compares a 400 MB push for longer than the 30 s the
        // client waits without a byte moving when the machine is loaded: the figures here are the
        // client's, so it waits.
        SyncTimeouts patient;
        patient.pull = std::chrono::minutes(5);
        patient.push = std::chrono::minutes(5);
        sync().setTimeouts(patient);
    }
    ~SyncBenchDevice() {
        QCoro::waitFor(sync().waitForMediaUploads());
        libraryPage.reset();
        root->prefs().flush();
        root.reset();
        QDir(backups).removeRecursively();
    }

    CloudSyncService& sync() { return root->get<CloudSyncService>(); }
    PreferenceStore& prefs() { return root->prefs(); }
};

// The stand-in backend on a free loopback port, its data in a folder of its own: in this process,
// or as the program of its own that a real backend's place takes. In this process its threads
// fault in and unmap hundreds of megabytes while it takes a push or makes a pull reply, and on
// some virtual machines (shadow page tables) that holds up every switch to another thread of the
// same process, the UI thread's too: the whole syncs run it as a program of its own.
struct SyncBenchBackend {
    QTemporaryDir dir{syncBenchDir().filePath(QStringLiteral("backend-XXXXXX"))};
    std::unique_ptr<mirevo::backend::BackendServer> server;
    std::unique_ptr<QProcess> program;
    int port = 0;

    explicit SyncBenchBackend(bool ownProcess = false) {
        if (!ownProcess) {
            server = std::make_unique<mirevo::backend::BackendServer>(dir.path(), kSyncBenchSigningKey.toUtf8());
            server->start();
            port = server->port();
            return;
        }
        program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIREVO_SYNC_KEY"), kSyncBenchSigningKey);
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(QStringLiteral(MIREVO_BACKEND_PROGRAM),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path()});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray said;
        while (port == 0 && program->waitForReadyRead(30000)) {
            said += program->readAllStandardOutput();
            if (const QRegularExpressionMatch found = listening.match(QString::fromUtf8(said)); found.hasMatch()) {
                port = found.captured(1).toInt();
            }
        }
    }
    ~SyncBenchBackend() {
        if (server) {
            server->stop();
        }
        if (program) {
            program->terminate();
            if (!program->waitForFinished(30000)) {
                program->kill();
                program->waitForFinished();
            }
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

// Resident memory of this process and its peak since the last reset, in bytes.
double statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toDouble() * 1024;
        }
    }
    return 0;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

constexpr double kMB = 1 << 20;

// What a push reads of the device's stores, as pushAllLocalData gathers it.
SyncPushInput syncBenchPushInput(SyncBenchDevice& device, PreferenceCollection library) {
    SyncPushInput input;
    input.deviceId = QStringLiteral("mrv_bench");
    input.updatedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    input.cloudBase = device.sync().baseUrl();
    input.everSynced = true;
    input.analysis = std::move(library);
    return input;
}

// The push body built from the stored library and signed, as the push does it on workers.
void BM_PushBodyBuiltAndSigned(benchmark::State& state) {
    const SyncScratchStore store(true);
    SyncBenchDevice device(store.path, QStringLiteral("http://127.0.0.1:9"));
    double cpuMs = 0;
    double extraBytes = 0;
    double bodyBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeakResident();
        const double residentBefore = statusBytes("VmRSS:");
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();
        SyncPushInput input = syncBenchPushInput(
            device, device.prefs()
                        .getCollection(kSyncBenchLibraryKey, PreferenceCollection::Shape::object)
                        .value_or(PreferenceCollection()));
        input.signingKey = kSyncBenchSigningKey.toUtf8(); // signed as it is built, as the push does
        const SyncPushOutput built = buildSyncPush(std::move(input));
        const QByteArray& signature = built.signature;
        state.PauseTiming();
        cpuMs = std::max(cpuMs, processCpuMs() - cpuBefore);
        extraBytes = std::max(extraBytes, statusBytes("VmHWM:") - residentBefore);
        bodyBytes = double(built.body.size());
        if (signature.isEmpty() || built.items == 0) {
            state.SkipWithError("nothing built");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["body_MB"] = bodyBytes / kMB;
    state.counters["stored_MB"] = double(syncBenchLibrary().size()) / kMB;
    state.counters["extra_MB"] = extraBytes / kMB;
    state.counters["extra_per_stored"] = extraBytes / double(syncBenchLibrary().size());
}
BENCHMARK(BM_PushBodyBuiltAndSigned)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A pull reply holding the "all_analysis" item another device pushed, every tenth track analysed
// anew there (the push body, which has the reply's "changes").
const QByteArray& pulledLibraryBody() {
    static const QByteArray body = [] {
        SyncPushInput input;
        input.deviceId = QStringLiteral("mrv_other");
        input.updatedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        input.cloudBase = QStringLiteral("http://127.0.0.1:9");
        input.analysis = PreferenceCollection::wholeText(PreferenceCollection::Shape::object, syncBenchRemoteLibrary());
        return buildSyncPush(input).body;
    }();
    return body;
}

// That reply as the pull reads it (once).
const PulledReply& pulledLibraryReply() {
    static const PulledReply reply = readPullReply(pulledLibraryBody(), QStringLiteral("http://127.0.0.1:9"));
    return reply;
}

const PulledChange& pulledLibraryChange() {
    for (const PulledChange& change : pulledLibraryReply().changes) {
        if (change.itemKey == QLatin1String("all_analysis")) {
            return change;
        }
    }
    static const PulledChange none;
    return none;
}

// The pull reply read on the pull's worker: before anything is applied, the whole reply is
// checked and the library's entries located and hashed in pushed form.
void BM_ReadPullReply(benchmark::State& state) {
    const QByteArray& body = pulledLibraryBody();
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        const PulledReply reply = readPullReply(body, QStringLiteral("http://127.0.0.1:9"));
        state.PauseTiming();
        cpuMs = std::max(cpuMs, processCpuMs() - cpuBefore);
        if (reply.changes.isEmpty()) {
            state.SkipWithError("nothing read");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["reply_MB"] = double(body.size()) / kMB;
}
BENCHMARK(BM_ReadPullReply)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The base of the three-way merge as a push of the stored library leaves it.
void storeSyncedBase(SyncBenchDevice& device) {
    SyncPushInput input = syncBenchPushInput(
        device, PreferenceCollection::wholeText(PreferenceCollection::Shape::object, syncBenchLibrary()));
    const SyncPushOutput built = buildSyncPush(input);
    QCoro::waitFor(device.prefs().setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey),
                                                encodeSyncBases(built.bases)));
}

// A pulled 50,000-entry "all_analysis" item merged into the stored library (5,000 entries taken)
// and written to the store, with the longest UI-thread stall meanwhile.
void BM_MergeAllAnalysisItem(benchmark::State& state) {
    const PulledChange& change = pulledLibraryChange();
    UiStall worst;
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const SyncScratchStore store(true);
        auto device = std::make_unique<SyncBenchDevice>(store.path, QStringLiteral("http://127.0.0.1:9"));
        storeSyncedBase(*device);
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();
        const UiStall stall = longestUiStall([&] {
            return device->sync().applyPulledChange(change);
        });
        state.PauseTiming();
        cpuMs = std::max(cpuMs, processCpuMs() - cpuBefore);
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
        const QByteArray merged = device->prefs().getStringUtf8(kSyncBenchLibraryKey).value_or(QByteArray());
        if (!merged.contains("\"fr10\"")) {
            state.SkipWithError("the remote analyses were not taken");
            break;
        }
        device.reset();
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["ui_stall_ms"] = double(worst.wallMs);
    state.counters["ui_stall_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_MergeAllAnalysisItem)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The merge alone, as the pull runs it in workers: both sides' entries compared in pushed form and
// the 5,000 changed ones taken, without the store's write.
void BM_MergePulledLibraryInWorkers(benchmark::State& state) {
    const PulledAnalyses& pulled = *pulledLibraryChange().analyses;
    const SyncScratchStore store(true);
    SyncBenchDevice device(store.path, QStringLiteral("http://127.0.0.1:9"));
    storeSyncedBase(device);
    const SyncBases bases =
        decodeSyncBases(device.prefs().getStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey)).value_or("{}"));
    const SyncBase base = bases.value(SyncStore::analysis);
    const PreferenceCollection library =
        device.prefs().getCollection(kSyncBenchLibraryKey, PreferenceCollection::Shape::object).value_or(PreferenceCollection());
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        const PulledLibraryMerge merged = mergePulledLibrary(library, pulled, &base, device.sync().baseUrl());
        state.PauseTiming();
        cpuMs = std::max(cpuMs, processCpuMs() - cpuBefore);
        if (!merged.error.isEmpty() || merged.total != kSyncBenchTracks) {
            state.SkipWithError("not merged");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms"] = cpuMs;
}
BENCHMARK(BM_MergePulledLibraryInWorkers)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The backup taken before every full sync: the synced stores' texts as one file.
void BM_BackupBeforeSync(benchmark::State& state) {
    const SyncScratchStore store(true);
    SyncBenchDevice device(store.path, QStringLiteral("http://127.0.0.1:9"));
    UiStall worst;
    double fileBytes = 0;
    for (auto _ : state) {
        const UiStall stall = longestUiStall([&] { return device.sync().saveBackupBeforeSync(); });
        state.PauseTiming();
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
        const QFileInfoList files = QDir(device.backups).entryInfoList(QDir::Files);
        if (files.isEmpty()) {
            state.SkipWithError("no backup written");
            break;
        }
        for (const QFileInfo& file : files) {
            fileBytes = double(file.size());
            QFile::remove(file.filePath());
        }
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = double(worst.wallMs);
    state.counters["ui_stall_cpu_ms"] = worst.cpuMs;
    state.counters["file_MB"] = fileBytes / kMB;
}
BENCHMARK(BM_BackupBeforeSync)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Whole syncs through the backend: the first device pushes its library (backup, pull of nothing,
// push), a new second device pulls it (backup, pull and merge of everything, reload; with the
// argument 1 it shows the library page, whose track list and index are rebuilt then), against
// the backend in its own process (or, own_process_backend 0, in this one); the figure is both
// together, the counters each one's time, longest UI-thread stall and number of stalls over
// 50 ms.
void BM_FullSyncTwoDevices(benchmark::State& state) {
    const bool libraryPage = state.range(0) != 0;
    const bool ownProcessBackend = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        SyncBenchBackend backend(ownProcessBackend);
        if (backend.port == 0) {
            state.SkipWithError("the backend did not start");
            break;
        }
        const SyncScratchStore firstStore(true);
        const SyncScratchStore secondStore(false);
        auto first = std::make_unique<SyncBenchDevice>(firstStore.path, backend.url());
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const UiStall pushing = longestUiStall([&] { return first->sync().fullSync(); });
        const double firstMs = double(clock.restart());
        state.PauseTiming();
        if (first->sync().status() != SyncStatus::success) {
            state.SkipWithError("the first device did not sync");
            break;
        }
        first.reset();
        auto second = std::make_unique<SyncBenchDevice>(secondStore.path, backend.url(), libraryPage);
        state.ResumeTiming();
        clock.restart();
        const UiStall pulling = longestUiStall([&]() -> QCoro::Task<> {
            co_await second->sync().fullSync();
            // The page's index follows the reloaded library on the next turn of the event loop.
            while (libraryPage && second->rowsShown != kSyncBenchTracks &&
                   second->sync().status() == SyncStatus::success) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
        });
        const double secondMs = double(clock.elapsed());
        state.PauseTiming();
        if (second->sync().status() != SyncStatus::success ||
            second->root->get<AnalysisCacheNotifier>().state().size() != kSyncBenchTracks ||
            (libraryPage && second->rowsShown != kSyncBenchTracks)) {
            state.SkipWithError("the second device did not take the library");
            break;
        }
        second.reset();
        state.ResumeTiming();
        state.counters["first_device_ms"] = firstMs;
        state.counters["first_ui_stall_ms"] = double(pushing.wallMs);
        state.counters["first_ui_stall_cpu_ms"] = pushing.cpuMs;
        state.counters["first_ui_stalls_over_50ms"] = pushing.gapsOver50Ms;
        state.counters["second_device_ms"] = secondMs;
        state.counters["second_ui_stall_ms"] = double(pulling.wallMs);
        state.counters["second_ui_stall_cpu_ms"] = pulling.cpuMs;
        state.counters["second_ui_stalls_over_50ms"] = pulling.gapsOver50Ms;
    }
}
BENCHMARK(BM_FullSyncTwoDevices)
    ->ArgNames({"library_page", "own_process_backend"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Stands between a device and the backend and counts the bodies that pass: what the device sent
// and what it received, as a network between them would carry them (headers aside).
class CountingRoute {
public:
    explicit CountingRoute(int backendPort) {
        m_server.set_keep_alive_max_count(1);
        const auto forward = [this, backendPort](const httplib::Request& req, httplib::Response& res) {
            httplib::Client client("127.0.0.1", backendPort);
            client.set_read_timeout(std::chrono::minutes(5));
            client.set_write_timeout(std::chrono::minutes(5));
            const httplib::Headers signature{{"X-Signature", req.get_header_value("X-Signature")}};
            const httplib::Result answer =
                req.method == "POST"
                    ? client.Post(req.target, signature, req.body, req.get_header_value("Content-Type"))
                    : client.Get(req.target, signature);
            m_sent += qint64(req.body.size());
            res.status = answer ? answer->status : 502;
            res.set_content(answer ? answer->body : std::string(), "application/json");
            m_received += answer ? qint64(answer->body.size()) : 0;
        };
        m_server.Get(".*", forward);
        m_server.Post(".*", forward);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~CountingRoute() {
        m_server.stop();
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // What passed since the last call: bytes sent, bytes received.
    std::pair<double, double> take() { return {double(m_sent.exchange(0)), double(m_received.exchange(0))}; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_received{0};
};

// One track imported into a library both devices hold in step: the sync of the device that
// imported it, the sync of the other, then a sync of each with nothing changed. Bytes sent and
// received (request and reply bodies) and the time of each sync; the figure is all four together.
void BM_SyncAfterImportingOneTrack(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SyncBenchBackend backend(true);
        if (backend.port == 0) {
            state.SkipWithError("the backend did not start");
            break;
        }
        const SyncScratchStore firstStore(true);
        const SyncScratchStore secondStore(false);
        SyncBenchDevice first(firstStore.path, backend.url());
        SyncBenchDevice second(secondStore.path, backend.url());
        QCoro::waitFor(first.sync().fullSync());
        QCoro::waitFor(second.sync().fullSync());
        if (second.root->get<AnalysisCacheNotifier>().state().size() != kSyncBenchTracks) {
            state.SkipWithError("the devices did not start in step");
            break;
        }
        // As the program does at its start, before any import can add to it.
        QCoro::waitFor(first.root->get<AnalysisCacheNotifier>().loadFromDisk());
        first.root->get<AnalysisCacheNotifier>().addAnalysis(generatedTrackId(kSyncBenchTracks),
                                                            makeGeneratedAnalysis(kSyncBenchTracks));
        CountingRoute route(backend.port);
        for (SyncBenchDevice* device : {&first, &second}) {
            device->root->settings().setCloudBackendUrl(route.url());
            QCoro::waitFor(device->sync().init());
        }
        route.take();
        const auto timedSync = [&](SyncBenchDevice& device, const char* name) {
            state.ResumeTiming();
            QElapsedTimer clock;
            clock.start();
            QCoro::waitFor(device.sync().fullSync());
            const double ms = double(clock.elapsed());
            state.PauseTiming();
            const auto [sent, received] = route.take();
            const std::string prefix(name);
            state.counters[prefix + "_ms"] = ms;
            state.counters[prefix + "_sent_bytes"] = sent;
            state.counters[prefix + "_received_bytes"] = received;
            return device.sync().status() == SyncStatus::success;
        };
        const bool synced = timedSync(first, "importing") && timedSync(second, "other") &&
                            timedSync(first, "importing_again") && timedSync(second, "other_again");
        if (!synced || second.root->get<AnalysisCacheNotifier>().state().size() != kSyncBenchTracks + 1) {
            state.SkipWithError("the imported track did not reach the other device");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SyncAfterImportingOneTrack)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
