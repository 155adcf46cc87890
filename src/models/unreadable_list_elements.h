#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class JsonWriter;

// The elements of a stored list that could not be read, each kept at its place among the
// readable ones so that the next save writes the list back in its order. A kept element's place
// is the number of readable elements before it; the store reports every readable element it
// inserts or removes, and what stood after a removed element then follows the one before it.
class UnreadableListElements {
public:
    bool isEmpty() const { return m_elements.isEmpty(); }
    qsizetype size() const { return m_elements.size(); }
    void clear() { m_elements.clear(); }
    QList<QByteArray> texts() const;
    // Each kept text's place (the number of readable elements before it), in list order.
    QList<qsizetype> places() const;

    // In list order while loading: `raw` stands after `readableBefore` readable elements.
    void append(qsizetype readableBefore, QByteArray raw);
    void readableInserted(qsizetype index);
    void readableRemoved(qsizetype index);
    // Cuts the whole list (readable and kept elements in stored order) to its first `limit`
    // elements, dropping kept texts beyond; returns how many of the `readableCount` readable
    // elements remain (always the first ones).
    qsizetype keepFirst(qsizetype readableCount, qsizetype limit);

    // Walks a list of `readableCount` readable elements in stored order: readable(i) for i
    // ascending, with kept(raw) for each kept text at its place.
    void forEachInPlace(qsizetype readableCount, const std::function<void(qsizetype)>& readable,
                        const std::function<void(const QByteArray&)>& kept) const;
    // Writes one JSON list: the readable elements through writeReadable(i), the kept texts as
    // they were stored.
    void writeList(JsonWriter& out, qsizetype readableCount,
                   const std::function<void(qsizetype)>& writeReadable) const;

private:
    struct Element {
        qsizetype readableBefore;
        QByteArray raw;
    };
    QList<Element> m_elements; // ordered by readableBefore
};
