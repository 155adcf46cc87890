#include "constants/camelot_constants.h"

#include "l10n/app_localizations.h"

#include <QHash>

namespace {

// Wheel numbers 1..12; the neighbours wrap around (12 before 1, 1 after 12).
QHash<QString, QStringList> buildCompatibleTable() {
    QHash<QString, QStringList> table;
    const auto code = [](int number, QChar letter) { return QString::number(number) + letter; };
    for (const QChar letter : {QChar(u'A'), QChar(u'B')}) {
        const QChar other = letter == u'A' ? QChar(u'B') : QChar(u'A');
        for (int n = 1; n <= 12; ++n) {
            const int down = n == 1 ? 12 : n - 1;
            const int up = n == 12 ? 1 : n + 1;
            table.insert(code(n, letter),
                         {code(n, letter), code(down, letter), code(up, letter), code(n, other)});
        }
    }
    return table;
}

qint64 relationNumber(const QString& code) {
    QString digits = code;
    digits.remove(u'A').remove(u'B');
    return digits.toLongLong(); // 0 when it is no number
}

} // namespace

QStringList getCompatibleKeys(const QString& code) {
    static const QHash<QString, QStringList> table = buildCompatibleTable();
    return table.value(code, QStringList{code});
}

QString camelotRelationName(const QString& from, const QString& to) {
    // The reasons are shown in Spanish in every language.
    const AppLocalizationsEs spanish;
    if (from == to) {
        return spanish.suggestReasonSameKey();
    }
    const qint64 fromNumber = relationNumber(from);
    const qint64 toNumber = relationNumber(to);
    const bool fromMinor = from.endsWith(u'A');
    const bool toMinor = to.endsWith(u'A');
    if (fromMinor != toMinor && fromNumber == toNumber) {
        return fromMinor ? spanish.suggestReasonMinorToMajor() : spanish.suggestReasonMajorToMinor();
    }
    // Reduced before subtracting so huge numbers cannot overflow; the step is the same.
    const qint64 step = ((toNumber % 12 - fromNumber % 12) % 12 + 12) % 12;
    if (step == 1) {
        return spanish.suggestReasonKeyUp();
    }
    if (step == 11) {
        return spanish.suggestReasonKeyDown();
    }
    return spanish.suggestReasonCompatible();
}
