#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>

#include "providers/analysis_cache_provider.h"

// Runs a step inside the library's next reload from the store, once the readers that prepare for
// the coming library have started their workers and before it is published: what changes while a
// coming library is prepared (a track added, an override or the sort changed).
class ReloadMeanwhile {
public:
    explicit ReloadMeanwhile(AnalysisCacheNotifier& cache) : m_cache(cache) {
        m_cache.addReplacementPreparer(this, [this](const AnalysisMap&) {
            if (m_step) {
                std::exchange(m_step, {})();
            }
            return nothingMore();
        });
    }
    ~ReloadMeanwhile() { m_cache.removeReplacementPreparer(this); }
    ReloadMeanwhile(const ReloadMeanwhile&) = delete;
    ReloadMeanwhile& operator=(const ReloadMeanwhile&) = delete;

    void next(std::function<void()> step) { m_step = std::move(step); }

private:
    static QCoro::Task<> nothingMore() { co_return; }

    AnalysisCacheNotifier& m_cache;
    std::function<void()> m_step;
};
