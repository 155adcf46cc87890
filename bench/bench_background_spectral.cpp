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

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>

// The background spectral pass over a library of 50,000 engine-analysed tracks (2 waveform
// points a second), none of them refined yet, as on the first start after an update: the resident
// memory before the pass and after it took a number of tracks, and what the store wrote meanwhile.
// The pass refines every track it takes, so it saves a batch every five tracks. "stand-in" answers
// each track at once (the library and the store are all that is measured); "real" runs the
// program's own analysis on a few generated five-minute files, which the tracks share.
//
// With passes > 1 the done list is cleared after each pass and the next one refines the same
// tracks again (the stand-in's answer alternates the heavy-bass flag): the first pass warms up,
// the later ones show whether memory keeps growing. "heap_growth_MB" is what the allocator holds
// in use for the program, "growth_MB" what the system counts resident: the difference is memory
// freed but not handed back.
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
    const int passes = int(state.range(2));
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
        auto pass = std::make_shared<int>(0);
        if (!real) {
            job.setAnalyzer([pass](QString) -> QCoro::Task<std::optional<SpectralResult>> {
                SpectralResult result;
                result.frames.resize(2);
                result.frameCount = 2;
                // All-zero figures: an opener, a change from the generated type; a bass ratio of
                // 0.5 adds heavy bass, a change from the pass before.
                result.metrics.bassRatio = *pass % 2 ? 0.5 : 0.0;
                co_return result;
            });
        }
        const auto heapMb = [] {
            const struct mallinfo2 info = mallinfo2();
            return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
        };
        const auto runPass = [&] {
            QCoro::waitFor(job.processUnenhancedTracks());
            prefs.flush();
            QCoreApplication::processEvents();
        };
        QCoreApplication::processEvents();
        double seconds = 0;
        if (passes > 1) {
            // Warm-up: the first pass over the library.
            runPass();
            QCoro::waitFor(job.clearCache());
            ++*pass;
        }
        const SqlitePreferenceStore::WriteCounters before = prefs.writeCounters();
        const qint64 rssBefore = processStatusKb("VmRSS");
        const double heapBefore = heapMb();
        int refined = 0;
        for (int p = passes > 1 ? 1 : 0; p < passes; ++p) {
            const auto start = std::chrono::steady_clock::now();
            runPass();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            refined += job.state().updated;
            if (p + 1 < passes) {
                QCoro::waitFor(job.clearCache());
                ++*pass;
            }
        }
        const qint64 rssAfter = processStatusKb("VmRSS");
        const double heapAfter = heapMb();
        const SqlitePreferenceStore::WriteCounters after = prefs.writeCounters();
        state.SetIterationTime(seconds);
        state.counters["rss_before_MB"] = double(rssBefore) / 1024;
        state.counters["rss_after_MB"] = double(rssAfter) / 1024;
        state.counters["growth_MB"] = double(rssAfter - rssBefore) / 1024;
        state.counters["heap_growth_MB"] = heapAfter - heapBefore;
        state.counters["refined"] = refined;
        state.counters["written_MB"] = double(after.entryBytes - before.entryBytes + after.valueBytes - before.valueBytes) /
                                       (1024.0 * 1024.0);
        state.counters["entries_written"] =
            double(after.entriesInserted - before.entriesInserted + after.entriesReplaced - before.entriesReplaced);
        state.counters["whole_values_MB"] = double(after.valueBytes - before.valueBytes) / (1024.0 * 1024.0);
        root.reset();
    }
}
BENCHMARK(BM_BackgroundSpectralPass)
    ->ArgNames({"real", "tracks", "passes"})
    ->Args({0, 5'000, 1})
    ->Args({0, 5'000, 4})
    ->Args({1, 60, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
