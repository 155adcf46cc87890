#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "analysis/spectral_analyzer.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "support/bench_application.h"
#include "support/generated_analyses.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

// The background spectral pass over a library of 50,000 engine-analysed tracks (2 waveform
// points a second), none of them refined yet, as on the first start after an update: the resident
// memory before the pass and after it took a number of tracks, and what the store wrote meanwhile.
// The pass refines every track it takes, so it saves a batch every five tracks. "stand-in" answers
// each track at once (the library and the store are all that is measured); "real" runs the
// program's own analysis on a few generated five-minute files, which the tracks share.
namespace {

using namespace std::chrono_literals;

constexpr int kLibrary = 50'000;

QString makeTrack(const QString& path, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("aevalsrc=0.4*sin(2*PI*55*t)*(1-mod(t\\,0.5))+0.2*sin(2*PI*880*t):d=%1:s=44100")
                      .arg(seconds),
                  QStringLiteral("-b:a"), QStringLiteral("192k"), path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "could not generate %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

void BM_BackgroundSpectralPass(benchmark::State& state) {
    const bool real = state.range(0) == 1;
    const int tracks = int(state.range(1));
    benchApplication();
    for (auto _ : state) {
        QTemporaryDir dir;
        // The files the tracks point at: one per track for the stand-in, a few shared for the real one.
        QStringList files;
        for (int f = 0; f < (real ? 4 : tracks); ++f) {
            const QString path = dir.filePath(QStringLiteral("file%1.mp3").arg(f));
            if (real) {
                makeTrack(path, 300);
            } else {
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            }
            files.append(path);
        }
        const QString storePath = dir.filePath(QStringLiteral("prefs.db"));
        {
            auto store = SqlitePreferenceStore::open(storePath);
            const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
            QList<PreferenceCollection::Entry> entries;
            entries.reserve(kLibrary);
            for (int i = 0; i < kLibrary; ++i) {
                AudioAnalysis a = makeGeneratedAnalysis(i, WaveformDensity::engine);
                if (i < tracks) {
                    a.track.filePath = files.at(i % files.size());
                }
                entries.append({generatedTrackId(i), a.toJson()});
            }
            store->declareCollection(key, {PreferenceCollection::Shape::object, {}});
            QCoro::waitFor(
                store->setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries))));
        }
        auto store = SqlitePreferenceStore::open(storePath);
        SqlitePreferenceStore& prefs = *store;
        auto root = std::make_unique<AppRoot>(std::move(store));
        AnalysisCacheNotifier& cache = root->get<AnalysisCacheNotifier>();
        QCoro::waitFor(cache.loadFromDisk());
        // Saves as soon as a batch is in, as a pass at the real pace (a track every second or two) does.
        cache.setSaveDelay(0);
        BackgroundSpectralNotifier& job = root->get<BackgroundSpectralNotifier>();
        job.setTiming({0ms, 1ms});
        job.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return true; });
        if (!real) {
            job.setAnalyzer([](QString) -> QCoro::Task<std::optional<SpectralResult>> {
                SpectralResult result;
                result.frames.resize(2);
                result.frameCount = 2;
                co_return result; // all-zero figures: an opener, a change from the generated type
            });
        }
        QCoreApplication::processEvents();
        const SqlitePreferenceStore::WriteCounters before = prefs.writeCounters();
        const qint64 rssBefore = processStatusKb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(job.processUnenhancedTracks());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        prefs.flush();
        QCoreApplication::processEvents();
        const qint64 rssAfter = processStatusKb("VmRSS");
        const SqlitePreferenceStore::WriteCounters after = prefs.writeCounters();
        state.SetIterationTime(seconds);
        state.counters["rss_before_MB"] = double(rssBefore) / 1024;
        state.counters["rss_after_MB"] = double(rssAfter) / 1024;
        state.counters["growth_MB"] = double(rssAfter - rssBefore) / 1024;
        state.counters["refined"] = job.state().updated;
        state.counters["written_MB"] = double(after.entryBytes - before.entryBytes + after.valueBytes - before.valueBytes) /
                                       (1024.0 * 1024.0);
        state.counters["entries_written"] =
            double(after.entriesInserted - before.entriesInserted + after.entriesReplaced - before.entriesReplaced);
        state.counters["whole_values_MB"] = double(after.valueBytes - before.valueBytes) / (1024.0 * 1024.0);
        root.reset();
    }
}
BENCHMARK(BM_BackgroundSpectralPass)
    ->ArgNames({"real", "tracks"})
    ->Args({0, 5'000})
    ->Args({1, 60})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
