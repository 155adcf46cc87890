#include "analysis/ffmpeg_decoder.h"
#include "analysis/spectral_analyzer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

// The local spectral analysis of a five-minute track: ffmpeg's decoding alone is the floor, the
// whole analysis (decode, transform, figures) should stay close to it. Memory is reported as
// the process's peak resident size during one analysis, next to the size of the decoded track.
namespace {

const QString& fiveMinuteTrack() {
    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    if (path.isEmpty()) {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("five_minutes.mp3"));
        QProcess ffmpeg;
        // A beat-like mix: a sine, pink noise and a 2 Hz pulse, stereo 44.1 kHz at 192 kbit/s.
        ffmpeg.start(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc=0.4*sin(2*PI*55*t)*(1-mod(t\\,0.5))+0.2*sin(2*PI*880*t):d=300:s=44100"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("anoisesrc=d=300:c=pink:a=0.1:r=44100"), QStringLiteral("-filter_complex"),
             QStringLiteral("[0][1]amix=inputs=2,aformat=channel_layouts=stereo"), QStringLiteral("-b:a"),
             QStringLiteral("192k"), path});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "could not generate the test track\n");
            std::abort();
        }
    }
    return path;
}

// Linux: the process's peak resident size so far, in kB.
long peakResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) {
        return 0;
    }
    char line[256];
    long value = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            value = std::atol(line + 6);
        }
    }
    std::fclose(f);
    return value;
}

void BM_FfmpegDecodeOnly(benchmark::State& state) {
    const QString& path = fiveMinuteTrack();
    std::size_t samples = 0;
    for (auto _ : state) {
        auto decoded = decodeWithFfmpeg(path);
        samples = decoded ? decoded->size() : 0;
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["decoded_MB"] = double(samples * sizeof(float)) / 1e6;
}

// Run alone (--benchmark_filter=WholeLocal) for a clean peak: the process's own baseline plus
// what one analysis holds at most.
void BM_WholeLocalAnalysis(benchmark::State& state) {
    const QString& path = fiveMinuteTrack();
    int frames = 0;
    for (auto _ : state) {
        auto result = analyzeSpectralFile(path);
        frames = result ? result->frameCount : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["frames"] = frames;
    state.counters["peak_rss_MB"] = double(peakResidentKb()) / 1e3;
}

// The transform and the figures alone, on samples already in memory.
void BM_StftAndMetrics(benchmark::State& state) {
    const auto samples = decodeWithFfmpeg(fiveMinuteTrack());
    if (!samples) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) {
        const auto frames = computeSTFT(*samples, kFfmpegSampleRate);
        benchmark::DoNotOptimize(extractMetrics(frames));
    }
}

} // namespace

BENCHMARK(BM_FfmpegDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WholeLocalAnalysis)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StftAndMetrics)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
