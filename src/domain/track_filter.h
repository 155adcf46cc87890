#pragma once

#include <QList>
#include <QString>

#include "domain/filter_config.h"
#include "models/track_meta.h"

class TrackIndex;

// Narrows a track list to the records matching one FilterConfig, keeping their order. It never
// changes the records or the list it is given.
class TrackFilter {
public:
    explicit TrackFilter(FilterConfig config) : m_config(std::move(config)) {}

    const FilterConfig& config() const { return m_config; }

    // Without active criteria the very list given (not a copy); otherwise a new list.
    QList<TrackMeta> filter(const QList<TrackMeta>& tracks) const;
    // The same over a prepared index, for filtering the library on every keystroke; without
    // active criteria the very index given.
    TrackIndex filter(const TrackIndex& index) const;

private:
    FilterConfig m_config;
};

// The English word of an energy word: "low", "medium", "high" or "very_high" for the words it
// knows ("baja", "media", "alta", "muy alta", "very high", any case); any other word comes back
// as it was given. The filter's own reading: it knows no "muy_alta" and, unlike
// EnergyUtils::normalizeKey, has no default.
QString normalizeEnergy(const QString& energy);
