/*
 * Walks the upper-cased text one digit run at a time and stops at the first run with A or B right
 * behind it; "128 9a" skips 128 and gives 9, minor.
 */
#include "domain/camelot_code.h"

std::optional<CamelotCodeMatch> findCamelotCode(const QString& text) {
    const QString upper = text.toUpper();
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    while (i < upper.size()) {
        if (!isDigit(upper[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < upper.size() && isDigit(upper[i])) {
            ++i;
        }
        if (i < upper.size() && (upper[i] == u'A' || upper[i] == u'B')) {
            bool ok = false;
            const qint64 n = QStringView(upper).sliced(start, i - start).toLongLong(&ok);
            // A number too long for 64 bits still counts as a match.
            return CamelotCodeMatch{ok ? n : 0, upper[i] == u'A'};
        }
    }
    return std::nullopt;
}
