#pragma once

#include <QList>
#include <QString>

#include "models/audio_analysis.h"
#include "models/first_met_counts.h"
#include "models/ordered_map.h"
#include "models/track_meta.h"
#include "models/track_override.h"

// The analytics page's figures of the whole library; computed again whenever the library
// changes, never stored. They follow their own rules, not those of the printed reports: an empty
// genre counts as "Unknown" and an empty energy word as "medium", only tempi strictly between 50
// and 200 BPM count (in 5-BPM bins), and a track's type is the one the DJ set in its override (an
// empty one counts nowhere), else its analysis's: the chart follows the edits like every view.
struct LibraryStats {
    int totalTracks = 0;
    QString totalDuration = QStringLiteral("0h 0m");
    double avgBpm = 0;
    FirstMetCounts<QString> genreCounts;
    FirstMetCounts<QString> keyCounts; // Camelot codes as written: "8A" and "8a" are two keys
    FirstMetCounts<QString> energyCounts;
    FirstMetCounts<QString> typeCounts;
    FirstMetCounts<int> bpmBins;

    static constexpr double kMinBpm = 50;  // excluded
    static constexpr double kMaxBpm = 200; // excluded
    static constexpr int kBinWidth = 5;

    bool operator==(const LibraryStats&) const = default;
};

// Walks the tracks once, in order. Pure: safe on a worker over copies of its inputs.
LibraryStats computeLibraryStats(const QList<TrackMeta>& tracks, const OrderedMap<AnalysisPtr>& analyses,
                                 const OrderedMap<TrackOverride>& overrides);

// "<hours>h <minutes>m" without padding.
QString libraryDurationText(qint64 totalSeconds);
// The 5-BPM bin of a tempo, halves rounded away from zero (127.5 → 130).
int libraryBpmBin(double bpm);
