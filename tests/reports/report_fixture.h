/*
 * Supplies made-up tracks for report tests and reads finished PDFs back through the poppler
 * command line tools. The readers all go through runPoppler, which hands back a tool's output as
 * text, and pdfInfoField, pdfPageCount and pdfPageSizes build on one another from there. Nothing
 * here throws or asserts: a failed run turns into text, an empty field or a count of 0, and the
 * calling test has to notice.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "models/saved_session.h"
#include "models/track_meta.h"
#include "services/reports/pdf_export_service.h"
#include "support/qt_print.h"

#include <chrono>
#include <ostream>

// GoogleTest finds PrintTo through the namespace of the argument's type, so these overloads stay
// in the global namespace and not in ReportFixture.
inline void PrintTo(const QSizeF& size, std::ostream* os) {
    *os << size.width() << " x " << size.height();
}
inline void PrintTo(const PdfExportResult& result, std::ostream* os) {
    *os << (result.success ? "written " : "failed ") << result.filePath.value_or(QString()).toStdString()
        << result.error.value_or(QString()).toStdString();
}

// Tracks for the reports, and the poppler tools that read a written PDF back.
namespace ReportFixture {

// Each value follows from i alone, so runs are repeatable. Track 7 is "Melodic Techno",
// "very_high", "tool", 187 seconds long, by "Artist 7", at 122.9 BPM with camelot "8A".
inline TrackMeta reportTrack(int i) {
    static const char* const genres[] = {"Techno", "Tech House", "Melodic Techno", "Trance", "Drum & Bass"};
    static const char* const energies[] = {"low", "medium", "high", "very_high"};
    static const char* const types[] = {"peak_time", "warmup", "closing", "tool"};
    TrackMeta t(QStringLiteral("id%1").arg(i), QStringLiteral("file%1.mp3").arg(i),
                QStringLiteral("Title %1").arg(i), QString::fromLatin1(genres[i % 5]),
                QString::fromLatin1(energies[i % 4]), QStringLiteral("90%"),
                std::chrono::seconds(180 + i % 240));
    t.artist = QStringLiteral("Artist %1").arg(i % 37);
    // Runs from 118.0 to 133.9 in steps of a tenth; i = 23 gives 161 % 160 = 1, so 118.1.
    t.bpm = 118.0 + (i * 7 % 160) / 10.0;
    t.key = QStringLiteral("Am");
    // Number and letter both hang on i, so only twelve codes occur: odd numbers get B and even
    // ones A. The key stays "Am" whatever the code.
    t.camelot = QStringLiteral("%1%2").arg(1 + i % 12).arg(i % 2 ? QLatin1Char('A') : QLatin1Char('B'));
    t.trackType = QString::fromLatin1(types[i % 4]);
    return t;
}

inline QList<TrackMeta> reportTracks(int count) {
    QList<TrackMeta> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        tracks.append(reportTrack(i));
    }
    return tracks;
}

inline QString popplerTool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// The tool's standard output, or the reason it gave none.
inline QString runPoppler(const QString& name, const QStringList& args) {
    QProcess process;
    process.start(popplerTool(name), args);
    // A tool that is missing, runs past 60 seconds or exits with an error gives "<name failed:
    // …>", so a comparison that fails prints the reason.
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        return QStringLiteral("<%1 failed: %2>").arg(name, QString::fromUtf8(process.readAllStandardError()));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// "Pages:", "Title:", "Creator:" … of pdfinfo.
inline QString pdfInfoField(const QString& path, const QString& field) {
    const QString info = runPoppler(QStringLiteral("pdfinfo"), {path});
    // MultilineOption lets ^ and $ match at each line of the output, and escape() keeps a field
    // name from acting as a pattern.
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(field) +
                                      QStringLiteral(":\\s*(.*)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(info);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

inline int pdfPageCount(const QString& path) {
    return pdfInfoField(path, QStringLiteral("Pages")).toInt();
}

// Every page's size in points, in page order.
inline QList<QSizeF> pdfPageSizes(const QString& path) {
    // pdfinfo lists sizes page by page only when given a range, so the count has to be read first.
    // A line such as "Page 1 size: 595 x 842 pts" becomes QSizeF(595, 842).
    const int pages = pdfPageCount(path);
    const QString info =
        runPoppler(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                               QStringLiteral("-l"), QString::number(pages), path});
    QList<QSizeF> sizes;
    static const QRegularExpression sizeLine(
        QStringLiteral("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"));
    auto it = sizeLine.globalMatch(info);
    while (it.hasNext()) {
        const auto match = it.next();
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    }
    return sizes;
}

// The text of one page (from 1), or of all pages when page is 0.
inline QString pdfPageText(const QString& path, int page = 0) {
    QStringList args;
    if (page > 0) {
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    }
    // The "-" sends pdftotext's result to standard output, where runPoppler picks it up.
    args << path << QStringLiteral("-");
    return runPoppler(QStringLiteral("pdftotext"), args);
}

// Text with all white space taken out: letter-spaced titles read the same.
inline QString squeezed(QString text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.remove(space);
}

} // namespace ReportFixture
