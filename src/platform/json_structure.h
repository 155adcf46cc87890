#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <cstring>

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

// The scanning steps both this and the store's splitting of a stored text take. A string ends
// at the first quote that no odd run of backslashes stands before; a nested value at the bracket
// that closes its first one (brackets inside strings do not count).
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Past the closing quote of the string opening at `data[pos]`, within `data[.., end)`, or -1.
inline qsizetype stringEnd(const char* data, qsizetype end, qsizetype pos) {
    const char* const first = data + pos + 1;
    const char* const last = data + end;
    for (const char* from = first; from < last;) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', size_t(last - from)));
        if (!quote) {
            return -1;
        }
        qsizetype backslashes = 0;
        while (quote - backslashes > first && quote[-backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return quote + 1 - data;
        }
        from = quote + 1;
    }
    return -1;
}
// Past the bracket closing the object or list opening at `data[pos]`, or -1 when it is cut off.
inline qsizetype containerEnd(const char* data, qsizetype end, qsizetype pos) {
    struct StructureBytes {
        bool marks[256] = {};
        constexpr StructureBytes() {
            for (const char c : {'"', '{', '}', '[', ']'}) {
                marks[static_cast<unsigned char>(c)] = true;
            }
        }
    };
    static constexpr StructureBytes kMarks;
    qsizetype depth = 0;
    for (qsizetype at = pos; at < end; ++at) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (!kMarks.marks[c]) {
            continue;
        }
        if (c == '"') {
            const qsizetype past = stringEnd(data, end, at);
            if (past < 0) {
                return -1;
            }
            at = past - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (--depth == 0) {
            return at + 1;
        }
    }
    return -1;
}
// Past the value starting at `data[pos]`: a string, an object or list, or a word (a number,
// true, false, null) running up to a blank, a comma, a closing bracket or a NUL byte; `pos` itself
// when there is none, -1 when a string, object or list is cut off by `end`.
inline qsizetype valueEnd(const char* data, qsizetype end, qsizetype pos) {
    if (pos == end) {
        return pos;
    }
    const char first = data[pos];
    if (first == '"') {
        return stringEnd(data, end, pos);
    }
    if (first == '{' || first == '[') {
        return containerEnd(data, end, pos);
    }
    qsizetype at = pos;
    while (at < end && !isBlank(data[at]) && std::strchr(",}]", data[at]) == nullptr) {
        ++at;
    }
    return at;
}
} // namespace JsonStructure
