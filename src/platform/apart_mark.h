#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

#include "platform/fnv1a_hash.h"

// The mark that stands in a record for a value kept apart in the collection `apartKey`:
// "<apartKey>:<the value's 64-bit FNV-1a hash in 16 lowercase hex digits>". Stores and records
// written by different code compare marks as bytes, so there is one way to write one.
namespace apart_mark {

constexpr qsizetype kHashDigits = 16;

inline QByteArray of(QByteArrayView apartKey, quint64 hash) {
    QByteArray mark;
    mark.reserve(apartKey.size() + 1 + kHashDigits);
    mark.append(apartKey).append(':').append(QByteArray::number(hash, 16).rightJustified(kHashDigits, '0'));
    return mark;
}

inline QByteArray ofValue(QByteArrayView apartKey, QByteArrayView value) {
    return of(apartKey, fnv1aHash(value));
}

// The hash a mark of `apartKey` names; nullopt for any other text.
inline std::optional<quint64> parse(QByteArrayView apartKey, QByteArrayView text) {
    if (text.size() != apartKey.size() + 1 + kHashDigits || !text.startsWith(apartKey) ||
        text[apartKey.size()] != ':') {
        return std::nullopt;
    }
    quint64 hash = 0;
    for (const char c : text.sliced(apartKey.size() + 1)) {
        // Lowercase only: a mark is written one way, so the text read back is the text written.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        hash = (hash << 4) | quint64(digit);
    }
    return hash;
}

// A JSON list of at least one element: a value that is kept apart (and named by a mark). Absent,
// null and empty lists stay where they are.
inline bool isNonEmptyList(QByteArrayView value) {
    if (!value.startsWith('[')) {
        return false;
    }
    for (qsizetype i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return c != ']';
        }
    }
    return false;
}

} // namespace apart_mark
