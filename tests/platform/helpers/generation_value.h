#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/preference_collection.h"
#include "platform/sqlite_preference_store.h"

#include <algorithm>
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

// The keyed collection of the crash test in its generation g: the entries "e<k>" for k from g to
// g + kEntries - 1, ascending but for one of them moved to the front; each entry's text names a
// stamp and is filled with a character of it, and every second entry takes a new stamp in each
// generation. So each write of a generation replaces half the entries, removes one, adds one and
// moves one or two, and a collection made of parts of two writes is told from a whole one.
struct GenerationCollection {
    static constexpr int kEntries = 48;

    static QString id(int k) { return QStringLiteral("e%1").arg(k); }

    // A store holding the collection "big_collection" as records whose texts it keeps as tokens.
    static SqlitePreferenceStore::Options tokenOptions() {
        SqlitePreferenceStore::Options options;
        options.membersApart = {{QStringLiteral("big_collection"), QByteArrayLiteral("waveformData"),
                                 QStringLiteral("big_collection_points")}};
        options.recordTextsInFile = true;
        return options;
    }

    static QByteArray text(int k, int generation, qsizetype fill) {
        const int stamp = generation - ((generation - k) % 2 + 2) % 2;
        QByteArray text = QStringLiteral("{\"stamp\":%1,\"k\":%2,\"fill\":\"").arg(stamp).arg(k).toUtf8();
        text.append(QByteArray(fill, char('a' + stamp % 26)));
        text.append("\"}");
        return text;
    }

    static QList<PreferenceCollection::Entry> of(int generation, qsizetype fill) {
        QList<PreferenceCollection::Entry> entries;
        const int moved = generation + (generation * 7) % kEntries;
        entries.append({id(moved), text(moved, generation, fill)});
        for (int k = generation; k < generation + kEntries; ++k) {
            if (k != moved) {
                entries.append({id(k), text(k, generation, fill)});
            }
        }
        return entries;
    }

    // The generation the entries are the whole of, or nullopt.
    static std::optional<int> generationOf(const QList<PreferenceCollection::Entry>& entries,
                                           qsizetype fill) {
        std::optional<int> lowest;
        for (const PreferenceCollection::Entry& entry : entries) {
            bool ok = false;
            const int k = entry.id.mid(1).toInt(&ok);
            if (!ok) {
                return std::nullopt;
            }
            lowest = std::min(lowest.value_or(k), k);
        }
        if (!lowest || entries != of(*lowest, fill)) {
            return std::nullopt;
        }
        return lowest;
    }
};
