/*
 * Builds the records that the export tests feed to the writers and turns the written XML and CSV
 * back into lists the tests can index. The builders fill in fixed defaults, so a test states just
 * the fields it cares about. The readers rest on Qt's own classes and not on the writers, so an
 * escaping mistake shows up as a wrong value or a wrong number of rows.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include "services/export/export_format.h"

#include <chrono>
#include <map>
#include <memory>

// Small export fixtures: tracks, cues and a reader of what the writers produced.
namespace ExportFixture {

inline TrackMeta track(const QString& id, const QString& title, std::optional<QString> path = std::nullopt) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), title, QStringLiteral("techno"), QStringLiteral("high"),
                QStringLiteral("88%"), std::chrono::seconds(245));
    t.path = std::move(path);
    t.artist = QStringLiteral("Artist ") + id;
    t.bpm = 128.0;
    t.key = QStringLiteral("Am");
    t.camelot = QStringLiteral("8A");
    return t;
}

inline TrackCue cue(CueType type, qint64 positionMs, std::optional<qint64> end = std::nullopt,
                    std::optional<QString> label = std::nullopt, std::optional<QString> note = std::nullopt) {
    TrackCue c;
    c.type = type;
    c.positionMs = positionMs;
    c.endPositionMs = end;
    c.label = std::move(label);
    c.note = std::move(note);
    return c;
}

// Of the 128 BPM that `track` gives a record, as the library builds both.
inline AnalysisPtr analysis(const QString& genre, double firstBeat = 0.05, double beatInterval = 0.46875,
                            double bpm = 128.0) {
    // The default interval is 60 / 128 = 0.46875 seconds per beat; pass a matching pair when
    // changing either.
    auto a = std::make_shared<AudioAnalysis>();
    a->genre = genre;
    a->firstBeat = firstBeat;
    a->beatInterval = beatInterval;
    a->tempo.bpm = bpm;
    return a;
}

// Every element's attributes (or text, under the key "#text"), in document order.
struct XmlElement {
    QString name;
    std::map<QString, QString> attrs;
};

inline QList<XmlElement> parseXml(const QByteArray& bytes, QString* error = nullptr) {
    QList<XmlElement> elements;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlElement e;
            e.name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes()) {
                e.attrs[a.name().toString()] = a.value().toString();
            }
            elements.append(e);
        } else if (reader.isCharacters() && !reader.isWhitespace() && !elements.isEmpty()) {
            // Added on rather than assigned, since the reader may hand over one text in several
            // pieces. The text goes to the element opened last, even if that one has closed by
            // now.
            elements.last().attrs[QStringLiteral("#text")] += reader.text().toString();
        }
    }
    // On malformed input the elements read up to the error are still returned, so a caller that
    // passes no error pointer can't tell.
    if (error) {
        *error = reader.hasError() ? reader.errorString() : QString();
    }
    return elements;
}

inline QList<XmlElement> named(const QList<XmlElement>& all, const QString& name) {
    QList<XmlElement> found;
    for (const XmlElement& e : all) {
        if (e.name == name) {
            found.append(e);
        }
    }
    return found;
}

// RFC 4180 rows: quoted fields may hold commas, quotes and line breaks.
inline QList<QStringList> parseCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one character: "say ""hi""" yields say
                // "hi". The extra step of i skips the second.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // Either character ends a row by itself, so a CRLF pair would add a row with one empty
            // field.
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no line break after it; text ending in a line break adds no empty
    // row.
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

} // namespace ExportFixture
