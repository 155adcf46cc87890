/*
 * Keeps the verdicts on suggestions in memory, oldest first, and stores them as one JSON list
 * under a single preference key. Loading replaces the list in memory; recording appends to it,
 * trims it to the limit and writes it out whole. m_unreadable comes from the same load as the
 * entries and takes part in writing the list, so it has to be told when entries are trimmed off
 * the front.
 */
#include "providers/suggest_history_provider.h"

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/unreadable_store_text.h"

#include <exception>
#include <utility>

namespace {
const QString kSuggestHistoryKey = QString::fromLatin1(SuggestHistoryNotifier::kStorageKey);
const QString kErrorLine = QStringLiteral("[SuggestHistory] Error loading: ");
} // namespace

SuggestHistoryNotifier::SuggestHistoryNotifier(AppRoot& root) : m_root(root) {}

QCoro::Task<> SuggestHistoryNotifier::loadFromDisk() {
    const std::optional<QString> text = m_root.prefs().getString(kSuggestHistoryKey);
    // Cleared before the early returns, so that an empty or undecodable store leaves nothing
    // behind from a previous load.
    m_unreadable.clear();
    if (!text || text->isEmpty()) {
        setState({});
        co_return;
    }
    QList<SuggestHistoryEntry> loaded;
    UnreadableListElements unreadable;
    const bool decoded = readJsonListElements(
        *text, kErrorLine,
        [&loaded](const JsonValue& element) { loaded.append(SuggestHistoryEntry::fromJson(element)); },
        unreadable);
    if (!decoded) {
        // The text is handed to the backup before the list is emptied, because the next recording
        // writes over this key.
        backupUnreadableText(m_root.prefs(), kSuggestHistoryKey, *text);
        setState({});
        co_return;
    }
    const qsizetype count = loaded.size();
    m_unreadable = std::move(unreadable);
    setState(std::move(loaded));
    debugLog(QStringLiteral("[SuggestHistory] Loaded: %1 entries").arg(count));
}

QCoro::Task<> SuggestHistoryNotifier::recordAction(QString action, QString sourceTrackId,
                                                   QString suggestedTrackId) {
    QList<SuggestHistoryEntry> next = state();
    next.append(SuggestHistoryEntry{std::move(sourceTrackId), std::move(suggestedTrackId), std::move(action),
                                    Timestamp::now()});
    // More than one entry can be over the limit, as loading does not trim. With two too many, the
    // two oldest go and readableRemoved(0) is called twice: after the first call the next oldest
    // is at index 0.
    if (next.size() > kMaxEntries) {
        const qsizetype excess = next.size() - kMaxEntries;
        next.remove(0, excess);
        for (qsizetype i = 0; i < excess; ++i) {
            m_unreadable.readableRemoved(0);
        }
    }
    // The state is set before saving because saveToDisk takes the entries from it.
    setState(std::move(next));
    co_await saveToDisk();
}

// Searches from the newest entry back, so a pair accepted first and rejected later gives
// "rejected". The order of the ids matters: a verdict on B for source A says nothing about A for
// source B.
std::optional<QString> SuggestHistoryNotifier::lastAction(const QString& sourceTrackId,
                                                          const QString& suggestedTrackId) const {
    const QList<SuggestHistoryEntry>& entries = state();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->sourceTrackId == sourceTrackId && it->suggestedTrackId == suggestedTrackId) {
            return it->action;
        }
    }
    return std::nullopt;
}

QCoro::Task<> SuggestHistoryNotifier::saveToDisk() {
    const QList<SuggestHistoryEntry>& entries = state();
    JsonWriter w;
    // The text is complete before the coroutine can suspend, so an entry recorded during the write
    // cannot change the list halfway through.
    m_unreadable.writeList(w, entries.size(), [&](qsizetype i) { entries.at(i).writeJson(w); });
    try {
        co_await m_root.prefs().setString(kSuggestHistoryKey, w.toString());
    } catch (const std::exception& e) {
        // Kept in memory; the next recording writes the whole list again.
        debugLog(QStringLiteral("[SuggestHistory] Error saving: ") + QString::fromUtf8(e.what()));
    }
}
