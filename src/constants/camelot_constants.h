#pragma once

#include <QString>
#include <QStringList>

// The harmonic vocabulary the mixing views share, on Camelot codes ("8A" minor, "8B" major).

// The code itself, one step down and one step up the wheel with the same letter, and the same
// number with the other letter. Codes are looked up exactly as given: anything else, a
// lower-case "8a" included, gives a list holding only that text.
QStringList getCompatibleKeys(const QString& code);

// The 24 codes by number, for rules that compare many pairs: 0..11 are "1A".."12A", 12..23 are
// "1B".."12B".
inline constexpr int kCamelotCodeCount = 24;
// The index of a code written exactly as above, or -1 ("8a", "08A" and "13A" have none).
int camelotCodeIndex(QStringView code);
QString camelotCodeAt(int index);
// Whether the code at index `to` is in getCompatibleKeys of the code at index `from`.
bool areCamelotIndicesCompatible(int from, int to);

// How a mix from one code to another moves. The same text is the same key; the same number with
// the other letter is the parallel key (the letter is "A" when the code ends in "A", else "B");
// otherwise one step up or down the wheel, counted modulo 12 on the number read after removing
// every "A" and "B" (0 when that is no number).
enum class CamelotRelation { sameKey, minorToMajor, majorToMinor, keyUp, keyDown, other };
CamelotRelation camelotRelation(const QString& from, const QString& to);
// The smart-suggest reason key of a relation: "same_key", "minor_to_major", "major_to_minor",
// "key_up", "key_down", or "compatible".
QString camelotRelationKey(CamelotRelation relation);

// The relation in the fixed Spanish words of the smart-suggest reasons whatever the language:
// "Misma key", "Menor → Mayor", "Mayor → Menor", "Subida tonal (+1)", "Bajada tonal (-1)" or
// "Compatible".
QString camelotRelationName(const QString& from, const QString& to);
