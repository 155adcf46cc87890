#include "providers/session_card_figures_cache.h"

#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/release_in_worker.h"
#include "providers/saved_sessions_provider.h"

#include <utility>

SessionCardFiguresCache::SessionCardFiguresCache(AppRoot& root)
    : releaseLast([](QList<TrackMeta> tracks) { releaseInWorker(std::move(tracks), true); }),
      m_sessions(root.get<SavedSessionsNotifier>()) {
    m_sessions.watch(this, [this] { followSessions(); });
    followSessions();
}

SessionCardFiguresPtr SessionCardFiguresCache::figures(const QList<TrackMeta>& tracks) {
    if (const auto it = m_entries.constFind(keyOf(tracks)); it != m_entries.constEnd()) {
        return it->figures; // null while the worker has it
    }
    if (tracks.size() >= m_workerThreshold) {
        workOutInWorker(tracks);
        return nullptr;
    }
    ++m_computations;
    auto figures = std::make_shared<const FlowSessionRules::SessionCardFigures>(
        FlowSessionRules::SessionCardFigures::of(tracks));
    m_entries.insert(keyOf(tracks), Entry{tracks, figures, 0});
    return figures;
}

void SessionCardFiguresCache::followSessions() {
    QSet<VersionKey> held;
    for (const SavedSession& session : m_sessions.state()) {
        const VersionKey key = keyOf(session.tracks);
        held.insert(key);
        if (session.tracks.size() >= m_workerThreshold && !m_entries.contains(key)) {
            workOutInWorker(session.tracks);
        }
    }
    m_entries.removeIf(
        [&held](const QHash<VersionKey, Entry>::iterator& it) { return !held.contains(it.key()); });
}

namespace {

QCoro::Task<> workOut(QPointer<SessionCardFiguresCache> cache, QList<TrackMeta> tracks,
                      std::function<void(SessionCardFiguresPtr)> done) {
    // The future is a named local: temporaries of a co_await expression were destroyed twice.
    QFuture<SessionCardFiguresPtr> running = QtConcurrent::run([tracks]() mutable -> SessionCardFiguresPtr {
        // The worker's copy goes before the result is told: the one below is then the last but
        // for those the cache and the sets hold.
        const QList<TrackMeta> held = std::exchange(tracks, {});
        try {
            return std::make_shared<const FlowSessionRules::SessionCardFigures>(
                FlowSessionRules::SessionCardFigures::of(held));
        } catch (...) {
            return nullptr; // out of memory: the card keeps its placeholders
        }
    });
    SessionCardFiguresPtr figures = co_await running;
    if (cache) {
        done(std::move(figures));
        if (tracks.isDetached()) {
            cache->releaseLast(std::move(tracks));
        }
    }
}

} // namespace

void SessionCardFiguresCache::workOutInWorker(const QList<TrackMeta>& tracks) {
    const VersionKey key = keyOf(tracks);
    // The ticket tells this version's result from one of an earlier list dropped meanwhile whose
    // storage the allocator gave to a new list of the same length.
    const quint64 ticket = ++m_lastTicket;
    m_entries.insert(key, Entry{tracks, nullptr, ticket});
    ++m_computations;
    fireAndForget(workOut(QPointer<SessionCardFiguresCache>(this), tracks,
                          [this, key, ticket](SessionCardFiguresPtr figures) {
                              const auto it = m_entries.find(key);
                              if (it == m_entries.end() || it->ticket != ticket || !figures) {
                                  return;
                              }
                              it->figures = std::move(figures);
                              emit changed();
                          }),
                  "[Sessions] card figures");
}
