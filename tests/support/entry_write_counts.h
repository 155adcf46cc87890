#pragma once

#include <QList>

#include "platform/sqlite_preference_store.h"

// What the store's writer did to collection entries since the last reading, once every write
// made so far is stored: {inserted, replaced, moved, deleted}.
class EntryWriteCounts {
public:
    explicit EntryWriteCounts(SqlitePreferenceStore& store) : m_store(store), m_last(store.writeCounters()) {}

    QList<quint64> sinceLast() {
        m_store.flush();
        const SqlitePreferenceStore::WriteCounters now = m_store.writeCounters();
        const QList<quint64> counts{
            now.entriesInserted - m_last.entriesInserted, now.entriesReplaced - m_last.entriesReplaced,
            now.entriesMoved - m_last.entriesMoved, now.entriesDeleted - m_last.entriesDeleted};
        m_last = now;
        return counts;
    }

private:
    SqlitePreferenceStore& m_store;
    SqlitePreferenceStore::WriteCounters m_last;
};
