// The waveform costs that run during playback: the player bar's strip is repainted on every
// position update, and every generated waveform is reduced to a 60-bar preview.
#include "domain/waveform_frames.h"
#include "ui/desktop/waveform/mini_waveform_painter.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

std::vector<SpectralBar> framesOf(int count) {
    std::vector<SpectralBar> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = i * 0.01;
        frames.push_back({0.5 + 0.4 * std::sin(x), 0.3 + 0.2 * std::cos(x * 3), 0.2 + 0.1 * std::sin(x * 7)});
    }
    return frames;
}

// One strip paint (400 columns) over a local waveform of a 5- to 60-minute track.
void BM_MiniWaveformPaint(benchmark::State& state) {
    const auto spectral = std::make_shared<const std::vector<SpectralBar>>(framesOf(static_cast<int>(state.range(0))));
    const MiniWaveformPainter painter(spectral, emptySampleList(), 0.4);
    QImage image(400, 28, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QSizeF(400, 28));
    }
}
BENCHMARK(BM_MiniWaveformPaint)->Arg(26'000)->Arg(310'000);

void BM_SixtyBarReduction(benchmark::State& state) {
    const auto frames = framesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sixtyBarWinners(frames));
    }
}
BENCHMARK(BM_SixtyBarReduction)->Arg(26'000)->Arg(310'000);

void BM_LocalFramesSharpened(benchmark::State& state) {
    std::vector<SpectralBand> bands;
    for (const SpectralBar& bar : framesOf(static_cast<int>(state.range(0)))) {
        bands.push_back({bar.low, bar.mid, bar.high});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(framesFromLocal(bands));
    }
}
BENCHMARK(BM_LocalFramesSharpened)->Arg(26'000);

} // namespace

// Lines on an image need no application object, so the plain benchmark main serves.
BENCHMARK_MAIN();
