#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <compare>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

// A map that remembers the order in which its keys were first inserted: the library's order is
// the order its tracks were added, and every list built from a store follows it.
//
// A copy costs a few reference counts, and a copy that is then changed pays only for the parts it
// changes: the entries are kept in implicitly shared chunks of kChunkSize, the index in implicitly
// shared shards by key hash, so putting one entry into a copy of a 50,000-entry library copies one
// chunk, one shard and the two short lists that hold them, never the whole map. The map a reader
// holds is never changed by an edit of a copy. Re-inserting a present key keeps its place;
// removing a key is linear.
template <class V> class OrderedMap {
public:
    using ValueType = V;

    struct Entry {
        QString key;
        V value;
        bool operator==(const Entry&) const = default;
    };

    static constexpr qsizetype kChunkSize = 256;
    static constexpr qsizetype kShardCount = 128;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;
        const_iterator(const OrderedMap* map, qsizetype index) : m_map(map), m_index(index) {}

        reference operator*() const { return m_map->at(m_index); }
        pointer operator->() const { return &m_map->at(m_index); }
        reference operator[](difference_type n) const { return m_map->at(m_index + n); }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        const_iterator& operator--() {
            --m_index;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --m_index;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            m_index += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_index -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.m_index - b.m_index;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        auto operator<=>(const const_iterator& other) const { return m_index <=> other.m_index; }

    private:
        const OrderedMap* m_map = nullptr;
        qsizetype m_index = 0;
    };

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }

    // The value under key, or nullptr; valid until this map is changed.
    const V* find(const QString& key) const {
        const qsizetype i = indexOf(key);
        return i < 0 ? nullptr : &at(i).value;
    }
    V value(const QString& key, const V& fallback = V{}) const {
        const V* found = find(key);
        return found ? *found : fallback;
    }
    qsizetype indexOf(const QString& key) const {
        if (m_shards.isEmpty()) {
            return -1;
        }
        return m_shards.at(shardOf(key)).value(key, -1);
    }

    const Entry& at(qsizetype i) const { return m_chunks.at(i / kChunkSize).at(i % kChunkSize); }
    const QString& keyAt(qsizetype i) const { return at(i).key; }
    const V& valueAt(qsizetype i) const { return at(i).value; }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    QList<QString> keys() const {
        QList<QString> result;
        result.reserve(m_size);
        for (const QList<Entry>& chunk : m_chunks) {
            for (const Entry& e : chunk) {
                result.append(e.key);
            }
        }
        return result;
    }

    // A present key keeps its position; a new key goes last.
    void insert(const QString& key, V value) {
        if (m_shards.isEmpty()) {
            m_shards.resize(kShardCount);
        }
        const qsizetype shard = shardOf(key);
        const qsizetype present = m_shards.at(shard).value(key, -1);
        if (present >= 0) {
            m_chunks[present / kChunkSize][present % kChunkSize].value = std::move(value);
            return;
        }
        m_shards[shard].insert(key, m_size);
        append(Entry{key, std::move(value)});
    }

    bool remove(const QString& key) {
        const qsizetype i = indexOf(key);
        if (i < 0) {
            return false;
        }
        m_shards[shardOf(key)].remove(key);
        QList<Entry> tail;
        tail.reserve(m_size - i - 1);
        for (qsizetype j = i + 1; j < m_size; ++j) {
            tail.append(at(j));
        }
        truncate(i);
        for (Entry& entry : tail) {
            m_shards[shardOf(entry.key)][entry.key] = m_size;
            append(std::move(entry));
        }
        return true;
    }

    // Removes every entry whose key is in `keys` (any set with contains() and size(), iterable),
    // in one pass from the first removed entry on: removing thousands of keys costs one rebuild
    // of the tail, not one per key. The others keep their order; the chunks before the first
    // removal stay shared with copies. Returns how many entries went.
    template <class KeySet> qsizetype removeAll(const KeySet& keys) {
        if (m_size == 0 || keys.size() == 0) {
            return 0;
        }
        // The first removed place: a few keys are looked up; when they are about as many as the
        // entries, testing the entries in order finds it without a lookup per key.
        qsizetype first = m_size;
        if (qsizetype(keys.size()) * 4 < m_size) {
            for (const QString& key : keys) {
                const qsizetype i = indexOf(key);
                if (i >= 0 && i < first) {
                    first = i;
                }
            }
        } else {
            for (qsizetype j = 0; j < m_size; ++j) {
                if (keys.contains(at(j).key)) {
                    first = j;
                    break;
                }
            }
        }
        if (first == m_size) {
            return 0;
        }
        std::vector<bool> goes(std::size_t(m_size - first));
        qsizetype removed = 0;
        for (qsizetype j = first; j < m_size; ++j) {
            if (keys.contains(at(j).key)) {
                goes[std::size_t(j - first)] = true;
                ++removed;
            }
        }
        const qsizetype oldSize = m_size;
        const qsizetype tailKept = oldSize - first - removed;
        // Each removed key and each moved entry costs a change of the index (and the first one
        // in a shard shared with a copy copies that shard); a fresh index costs an insertion
        // per kept entry. When the kept entries before the first removal are fewer than the
        // changes, a fresh one is cheaper: deleting most of a library rebuilds little.
        const bool freshIndex = first <= removed + tailKept;
        // The old chunks stay readable while the new tail is appended.
        const QList<QList<Entry>> old = m_chunks;
        const auto oldAt = [&old](qsizetype i) -> const Entry& { return old.at(i / kChunkSize).at(i % kChunkSize); };
        if (freshIndex) {
            m_shards = QList<QHash<QString, qsizetype>>(kShardCount);
            const qsizetype perShard = (oldSize - removed) / kShardCount + 1;
            for (QHash<QString, qsizetype>& shard : m_shards) {
                shard.reserve(perShard);
            }
            for (qsizetype j = 0; j < first; ++j) {
                const QString& key = oldAt(j).key;
                m_shards[shardOf(key)].insert(key, j);
            }
        } else {
            for (qsizetype j = first; j < oldSize; ++j) {
                if (goes[std::size_t(j - first)]) {
                    const QString& key = oldAt(j).key;
                    m_shards[shardOf(key)].remove(key);
                }
            }
        }
        truncate(first);
        for (qsizetype j = first; j < oldSize; ++j) {
            if (goes[std::size_t(j - first)]) {
                continue;
            }
            const Entry& entry = oldAt(j);
            if (freshIndex) {
                m_shards[shardOf(entry.key)].insert(entry.key, m_size);
            } else {
                m_shards[shardOf(entry.key)][entry.key] = m_size;
            }
            append(entry);
        }
        return removed;
    }

    void reserve(qsizetype n) { m_chunks.reserve((n + kChunkSize - 1) / kChunkSize); }

    // Whether this map and other are one unchanged copy: then they are equal without comparing
    // entries. False does not mean they differ.
    bool sharesStorageWith(const OrderedMap& other) const {
        return m_size == other.m_size && (m_size == 0 || m_chunks.constData() == other.m_chunks.constData());
    }
    // Whether the entries [i, i + kChunkSize) of both maps are one unchanged copy, so a comparison
    // entry by entry can skip them; i must be a multiple of kChunkSize within both maps.
    bool sharesChunkWith(const OrderedMap& other, qsizetype i) const {
        return m_chunks.at(i / kChunkSize).constData() == other.m_chunks.at(i / kChunkSize).constData();
    }

    // Whether both hold the same keys, in whatever order and with whatever values. Chunks both
    // share are skipped and a key at the same place (most often the very same string) is compared
    // first, so an edit of a few records costs a pass over the changed chunks only.
    bool hasSameKeysAs(const OrderedMap& other) const {
        if (sharesStorageWith(other)) {
            return true;
        }
        if (m_size != other.m_size) {
            return false;
        }
        for (qsizetype i = 0; i < m_size; ++i) {
            if (i % kChunkSize == 0 && sharesChunkWith(other, i)) {
                i += kChunkSize - 1;
                continue;
            }
            const QString& key = keyAt(i);
            const QString& otherKey = other.keyAt(i);
            if (key.constData() == otherKey.constData() || key == otherKey) {
                continue;
            }
            // The keys before i are the other's first ones; as many keys, each once, are the
            // same keys when every one of the rest is found in the other.
            for (qsizetype j = i; j < m_size; ++j) {
                if (!other.contains(keyAt(j))) {
                    return false;
                }
            }
            return true;
        }
        return true;
    }

    // Same keys in the same order with equal values.
    bool operator==(const OrderedMap& other) const {
        if (sharesStorageWith(other)) {
            return true;
        }
        if (m_size != other.m_size) {
            return false;
        }
        for (qsizetype i = 0; i < m_size; ++i) {
            if (!(at(i) == other.at(i))) {
                return false;
            }
        }
        return true;
    }

private:
    static qsizetype shardOf(const QString& key) { return qsizetype(qHash(key) % kShardCount); }

    // Drops the entries from position n on (their keys must already be out of the index).
    void truncate(qsizetype n) {
        if (n == 0) {
            m_chunks.clear();
            m_size = 0;
            return;
        }
        const qsizetype kept = (n - 1) / kChunkSize + 1;
        m_chunks.remove(kept, m_chunks.size() - kept);
        QList<Entry>& last = m_chunks.last();
        last.remove((n - 1) % kChunkSize + 1, last.size() - ((n - 1) % kChunkSize + 1));
        m_size = n;
    }

    void append(Entry entry) {
        if (m_chunks.isEmpty() || m_chunks.last().size() == kChunkSize) {
            m_chunks.append(QList<Entry>());
            m_chunks.last().reserve(kChunkSize);
        }
        m_chunks.last().append(std::move(entry));
        ++m_size;
    }

    QList<QList<Entry>> m_chunks;              // every chunk but the last holds kChunkSize entries
    QList<QHash<QString, qsizetype>> m_shards; // key to position; empty until the first insert
    qsizetype m_size = 0;
};
