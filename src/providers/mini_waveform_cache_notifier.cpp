#include "providers/mini_waveform_cache_notifier.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/waveform_points_source.h"

#include <QPointer>

MiniWaveformCacheNotifier::MiniWaveformCacheNotifier(AppRoot& root)
    : m_root(root), m_points(root.get<WaveformPointsSource>()) {
    root.get<AnalysisCacheNotifier>().watch(this, [this] { dropChangedNoBars(); });
}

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

void MiniWaveformCacheNotifier::cacheFromPoints(const QString& trackId, const WaveformData& points) {
    if (const std::optional<MiniWaveformBars> bars = barsOfPoints(points)) {
        put(trackId, *bars);
    }
}

std::optional<MiniWaveformBars> MiniWaveformCacheNotifier::barsOfPoints(const WaveformData& points) {
    ++m_pointsRead;
    try {
        const std::vector<SpectralBar> frames = enginePoints(points);
        if (frames.size() >= 2) {
            return barsOf(frames, true);
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Waveform] Error: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

void MiniWaveformCacheNotifier::dropChangedNoBars() {
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    for (auto it = m_noBars.begin(); it != m_noBars.end();) {
        it = library.value(it.key()) == it.value() ? std::next(it) : m_noBars.erase(it);
    }
}

const MiniWaveformBars* MiniWaveformCacheNotifier::find(const QString& trackId) const {
    const auto it = state().constFind(trackId);
    return it == state().constEnd() ? nullptr : it.value().get();
}

const MiniWaveformBars* MiniWaveformCacheNotifier::barsFor(const QString& trackId) {
    if (const MiniWaveformBars* bars = find(trackId)) {
        return bars;
    }
    if (m_requested.contains(trackId) || m_noBars.contains(trackId) || !m_points.hasPoints(trackId)) {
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
    QHash<QString, MiniWaveformBarsPtr> made;
    for (const QString& id : ids) {
        if (find(id)) {
            continue; // made meanwhile (the player's track)
        }
        const AnalysisPtr record = m_root.get<AnalysisCacheNotifier>().state().value(id);
        const WaveformPointsPtr stored = co_await m_points.points(id);
        if (!alive) {
            co_return;
        }
        // Points kept apart that cannot be read are not read again at every repaint either.
        if (const std::optional<MiniWaveformBars> bars = stored ? barsOfPoints(*stored) : std::nullopt) {
            made.insert(id, std::make_shared<const MiniWaveformBars>(*bars));
        } else if (record && m_root.get<AnalysisCacheNotifier>().state().value(id) == record) {
            m_noBars.insert(id, record);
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
    put(trackId, barsOf(frames, sharpen));
}

void MiniWaveformCacheNotifier::put(const QString& trackId, const MiniWaveformBars& bars) {
    auto next = state();
    next.insert(trackId, std::make_shared<const MiniWaveformBars>(bars));
    setState(std::move(next));
}

MiniWaveformCacheNotifier& miniWaveformCacheProvider() { return AppRoot::current().get<MiniWaveformCacheNotifier>(); }
