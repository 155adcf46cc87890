#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/ordered_map.h"
#include "models/unreadable_list_elements.h"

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

// Reads `text` as a JSON list, handing each element to readElement, which throws (JsonError or
// any std::exception) for an element it cannot read: that element is logged as
// `errorPrefix` + "[position] " + the error and kept in `unreadable` (which is replaced). Returns
// false, logging `errorPrefix` + the error and reading nothing, when the text is no JSON list.
bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable);
// The same with every line handed to `log` instead: for a read in a worker, whose lines the
// owner's thread logs.
bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable, const std::function<void(const QString&)>& log);
