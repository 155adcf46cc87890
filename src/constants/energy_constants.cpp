/*
 * Turns energy words into a level, a fixed key or a label. Level and key come from one row of the
 * same word table, so they cannot disagree; the label has its own table, which knows only the four
 * keys that normalizeKey returns.
 */
#include "constants/energy_constants.h"

#include "l10n/app_localizations.h"

#include <array>

namespace {

struct EnergyWord {
    QStringView word;
    int djLevel;
    QStringView key;
};

constexpr std::array kEnergyWords{
    EnergyWord{u"low", 3, u"low"},
    EnergyWord{u"baja", 3, u"low"},
    EnergyWord{u"medium", 5, u"medium"},
    EnergyWord{u"media", 5, u"medium"},
    EnergyWord{u"high", 7, u"high"},
    EnergyWord{u"alta", 7, u"high"},
    EnergyWord{u"very_high", 9, u"very_high"},
    EnergyWord{u"very high", 9, u"very_high"},
    EnergyWord{u"muy alta", 9, u"very_high"},
    EnergyWord{u"muy_alta", 9, u"very_high"},
};

// The whole word must match apart from case: "Muy Alta" finds the very_high row, while " low" with
// a blank falls to medium.
const EnergyWord& energyWordOf(const QString& energy) {
    // Static because the function returns a reference, which has to outlive the call.
    static constexpr EnergyWord kMedium{u"medium", 5, u"medium"};
    const QString lower = energy.toLower();
    for (const EnergyWord& entry : kEnergyWords) {
        if (lower == entry.word) {
            return entry;
        }
    }
    return kMedium;
}

struct DisplayName {
    QStringView word;
    QStringView english;
    QStringView spanish;
};

constexpr std::array kDisplayNames{
    DisplayName{u"low", u"LOW", u"BAJA"},
    DisplayName{u"medium", u"MEDIUM", u"MEDIA"},
    DisplayName{u"high", u"HIGH", u"ALTA"},
    DisplayName{u"very_high", u"VERY HIGH", u"MUY ALTA"},
};

} // namespace

int EnergyUtils::displayEnergyToDjLevel(const QString& energy) {
    return energyWordOf(energy).djLevel;
}

QString EnergyUtils::normalizeKey(const QString& energy) {
    return energyWordOf(energy).key.toString();
}

// "high" gives "ALTA" in Spanish and "HIGH" otherwise; "alta" has no row and comes back as "ALTA"
// in both.
QString EnergyUtils::getDisplayName(const QString& energy, const AppLocalizations& l10n) {
    const QString lower = energy.toLower();
    for (const DisplayName& entry : kDisplayNames) {
        if (lower == entry.word) {
            return (l10n.isSpanish() ? entry.spanish : entry.english).toString();
        }
    }
    return energy.toUpper();
}
