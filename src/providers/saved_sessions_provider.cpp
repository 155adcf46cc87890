#include "providers/saved_sessions_provider.h"

#include <QByteArrayList>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include "models/analysis_parts.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "platform/run_in_worker.h"
#include "providers/analysis_cache_provider.h"

#include <exception>
#include <utility>

namespace {
const QString kSessionsKey = QString::fromLatin1(SavedSessionsNotifier::kStorageKey);
}

SavedSessionsNotifier::SavedSessionsNotifier(AppRoot& root)
    : m_root(root),
      m_saver(
          root.prefs(),
          [this] {
              return [sessions = state(), unreadable = m_unreadable]() -> StoreTexts {
                  QByteArrayList texts;
                  texts.reserve(sessions.size() + unreadable.size());
                  unreadable.forEachInPlace(
                      sessions.size(), [&](qsizetype i) { texts.append(sessions.at(i).toJson()); },
                      [&](const QByteArray& raw) { texts.append(raw); });
                  return {{kSessionsKey, std::move(texts)}};
              };
          },
          [&root] { root.markLocalChange(); }) {}

namespace {

// The sessions read from their stored texts, with the lines their reading logged.
struct ReadSessions {
    QList<SavedSession> sessions;
    UnreadableListElements unreadable;
    QStringList log;
};

ReadSessions readSessions(const QByteArrayList& texts) {
    ReadSessions read;
    ReadLogCollector log;
    for (const QByteArray& text : texts) {
        try {
            const JsonDocument document = JsonDocument::parse(text);
            if (!document.root().isObject()) {
                throw JsonError("a session must be a JSON object");
            }
            read.sessions.append(SavedSession::fromJson(document.root()));
        } catch (const std::exception& e) {
            ReadLogCollector::log(QStringLiteral("Error parseando sesión: ") + QString::fromUtf8(e.what()));
            read.unreadable.append(read.sessions.size(), text);
        }
    }
    read.log = log.takeLines();
    return read;
}

// Whether the store holds the texts that were read: the same shared bytes (a store that keeps them
// as bytes hands out the same ones until the key is written) or, from a store that converts them
// on each read or a writer that stored the same texts anew, equal ones.
bool sameTexts(const QByteArrayList& now, const QByteArrayList& read) {
    if (now.size() != read.size()) {
        return false;
    }
    if (now.constData() == read.constData()) {
        return true;
    }
    for (qsizetype i = 0; i < now.size(); ++i) {
        const QByteArray& a = now.at(i);
        const QByteArray& b = read.at(i);
        if (!(a.size() == b.size() && a.constData() == b.constData()) && a != b) {
            return false;
        }
    }
    return true;
}

} // namespace

QCoro::Task<> SavedSessionsNotifier::loadFromDisk() {
    const QPointer<SavedSessionsNotifier> self(this);
    QByteArrayList texts;
    qsizetype bytes = 0;
    ReadSessions read;
    ++m_loads;
    try {
        for (;;) {
            // A store may read a large list from its file: in a worker, not on this thread.
            QCoro::Task<std::optional<QByteArrayList>> fetching = m_root.prefs().readStringListUtf8(kSessionsKey);
            texts = (co_await std::move(fetching)).value_or(QByteArrayList{});
            if (!self) {
                co_return;
            }
            bytes = 0;
            for (const QByteArray& text : std::as_const(texts)) {
                bytes += text.size();
            }
            const quint64 version = m_version;
            // A whole library saved as one set is tens of megabytes of text: read on a worker, so the
            // window (the loading screen at a start) is not held meanwhile.
            QCoro::Task<ReadSessions> reading =
                runInWorkerFrom(bytes, kReadInWorkerFrom, [texts] { return readSessions(texts); });
            read = co_await std::move(reading);
            if (!self) {
                co_return;
            }
            // What was read stands for the store only if nothing changed meanwhile: a session saved,
            // or other texts stored (a sync pull), while the worker read, is read again.
            QCoro::Task<std::optional<QByteArrayList>> checking = m_root.prefs().readStringListUtf8(kSessionsKey);
            const QByteArrayList now = (co_await std::move(checking)).value_or(QByteArrayList{});
            if (!self) {
                co_return;
            }
            if (version == m_version && sameTexts(now, texts)) {
                break;
            }
        }
    } catch (...) {
        if (self) {
            --m_loads;
        }
        throw;
    }
    if (bytes >= kReadInWorkerFrom) {
        returnFreedMemory(); // the documents the worker parsed
    }
    for (const QString& line : std::as_const(read.log)) {
        debugLog(line);
    }
    m_unreadable = std::move(read.unreadable);
    const qsizetype count = read.sessions.size();
    ++m_version;
    --m_loads; // before the list is announced: a listener waiting for the reading finds it done
    setState(std::move(read.sessions));
    if (!texts.isEmpty()) {
        debugLog(QStringLiteral("Sesiones cargadas: %1").arg(count));
    }
}

QCoro::Task<> SavedSessionsNotifier::addSession(SavedSession session) {
    QList<SavedSession> next = state();
    next.append(std::move(session));
    co_await publishAndSave(std::move(next));
}

QCoro::Task<> SavedSessionsNotifier::updateSession(SavedSession session) {
    QList<SavedSession> next = state();
    for (SavedSession& existing : next) {
        if (existing.id == session.id) {
            existing = session;
        }
    }
    co_await publishAndSave(std::move(next));
}

QCoro::Task<> SavedSessionsNotifier::removeSession(QString sessionId) {
    QList<SavedSession> next = state();
    for (qsizetype i = next.size() - 1; i >= 0; --i) {
        if (next.at(i).id == sessionId) {
            next.remove(i);
            m_unreadable.readableRemoved(i);
        }
    }
    co_await publishAndSave(std::move(next));
}

QCoro::Task<> SavedSessionsNotifier::flushPendingSave() {
    co_await m_inFlight.finished();
    co_await m_saver.flush();
}

QCoro::Task<> SavedSessionsNotifier::addTracksToSession(QString sessionId, QList<TrackMeta> tracks) {
    const WorkInFlight::Hold holding = m_inFlight.hold();
    QList<TrackMeta> base;
    for (const SavedSession& session : state()) {
        if (session.id == sessionId) {
            base = session.tracks;
            break;
        }
    }
    // The session's new list is put together in a worker when the tracks are many (a whole
    // library is 50,000 records to place); a session changed meanwhile gets them appended here.
    const QPointer<SavedSessionsNotifier> self(this);
    const qsizetype count = tracks.size(); // before the worker's function takes the list
    QCoro::Task<QList<TrackMeta>> joining =
        runInWorkerFrom(count, kTrackWorkInWorkerFrom, [base, tracks = std::move(tracks)]() mutable {
            // A new set takes the list it is given: a second array of 50,000 records beside it
            // would only raise the peak of the addition.
            if (base.isEmpty()) {
                return std::move(tracks);
            }
            QList<TrackMeta> joined;
            joined.reserve(base.size() + tracks.size());
            joined.append(base);
            joined.append(std::move(tracks));
            return joined;
        });
    const QList<TrackMeta> joined = co_await std::move(joining);
    if (!self) {
        co_return;
    }
    QList<SavedSession> next = state();
    for (SavedSession& session : next) {
        if (session.id != sessionId) {
            continue;
        }
        if (session.tracks.constData() == base.constData() && session.tracks.size() == base.size()) {
            session.tracks = joined;
        } else {
            session.tracks.append(joined.mid(base.size()));
        }
        session.sortMode.reset();
        session.templateId.reset();
    }
    co_await publishAndSave(std::move(next));
}

QCoro::Task<> SavedSessionsNotifier::cleanOrphanTracks(QSet<QString> libraryIds) {
    QList<SavedSession> next = state();
    bool changed = false;
    for (SavedSession& session : next) {
        const qsizetype removed = session.removeTracksNotIn(libraryIds);
        if (removed > 0) {
            changed = true;
            debugLog(QStringLiteral("[Sessions] Limpiados %1 tracks huerfanos de \"%2\"")
                         .arg(removed)
                         .arg(session.name));
        }
    }
    if (changed) {
        co_await publishAndSave(std::move(next));
    }
}

QCoro::Task<int> SavedSessionsNotifier::removeTracksFromSessions(QSet<QString> trackIds) {
    QList<SavedSession> next = state();
    int changed = 0;
    for (SavedSession& session : next) {
        if (session.removeTracksIn(trackIds) > 0) {
            ++changed;
        }
    }
    if (changed > 0) {
        co_await publishAndSave(std::move(next));
    }
    co_return changed;
}

QCoro::Task<> SavedSessionsNotifier::publishAndSave(QList<SavedSession> next) {
    ++m_version;
    setState(std::move(next));
    co_await saveToDisk();
}

QCoro::Task<> SavedSessionsNotifier::saveToDisk() {
    co_await m_saver.save();
}

namespace {

// Whether a session's track is the library's record already: the copies read from the store
// hold texts of their own.
bool sameRecordData(const TrackMeta& a, const TrackMeta& b) {
    return a.id.constData() == b.id.constData() && a.title.constData() == b.title.constData() &&
           a.fileName.constData() == b.fileName.constData() && a.confidence.constData() == b.confidence.constData();
}

} // namespace

QCoro::Task<> SavedSessionsNotifier::shareLibraryRecords(QList<TrackMeta> library) {
    const QPointer<SavedSessionsNotifier> self(this);
    const quint64 version = m_version;
    qsizetype tracks = 0;
    for (const SavedSession& session : state()) {
        tracks += session.tracks.size();
    }
    struct Shared {
        QList<SavedSession> sessions;
        bool any = false;
    };
    QCoro::Task<Shared> sharing =
        runInWorkerFrom(tracks, kTrackWorkInWorkerFrom, [sessions = state(), library = std::move(library)]() mutable {
            Shared shared;
            QHash<QString, qsizetype> places;
            for (SavedSession& session : sessions) {
                const QList<TrackMeta>& kept = std::as_const(session.tracks);
                if (kept.isEmpty() || (kept.constData() == library.constData() && kept.size() == library.size())) {
                    continue;
                }
                // The whole library saved in its order: the set holds the library's list itself.
                if (kept.size() == library.size() && kept == library) {
                    session.tracks = library;
                    shared.any = true;
                    continue;
                }
                if (places.isEmpty()) {
                    places.reserve(library.size());
                    for (qsizetype i = library.size() - 1; i >= 0; --i) {
                        places.insert(library.at(i).id, i); // the first of an id wins
                    }
                }
                for (qsizetype i = 0; i < kept.size(); ++i) {
                    const qsizetype at = places.value(kept.at(i).id, -1);
                    if (at < 0) {
                        continue;
                    }
                    const TrackMeta& record = library.at(at);
                    if (!sameRecordData(record, kept.at(i)) && record == kept.at(i)) {
                        session.tracks[i] = record;
                        shared.any = true;
                    }
                }
            }
            shared.sessions = std::move(sessions);
            return shared;
        });
    Shared shared = co_await std::move(sharing);
    if (!self || !shared.any || version != m_version) {
        co_return;
    }
    ++m_version;
    // The copies given up are the last references once the new list is announced: freed on a
    // worker, not here (a whole library's records are hundreds of thousands of texts).
    QList<SavedSession> replaced = state();
    setState(std::move(shared.sessions));
    releaseInWorker(std::move(replaced), true);
}

QStringList SavedSessionsNotifier::unreadableSessionTexts() const {
    QStringList texts;
    for (const QByteArray& raw : m_unreadable.texts()) {
        texts.append(QString::fromUtf8(raw));
    }
    return texts;
}

QSet<QString> libraryTrackIds(const AnalysisCacheNotifier& cache, const QList<SavedSession>& sessions) {
    QSet<QString> ids;
    for (const SavedSession& session : sessions) {
        for (const TrackMeta& track : session.tracks) {
            if (cache.state().contains(track.id) || cache.unreadableEntries().contains(track.id)) {
                ids.insert(track.id);
            }
        }
    }
    return ids;
}
