#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/export/desktop_export_service.h"
#include "services/export/rekordbox_xml_writer.h"
#include "services/export/traktor_nml_writer.h"
#include "services/library_import_execution.h"
#include "services/library_import_service.h"

#include "bench_support.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

// A library of 50,000 tracks and, per format, a file of 50,000 entries with four cues each as the
// export writes it: 45,000 entries match by path, the rest by file name or by artist and title.
// Reading and matching (in a worker), then planning (in a worker) and applying the import.
namespace {

constexpr int kImportBenchTracks = 50'000;

QCoreApplication& importBenchApp() {
    static int argc = 1;
    static char name[] = "bench_library_import";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

TrackMeta importBenchTrack(int i) {
    const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
    TrackMeta t(id, QStringLiteral("%1 - Track %2 (Original Mix).mp3").arg(i % 997).arg(i),
                QStringLiteral("Track %1").arg(i), QStringLiteral("techno"), QStringLiteral("high"),
                QStringLiteral("90%"), std::chrono::seconds(300));
    t.path = QStringLiteral("C:\\Music\\Artist %1\\").arg(i % 500) + t.fileName;
    t.artist = QStringLiteral("Artist %1").arg(i % 500);
    t.bpm = 120 + i % 20;
    t.key = QStringLiteral("Am");
    return t;
}

const QList<TrackMeta>& importBenchLibrary() {
    static const QList<TrackMeta> library = [] {
        QList<TrackMeta> tracks;
        tracks.reserve(kImportBenchTracks);
        for (int i = 0; i < kImportBenchTracks; ++i) {
            tracks.append(importBenchTrack(i));
        }
        return tracks;
    }();
    return library;
}

// What the other program knows of the same tracks: 45,000 at the same path, 2,500 moved to
// another folder (file name), 2,500 renamed (artist and title).
ExportData importBenchFileData() {
    ExportData data;
    data.name = QStringLiteral("Bench Import");
    OrderedMap<QList<TrackCue>> cues;
    for (int i = 0; i < kImportBenchTracks; ++i) {
        TrackMeta t = importBenchLibrary().at(i);
        if (i >= 45'000 && i < 47'500) {
            t.path = QStringLiteral("D:/Moved/") + t.fileName;
        } else if (i >= 47'500) {
            t.fileName = QStringLiteral("renamed %1.mp3").arg(i);
            t.path = QStringLiteral("D:/Renamed/") + t.fileName;
        }
        t.bpm = 121 + i % 20;
        auto analysis = std::make_shared<AudioAnalysis>();
        analysis->genre = QStringLiteral("Tech House");
        data.analyses.insert(t.id, analysis);
        QList<TrackCue> list;
        for (int c = 0; c < 4; ++c) {
            TrackCue cue;
            cue.type = c == 3 ? CueType::loop : (c == 0 ? CueType::mixIn : CueType::drop);
            cue.positionMs = 30'000 * (c + 1);
            if (c == 3) {
                cue.endPositionMs = cue.positionMs + 8000;
            }
            list.append(cue);
        }
        cues.insert(t.id, list);
        data.tracks.append(t);
    }
    data.cues = std::move(cues);
    return data;
}

const QString& importBenchFile(ImportFormat format) {
    static QTemporaryDir dir;
    static QString paths[2];
    QString& path = paths[int(format)];
    if (path.isEmpty()) {
        const ExportData data = importBenchFileData();
        path = dir.filePath(format == ImportFormat::rekordbox ? QStringLiteral("bench.xml")
                                                              : QStringLiteral("bench.nml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(format == ImportFormat::rekordbox ? writeRekordboxXml(data) : writeTraktorNml(data));
    }
    return path;
}

ImportResult importBenchRead(ImportFormat format) {
    ParsedLibrary parsed = LibraryImportService::readLibraryFile(format, importBenchFile(format));
    return LibraryImportService::buildResult(std::move(parsed.tracks), importBenchLibrary(),
                                             std::move(parsed.errors));
}

void BM_ReadAndMatch(benchmark::State& state) {
    const auto format = ImportFormat(state.range(0));
    importBenchFile(format);
    int matched = 0;
    for (auto _ : state) {
        const ImportResult result = importBenchRead(format);
        matched = int(result.matched.size());
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = matched;
}
BENCHMARK(BM_ReadAndMatch)
    ->Arg(int(ImportFormat::rekordbox))
    ->Arg(int(ImportFormat::traktor))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Planning in a worker and applying on this thread, into empty stores. "ui_cpu_ms" is the CPU
// time of the calling (UI) thread for the whole import; the apply step is then run again alone
// (over the imported cues, overwriting them): "ui_ms" is its longest stretch on the calling
// thread without a return to the event loop, "cue_ui_ms" and "overrides_ui_ms" the parts of each
// store when the built states are put in place.
void BM_PlanAndApply(benchmark::State& state) {
    importBenchApp();
    const ImportResult result = importBenchRead(ImportFormat::rekordbox);
    double uiCpuMs = 0;
    double uiMs = 0;
    double cueUiMs = 0;
    double overridesUiMs = 0;
    int cues = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto root =
            std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        TrackOverridesNotifier& overrides = root->get<TrackOverridesNotifier>();
        CueService& cueStore = root->get<CueService>();
        state.ResumeTiming();
        const double cpuBefore = threadCpuMs();
        auto progress = std::make_shared<LibraryImportProgress>();
        const std::optional<LibraryImportCounts> counts = QCoro::waitFor(
            executeLibraryImport(overrides, cueStore, importBenchLibrary(), result.matched, {}, progress));
        uiCpuMs = std::max(uiCpuMs, threadCpuMs() - cpuBefore);
        cues = counts ? counts->cuesImported : 0;
        state.PauseTiming();
        // The apply step alone, as the UI thread runs it.
        LibraryImportPlanInput input;
        input.matched = result.matched;
        for (const TrackMeta& t : importBenchLibrary()) {
            input.analysedBpm.insert(t.id, t.bpm.value_or(0));
        }
        input.options.overwrite = true;
        const LibraryImportPlan plan = planLibraryImport(input);
        QElapsedTimer ui;
        ui.start();
        QCoro::Task<CueService::PreparedBatch> cuesBuilt = cueStore.prepareBatch(plan.cueSteps);
        QCoro::Task<TrackOverridesNotifier::PreparedFields> overridesBuilt =
            overrides.prepareOverrideFields(plan.overrideUpdates);
        const double prepareMs = double(ui.nsecsElapsed()) / 1e6;
        CueService::PreparedBatch preparedCues = QCoro::waitFor(std::move(cuesBuilt));
        TrackOverridesNotifier::PreparedFields preparedOverrides = QCoro::waitFor(std::move(overridesBuilt));
        ui.restart();
        cueStore.applyPrepared(std::move(preparedCues));
        const double cueMs = double(ui.nsecsElapsed()) / 1e6;
        // Runs on this thread up to the point where the encoding moves to a worker.
        QCoro::Task<> saving = overrides.applyPrepared(std::move(preparedOverrides));
        const double applyMs = double(ui.nsecsElapsed()) / 1e6;
        uiMs = std::max({uiMs, prepareMs, applyMs});
        cueUiMs = std::max(cueUiMs, cueMs);
        overridesUiMs = std::max(overridesUiMs, applyMs - cueMs);
        QCoro::waitFor(std::move(saving));
        root->prefs().flush();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["cues"] = cues;
    state.counters["ui_cpu_ms"] = uiCpuMs;
    state.counters["ui_ms"] = uiMs;
    state.counters["cue_ui_ms"] = cueUiMs;
    state.counters["overrides_ui_ms"] = overridesUiMs;
}
BENCHMARK(BM_PlanAndApply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Up to 12 cues per track (track i has i % 13): every type, labels, notes, loops with an end;
// more than the eight hot cues of either program on a good share of the tracks.
ExportData roundTripBenchData() {
    ExportData data;
    data.name = QStringLiteral("Bench Round Trip");
    OrderedMap<QList<TrackCue>> cues;
    for (int i = 0; i < kImportBenchTracks; ++i) {
        const TrackMeta& t = importBenchLibrary().at(i);
        QList<TrackCue> list;
        for (int c = 0; c < i % 13; ++c) {
            TrackCue cue;
            cue.type = kAllCueTypes[(i + c) % 8];
            cue.positionMs = 15'000 * (c + 1) + i % 1000;
            if (cue.type == CueType::loop) {
                cue.endPositionMs = cue.positionMs + 8000;
            }
            if (c % 3 == 1) {
                cue.label = QStringLiteral("Part %1").arg(c);
            }
            if (c % 4 == 2) {
                cue.note = QStringLiteral("note %1 & more").arg(i);
            }
            list.append(cue);
        }
        if (!list.isEmpty()) {
            cues.insert(t.id, list);
        }
        data.tracks.append(t);
    }
    data.cues = std::move(cues);
    return data;
}

// Export (written in a worker) and import (read and matched in a worker) of 50,000 tracks with
// up to 12 cues each, per format. "export_ms" and "import_ms" are wall times, "ui_stall_ms" the
// UI thread's longest stall through both and "ui_stall_cpu_ms" the most UI-thread CPU time in one
// stall (MIREVO_STALL_LOG=1 prints each long one), "cues_back" the cues read back of "cues_sent".
void BM_RoundTrip(benchmark::State& state) {
    importBenchApp();
    const auto format = ExportFormat(state.range(0));
    const ImportFormat importFormat =
        format == ExportFormat::rekordbox ? ImportFormat::rekordbox : ImportFormat::traktor;
    const ExportData data = roundTripBenchData();
    qsizetype sent = 0;
    for (const auto& entry : *data.cues) {
        sent += entry.value.size();
    }
    double exportMs = 0;
    double importMs = 0;
    UiStall stall;
    qsizetype back = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QElapsedTimer wall;
        wall.start();
        ExportResult exported;
        const UiStall exporting = longestUiStall([&]() -> QCoro::Task<> {
            exported = co_await DesktopExportService::exportTracks(data, format, dir.path(), nullptr);
        });
        exportMs = double(wall.nsecsElapsed()) / 1e6;
        wall.restart();
        ImportResult result;
        const UiStall importing = longestUiStall([&]() -> QCoro::Task<> {
            result = co_await LibraryImportService::importLibrary(importFormat, exported.filePath.value_or(QString()),
                                                                  importBenchLibrary());
        });
        importMs = double(wall.nsecsElapsed()) / 1e6;
        for (const UiStall& s : {exporting, importing}) {
            stall.wallMs = std::max(stall.wallMs, s.wallMs);
            stall.cpuMs = std::max(stall.cpuMs, s.cpuMs);
        }
        back = 0;
        for (const ImportedTrack& track : std::as_const(result.matched)) {
            back += track.cues.size();
        }
    }
    state.counters["export_ms"] = exportMs;
    state.counters["import_ms"] = importMs;
    state.counters["ui_stall_ms"] = double(stall.wallMs);
    state.counters["ui_stall_cpu_ms"] = stall.cpuMs;
    state.counters["cues_sent"] = double(sent);
    state.counters["cues_back"] = double(back);
}
BENCHMARK(BM_RoundTrip)
    ->Arg(int(ExportFormat::rekordbox))
    ->Arg(int(ExportFormat::traktor))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
