#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

#include "platform/stamp_hash.h"

// What a store holds in memory, once its file holds it, in place of a record's text: the text's
// digest (its 64-bit stamp hash and its length), and the mark of the value it keeps apart, if
// any, in that member's place. The records of a library are read once at the start and written a
// few at a time; holding each one's text beside the records read from it doubled what the
// library costs in memory. A token is a JSON object, so what looks for a mark in a held record
// finds it in its token; it is never written to the file, and whoever needs the text reads it
// from there, where its digest tells it is the text the token stands for.
class StoredTextToken {
public:
    struct Digest {
        quint64 hash = 0;
        qint64 size = 0;
        bool operator==(const Digest&) const = default;
    };

    static bool isToken(QByteArrayView text) { return text.startsWith(start()); }

    // The digest a text stands for: a token's own, else the text's.
    static Digest digestOf(QByteArrayView text) {
        if (const std::optional<Digest> digest = parse(text)) {
            return *digest;
        }
        return {stampHash(text), text.size()};
    }

    // The token of `text`; `member` (quoted) and `mark` (quoted): the member kept apart and the mark
    // the text holds there, or empty.
    static QByteArray of(QByteArrayView text, QByteArrayView member = {}, QByteArrayView mark = {}) {
        QByteArray token;
        token.reserve(start().size() + 40 + member.size() + mark.size());
        token.append(start())
            .append(QByteArray::number(stampHash(text), 16).rightJustified(16, '0'))
            .append('.')
            .append(QByteArray::number(text.size()))
            .append('"');
        if (!member.isEmpty() && !mark.isEmpty()) {
            token.append(',').append(member).append(':').append(mark);
        }
        token.append('}');
        return token;
    }

    // Whether `text` is the text `token` stands for (also when both are texts, or both tokens).
    static bool sameText(QByteArrayView a, QByteArrayView b) {
        if (a.size() == b.size() && (a.data() == b.data() || a == b)) {
            return true;
        }
        return (isToken(a) || isToken(b)) && digestOf(a) == digestOf(b);
    }

private:
    // A member name no record writes: a control character, escaped.
    static QByteArrayView start() { return "{\"\\u0001stored\":\""; }

    static std::optional<Digest> parse(QByteArrayView text) {
        if (!isToken(text)) {
            return std::nullopt;
        }
        const QByteArrayView rest = text.sliced(start().size());
        const qsizetype dot = rest.indexOf('.');
        const qsizetype quote = rest.indexOf('"');
        if (dot != 16 || quote < dot + 2) {
            return std::nullopt;
        }
        bool hashOk = false;
        bool sizeOk = false;
        const quint64 hash = rest.first(16).toULongLong(&hashOk, 16);
        const qint64 size = rest.sliced(dot + 1, quote - dot - 1).toLongLong(&sizeOk);
        if (!hashOk || !sizeOk) {
            return std::nullopt;
        }
        return Digest{hash, size};
    }
};
