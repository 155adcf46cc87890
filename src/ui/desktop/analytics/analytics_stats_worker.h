#pragma once

#include <QList>
#include <QObject>
#include <QCoro/QCoroTask>

#include "domain/library_stats.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"

#include <functional>
#include <optional>

// Computes the analytics page's figures on a worker, over an immutable snapshot of the library
// (copies of the shared track list, analysis map and overrides cost a few reference counts). One
// computation runs at a time: versions asked for meanwhile wait, and only the newest of them is
// computed next. A result computed for a library that has changed since is dropped, so the page keeps
// showing the figures it has until those of the current library arrive.
class AnalyticsStatsWorker : public QObject {
    Q_OBJECT
public:
    using Compute =
        std::function<LibraryStats(const QList<TrackMeta>&, const AnalysisMap&, const OverridesMap&)>;

    explicit AnalyticsStatsWorker(QObject* parent = nullptr);

    // The library changed: its figures are computed, and those of every earlier version dropped.
    void request(QList<TrackMeta> tracks, AnalysisMap analyses, OverridesMap overrides);
    // The library is empty: nothing to compute, and no older result may land anymore.
    void clear();

    // The figures of the current version, once computed.
    const std::optional<LibraryStats>& latest() const { return m_latest; }
    bool isBusy() const { return m_running; }
    int computations() const { return m_computations; }
    int dropped() const { return m_dropped; }

    // The computation run on the worker (tests slow it down or hold it).
    void setCompute(Compute compute) { m_compute = std::move(compute); }

Q_SIGNALS:
    // latest() holds the figures of the library as it is now.
    void statsReady();

private:
    struct Snapshot {
        QList<TrackMeta> tracks;
        AnalysisMap analyses;
        OverridesMap overrides;
        quint64 version = 0;
    };
    void startNext();
    QCoro::Task<> run(Snapshot snapshot);

    Compute m_compute;
    quint64 m_version = 0;
    std::optional<Snapshot> m_pending;
    std::optional<LibraryStats> m_latest;
    bool m_running = false;
    int m_computations = 0;
    int m_dropped = 0;
};
