#include "providers/mini_waveform_cache_notifier.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/waveform_points_source.h"

#include <QPointer>

MiniWaveformCacheNotifier::MiniWaveformCacheNotifier(AppRoot& root) : m_points(root.get<WaveformPointsSource>()) {}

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

const MiniWaveformBars* MiniWaveformCacheNotifier::barsFor(const QString& trackId) {
    if (const MiniWaveformBars* bars = find(trackId)) {
        return bars;
    }
    if (m_requested.contains(trackId) || !m_points.hasPoints(trackId)) {
        return nullptr;
    }
    if (m_requested.isEmpty()) {
        nextTurn(this, [this] { fireAndForget(storeRequested(), "[Waveform] mini bars"); });
    }
    m_requested.insert(trackId);
    return nullptr;
}

QCoro::Task<> MiniWaveformCacheNotifier::storeRequested() {
    const QPointer<MiniWaveformCacheNotifier> alive(this);
    // The ids stay requested until their bars are made: rows painted meanwhile do not ask again.
    const QList<QString> ids = m_requested.values();
    QHash<QString, MiniWaveformBars> made;
    for (const QString& id : ids) {
        const WaveformPointsPtr stored = co_await m_points.points(id);
        if (!alive) {
            co_return;
        }
        if (!stored) {
            continue;
        }
        try {
            const std::vector<SpectralBar> points = enginePoints(*stored);
            if (points.size() >= 2) {
                made.insert(id, barsOf(points, true));
            }
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("[Waveform] Error: ") + QString::fromUtf8(e.what()));
        }
    }
    for (const QString& id : ids) {
        m_requested.remove(id);
    }
    if (!m_requested.isEmpty()) {
        nextTurn(this, [this] { fireAndForget(storeRequested(), "[Waveform] mini bars"); });
    }
    auto next = state();
    bool changed = false;
    for (auto it = made.cbegin(); it != made.cend(); ++it) {
        if (!next.contains(it.key())) {
            next.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (changed) {
        setState(std::move(next));
    }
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
