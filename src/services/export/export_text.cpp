/*
 * Gives values and names the text forms that CSV cells, file names and XML need. The functions
 * keep no state between calls, and only dateStr depends on anything but its arguments. For a CSV
 * cell that needs both steps, defuseFormula has to run before escCsv: it looks at the first
 * character, which after quoting would be the quote mark.
 */
#include "services/export/export_text.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace ExportText {

QString escCsv(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString defuseFormula(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    static const QString starters = QStringLiteral("=+-@\t\r");
    // Only the first character counts, so a harmless "-3 dB" gets the apostrophe as well.
    return starters.contains(text.front()) ? QLatin1Char('\'') + text : text;
}

QString dateStr() {
    const QDate today = QDate::currentDate();
    return QStringLiteral("%1/%2/%3")
        .arg(today.year())
        .arg(today.month(), 2, 10, QLatin1Char('0'))
        .arg(today.day(), 2, 10, QLatin1Char('0'));
}

QString fmtDuration(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString sanitizeFilename(const QString& name) {
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    QString cleaned = name;
    for (QChar& c : cleaned) {
        if (refused.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = QLatin1Char('_');
        }
    }
    // Trimming comes last: a tab at the end is already "_" and stays, while spaces go. A name of
    // blanks only comes out empty.
    return cleaned.trimmed();
}

QString xmlSafe(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c)) {
            // A complete surrogate pair is one character beyond 0xFFFF and is kept whole, the
            // extra step skipping its second half. A half without its partner is dropped.
            if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                kept.append(text.at(i));
                kept.append(text.at(i + 1));
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(c)) {
            continue;
        }
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) {
            continue;
        }
        kept.append(QChar(c));
    }
    return kept;
}

qint64 rounded(double value) {
    return std::llround(value);
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

QString exact(double value, int minDecimals, int maxDecimals) {
    // A value that came through a sum (the analysed tempo and its correction) carries noise far
    // below what any DJ program writes; it is no digit of the value.
    const double tolerance = 1e-12 * std::max(1.0, std::abs(value));
    // For 127.998 with 2 to 6 decimals, "128.00" is off by 0.002 and fails, then "127.998" reads
    // back and is returned. When no shorter text fits, the last line rounds to maxDecimals.
    for (int decimals = minDecimals; decimals < maxDecimals; ++decimals) {
        const QString text = fixed(value, decimals);
        if (std::abs(text.toDouble() - value) <= tolerance) {
            return text;
        }
    }
    return fixed(value, maxDecimals);
}

QString oneLine(const QString& text) {
    QString line = text;
    // The pair goes first, so that a CR LF becomes one space and not two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

QString cueNameWithNote(const QString& displayName, const std::optional<QString>& note) {
    // An empty note counts as none, so no separator is left dangling at the end of the name.
    return note && !note->isEmpty() ? displayName + kCueNoteSeparator + *note : displayName;
}

} // namespace ExportText
