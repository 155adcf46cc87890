#pragma once

#include <QString>
#include <QStringList>

// The harmonic vocabulary the mixing views share, on Camelot codes ("8A" minor, "8B" major).

// The code itself, one step down and one step up the wheel with the same letter, and the same
// number with the other letter. Codes are looked up exactly as given: anything else, a
// lower-case "8a" included, gives a list holding only that text.
QStringList getCompatibleKeys(const QString& code);

// How a mix from one code to another moves, in the fixed Spanish words of the smart-suggest
// reasons whatever the language: "Misma key", "Menor → Mayor", "Mayor → Menor",
// "Subida tonal (+1)", "Bajada tonal (-1)" or "Compatible".
QString camelotRelationName(const QString& from, const QString& to);
