#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// A map that remembers the order in which its keys were first inserted: the library's order is
// the order its tracks were added, and every list built from a store follows it.
//
// Both halves are implicitly shared, so copying a map of 50,000 entries (as every state
// replacement does) costs two reference counts; the copy that is then changed pays for its own
// storage once. Re-inserting a present key keeps its place; removing a key is linear.
template <class V> class OrderedMap {
public:
    using ValueType = V;

    struct Entry {
        QString key;
        V value;
        bool operator==(const Entry&) const = default;
    };
    using const_iterator = typename QList<Entry>::const_iterator;

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString& key) const { return m_index.contains(key); }

    // The value under key, or nullptr; valid until this map is changed.
    const V* find(const QString& key) const {
        const auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &m_entries.at(*it).value;
    }
    V value(const QString& key, const V& fallback = V{}) const {
        const V* found = find(key);
        return found ? *found : fallback;
    }
    qsizetype indexOf(const QString& key) const { return m_index.value(key, -1); }

    const Entry& at(qsizetype i) const { return m_entries.at(i); }
    const QString& keyAt(qsizetype i) const { return m_entries.at(i).key; }
    const V& valueAt(qsizetype i) const { return m_entries.at(i).value; }

    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }

    QList<QString> keys() const {
        QList<QString> result;
        result.reserve(m_entries.size());
        for (const Entry& e : m_entries) {
            result.append(e.key);
        }
        return result;
    }

    // A present key keeps its position; a new key goes last.
    void insert(const QString& key, V value) {
        const auto it = m_index.constFind(key);
        if (it != m_index.cend()) {
            m_entries[*it].value = std::move(value);
            return;
        }
        m_index.insert(key, m_entries.size());
        m_entries.append(Entry{key, std::move(value)});
    }

    bool remove(const QString& key) {
        const qsizetype i = m_index.value(key, -1);
        if (i < 0) {
            return false;
        }
        m_entries.removeAt(i);
        m_index.remove(key);
        for (qsizetype j = i; j < m_entries.size(); ++j) {
            m_index[m_entries.at(j).key] = j;
        }
        return true;
    }

    void reserve(qsizetype n) {
        m_entries.reserve(n);
        m_index.reserve(n);
    }

    // Same keys in the same order with equal values.
    bool operator==(const OrderedMap& other) const { return m_entries == other.m_entries; }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};
