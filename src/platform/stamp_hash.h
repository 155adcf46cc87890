#pragma once

#include <QByteArrayView>
#include <QtEndian>
#include <QtGlobal>

#include <cstring>

// A fast 64-bit hash of the bytes (the xxHash64 design: four lanes of 8-byte words, then an
// avalanche), the same on every machine and in every process: a stamp of a large stored text
// that changes with any of its bytes, computed at several gigabytes a second. `seed` chains it
// over several texts. Not a guard against a text made to collide.
inline quint64 stampHash(QByteArrayView bytes, quint64 seed = 0) {
    constexpr quint64 p1 = 0x9E3779B185EBCA87ULL;
    constexpr quint64 p2 = 0xC2B2AE3D27D4EB4FULL;
    constexpr quint64 p3 = 0x165667B19E3779F9ULL;
    constexpr quint64 p4 = 0x85EBCA77C2B2AE63ULL;
    constexpr quint64 p5 = 0x27D4EB2F165667C5ULL;
    const auto rotl = [](quint64 x, int r) { return (x << r) | (x >> (64 - r)); };
    const auto word = [](const uchar* p) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        return qFromLittleEndian(w);
    };
    const auto round = [&rotl](quint64 acc, quint64 input) { return rotl(acc + input * p2, 31) * p1; };
    const auto merge = [&round](quint64 acc, quint64 lane) { return (acc ^ round(0, lane)) * p1 + p4; };

    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* const end = p + bytes.size();
    quint64 h;
    if (bytes.size() >= 32) {
        quint64 v1 = seed + p1 + p2;
        quint64 v2 = seed + p2;
        quint64 v3 = seed;
        quint64 v4 = seed - p1;
        for (; end - p >= 32; p += 32) {
            v1 = round(v1, word(p));
            v2 = round(v2, word(p + 8));
            v3 = round(v3, word(p + 16));
            v4 = round(v4, word(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(merge(merge(merge(h, v1), v2), v3), v4);
    } else {
        h = seed + p5;
    }
    h += quint64(bytes.size());
    for (; end - p >= 8; p += 8) {
        h = rotl(h ^ round(0, word(p)), 27) * p1 + p4;
    }
    if (end - p >= 4) {
        quint32 half;
        std::memcpy(&half, p, sizeof half);
        h = rotl(h ^ (quint64(qFromLittleEndian(half)) * p1), 23) * p2 + p3;
        p += 4;
    }
    for (; p < end; ++p) {
        h = rotl(h ^ (quint64(*p) * p5), 11) * p1;
    }
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}
