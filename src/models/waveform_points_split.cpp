/*
 * Walks the members of one JSON object once, noting only byte offsets, then cuts the points member
 * out by those offsets. The bytes around its value are kept with their position, and splice uses
 * them to undo the cut. The position holds in the shortened record too, because nothing before the
 * cut changes.
 */
#include "models/waveform_points_split.h"

#include "platform/json_member_scanner.h"

namespace {

// The quotes belong to it because it is compared with the key's raw text; a key spelled with
// escapes does not match.
constexpr QByteArrayView kPointsKey = "\"waveformData\"";

using MemberScanner = JsonMemberScanner;

} // namespace

WaveformPointsSplit WaveformPointsSplit::of(QByteArrayView entry) {
    const MemberScanner scan(entry);
    qsizetype i = scan.skipSpace(0);
    scan.expect(i, '{');
    i = scan.skipSpace(i + 1);
    bool first = true;
    qsizetype previousEnd = -1; // just past the previous member's value
    qsizetype cutStart = -1;
    qsizetype cutEnd = -1;
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    while (scan.at(i) != '}') {
        if (!first) {
            scan.expect(i, ',');
            i = scan.skipSpace(i + 1);
        }
        const qsizetype keyStart = i;
        const qsizetype keyEnd = scan.skipString(i);
        i = scan.skipSpace(keyEnd);
        scan.expect(i, ':');
        const qsizetype start = scan.skipSpace(i + 1);
        const qsizetype end = scan.skipValue(start);
        i = scan.skipSpace(end);
        // Once a cut is set, a second member of the same name stays in the record.
        if (cutStart < 0 && entry.sliced(keyStart, keyEnd - keyStart) == kPointsKey) {
            // A later member goes with the comma before it; the first with the one after it and
            // the spacing up to the next key, so the record reads as the writer would make it.
            cutStart = first ? keyStart : previousEnd;
            // In {"waveformData":[1],"a":2} the trail is the comma and the record {"a":2}; with
            // the members swapped, the lead begins with the comma and the trail is empty.
            cutEnd = first && scan.at(i) == ',' ? scan.skipSpace(i + 1) : end;
            valueStart = start;
            valueEnd = end;
        }
        // Taken before the spacing that follows the value, so a later cut also removes spaces
        // ahead of its comma.
        previousEnd = end;
        first = false;
    }
    if (scan.skipSpace(i + 1) != entry.size()) {
        throw JsonError("analysis entry: text after the object");
    }
    if (cutStart < 0) {
        return WaveformPointsSplit{entry.toByteArray(), {}, {}};
    }
    WaveformPointsSplit split;
    split.points = entry.sliced(valueStart, valueEnd - valueStart).toByteArray();
    split.place.offset = cutStart;
    split.place.lead = entry.sliced(cutStart, valueStart - cutStart).toByteArray();
    split.place.trail = entry.sliced(valueEnd, cutEnd - valueEnd).toByteArray();
    split.record = entry.first(cutStart).toByteArray() + entry.sliced(cutEnd).toByteArray();
    return split;
}

QByteArray WaveformPointsSplit::splice(QByteArrayView record, QByteArrayView points, const WaveformPointsPlace& place) {
    if (!place.present()) {
        return record.toByteArray();
    }
    // An offset equal to the size is accepted and puts the member at the very end.
    if (place.offset > record.size()) {
        throw JsonError("analysis entry: the points' place lies past the record's end");
    }
    QByteArray entry;
    entry.reserve(record.size() + place.lead.size() + points.size() + place.trail.size());
    entry.append(record.first(place.offset));
    entry.append(place.lead);
    entry.append(points);
    entry.append(place.trail);
    entry.append(record.sliced(place.offset));
    return entry;
}
