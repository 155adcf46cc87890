#include "providers/mini_waveform_cache_notifier.h"

#include "platform/app_root.h"
#include "platform/async.h"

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

const MiniWaveformBars* MiniWaveformCacheNotifier::barsFor(const QString& trackId, const WaveformData* stored) {
    if (const MiniWaveformBars* bars = find(trackId)) {
        return bars;
    }
    if (!stored || stored->isEmpty() || m_requested.contains(trackId)) {
        return nullptr;
    }
    std::vector<SpectralBar> points = enginePoints(*stored);
    if (points.size() < 2) {
        return nullptr;
    }
    if (m_requested.isEmpty()) {
        nextTurn(this, [this] { storeRequested(); });
    }
    m_requested.insert(trackId, std::move(points));
    return nullptr;
}

void MiniWaveformCacheNotifier::storeRequested() {
    auto next = state();
    for (auto it = m_requested.cbegin(); it != m_requested.cend(); ++it) {
        if (!next.contains(it.key())) {
            next.insert(it.key(), barsOf(it.value(), true));
        }
    }
    m_requested.clear();
    setState(std::move(next));
}

MiniWaveformBars MiniWaveformCacheNotifier::barsOf(std::span<const SpectralBar> frames, bool sharpen) {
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
    return bars;
}

void MiniWaveformCacheNotifier::store(const QString& trackId, std::span<const SpectralBar> frames, bool sharpen) {
    auto next = state();
    next.insert(trackId, barsOf(frames, sharpen));
    setState(std::move(next));
}

MiniWaveformCacheNotifier& miniWaveformCacheProvider() { return AppRoot::current().get<MiniWaveformCacheNotifier>(); }
