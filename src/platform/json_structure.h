#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include "platform/json.h"

// The structure of a large JSON text. A text of hundreds of megabytes (a pulled library) is not
// read into one document: its structure alone (strings, brackets, and the colons and commas
// between values) tells where each part stands, and each part is read on its own, on any thread.
// The structure says nothing of the values in between: reading each of them (parseAt,
// checkJsonAt, or a reader of one's own) checks them, and when every part reads, the whole text
// is JSON.

// Where a part of a larger text stands in it: the bytes [begin, end).
struct JsonSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
    QByteArrayView in(QByteArrayView text) const { return text.sliced(begin, end - begin); }
    bool operator==(const JsonSpan&) const = default;
};

struct JsonMemberSpan {
    QString name;   // decoded
    JsonSpan value; // without the blanks around it
};

namespace JsonStructure {
// The value that `span` holds, the blanks around it left out; throws JsonError when the span
// holds no value or more than one (nothing is checked inside an object or list).
JsonSpan valueIn(QByteArrayView text, JsonSpan span);
// The first byte of a value: '{' for an object, '[' for a list, '"' for text, and so on.
inline char kindOf(QByteArrayView text, JsonSpan value) {
    return value.begin < value.end ? text[value.begin] : '\0';
}
// The members of the object at `object` in order (a name stated twice is listed twice), or the
// elements of the list at `list`. Throws JsonError naming the offset in `text` where the structure
// fails, or where a name is no well-formed text.
QList<JsonMemberSpan> members(QByteArrayView text, JsonSpan object);
QList<JsonSpan> elements(QByteArrayView text, JsonSpan list);
// The first member named `name`, or nullptr.
const JsonMemberSpan* find(const QList<JsonMemberSpan>& members, QLatin1StringView name);
// Checks the value at `span` as reading the whole text checks it, its nesting counted from the
// `enclosingDepth` lists and objects around it, without keeping anything; an error names its
// offset in the whole text.
void checkJsonAt(QByteArrayView text, JsonSpan span, int enclosingDepth);
// The value at `span` read as a document of its own, checked as checkJsonAt checks it.
JsonDocument parseAt(QByteArrayView text, JsonSpan span, int enclosingDepth);
} // namespace JsonStructure
