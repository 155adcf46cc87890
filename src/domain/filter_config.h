#pragma once

#include <QSet>
#include <QString>

// What the library table narrows its tracks by. Every empty criterion lets everything through.
struct FilterConfig {
    QSet<QString> styles;     // lower-case display styles
    QSet<QString> energies;   // energy words, English or Spanish, any case
    QSet<QString> trackTypes; // lower-case track types
    QString searchQuery;      // matched without case, not trimmed

    bool hasActiveFilters() const {
        return !styles.isEmpty() || !energies.isEmpty() || !trackTypes.isEmpty() || !searchQuery.isEmpty();
    }

    bool operator==(const FilterConfig&) const = default;
};
