/*
 * Answers three questions about Camelot codes: which codes mix with one, what number stands for
 * it, and how a mix moves between two. A table of lists, built on first use, is the base; the
 * yes/no matrix is filled from it through camelotCodeAt and camelotCodeIndex, which undo each
 * other, so a pair test needs no string work. The relation functions leave the table aside: they
 * read both texts themselves, and a six-entry array then turns the relation into a key or a
 * Spanish label.
 */
#include "constants/camelot_constants.h"

#include "l10n/app_localizations.h"

#include <QHash>

#include <array>

namespace {

// Wheel numbers 1..12; the neighbours wrap around (12 before 1, 1 after 12).
QHash<QString, QStringList> buildCompatibleTable() {
    QHash<QString, QStringList> table;
    const auto code = [](int number, QChar letter) { return QString::number(number) + letter; };
    for (const QChar letter : {QChar(u'A'), QChar(u'B')}) {
        const QChar other = letter == u'A' ? QChar(u'B') : QChar(u'A');
        for (int n = 1; n <= 12; ++n) {
            // For "12A" the list becomes 12A, 11A, 1A, 12B; for "1A" it is 1A, 12A, 2A, 1B.
            const int down = n == 1 ? 12 : n - 1;
            const int up = n == 12 ? 1 : n + 1;
            table.insert(code(n, letter),
                         {code(n, letter), code(down, letter), code(up, letter), code(n, other)});
        }
    }
    return table;
}

// Capital letters are dropped wherever they stand, so "12B" gives 12, while "8a" keeps its letter,
// fails to parse and gives 0.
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

int camelotCodeIndex(QStringView code) {
    if (code.size() < 2 || code.size() > 3) {
        return -1;
    }
    const QChar letter = code.back();
    if (letter != u'A' && letter != u'B') {
        return -1;
    }
    const QStringView digits = code.first(code.size() - 1);
    if (digits.front() < u'1' || digits.front() > u'9') {
        return -1; // also rules out a leading zero
    }
    int number = digits.front().unicode() - u'0';
    if (digits.size() == 2) {
        if (digits.back() < u'0' || digits.back() > u'9') {
            return -1;
        }
        number = number * 10 + (digits.back().unicode() - u'0');
    }
    if (number > 12) {
        return -1;
    }
    // "8A" gives 0 + 8 - 1 = 7 and "12B" gives 12 + 12 - 1 = 23.
    return (letter == u'A' ? 0 : 12) + number - 1;
}

QString camelotCodeAt(int index) {
    Q_ASSERT(index >= 0 && index < kCamelotCodeCount);
    // Index 19 gives 19 % 12 + 1 = 8 with the letter B, so "8B".
    return QString::number(index % 12 + 1) + (index < 12 ? u'A' : u'B');
}

// Both indices must lie in 0..23, so a -1 from camelotCodeIndex has to be turned away before the
// call.
bool areCamelotIndicesCompatible(int from, int to) {
    // Worked out once from the lists, so the lists stay the one definition.
    static const auto matrix = [] {
        std::array<std::array<bool, kCamelotCodeCount>, kCamelotCodeCount> m{};
        for (int i = 0; i < kCamelotCodeCount; ++i) {
            for (const QString& code : getCompatibleKeys(camelotCodeAt(i))) {
                // The lists of well-formed codes hold only well-formed codes, so the column is
                // never -1. Row 7 ("8A") is set in columns 7, 6, 8 and 19.
                m[i][camelotCodeIndex(code)] = true;
            }
        }
        return m;
    }();
    return matrix[from][to];
}

CamelotRelation camelotRelation(const QString& from, const QString& to) {
    if (from == to) {
        return CamelotRelation::sameKey;
    }
    const qint64 fromNumber = relationNumber(from);
    const qint64 toNumber = relationNumber(to);
    const bool fromMinor = from.endsWith(u'A');
    const bool toMinor = to.endsWith(u'A');
    // Equal numbers give step 0 below, which would end as other, so the change of letter is tested
    // first.
    if (fromMinor != toMinor && fromNumber == toNumber) {
        return fromMinor ? CamelotRelation::minorToMajor : CamelotRelation::majorToMinor;
    }
    // Reduced before subtracting so huge numbers cannot overflow; the step is the same.
    const qint64 step = ((toNumber % 12 - fromNumber % 12) % 12 + 12) % 12;
    // "12A" to "1A" gives 1 - 0 = 1, up; "1A" to "12A" gives -1, brought to 11, down. The letters
    // no longer count here, so "8A" to "9B" is keyUp too.
    if (step == 1) {
        return CamelotRelation::keyUp;
    }
    if (step == 11) {
        return CamelotRelation::keyDown;
    }
    return CamelotRelation::other;
}

namespace {

// Each relation with its smart-suggest reason key and the text of that reason.
struct CamelotRelationReason {
    QLatin1String key;
    QString (AppLocalizations::*text)() const;
};

const CamelotRelationReason& camelotRelationReason(CamelotRelation relation) {
    // In the order of the enumeration.
    static const std::array<CamelotRelationReason, 6> reasons{
        CamelotRelationReason{QLatin1String("same_key"), &AppLocalizations::suggestReasonSameKey},
        CamelotRelationReason{QLatin1String("minor_to_major"), &AppLocalizations::suggestReasonMinorToMajor},
        CamelotRelationReason{QLatin1String("major_to_minor"), &AppLocalizations::suggestReasonMajorToMinor},
        CamelotRelationReason{QLatin1String("key_up"), &AppLocalizations::suggestReasonKeyUp},
        CamelotRelationReason{QLatin1String("key_down"), &AppLocalizations::suggestReasonKeyDown},
        CamelotRelationReason{QLatin1String("compatible"), &AppLocalizations::suggestReasonCompatible},
    };
    // The enumerator's value is the index, so a new relation needs its entry at the same position.
    return reasons[std::size_t(relation)];
}

} // namespace

QString camelotRelationKey(CamelotRelation relation) {
    return camelotRelationReason(relation).key;
}

QString camelotRelationName(const QString& from, const QString& to) {
    // The reasons are shown in Spanish in every language.
    const AppLocalizationsEs spanish;
    return (spanish.*camelotRelationReason(camelotRelation(from, to)).text)();
}
