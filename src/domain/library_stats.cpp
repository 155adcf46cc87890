/*
 * Gathers the library's totals, averages and counts in one pass over the tracks. Each track's own
 * record supplies duration, genre, key, energy and tempo, while its type is resolved from the
 * override and analysis maps by track id. Sums stay in local variables until the loop ends, and
 * only then become the average and the duration text.
 */
#include "domain/library_stats.h"

#include <cmath>

QString libraryDurationText(qint64 totalSeconds) {
    const qint64 hours = totalSeconds / 3600;
    // Takes the minutes already covered by whole hours back off: 3725 seconds is 62 minutes less
    // 60, giving "1h 2m". Leftover seconds are dropped.
    const qint64 minutes = totalSeconds / 60 - hours * 60;
    return QString::number(hours) + QStringLiteral("h ") + QString::number(minutes) + QStringLiteral("m");
}

int libraryBpmBin(double bpm) {
    // Rounds to the nearest multiple, so a bin's number is its centre, not its lower edge: 122.4 /
    // 5 = 24.48 goes to 24 and bin 120.
    return int(std::round(bpm / LibraryStats::kBinWidth)) * LibraryStats::kBinWidth;
}

LibraryStats computeLibraryStats(const QList<TrackMeta>& tracks, const OrderedMap<AnalysisPtr>& analyses,
                                 const OrderedMap<TrackOverride>& overrides) {
    LibraryStats stats;
    stats.totalTracks = int(tracks.size());
    qint64 totalMs = 0;
    double bpmSum = 0;
    int bpmCount = 0;
    const QString unknown = QStringLiteral("Unknown");
    const QString medium = QStringLiteral("medium");
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const TrackMeta& track = tracks.at(i);
        totalMs += track.duration.count();
        stats.genreCounts.add(track.displayStyle.isEmpty() ? unknown : track.displayStyle);
        if (track.camelot && !track.camelot->isEmpty()) {
            stats.keyCounts.add(*track.camelot);
        }
        stats.energyCounts.add(track.displayEnergy.isEmpty() ? medium : track.displayEnergy);
        // The limits apply to the tempo, not to its bin: 198 counts and is rounded into bin 200.
        // The average uses the same tempi, unrounded.
        if (track.bpm && *track.bpm > LibraryStats::kMinBpm && *track.bpm < LibraryStats::kMaxBpm) {
            stats.bpmBins.add(libraryBpmBin(*track.bpm));
            bpmSum += *track.bpm;
            ++bpmCount;
        }
        const TrackOverride* trackOverride = overrides.isEmpty() ? nullptr : overrides.find(track.id);
        // The library's list follows the map's order, so the entry at the same place is nearly
        // always the track's own: one comparison instead of a hash lookup.
        const AnalysisPtr* analysis =
            i < analyses.size() && analyses.keyAt(i) == track.id ? &analyses.valueAt(i) : analyses.find(track.id);
        // Both pointers may be null, since a track can lack an analysis, an override or both.
        const QString* type = TrackMeta::typeInUse(analysis ? analysis->get() : nullptr, trackOverride);
        if (type && !type->isEmpty()) {
            stats.typeCounts.add(*type);
        }
    }
    stats.avgBpm = bpmCount > 0 ? bpmSum / bpmCount : 0;
    // Milliseconds are summed first and cut to seconds once, so the fractions of many tracks still
    // add up.
    stats.totalDuration = libraryDurationText(totalMs / 1000);
    return stats;
}
