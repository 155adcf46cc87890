/*
 * Ties each sort mode to its stored id and its localized label and description. One table, indexed
 * by the mode's numeric value, serves all lookups, so a mode is described in a single place.
 * Reading an id back walks the offered modes and compares against the same table.
 */
#include "domain/session_sort_mode.h"

#include "l10n/app_localizations.h"

namespace {

// Holds pointers to the localization getters instead of finished texts, so the table can be built
// once and still answer in whichever language object a caller passes.
struct SortModeTexts {
    QLatin1String id;
    QString (AppLocalizations::*label)() const;
    QString (AppLocalizations::*description)() const;
};

// In the order of the enumeration.
const SortModeTexts& sortModeTexts(SessionSortMode mode) {
    using L = AppLocalizations;
    // The size follows the mode list, but a row left out would still compile and be zero-filled,
    // so add a row at the matching position with each new mode.
    static const std::array<SortModeTexts, kSessionSortModes.size()> texts{
        SortModeTexts{QLatin1String("suggested"), &L::sortModeSuggestedLabel, &L::sortModeSuggestedDescription},
        SortModeTexts{QLatin1String("energy"), &L::sortModeEnergyLabel, &L::sortModeEnergyDescription},
        SortModeTexts{QLatin1String("harmonic"), &L::sortModeHarmonicLabel, &L::sortModeHarmonicDescription},
        SortModeTexts{QLatin1String("bpm"), &L::sortModeBpmLabel, &L::sortModeBpmDescription},
        SortModeTexts{QLatin1String("manual"), &L::sortModeManualLabel, &L::sortModeManualDescription},
    };
    return texts[std::size_t(mode)];
}

} // namespace

QString SessionSortModeExt::id(SessionSortMode mode) {
    return sortModeTexts(mode).id;
}

std::optional<SessionSortMode> SessionSortModeExt::fromId(const std::optional<QString>& id) {
    if (!id) {
        return std::nullopt;
    }
    for (const SessionSortMode mode : kSessionSortModes) {
        if (sortModeTexts(mode).id == *id) {
            return mode;
        }
    }
    return std::nullopt;
}

QString SessionSortModeExt::labelL10n(SessionSortMode mode, const AppLocalizations& l10n) {
    // Calls the getter the table points to on the caller's localization object; the parentheses
    // are needed because a call binds tighter than the member-pointer operator.
    return (l10n.*sortModeTexts(mode).label)();
}

QString SessionSortModeExt::descriptionL10n(SessionSortMode mode, const AppLocalizations& l10n) {
    return (l10n.*sortModeTexts(mode).description)();
}
