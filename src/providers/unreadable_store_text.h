#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/ordered_map.h"

#include <functional>

class JsonValue;
class JsonWriter;
class PreferenceStore;

// What a store could not read stays the user's data. An entry that cannot be read is kept as
// its JSON text and written back unchanged on the next save (it stays out of the library); a
// stored text that cannot be decoded at all is copied to a backup key before the next save of
// the store replaces it.
using UnreadableEntries = OrderedMap<QByteArray>;

// Copies `text` to "<key>.unreadable" (or, when that already holds another text, to
// "<key>.unreadable.<milliseconds>") and returns the key used.
QString backupUnreadableText(PreferenceStore& prefs, const QString& key, const QString& text);

// The elements of a stored JSON list that could not be read, each kept at its place among the
// readable ones so that the next save writes the list back in its order. A kept element's place
// is the number of readable elements before it; the store reports every readable element it
// inserts or removes, and what stood after a removed element then follows the one before it.
class UnreadableListElements {
public:
    bool isEmpty() const { return m_elements.isEmpty(); }
    qsizetype size() const { return m_elements.size(); }
    void clear() { m_elements.clear(); }
    QList<QByteArray> texts() const;

    // In list order while loading: `raw` stands after `readableBefore` readable elements.
    void append(qsizetype readableBefore, QByteArray raw);
    void readableInserted(qsizetype index);
    void readableRemoved(qsizetype index);

    // Writes one JSON list of `readableCount` readable elements (writeReadable(i), i ascending)
    // with the kept texts at their places.
    void writeList(JsonWriter& out, qsizetype readableCount,
                   const std::function<void(qsizetype)>& writeReadable) const;

private:
    struct Element {
        qsizetype readableBefore;
        QByteArray raw;
    };
    QList<Element> m_elements; // ordered by readableBefore
};

// Reads `text` as a JSON list, handing each element to readElement, which throws (JsonError or
// any std::exception) for an element it cannot read: that element is logged as
// `errorPrefix` + "[position] " + the error and kept in `unreadable` (which is replaced). Returns
// false, logging `errorPrefix` + the error and reading nothing, when the text is no JSON list.
bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable);
