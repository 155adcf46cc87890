#pragma once

#include <QByteArrayView>

#include "platform/json.h"

#include <optional>

// Walks one JSON object's members by their bytes, without reading the values: only where each
// key and value begins and ends. For the large texts of which one member is wanted, where parsing
// the whole text would cost more than the use made of it.
class JsonMemberScanner {
public:
    explicit JsonMemberScanner(QByteArrayView text) : m_text(text) {}

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    qsizetype skipSpace(qsizetype at) const {
        while (at < m_text.size() && isSpace(m_text[at])) {
            ++at;
        }
        return at;
    }

    char at(qsizetype i) const {
        if (i >= m_text.size()) {
            throw JsonError("JSON object: the text ends inside the object");
        }
        return m_text[i];
    }

    void expect(qsizetype i, char c) const {
        if (at(i) != c) {
            throw JsonError(std::string("JSON object: expected '") + c + "'");
        }
    }

    // Past the string that opens at `i`.
    qsizetype skipString(qsizetype i) const {
        expect(i, '"');
        for (++i;; ++i) {
            const char c = at(i);
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                return i + 1;
            }
        }
    }

    // Past the value that starts at `i`.
    qsizetype skipValue(qsizetype i) const {
        const char first = at(i);
        if (first == '"') {
            return skipString(i);
        }
        if (first == '{' || first == '[') {
            int depth = 0;
            for (;;) {
                const char c = at(i);
                if (c == '"') {
                    i = skipString(i);
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return i + 1;
                }
                ++i;
            }
        }
        const qsizetype start = i;
        while (i < m_text.size() && !isSpace(m_text[i]) && m_text[i] != ',' && m_text[i] != '}' &&
               m_text[i] != ']') {
            ++i;
        }
        if (i == start) {
            throw JsonError("JSON object: expected a value");
        }
        return i;
    }

    // Where the value of the first top-level member whose key stands as `quotedKey` (quotes
    // included, as written) lies: [first, second). Nullopt when the object has none. Throws
    // JsonError when the members cannot be told apart.
    std::optional<std::pair<qsizetype, qsizetype>> memberValue(QByteArrayView quotedKey) const {
        qsizetype i = skipSpace(0);
        expect(i, '{');
        i = skipSpace(i + 1);
        bool first = true;
        while (at(i) != '}') {
            if (!first) {
                expect(i, ',');
                i = skipSpace(i + 1);
            }
            const qsizetype keyEnd = skipString(i);
            const bool wanted = m_text.sliced(i, keyEnd - i) == quotedKey;
            i = skipSpace(keyEnd);
            expect(i, ':');
            const qsizetype start = skipSpace(i + 1);
            const qsizetype end = skipValue(start);
            if (wanted) {
                return std::pair{start, end};
            }
            i = skipSpace(end);
            first = false;
        }
        return std::nullopt;
    }

private:
    QByteArrayView m_text;
};
