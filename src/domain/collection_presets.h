#pragma once

#include <QList>

#include "models/smart_collection.h"
#include "utils/timestamp.h"

class AppLocalizations;

// The four ready-made collections a new user can start from. They are never stored as such:
// choosing one copies it into the store under a new id. Each call builds fresh values; `now`
// fixes the "Recent" preset's limit (a week before it), which a collection made from it keeps.
class CollectionPresets {
public:
    CollectionPresets() = delete;

    static SmartCollection peakTimeBangers(Timestamp now);
    static SmartCollection warmupTracks(Timestamp now);
    static SmartCollection recentImports(Timestamp now);
    static SmartCollection melodicTechno(Timestamp now);
    static QList<SmartCollection> all(Timestamp now);

    // The rules' descriptions joined by " · ", as a preset's tile shows them.
    static QString description(const SmartCollection& preset, const AppLocalizations& l10n, Timestamp now);
};
