/*
 * Spells sort fields and directions as text, the enum's name before the enumerator's.
 */
#include "domain/sort_config.h"

#include <array>

QString toString(SortField field) {
    // Indexed by the enumerator's position: a new field needs its name at the same place.
    static constexpr std::array<QStringView, 10> kNames{u"recent", u"energy", u"bpm",      u"key",   u"name",
                                                        u"artist", u"type",   u"duration", u"style", u"year"};
    return QStringLiteral("SortField.") + kNames[std::size_t(field)].toString();
}

QString toString(SortDirection direction) {
    return QStringLiteral("SortDirection.") +
           (direction == SortDirection::asc ? QStringLiteral("asc") : QStringLiteral("desc"));
}
