#include "providers/detection_library_index_provider.h"

#include "platform/app_root.h"
#include "platform/async.h"

#include <QMetaMethod>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

DetectionLibraryIndexProvider::DetectionLibraryIndexProvider(AppRoot& root)
    : Notifier(std::make_shared<const DetectionLibraryIndex>()), m_cache(root.get<AnalysisCacheNotifier>()),
      m_build([](const AnalysisMap& library) { return DetectionLibraryIndex(library); }) {
    connect(&m_cache, &Observable::invalidated, this, [this] { libraryChanged(); });
}

const std::shared_ptr<const DetectionLibraryIndex>& DetectionLibraryIndexProvider::get() {
    if (!isCurrent()) {
        refresh();
    }
    return state();
}

void DetectionLibraryIndexProvider::libraryChanged() {
    ++m_version;
    // Views that show matches want the new ones without asking; a burst of changes is indexed once.
    if (!m_refreshQueued && isSignalConnected(QMetaMethod::fromSignal(&Observable::changed))) {
        m_refreshQueued = true;
        nextTurn(this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    }
}

void DetectionLibraryIndexProvider::refresh() {
    if (isCurrent() || m_building) {
        return; // a build under way takes up the newest library when it ends
    }
    if (m_cache.state().size() <= inlineLimit) {
        publish(std::make_shared<const DetectionLibraryIndex>(m_build(m_cache.state())), m_version);
        return;
    }
    fireAndForget(buildInWorker(), "detection library index");
}

QCoro::Task<> DetectionLibraryIndexProvider::buildInWorker() {
    const QPointer<DetectionLibraryIndexProvider> self(this);
    m_building = true;
    for (;;) {
        const quint64 version = m_version;
        // The snapshot moves into the worker's task and the future is a named local: temporaries
        // inside a co_await expression were destroyed twice by the compiler.
        QFuture<std::shared_ptr<const DetectionLibraryIndex>> running =
            QtConcurrent::run([build = m_build, library = m_cache.state()] {
                return std::make_shared<const DetectionLibraryIndex>(build(library));
            });
        std::shared_ptr<const DetectionLibraryIndex> built;
        try {
            built = co_await running;
        } catch (...) {
            if (self) {
                self->m_building = false;
            }
            throw;
        }
        if (!self) {
            co_return;
        }
        if (version == m_version) {
            m_building = false;
            publish(std::move(built), version);
            co_return;
        }
        // The library changed while this one was built: it is dropped, the newest is built next.
        ++m_dropped;
        QFuture<void> releasing = QtConcurrent::run([dropped = std::move(built)]() mutable { dropped.reset(); });
        Q_UNUSED(releasing);
    }
}

void DetectionLibraryIndexProvider::publish(std::shared_ptr<const DetectionLibraryIndex> index, quint64 version) {
    std::shared_ptr<const DetectionLibraryIndex> previous = state();
    m_builtVersion = version;
    setState(std::move(index));
    // The last reference to an index of a large library is released in a worker: freeing its
    // tens of thousands of texts would hold the window for milliseconds.
    if (previous.use_count() == 1 && previous->size() > inlineLimit) {
        QFuture<void> releasing = QtConcurrent::run([old = std::move(previous)]() mutable { old.reset(); });
        Q_UNUSED(releasing);
    }
}
