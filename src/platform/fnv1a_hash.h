#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// 64-bit FNV-1a of the bytes: a stable name for a text, the same on every machine and version
// (stored names rely on it), not a guard against a text made to collide.
inline quint64 fnv1aHash(QByteArrayView bytes) {
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= quint64(uchar(c));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
