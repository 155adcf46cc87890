#include "providers/play_history_provider.h"

#include "models/track_meta.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/unreadable_store_text.h"

#include <QPointer>

#include <exception>

namespace {
const QString kPlayHistoryKey = QString::fromLatin1(PlayHistoryNotifier::kStorageKey);
const QString kPlayHistoryLoadError = QStringLiteral("Error cargando historial: ");
} // namespace

PreferenceCollection::Layout PlayHistoryNotifier::storageLayout() {
    return {PreferenceCollection::Shape::list, QByteArrayLiteral("playedAt")};
}

PlayHistoryNotifier::PlayHistoryNotifier(AppRoot& root) : m_root(root) {
    // Declared before anything reads or writes the key: a list stored whole by an earlier version
    // is converted by the store, and a recording then writes the one entry it adds.
    m_root.prefs().declareCollection(kPlayHistoryKey, storageLayout());
    // What the player recorded, not a change the DJ made: written again like the rest when the
    // disk refuses it, but not counted among the DJ's waiting changes.
    m_root.prefs().declareInternal(kPlayHistoryKey);
    nextTurn(this, [this] { load(); });
}

void PlayHistoryNotifier::load() {
    m_loaded = true;
    const std::optional<QString> text = m_root.prefs().getString(kPlayHistoryKey);
    if (!text) {
        saveRecordedBeforeLoad();
        return;
    }
    QList<PlayHistoryEntry> loaded;
    UnreadableListElements unreadable;
    const Timestamp now = m_now();
    const bool decoded = readJsonListElements(
        *text, kPlayHistoryLoadError,
        [&loaded, now](const JsonValue& element) { loaded.append(PlayHistoryEntry::fromJson(element, now)); },
        unreadable);
    if (!decoded) {
        backupUnreadableText(m_root.prefs(), kPlayHistoryKey, *text);
        saveRecordedBeforeLoad();
        return;
    }
    // What was recorded meanwhile goes in by its start time; the loaded list keeps its own order.
    const QList<PlayHistoryEntry> recorded = state();
    for (const PlayHistoryEntry& entry : recorded) {
        qsizetype at = 0;
        while (at < loaded.size() && loaded.at(at).playedAt >= entry.playedAt) {
            ++at;
        }
        loaded.insert(at, entry);
        unreadable.readableInserted(at);
    }
    m_unreadable = std::move(unreadable);
    if (m_recordedBeforeLoad) {
        trimToLimit(loaded);
    }
    setState(std::move(loaded));
    saveRecordedBeforeLoad();
}

void PlayHistoryNotifier::saveRecordedBeforeLoad() {
    if (m_recordedBeforeLoad) {
        m_recordedBeforeLoad = false;
        fireAndForget(saveToDisk(), "PlayHistory: save");
    }
}

QCoro::Task<> PlayHistoryNotifier::record(TrackMeta track) {
    try {
        QList<PlayHistoryEntry> next = state();
        next.prepend(PlayHistoryEntry::fromTrack(track, m_now()));
        m_unreadable.readableInserted(0);
        trimToLimit(next);
        setState(std::move(next));
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Error guardando historial: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Before the load, the stored list has not been read yet: writing now would replace it. The
    // load merges this entry and saves.
    if (m_loaded) {
        co_await saveToDisk();
    } else {
        m_recordedBeforeLoad = true;
    }
}

QCoro::Task<> PlayHistoryNotifier::removeEntry(QString trackId, Timestamp playedAt) {
    QList<PlayHistoryEntry> next = state();
    for (qsizetype i = next.size() - 1; i >= 0; --i) {
        if (next.at(i).trackId == trackId && next.at(i).playedAt == playedAt) {
            next.remove(i);
            m_unreadable.readableRemoved(i);
        }
    }
    setState(std::move(next));
    if (m_loaded) {
        co_await saveToDisk();
    } else {
        m_recordedBeforeLoad = true;
    }
}

void PlayHistoryNotifier::trimToLimit(QList<PlayHistoryEntry>& entries) {
    const qsizetype readable = m_unreadable.keepFirst(entries.size(), kMaxEntries);
    if (readable < entries.size()) {
        entries.resize(readable);
    }
}

QCoro::Task<> PlayHistoryNotifier::saveToDisk() {
    const QList<PlayHistoryEntry>& entries = state();
    JsonWriter w;
    m_unreadable.writeList(w, entries.size(), [&](qsizetype i) { entries.at(i).writeJson(w); });
    try {
        // Cut by the store's own rule, so the entries are those a conversion of the same text gives
        // and an entry that did not change is not written again.
        const QByteArray text = w.toUtf8();
        std::optional<QList<PreferenceCollection::Entry>> cut = PreferenceCollection::split(storageLayout(), text);
        QCoro::Task<bool> writing =
            cut ? m_root.prefs().setCollection(kPlayHistoryKey,
                                               PreferenceCollection(PreferenceCollection::Shape::list, std::move(*cut)))
                : m_root.prefs().setStringUtf8(kPlayHistoryKey, text);
        co_await writing;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Error guardando historial: ") + QString::fromUtf8(e.what()));
    }
}
