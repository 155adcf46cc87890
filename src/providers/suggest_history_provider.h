#pragma once

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/suggest_history_entry.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"

#include <optional>

class AppRoot;

// The user's accept and reject verdicts on suggestions, oldest first, at most kMaxEntries after
// a recording. Stored under "suggest_history" as one JSON array; not carried by the sync.
//
// An entry that cannot be read is logged and kept as its text in its place, so the others load
// and the next save writes it back; a stored text that is no JSON array at all gives an empty
// history and is copied to a backup key before anything overwrites it.
class SuggestHistoryNotifier : public Notifier<QList<SuggestHistoryEntry>> {
public:
    static constexpr const char* kStorageKey = "suggest_history";
    static constexpr qsizetype kMaxEntries = 1000;

    explicit SuggestHistoryNotifier(AppRoot& root);

    QCoro::Task<> loadFromDisk();
    // Appends an entry stamped now, drops the oldest beyond the cap, publishes, then saves. A
    // failed save is logged; the entry stays in memory and the next save writes it.
    QCoro::Task<> recordAction(QString action, QString sourceTrackId, QString suggestedTrackId);
    // The action of the newest entry for that pair (in that order), or none.
    std::optional<QString> lastAction(const QString& sourceTrackId, const QString& suggestedTrackId) const;

    const UnreadableListElements& unreadableEntries() const { return m_unreadable; }

private:
    QCoro::Task<> saveToDisk();

    AppRoot& m_root;
    UnreadableListElements m_unreadable;
};
