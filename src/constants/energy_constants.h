#pragma once

#include <QString>

class AppLocalizations;

// Conversions of a track's energy word ("low", "medium", "high", "very_high", or the Spanish
// words and spelling variants users type into overrides).
class EnergyUtils {
public:
    EnergyUtils() = delete;

    // 3, 5, 7 or 9; a word it does not know counts as medium (5).
    static int displayEnergyToDjLevel(const QString& energy);
    // "low", "medium", "high" or "very_high"; a word it does not know counts as "medium".
    static QString normalizeKey(const QString& energy);
    // The upper-case label of an English energy word in the shown language; any other word is
    // shown upper-cased as it is. Spanish words are not recognised: pass them through
    // normalizeKey first.
    static QString getDisplayName(const QString& energy, const AppLocalizations& l10n);
};
