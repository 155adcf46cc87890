#include "ui/desktop/analytics/analytics_stats_worker.h"

#include "platform/async.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

AnalyticsStatsWorker::AnalyticsStatsWorker(QObject* parent)
    : QObject(parent), m_compute(&computeLibraryStats) {}

void AnalyticsStatsWorker::request(QList<TrackMeta> tracks, AnalysisMap analyses, OverridesMap overrides) {
    ++m_version;
    m_pending = Snapshot{std::move(tracks), std::move(analyses), std::move(overrides), m_version};
    if (!m_running) {
        startNext();
    }
}

void AnalyticsStatsWorker::clear() {
    ++m_version;
    m_pending.reset();
    m_latest.reset();
}

void AnalyticsStatsWorker::startNext() {
    if (!m_pending) {
        return;
    }
    Snapshot snapshot = std::move(*m_pending);
    m_pending.reset();
    m_running = true;
    ++m_computations;
    fireAndForget(run(std::move(snapshot)), "AnalyticsStats");
}

QCoro::Task<> AnalyticsStatsWorker::run(Snapshot snapshot) {
    const QPointer<AnalyticsStatsWorker> self(this);
    const quint64 version = snapshot.version;
    // The snapshot moves into the worker's task, so no copy of the library stays on the UI
    // thread while it runs (an edit meanwhile then patches the library's list in place).
    QFuture<LibraryStats> computing =
        QtConcurrent::run([compute = m_compute, snapshot = std::move(snapshot)] {
            return compute(snapshot.tracks, snapshot.analyses, snapshot.overrides);
        });
    LibraryStats stats = co_await computing;
    if (!self) {
        co_return;
    }
    m_running = false;
    if (version == m_version) {
        m_latest = std::move(stats);
        Q_EMIT statsReady();
    } else {
        ++m_dropped;
    }
    // Safe after the signal: a handler that destroyed the worker ends here.
    if (self) {
        startNext();
    }
}
