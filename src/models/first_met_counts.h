#pragma once

#include <QHash>
#include <QList>

#include <algorithm>
#include <utility>

// Counts by key, the keys in the order they were first met: the figures of the library's
// statistics and of the printed reports, whose charts list equal counts in that order.
template <class K> class FirstMetCounts {
public:
    void add(const K& key) {
        const auto found = m_index.constFind(key);
        if (found == m_index.constEnd()) {
            m_index.insert(key, m_entries.size());
            m_entries.append({key, 1});
        } else {
            ++m_entries[*found].second;
        }
    }
    const QList<std::pair<K, int>>& entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    int value(const K& key) const {
        const auto found = m_index.constFind(key);
        return found == m_index.constEnd() ? 0 : m_entries.at(*found).second;
    }
    int total() const {
        int sum = 0;
        for (const auto& entry : m_entries) {
            sum += entry.second;
        }
        return sum;
    }
    // The entries with the highest counts first, equal counts in first-met order; at most
    // `limit` of them (a negative limit keeps none).
    QList<std::pair<K, int>> highestFirst(qsizetype limit) const {
        QList<std::pair<K, int>> sorted = m_entries;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (sorted.size() > limit) {
            sorted.resize(std::max<qsizetype>(0, limit));
        }
        return sorted;
    }
    // Whether both are one unchanged copy: a view handed the very counts it drew need not draw
    // again. False does not mean they differ.
    bool sharesStorageWith(const FirstMetCounts& other) const {
        return m_entries.constData() == other.m_entries.constData() &&
               m_entries.size() == other.m_entries.size();
    }
    bool operator==(const FirstMetCounts& other) const { return m_entries == other.m_entries; }

private:
    QList<std::pair<K, int>> m_entries;
    QHash<K, qsizetype> m_index;
};
