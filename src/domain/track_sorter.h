#pragma once

#include <QList>
#include <QString>

#include "domain/sort_config.h"
#include "models/track_meta.h"

#include <optional>

class TrackIndex;

// Orders tracks by one column of the library table. The sort is stable (equal tracks keep the
// order they came in, in both directions) so a table does not reshuffle rows that compare equal
// when it is sorted again. Texts compare by UTF-16 code units, so capitals come first.
class TrackSorter {
public:
    // A new list with the same records, sorted; the given list is left as it was.
    static QList<TrackMeta> sort(const QList<TrackMeta>& tracks, SortConfig config);
    // The same over a prepared index, whose keys are reused instead of recomputed.
    static QList<TrackMeta> sort(const TrackIndex& index, SortConfig config);
    // The index itself in sorted order, for a view that shows rows straight from the index and
    // so never copies the records.
    static TrackIndex sortIndex(const TrackIndex& index, SortConfig config);
};

// The energy order of an energy word, any case: low/baja 1, medium/media 2, high/alta 3,
// very_high/"muy alta" 4, any other word 2 ("very high" and "muy_alta" included).
int energySortRank(const QString& energy);

// The key order of a Camelot code found in the text: 1A..12A are 1..12, 1B..12B are 13..24;
// no code counts as 0.
quint64 camelotSortValue(const std::optional<QString>& camelot);
