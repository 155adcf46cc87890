// What the reports say, apart from how it is drawn: figures, cuts, dates, names and colours.
#include "services/reports/pdf_export_service.h"

#include <QTextBoundaryFinder>

#include "l10n/app_localizations.h"
#include "services/export/export_text.h"

#include <algorithm>
#include <cmath>

namespace {

// The positions where the reader's characters begin (a letter with its accents, an emoji with
// its modifiers count as one), and the text's end.
QList<qsizetype> reportGraphemeStarts(const QString& text) {
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary() returns -1 once the end has been reached, which stops the loop. Position 0
    // is never recorded, so the list holds one entry per character and stays empty for an empty
    // text.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        starts.append(at);
    }
    return starts; // the end of each character; the last is the text's length
}

// The text's first `count` characters, or nullopt when it has no more than `limit`.
std::optional<QString> reportCutText(const QString& text, int limit, int keep) {
    if (text.size() <= limit) {
        return std::nullopt; // fewer code units than the limit: fewer characters too
    }
    const QList<qsizetype> ends = reportGraphemeStarts(text);
    if (ends.size() <= limit) {
        return std::nullopt;
    }
    // Both callers pass a `keep` no larger than `limit`, and the text is known here to have more
    // than `limit` characters, so `keep - 1` is a valid index. Cutting at a boundary keeps an
    // accent with its letter.
    return keep <= 0 ? QString() : text.left(ends.at(keep - 1));
}

// Indexed by month minus one, in the same order as the Spanish table. Both are read with
// fromLatin1, so names must stay within Latin-1.
const char* const kReportMonthsEn[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kReportMonthsEs[] = {"Enero", "Febrero", "Marzo",      "Abril",   "Mayo",      "Junio",
                                       "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// One colour per Camelot number, indexed by number minus one. camelotColor clamps its index to
// 0..11, so the table has to keep twelve entries.
const QRgb kReportCamelotColors[] = {0xFF22C55E, 0xFF3B82F6, 0xFF8B5CF6, 0xFFEC4899, 0xFFEF4444, 0xFFF97316,
                                     0xFFEAB308, 0xFF84CC16, 0xFF14B8A6, 0xFF06B6D4, 0xFF6366F1, 0xFFA855F7};

// Separators go in from the right, so the positions still to be visited do not shift: 1234567
// becomes 1234,567 and then 1,234,567.
QString reportGroupedNumber(qsizetype n, QChar separator) {
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, separator);
    }
    return digits;
}

} // namespace

ReportLanguage PdfExportService::languageOf(const AppLocalizations& l10n) {
    return l10n.isSpanish() ? ReportLanguage::spanish : ReportLanguage::english;
}

// nullopt means there is nothing to override with, and callers fall back to the track's own value
// through value_or. "genre" and "style" both read the same override; an unknown field name gives
// nullopt too.
std::optional<QString> PdfExportService::getEffectiveValue(const TrackMeta& track,
                                                           const OverridesMap& overrides,
                                                           const QString& field) {
    const TrackOverride* found = overrides.find(track.id);
    if (!found) {
        return std::nullopt;
    }
    if (field == QLatin1String("genre") || field == QLatin1String("style")) {
        return found->style;
    }
    if (field == QLatin1String("energy")) {
        return found->energy;
    }
    if (field == QLatin1String("artist")) {
        return found->artist;
    }
    if (field == QLatin1String("title")) {
        return found->title;
    }
    return std::nullopt;
}

// One pass feeds every figure. A track without a usable tempo is left out of the BPM figures
// alone: its duration, genre, key, energy and type still count.
PdfExportService::Stats PdfExportService::calculateStats(const QList<TrackMeta>& tracks,
                                                         const OverridesMap& overrides) {
    Stats stats;
    if (tracks.isEmpty()) {
        return stats;
    }
    qint64 totalMs = 0;
    double bpmSum = 0;
    qsizetype bpmCount = 0;
    for (const TrackMeta& track : tracks) {
        totalMs += track.duration.count();
        if (TrackMeta::hasTempo(track.bpm)) {
            const double bpm = *track.bpm;
            // The first tempo seeds both extremes, so the initial values in Stats never compete
            // with real ones.
            stats.minBpm = bpmCount == 0 ? bpm : std::min(stats.minBpm, bpm);
            stats.maxBpm = bpmCount == 0 ? bpm : std::max(stats.maxBpm, bpm);
            bpmSum += bpm;
            ++bpmCount;
            // Bins are two BPM wide and named by their even centre: 126.9 goes to 126, while 127
            // and 128.9 both go to 128.
            stats.bpmBins.add(int(std::llround(bpm / 2)) * 2);
        }
        const TrackOverride* trackOverride = overrides.find(track.id);
        // An override wins even when it is empty, and an empty genre or "Unknown" is then not
        // counted at all.
        const QString genre =
            trackOverride && trackOverride->style ? *trackOverride->style : track.displayStyle;
        if (!genre.isEmpty() && genre != QLatin1String("Unknown")) {
            stats.genreCounts.add(genre);
        }
        if (track.camelot && !track.camelot->isEmpty()) {
            stats.camelotCounts.add(*track.camelot);
        }
        const QString energy =
            trackOverride && trackOverride->energy ? *trackOverride->energy : track.displayEnergy;
        if (!energy.isEmpty()) {
            stats.energyCounts.add(energy);
        }
        if (track.trackType && !track.trackType->isEmpty()) {
            stats.trackTypeCounts.add(*track.trackType);
        }
    }
    stats.trackCount = int(tracks.size());
    // Seconds are dropped, not rounded: 12,345,678 ms is 205 whole minutes, shown as "3h 25m".
    const qint64 totalMinutes = totalMs / 60'000;
    stats.totalDuration = QStringLiteral("%1h %2m").arg(totalMinutes / 60).arg(totalMinutes % 60);
    // The mean is over the tracks that have a tempo, not over all tracks; with none it is 0 rather
    // than a division by zero.
    stats.avgBpm = bpmCount > 0 ? bpmSum / double(bpmCount) : 0;
    return stats;
}

QString PdfExportService::dateStamp(const QDate& date) {
    return date.toString(QStringLiteral("yyyyMMdd"));
}

QString PdfExportService::formatFullDate(const QDate& date, ReportLanguage language) {
    // QDate gives month 0 for an invalid date; the clamp keeps the index inside the month tables.
    const int month = std::clamp(date.month(), 1, 12) - 1;
    if (language == ReportLanguage::spanish) {
        return QStringLiteral("%1 de %2 de %3")
            .arg(date.day())
            .arg(QString::fromLatin1(kReportMonthsEs[month]))
            .arg(date.year());
    }
    return QStringLiteral("%1 %2, %3")
        .arg(QString::fromLatin1(kReportMonthsEn[month]))
        .arg(date.day())
        .arg(date.year());
}

// The two dots count towards the limit: with a limit of 28, a title of 30 characters keeps 26 and
// adds "..", while one of exactly 28 is left whole.
QString PdfExportService::truncate(const QString& text, int limit) {
    const std::optional<QString> cut = reportCutText(text, limit, limit - 2);
    return cut ? *cut + QStringLiteral("..") : text;
}

// Unlike truncate, the dots come on top of the limit: a label of 15 characters keeps 14 and prints
// as 17.
QString PdfExportService::chartLabel(const QString& label) {
    const std::optional<QString> cut = reportCutText(label, 14, 14);
    return cut ? *cut + QStringLiteral("...") : label;
}

// Keeps ASCII letters, digits, '_', '-' and spaces, so path separators and dots cannot reach the
// file name; "Café/1" becomes "Caf1". The 100 counts kept characters, and a name with none gives
// an empty string.
QString PdfExportService::cleanSessionName(const QString& name) {
    QString cleaned;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool asciiAlnum =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (asciiAlnum || u == u'_' || u == u'-' || u == u' ') {
            cleaned.append(c);
            if (cleaned.size() == 100) {
                break;
            }
        }
    }
    return cleaned;
}

QString PdfExportService::libraryFileName(const QDate& date) {
    return QStringLiteral("Mirevo_Library_") + dateStamp(date) + QStringLiteral(".pdf");
}

QString PdfExportService::sessionFileName(const QString& sessionName, const QDate& date) {
    return QStringLiteral("Mirevo_Session_") + cleanSessionName(sessionName) + QLatin1Char('_') +
           dateStamp(date) + QStringLiteral(".pdf");
}

QColor PdfExportService::camelotColor(const QString& code) {
    if (code.isEmpty() || code == QLatin1String("?")) {
        // The same grey as PdfPalette::muted in the pages' file; the two are separate constants.
        return QColor::fromRgba(0xFF555566);
    }
    QString digits = code;
    digits.remove(QLatin1Char('A'));
    digits.remove(QLatin1Char('B'));
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok);
    // "8A" and "8B" both give 8, index 7. A code that is no number falls to index 0, and numbers
    // above 12 take the last colour.
    const qlonglong index = std::clamp(ok ? number - 1 : -1LL, 0LL, 11LL);
    return QColor::fromRgba(kReportCamelotColors[index]);
}

// A percentage of the longest bar, never below 1 so that a small count stays visible: 7 of 20
// gives 35, 1 of 300 gives 1. The 64-bit product cannot overflow.
int PdfExportService::barShare(int count, int reference) {
    if (reference <= 0) {
        return 100;
    }
    return int(std::clamp(qint64(count) * 100 / reference, qint64(1), qint64(100)));
}

// The tallest column is 70 high and none is lower than 2: 3 of 12 gives 17.5. buildBpmHistogram's
// fixed box height relies on this ceiling.
double PdfExportService::histogramBarHeight(int count, int reference) {
    if (reference <= 0) {
        return 70;
    }
    return std::clamp(double(count) / double(reference) * 70.0, 2.0, 70.0);
}

QList<std::pair<QString, int>> PdfExportService::chartEntries(const FirstMetCounts<QString>& counts,
                                                              int limit) {
    return counts.highestFirst(limit);
}

// Rounds up, so one track past a full page opens another. An empty list still gets one page, and
// tracks beyond the last allowed page are not listed.
int PdfExportService::trackPageCount(qsizetype trackCount) {
    const qsizetype pages = (trackCount + kTracksPerPage - 1) / kTracksPerPage;
    return int(std::clamp(pages, qsizetype(1), qsizetype(kMaxTrackPages)));
}

// The ten cells must stay in the order of the columns and headings in buildTrackTable. A missing
// value prints as "-", and a negative duration is shown as zero.
QStringList PdfExportService::trackRow(const TrackMeta& track, const OverridesMap& overrides, int position) {
    const QString dash = QStringLiteral("-");
    return {
        QString::number(position),
        truncate(track.title, 28),
        truncate(track.artist.value_or(dash), 22),
        truncate(getEffectiveValue(track, overrides, QStringLiteral("genre")).value_or(track.displayStyle),
                 18),
        track.bpm ? QString::number(*track.bpm, 'f', 1) : dash,
        track.key.value_or(dash),
        track.camelot.value_or(dash),
        getEffectiveValue(track, overrides, QStringLiteral("energy")).value_or(track.displayEnergy),
        track.trackType ? truncate(*track.trackType, 8) : dash,
        ExportText::fmtDuration(std::max<qint64>(0, track.duration.count()) / 1000),
    };
}

// Returns a note only when the list is longer than the pages can hold. Its limit is the product of
// the same constants that trackPageCount uses, so note and pages agree.
std::optional<QString> PdfExportService::trackCapNote(qsizetype trackCount, ReportLanguage language) {
    constexpr qsizetype shown = qsizetype(kTracksPerPage) * kMaxTrackPages;
    if (trackCount <= shown) {
        return std::nullopt;
    }
    if (language == ReportLanguage::spanish) {
        return QStringLiteral("Primeros %1 de %2 tracks")
            .arg(reportGroupedNumber(shown, QLatin1Char('.')),
                 reportGroupedNumber(trackCount, QLatin1Char('.')));
    }
    return QStringLiteral("First %1 of %2 tracks")
        .arg(reportGroupedNumber(shown, QLatin1Char(',')), reportGroupedNumber(trackCount, QLatin1Char(',')));
}
