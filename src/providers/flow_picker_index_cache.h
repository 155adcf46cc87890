#pragma once

#include "domain/flow_picker_rules.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/state.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"

#include <QFuture>
#include <QPointer>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>

using FlowPickerIndexPtr = std::shared_ptr<const FlowPickerIndex>;

// The track picker's keys and orders for the library, kept on the root so that opening
// the picker again, or redrawing it for a search, a sort or a preview, reuses them. They are
// prepared again only when the library map or the user's edits changed (a row shows the edited
// title and the tempo in use): at once for a small library, on a worker for
// a large one (one preparation at a time; a library that changed meanwhile is prepared next), so
// that neither opening the picker nor a change of the library waits for them on the UI thread.
// The records and their lowered texts are those the library table prepared already (its index of
// the whole library), shared, not copied: the picker adds only its own keys and orders.
// While a view that follows the cache is shown (the set's side list, an open picker), every new
// library is prepared ahead of time.
//
// The state is the newest index prepared. Until the next one is ready it may be that of a library
// that has changed since: a picker shows it meanwhile, which loses nothing, since tracks are
// added from the library as it is when the user adds them.
class FlowPickerIndexCache : public Notifier<FlowPickerIndexPtr> {
public:
    // Below this many analyses the index is prepared at once; it takes a few milliseconds.
    static constexpr qsizetype kWorkerThreshold = 4096;

    explicit FlowPickerIndexCache(AppRoot& root)
        : m_library(root.get<AnalysisCacheNotifier>()), m_overrides(root.get<TrackOverridesNotifier>()),
          m_records(root.get<FilteredSortedIndexProvider>()) {
        const auto changed = [this] {
            if (std::find(m_holders.cbegin(), m_holders.cend(), true) != m_holders.cend()) {
                prepare();
            }
        };
        m_library.watch(this, changed);
        m_overrides.watch(this, changed);
    }

    // The index of the library as it is now, or null while it is being prepared on the worker
    // (the preparation starts when none is under way; the state changes when it is ready).
    FlowPickerIndexPtr current() {
        prepare();
        return isReady() ? state() : nullptr;
    }
    bool isReady() const { return state() && isReadyFor(m_source, m_sourceOverrides); }
    bool isPreparing() const { return m_preparing; }

    // Prepares the index of the current library unless it is ready or under way.
    void prepare() {
        if (isReady() || m_preparing) {
            return; // a preparation under way takes the newest library up when it ends
        }
        const AnalysisMap library = m_library.state();
        if (library.size() < m_workerThreshold) {
            m_source = library;
            m_sourceOverrides = m_overrides.state();
            ++m_builds;
            setState(std::make_shared<const FlowPickerIndex>(m_records.wholeLibrary(), library));
            return;
        }
        fireAndForget(prepareInWorker(), "[Flow] picker index");
    }

    // While `holder` follows the cache, each new library is prepared as soon as it arrives.
    void follow(QObject* holder, bool following) {
        if (!m_holders.contains(holder)) {
            QObject::connect(holder, &QObject::destroyed, this, [this, holder] { m_holders.remove(holder); });
        }
        m_holders.insert(holder, following);
        if (following) {
            prepare();
        }
    }

    int builds() const { return m_builds; }
    // Forgets the prepared index: the next use prepares it again (benchmarks time a first opening).
    void clear() {
        m_source = {};
        m_sourceOverrides = {};
        setState(nullptr);
    }
    // Tests move large-library behaviour onto small libraries, and hold the worker.
    void setWorkerThreshold(qsizetype threshold) { m_workerThreshold = threshold; }
    using Prepare = std::function<FlowPickerIndexPtr(const AnalysisMap&, const OverridesMap&)>;
    void setWorkerPreparation(Prepare prepare) { m_prepare = std::move(prepare); }

private:

    QCoro::Task<> prepareInWorker() {
        QPointer<FlowPickerIndexCache> self(this);
        m_preparing = true;
        for (;;) {
            // The snapshot and the future are named locals: temporaries inside a co_await
            // expression were destroyed twice by the compiler.
            const AnalysisMap library = m_library.state();
            const OverridesMap overrides = m_overrides.state();
            // The library table's index of these very analyses and edits (made now if the table
            // has not yet caught up with them).
            const TrackIndex records = m_records.wholeLibrary();
            const Prepare prepare = m_prepare;
            QFuture<FlowPickerIndexPtr> running =
                QtConcurrent::run([prepare, library, overrides, records]() -> FlowPickerIndexPtr {
                try {
                    return prepare ? prepare(library, overrides)
                                   : std::make_shared<const FlowPickerIndex>(records, library);
                } catch (...) {
                    return nullptr; // out of memory: told below, tried again at the next change
                }
            });
            FlowPickerIndexPtr index = co_await running;
            if (!self) {
                co_return;
            }
            if (!index) {
                m_preparing = false;
                qWarning("[Flow] the picker's track index could not be prepared");
                co_return;
            }
            ++m_builds;
            m_source = library;
            m_sourceOverrides = overrides;
            const bool stillCurrent = isReadyFor(library, overrides);
            if (stillCurrent) {
                m_preparing = false;
            }
            // Shown also when the library moved on meanwhile: it is nearer than what was shown.
            setState(std::move(index));
            if (stillCurrent || !self) {
                co_return;
            }
        }
    }
    bool isReadyFor(const AnalysisMap& library, const OverridesMap& overrides) const {
        return library.sharesStorageWith(m_library.state()) && overrides.sharesStorageWith(m_overrides.state());
    }

    AnalysisCacheNotifier& m_library;
    TrackOverridesNotifier& m_overrides;
    FilteredSortedIndexProvider& m_records;
    AnalysisMap m_source; // the library the state was prepared from
    OverridesMap m_sourceOverrides; // and the edits
    QHash<QObject*, bool> m_holders; // whether each follows now
    Prepare m_prepare; // none: over the library table's index
    qsizetype m_workerThreshold = kWorkerThreshold;
    bool m_preparing = false;
    int m_builds = 0;
};
