#include "providers/mini_waveform_cache_notifier.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/run_in_worker.h"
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
    QString error;
    std::optional<MiniWaveformBars> bars = barsOfPoints(points, error);
    if (!error.isEmpty()) {
        debugLog(error);
    }
    return bars;
}

std::optional<MiniWaveformBars> MiniWaveformCacheNotifier::barsOfPoints(const WaveformData& points, QString& error) {
    try {
        const std::vector<SpectralBar> frames = enginePoints(points);
        if (frames.size() >= 2) {
            return barsOf(frames, true);
        }
    } catch (const std::exception& e) {
        error = QStringLiteral("[Waveform] Error: ") + QString::fromUtf8(e.what());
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

namespace {

// A requested track's record and what its points gave.
struct RowBars {
    QString trackId;
    AnalysisPtr record;
    bool pointsRead = false;
    bool readFailed = false; // the store could not be read: nothing is known of these points yet
    std::optional<MiniWaveformBars> bars;
    QString unreadable; // why points kept apart could not be read
    QString error;      // why points read gave no bars
};

} // namespace

QCoro::Task<> MiniWaveformCacheNotifier::storeRequested() {
    const QPointer<MiniWaveformCacheNotifier> alive(this);
    // The ids stay requested until their bars are made: rows painted meanwhile do not ask again.
    const QList<QString> ids = m_requested.values();
    QList<RowBars> rows;
    QStringList apart;
    {
        const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
        for (const QString& id : ids) {
            AnalysisPtr record = library.value(id);
            // Made meanwhile (the player's track), or no points to make them of any more.
            if (find(id) || !record || record->waveformData.isEmpty()) {
                continue;
            }
            if (record->waveformData.isKeptApart()) {
                apart.append(id);
            }
            rows.append({id, std::move(record), false, false, std::nullopt, {}, {}});
        }
    }
    if (!rows.isEmpty()) {
        // One read of the store for all the rows of this turn, then the points checked, parsed
        // and made into bars on a worker: the UI thread only hands them over.
        WaveformPointsSource::ReadTexts read;
        if (!apart.isEmpty()) {
            QCoro::Task<WaveformPointsSource::ReadTexts> reading = m_points.readTexts(std::move(apart));
            read = co_await reading;
            if (!alive) {
                co_return;
            }
        }
        QCoro::Task<QList<RowBars>> making =
            runInWorkerFrom(rows.size(), 1, [rows = std::move(rows), read = std::move(read)]() mutable {
                for (RowBars& row : rows) {
                    const WaveformPointsPtr points =
                        WaveformPointsSource::pointsIn(row.trackId, row.record, read, row.unreadable);
                    if (points) {
                        row.pointsRead = true;
                        row.bars = barsOfPoints(*points, row.error);
                    } else {
                        row.readFailed = !read.failure.isEmpty() && row.record->waveformData.isKeptApart();
                    }
                }
                return std::move(rows);
            });
        rows = co_await making;
        if (!alive) {
            co_return;
        }
    }
    QSet<QString> done(ids.cbegin(), ids.cend());
    auto next = state();
    bool changed = false;
    const AnalysisMap library = m_root.get<AnalysisCacheNotifier>().state();
    for (RowBars& row : rows) {
        m_pointsRead += row.pointsRead ? 1 : 0;
        if (!row.unreadable.isEmpty()) {
            m_points.reportOnce(row.trackId, row.record, row.unreadable);
        }
        if (!row.error.isEmpty()) {
            debugLog(row.error);
        }
        const AnalysisPtr current = library.value(row.trackId);
        if (current != row.record && (!current || !(current->waveformData == row.record->waveformData))) {
            // Changed to other points meanwhile: these bars are no longer the track's. Its row
            // asks again, for the record it has now.
            done.remove(row.trackId);
            continue;
        }
        if (row.readFailed) {
            // A store that failed this once (busy, say) may give the points later: the row asks
            // again when it is painted again.
            continue;
        }
        if (!row.bars) {
            m_noBars.insert(row.trackId, current);
        } else if (!next.contains(row.trackId)) {
            next.insert(row.trackId, std::make_shared<const MiniWaveformBars>(*row.bars));
            changed = true;
        }
    }
    for (const QString& id : done) {
        m_requested.remove(id);
    }
    if (!m_requested.isEmpty()) {
        nextTurn(this, [this] { fireAndForget(storeRequested(), "[Waveform] mini bars"); });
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
