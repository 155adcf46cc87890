#include "providers/mini_waveform_cache_notifier.h"

#include "platform/app_root.h"

void MiniWaveformCacheNotifier::cacheFromSpectral(const QString& trackId, std::span<const SpectralBar> bars) {
    if (bars.empty()) {
        return;
    }
    store(trackId, bars, false);
}

void MiniWaveformCacheNotifier::cacheFromBackendData(const QString& trackId, std::span<const SpectralBar> points) {
    if (points.size() < 2) {
        return;
    }
    store(trackId, points, true);
}

const MiniWaveformBars* MiniWaveformCacheNotifier::find(const QString& trackId) const {
    const auto it = state().constFind(trackId);
    return it == state().constEnd() ? nullptr : &it.value();
}

void MiniWaveformCacheNotifier::store(const QString& trackId, std::span<const SpectralBar> frames, bool sharpen) {
    const std::vector<int> winners = sixtyBarWinners(frames);
    MiniWaveformBars bars{};
    for (std::size_t k = 0; k < bars.size(); ++k) {
        const int winner = winners[k];
        if (winner < 0) {
            continue; // a silent share stays (0, 0, 0)
        }
        const SpectralBar& frame = frames[static_cast<std::size_t>(winner)];
        bars[k] = MiniWaveformBar::fromLevels(sharpen ? sharpenBands(frame) : frame);
    }
    auto next = state();
    next.insert(trackId, bars);
    setState(std::move(next));
}

MiniWaveformCacheNotifier& miniWaveformCacheProvider() { return AppRoot::current().get<MiniWaveformCacheNotifier>(); }
