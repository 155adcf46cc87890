#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Equal texts that many records repeat (genres, keys, track types, sources, cue and section
// types) made one shared string: a library of tens of thousands of records read from its store
// then holds a reference per record instead of a copy per record. A pool belongs to the one
// thread that reads with it; texts leave it as ordinary implicitly shared strings.
class TextPool {
public:
    void share(QString& text) {
        const auto known = m_texts.constFind(text);
        if (known == m_texts.constEnd()) {
            m_texts.insert(text);
        } else {
            text = *known;
        }
    }
    void share(std::optional<QString>& text) {
        if (text) {
            share(*text);
        }
    }
    qsizetype size() const { return m_texts.size(); }

private:
    QSet<QString> m_texts;
};
