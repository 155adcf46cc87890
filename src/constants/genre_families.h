#pragma once

#include <QString>
#include <QStringList>

#include "models/ordered_map.h"

#include <optional>

// The genre vocabulary: 34 families, each an ordered list of subgenre names. Some names belong
// to several families ("Reggaeton" to four); listings keep every occurrence, and the first
// family that lists a name is its family.
const OrderedMap<QStringList>& genreFamilies();

// The family of the first subgenre equal to the genre, ignoring case and surrounding blanks.
// Family names themselves are not compared: "Hard Dance" is no subgenre and gives none.
std::optional<QString> getFamilyForGenre(const QString& genre);

// Every family's subgenres joined in family order, repeats included (820 entries).
QStringList getAllSubgenres();

// The subgenres (repeats included, in listing order) whose name contains the query, ignoring
// case and the query's surrounding blanks. An empty query gives none; a query of blanks gives
// all.
QStringList searchGenres(const QString& query);
