#pragma once

#include <QString>

#include <optional>

// The large values of the crash test: each starts with its generation number and is filled with a
// character of that generation, so a value made of parts of two writes is told from a whole one.
inline QString generationValue(int generation, qsizetype chars) {
    QString value = QStringLiteral("generation %1;").arg(generation);
    value.append(QString(chars - value.size(), QChar(u'a' + generation % 26)));
    return value;
}

inline std::optional<int> generationOf(const QString& value) {
    static const QString prefix = QStringLiteral("generation ");
    const qsizetype end = value.indexOf(u';');
    if (!value.startsWith(prefix) || end < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const int generation = value.mid(prefix.size(), end - prefix.size()).toInt(&ok);
    return ok ? std::optional<int>(generation) : std::nullopt;
}
