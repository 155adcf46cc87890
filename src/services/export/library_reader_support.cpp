/*
 * Turns the texts and numbers of a DJ library file into checked values. parseDecimal and
 * parseInteger read number texts, cuePositionMs bounds a position, and cueAt builds a cue from one
 * or two positions, adding a line to the caller's error list when one fails. readOwnCueConventions
 * changes a cue in place. Nothing is kept between calls; a value that does not read comes back as
 * none, while refuseDeclaredEntities raises its error on the XML reader itself.
 */
#include "services/export/library_reader_support.h"

#include "services/export/export_text.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace LibraryReaderSupport {

namespace {

bool isDecimalDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Whether a literal that std::from_chars found out of range is too large (else too small): the
// decimal order of its first significant digit plus its exponent. Only the sign matters, since
// such a literal lies hundreds of orders away from 1.
bool literalOverflows(const std::string& literal) {
    // Relies on the form parseDecimal builds: no leading sign, and a lower-case e before the
    // exponent.
    const std::size_t e = literal.find('e');
    const std::string mantissa = literal.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const qint64 integerDigits = qint64(point == std::string::npos ? mantissa.size() : point);
    qint64 position = 0;
    std::optional<qint64> order;
    for (char c : mantissa) {
        if (c == '.') {
            continue;
        }
        if (c != '0') {
            // The order counts from the decimal point: 123.4 gives 3, and 0.05 gives 1 - 2 = -1.
            // So "12e400" ends at 402 and overflows, while "0.05e-400" ends at -401 and is too
            // small.
            order = integerDigits - position;
            break;
        }
        ++position;
    }
    if (!order) {
        return false; // zero, whatever its exponent
    }
    qint64 exponent = 0;
    if (e != std::string::npos) {
        std::size_t i = e + 1;
        const bool negative = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
            ++i;
        }
        for (; i < literal.size(); ++i) {
            // Capped at every step, so an exponent of any length cannot overflow 64 bits; the cap
            // is still far larger than any real exponent.
            exponent = std::min<qint64>(exponent * 10 + (literal[i] - '0'), qint64(1) << 40);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return *order + exponent > 0;
}

} // namespace

std::optional<double> parseDecimal(QStringView text) {
    QStringView t = text.trimmed();
    bool negative = false;
    if (!t.isEmpty() && (t.front() == QLatin1Char('+') || t.front() == QLatin1Char('-'))) {
        negative = t.front() == QLatin1Char('-');
        t = t.mid(1);
    }
    // The sign is already off, so "-NaN" reads as NaN too. Both words must match in case.
    if (t == u"NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (t == u"Infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // digits [. digits] [e [sign] digits], with at least one digit before the exponent
    std::string ascii;
    ascii.reserve(std::size_t(t.size()));
    qsizetype i = 0;
    int mantissaDigits = 0;
    while (i < t.size() && isDecimalDigit(t[i])) {
        ascii.push_back(char(t[i].unicode()));
        ++i;
        ++mantissaDigits;
    }
    if (i < t.size() && t[i] == QLatin1Char('.')) {
        ascii.push_back('.');
        ++i;
        while (i < t.size() && isDecimalDigit(t[i])) {
            ascii.push_back(char(t[i].unicode()));
            ++i;
            ++mantissaDigits;
        }
    }
    // ".5" and "5." both read; a lone "." or an empty text does not.
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
            ascii.push_back(char(t[i].unicode()));
            ++i;
        }
        int exponentDigits = 0;
        while (i < t.size() && isDecimalDigit(t[i])) {
            ascii.push_back(char(t[i].unicode()));
            ++i;
            ++exponentDigits;
        }
        // An "e" with no digits after it, as in "1e+", makes the whole text unreadable instead of
        // reading as 1.
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    // Whatever is left over refuses the text: "12,5" stops at the comma and gives none, not 12.
    if (i != t.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // std::from_chars reports both extremes with this one error and leaves value unchanged, so the
    // literal itself has to tell which it was. "1e999" becomes infinity and "1e-999" becomes 0.
    if (error == std::errc::result_out_of_range) {
        value = literalOverflows(ascii) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<qint64> parseInteger(QStringView text) {
    QStringView t = text.trimmed();
    bool negative = false;
    if (!t.isEmpty() && (t.front() == QLatin1Char('+') || t.front() == QLatin1Char('-'))) {
        negative = t.front() == QLatin1Char('-');
        t = t.mid(1);
    }
    int base = 10;
    // "0x1F" gives 31 and "-0x10" gives -16. A bare "0x" is too short for this branch and then
    // fails as decimal.
    if (t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'))) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty()) {
        return std::nullopt;
    }
    std::string ascii;
    ascii.reserve(std::size_t(t.size()) + 1);
    // The minus goes back in front of the digits instead of being applied afterwards, so the
    // lowest 64-bit value, whose positive twin does not fit, still reads.
    if (negative) {
        ascii.push_back('-');
    }
    for (QChar c : t) {
        // Tested before the cast, which could otherwise cut a wide character down to something
        // that looks like a digit.
        if (c.unicode() > 0x7F) {
            return std::nullopt;
        }
        ascii.push_back(char(c.unicode()));
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, base);
    if (error != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> cuePositionMs(double milliseconds, QString* error) {
    if (!std::isfinite(milliseconds)) {
        if (error) {
            *error = QStringLiteral("position is not a finite number");
        }
        return std::nullopt;
    }
    const double rounded = std::round(milliseconds);
    // The limit applies to the rounded value: 86400000.4 becomes 86400000 and passes, 86400000.5
    // becomes 86400001 and does not.
    if (rounded > double(kMaxCuePositionMs)) {
        if (error) {
            *error = QStringLiteral("position is more than 24 hours into the track");
        }
        return std::nullopt;
    }
    return rounded < 0 ? 0 : qint64(rounded);
}

std::optional<ImportedCue> cueAt(double startMs, std::optional<double> endMs, const QString& failure,
                                 QLatin1String startField, QLatin1String endField, QStringList& errors) {
    QString error;
    const std::optional<qint64> start = cuePositionMs(startMs, &error);
    if (!start) {
        errors.append(failure + startField + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    ImportedCue cue;
    cue.positionMs = *start;
    if (endMs) {
        const std::optional<qint64> end = cuePositionMs(*endMs, &error);
        if (!end) {
            errors.append(failure + endField + QStringLiteral(": ") + error);
            return std::nullopt;
        }
        // Compared after rounding, so a start of 1000.2 and an end of 1000.4 both become 1000 and
        // leave a plain cue, not a loop of no length.
        if (*end > cue.positionMs) {
            cue.endMs = end;
        }
    }
    return cue;
}

std::optional<int> hotCuePad(QStringView text) {
    const std::optional<qint64> number = parseInteger(text);
    return number ? hotCueOf(*number) : std::nullopt;
}

std::optional<int> entryCount(std::optional<qint64> declared) {
    // The range is checked before the cast, since a larger count would not survive the narrowing
    // to int.
    if (!declared || *declared < 0 || *declared > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*declared);
}

QString tooManyCuesText() {
    return QStringLiteral("more than %1 cues; the rest were left out").arg(kMaxCuesPerTrack);
}

void readOwnCueConventions(ImportedCue& cue, std::optional<CueType> typeByColour) {
    if (cue.name) {
        // Splits at the first separator: "Build | filter | up" gives the label "Build" and the
        // note "filter | up". With nothing after the separator the name is still cut, but no note
        // is set.
        if (const qsizetype split = cue.name->indexOf(ExportText::kCueNoteSeparator); split >= 0) {
            const QString note = cue.name->mid(split + ExportText::kCueNoteSeparator.size());
            if (!note.isEmpty()) {
                cue.note = note;
            }
            cue.name = cue.name->left(split);
        }
    }
    // Mix points and loops carry their kind in the format itself; the others share its plain cue.
    static constexpr CueType kPlainKinds[] = {CueType::drop, CueType::breakdown, CueType::vocal,
                                              CueType::buildup, CueType::custom};
    if (cue.type == QLatin1String("cue")) {
        // A marked type outside the plain kinds is ignored, and the name decides instead. The name
        // is compared without its note, which was split off above.
        if (typeByColour && std::find(std::begin(kPlainKinds), std::end(kPlainKinds), *typeByColour) !=
                                std::end(kPlainKinds)) {
            cue.type = cueTypeId(*typeByColour);
        } else if (cue.name) {
            for (CueType kind : kPlainKinds) {
                if (*cue.name == cueTypeDisplayName(kind)) {
                    cue.type = cueTypeId(kind);
                }
            }
        }
    }
    // Has to come last, since it needs the name without its note and the final type.
    // ExportData::cueName writes displayName for a cue without a label, so dropping that name here
    // lets such a cue come back without one.
    if (cue.name && *cue.name == cueTypeDisplayName(mapImportedCueType(cue.type))) {
        cue.name.reset();
    }
}

std::optional<QString> optionalAttribute(const QXmlStreamAttributes& attributes, QLatin1String name) {
    // Keeps a missing attribute apart from an empty one, which comes back as an empty text.
    if (!attributes.hasAttribute(name)) {
        return std::nullopt;
    }
    return attributes.value(name).toString();
}

void refuseDeclaredEntities(QXmlStreamReader& xml) {
    // The reader offers entity declarations only while it stands on the document type, so every
    // other token returns at once.
    if (!xml.isDTD()) {
        return;
    }
    for (const QXmlStreamEntityDeclaration& entity : xml.entityDeclarations()) {
        if (entity.systemId().isEmpty() && entity.publicId().isEmpty()) {
            xml.raiseError(QStringLiteral("The file declares its own entities, which a library never does"));
            return;
        }
    }
}

QString failureText(const QXmlStreamReader& xml) {
    // Line and column are the reader's current position, so ask for this text before the reader is
    // cleared or given other data.
    return xml.errorString() +
           QStringLiteral(" (line %1, column %2)").arg(xml.lineNumber()).arg(xml.columnNumber());
}

} // namespace LibraryReaderSupport
