#include "providers/waveform_points_source.h"

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"

WaveformPointsSource::WaveformPointsSource(AppRoot& root) : m_root(root) {
    root.get<AnalysisCacheNotifier>().watch(this, [this] { dropChanged(); });
}

QCoro::Task<WaveformPointsPtr> WaveformPointsSource::points(QString trackId) {
    if (auto it = m_entries.find(trackId); it != m_entries.end()) {
        m_uses.splice(m_uses.begin(), m_uses, it->use);
        // A copy: QCoro's task moves from an lvalue handed to co_return, which would empty the entry.
        WaveformPointsPtr cached = it->points;
        co_return cached;
    }
    AnalysisPtr record = m_root.get<AnalysisCacheNotifier>().state().value(trackId);
    if (!record || record->waveformData.isEmpty()) {
        co_return WaveformPointsPtr{};
    }
    // The record's own points, not a copy: they live as long as anyone draws them.
    WaveformPointsPtr found(record, &record->waveformData);
    remember(trackId, std::move(record), found);
    co_return found;
}

bool WaveformPointsSource::hasPoints(const QString& trackId) const {
    const AnalysisPtr record = m_root.get<AnalysisCacheNotifier>().state().value(trackId);
    return record && !record->waveformData.isEmpty();
}

void WaveformPointsSource::remember(const QString& trackId, AnalysisPtr record, WaveformPointsPtr points) {
    if (m_entries.size() >= kCapacity) {
        m_entries.remove(m_uses.back());
        m_uses.pop_back();
    }
    m_uses.push_front(trackId);
    m_entries.insert(trackId, Entry{std::move(record), std::move(points), m_uses.begin()});
}

void WaveformPointsSource::dropChanged() {
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (library.value(it.key()) == it->record) {
            ++it;
            continue;
        }
        m_uses.erase(it->use);
        it = m_entries.erase(it);
    }
}
