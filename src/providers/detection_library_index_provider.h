#pragma once

#include "domain/detection_rules.h"
#include "platform/state.h"
#include "providers/analysis_cache_provider.h"

#include <functional>
#include <memory>

class AppRoot;

// The library prepared for the detection cards, shared by every card: fifty cards built at once
// read one index instead of each scanning the whole library.
//
// A large library is indexed in a worker over a snapshot of the analysis map (copying it costs a
// few reference counts), one build at a time: a library changed meanwhile is indexed next, and a
// result of a library that has changed since is dropped. Until the index of the current library
// arrives, readers keep the last one (an empty index before the first), so a card shows the match
// it had, or none, never one of half a library. Building is driven by need: the index is made
// again when it is read after a change, or at once when the library changes while a view watches
// it, never for every change nobody looks at (a batch analysis changes the library per track).
class DetectionLibraryIndexProvider : public Notifier<std::shared_ptr<const DetectionLibraryIndex>> {
    Q_OBJECT
public:
    using Build = std::function<DetectionLibraryIndex(const AnalysisMap&)>;

    explicit DetectionLibraryIndexProvider(AppRoot& root);

    // Libraries of up to this many tracks are indexed on the spot, at a cost of a few
    // milliseconds; larger ones in a worker (tests lower it).
    qsizetype inlineLimit = 2000;

    // The newest index built so far; when the library changed since, the current one is asked
    // for (at once on the spot, else in a worker, announced by changed() when it arrives).
    const std::shared_ptr<const DetectionLibraryIndex>& get();
    // Whether the index is of the library as it is now.
    bool isCurrent() const { return m_builtVersion == m_version; }
    // The library version the index was built from: grows with every index published, 0 for the
    // empty one before the first.
    quint64 builtVersion() const { return m_builtVersion; }
    bool isBuilding() const { return m_building; }
    // Worker results dropped because the library changed while they were built.
    int droppedBuilds() const { return m_dropped; }

    // The computation run for each build (tests hold or count it).
    void setBuild(Build build) { m_build = std::move(build); }

private:
    void libraryChanged();
    void refresh();
    QCoro::Task<> buildInWorker();
    void publish(std::shared_ptr<const DetectionLibraryIndex> index, quint64 version);

    AnalysisCacheNotifier& m_cache;
    Build m_build;
    quint64 m_version = 1;      // of the library, counted from this provider's creation
    quint64 m_builtVersion = 0; // of the library the state was built from
    bool m_building = false;
    bool m_refreshQueued = false;
    int m_dropped = 0;
};
