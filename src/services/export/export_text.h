#pragma once

#include <QString>

#include <optional>

// Text forms shared by the export writers. Numbers never follow the interface language: a file
// read by another program always has a decimal point.
namespace ExportText {

// Quoted when it holds a comma, a double quote, a line feed or a carriage return; quotes doubled.
QString escCsv(const QString& text);
// For spreadsheets: a text a spreadsheet would run as a formula gets a leading apostrophe.
QString defuseFormula(const QString& text);
// Today's local date, "2026/01/31".
QString dateStr();
// "4:05", "62:05".
QString fmtDuration(qint64 seconds);
// The nine characters file systems refuse and control characters become "_", then trimmed.
QString sanitizeFilename(const QString& name);
// The text without the characters XML 1.0 cannot hold at all.
QString xmlSafe(const QString& text);
// Exactly n decimals, rounded to nearest, with a point.
QString fixed(double value, int decimals);
// At least minDecimals and as many more, up to maxDecimals, as the value needs to be read back as
// it is (127.998 with 2 to 6 gives "127.998", 128 gives "128.00").
QString exact(double value, int minDecimals, int maxDecimals);
// Halves away from zero.
qint64 rounded(double value);
// A line break in a text that must stay on one line becomes a space.
QString oneLine(const QString& text);

// A cue's note rides in its name where a format has no field for it ("Build | filter up"); our
// readers split it off again.
inline constexpr QLatin1StringView kCueNoteSeparator(" | ");
QString cueNameWithNote(const QString& displayName, const std::optional<QString>& note);

} // namespace ExportText
