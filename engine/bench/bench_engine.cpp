// Analysis time of the engine beside the time ffmpeg alone needs to decode the same file (the
// floor no analysis can go below). Run: <build>/engine/bench_engine
// The fixture is a three-minute MP3 (kick pattern, hats and a changing melody) made with ffmpeg.

#include "analysis_service.h"
#include "audio_fingerprint.h"
#include "media_file.h"
#include "process_runner.h"
#include "track_analyzer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace mirevo::engine;

constexpr double kSeconds = 180.0;

const std::string& fixture(const char* extension) {
    // Removed when the benchmark ends: each run makes about 20 MB of audio.
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder made{[] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mirevo_bench_XXXXXX").string();
        return std::string(mkdtemp(pattern.data()));
    }()};
    static const std::string& folder = made.path;
    static std::string mp3 = [] {
        const std::string path = folder + "/track.mp3";
        runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='0.8*exp(-mod(t\\,0.46875)*25)*sin(2*PI*(50+100*exp(-mod(t\\,0.46875)*30))*mod(t\\,0.46875))"
                    "+0.15*lt(abs(mod(t\\,0.46875)-0.234)\\,0.015)*(random(0)*2-1)"
                    "+0.2*sin(2*PI*t*(220+110*mod(floor(t*4)*3\\,7)))':s=44100:d=" +
                        std::to_string(kSeconds),
                    "-ac", "2", "-b:a", "256k", path});
        return path;
    }();
    static std::string wav = [] {
        const std::string path = folder + "/track.wav";
        runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp3, path});
        return path;
    }();
    return std::string(extension) == "mp3" ? mp3 : wav;
}

// CPU seconds of this process (all threads) and of the ffmpeg programs it ran: on a busy machine
// the wall clock says more about the neighbours than about the work.
double cpuSeconds() {
    double total = 0.0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

void perMinute(benchmark::State& state, double cpuBefore) {
    const double minutes = double(state.iterations()) * kSeconds / 60.0;
    state.counters["cpu_s_per_audio_minute"] = (cpuSeconds() - cpuBefore) / minutes;
    // Minutes of audio handled, as an inverted rate: seconds of work per minute of audio.
    state.counters["s_per_audio_minute"] =
        benchmark::Counter(minutes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: ffmpeg decoding the file to the analysis samples (mono, 22,050 Hz, 32-bit float),
// as the application's decoder does it.
void BM_DecodeOnly(benchmark::State& state, const char* extension) {
    const std::string& path = fixture(extension);
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeSamples(path));
    }
    perMinute(state, cpuBefore);
}

// Another floor: the same conversion into a pipe (written in full buffers, as the engine has it)
// whose bytes are only counted: no file in between, nothing kept.
void BM_DecodeToPipe(benchmark::State& state, const char* extension) {
    const std::string& path = fixture(extension);
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        std::size_t bytes = 0;
        streamProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", ffmpegInput(path), "-f", "f32le", "-acodec",
                       "pcm_f32le", "-ac", "1", "-ar", std::to_string(kAnalysisSampleRate), "-flush_packets", "0",
                       "pipe:1"},
                      [&](const char*, std::size_t size) {
                          bytes += size;
                          return true;
                      },
                      0);
        benchmark::DoNotOptimize(bytes);
    }
    perMinute(state, cpuBefore);
}

// What one upload costs: the file described, decoded, analysed and fingerprinted (what the
// engine does for POST /analyze before it stores the result).
void BM_AnalyzeFile(benchmark::State& state, const char* extension) {
    const std::string& path = fixture(extension);
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(isCutShort(path));
        benchmark::DoNotOptimize(analyzeAudioFile(path));
    }
    perMinute(state, cpuBefore);
}

// The analysis alone, on samples already decoded.
void BM_AnalyzeSamples(benchmark::State& state) {
    const auto samples = decodeSamples(fixture("mp3"));
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyzeSamples(*samples, kAnalysisSampleRate));
    }
    perMinute(state, cpuBefore);
}

// The tempo and beat grid from the onset curves: the step that waits for the decoder's end.
void BM_EstimateTempo(benchmark::State& state) {
    const auto samples = decodeSamples(fixture("mp3"));
    const OnsetCurves curves = onsetCurves(*samples, 256);
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimateTempo(curves, double(kAnalysisSampleRate) / 256.0));
    }
    perMinute(state, cpuBefore);
}

void BM_Fingerprint(benchmark::State& state) {
    const auto samples = decodeSamples(fixture("mp3"));
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeFingerprint(*samples, kAnalysisSampleRate));
    }
    perMinute(state, cpuBefore);
}

BENCHMARK_CAPTURE(BM_DecodeOnly, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToPipe, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyzeFile, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOnly, wav, "wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToPipe, wav, "wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyzeFile, wav, "wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateTempo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
