/*
 * Times turning one in-memory library into export output, first generated in memory and then
 * written to disk. Both benchmarks cast an integer argument to the format and read the same
 * library, which is built on the first request and unchanged afterwards, so formats are compared
 * on equal data.
 */
#include <QTemporaryDir>

#include "services/export/desktop_export_service.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// A library of 50,000 analysed tracks, overrides on a tenth and four cues each (one a loop),
// exported to every format: the writer alone, and the whole export into a temporary folder
// (folder, writer, atomic write).
namespace {

constexpr int kExportBenchTracks = 50'000;

const ExportData& exportBenchLibrary() {
    // The lambda runs once, on the first call. The benchmarks make that call ahead of their loops,
    // which keeps the build out of the timings.
    static const ExportData data = [] {
        ExportData d;
        d.name = QStringLiteral("Bench Export");
        OrderedMap<QList<TrackCue>> cues;
        for (int i = 0; i < kExportBenchTracks; ++i) {
            const QString id = QStringLiteral("track_%1").arg(i);
            // Values cycle with the index: track 1234 lasts 334 s, belongs to Artist 234 and has
            // 134 BPM.
            TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title %1").arg(i), QStringLiteral("techno"),
                        QStringLiteral("high"), QStringLiteral("90%"), std::chrono::seconds(300 + i % 200));
            t.path = QStringLiteral("/music/Artist %1/Album/").arg(i % 500) + t.fileName;
            t.artist = QStringLiteral("Artist %1").arg(i % 500);
            t.bpm = 120 + i % 20;
            t.key = QStringLiteral("Am");
            t.camelot = QStringLiteral("8A");
            d.tracks.append(t);
            auto a = std::make_shared<AudioAnalysis>();
            a->genre = QStringLiteral("techno");
            a->firstBeat = 0.05;
            d.analyses.insert(id, a);
            if (i % 10 == 0) {
                TrackOverride o;
                o.style = QStringLiteral("minimal");
                o.notes = QStringLiteral("warm-up, deep");
                d.overrides.insert(id, o);
            }
            QList<TrackCue> list;
            for (int c = 0; c < 4; ++c) {
                TrackCue cue;
                cue.trackId = id;
                cue.type = c == 3 ? CueType::loop : CueType::drop;
                // Cues sit at 30, 60, 90 and 120 s, and the loop ends at 128 s, inside even the
                // shortest track of 300 s.
                cue.positionMs = 30'000 * (c + 1);
                if (c == 3) {
                    cue.endPositionMs = cue.positionMs + 8000;
                    cue.note = QStringLiteral("loop it");
                }
                list.append(cue);
            }
            cues.insert(id, list);
        }
        d.cues = std::move(cues);
        return d;
    }();
    return data;
}

void BM_ExportWriter(benchmark::State& state) {
    const auto format = ExportFormat(state.range(0));
    const ExportData& data = exportBenchLibrary();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DesktopExportService::generate(data, format));
    }
    state.SetLabel(exportFormatLabel(format).toStdString());
}

void BM_ExportWholeFile(benchmark::State& state) {
    const auto format = ExportFormat(state.range(0));
    const ExportData& data = exportBenchLibrary();
    // Made outside the loop, so creating and removing the folder is not timed.
    QTemporaryDir dir;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DesktopExportService::writeExport(data, format, dir.path() + QStringLiteral("/out")));
    }
    state.SetLabel(exportFormatLabel(format).toStdString());
}

} // namespace

// Both ends count, giving six runs. The bounds are plain numbers, so a format with a value above 5
// is not measured until they are raised.
BENCHMARK(BM_ExportWriter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWholeFile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
