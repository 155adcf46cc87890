/*
 * Stores beat grid markers as JSON and reads them back, leaving out what is not set so that an
 * absent value stays absent. It also lists the pads the markers occupy.
 */
#include "models/grid_marker.h"

#include "models/track_cue.h"
#include "platform/json.h"

#include <cmath>

void GridMarker::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("positionMs", positionMs);
    if (bpm) {
        out.field("bpm", *bpm);
    }
    if (hotCue) {
        out.field("hotCue", qint64(*hotCue));
    }
    if (name) {
        out.field("name", *name);
    }
    if (meter) {
        out.field("meter", *meter);
    }
    if (beat) {
        out.field("beat", *beat);
    }
    out.endObject();
}

GridMarker GridMarker::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a grid marker is not a JSON object");
    }
    GridMarker marker;
    marker.positionMs = json.number("positionMs", 0);
    // JSON has no notation for infinity or NaN, so such a position could not be written back.
    if (!std::isfinite(marker.positionMs)) {
        throw JsonError("a grid marker's \"positionMs\" is not a finite number");
    }
    marker.bpm = json.optNumber("bpm");
    if (const std::optional<qint64> pad = json.optInteger("hotCue")) {
        marker.hotCue = hotCueOf(*pad);
        // A number that hotCueOf maps to the memory cue means no pad, so the marker is kept but
        // holds none.
        if (marker.hotCue == kMemoryCuePad) {
            marker.hotCue.reset();
        }
    }
    marker.name = json.optString("name");
    marker.meter = json.optString("meter");
    marker.beat = json.optInteger("beat");
    return marker;
}

// Pads come in marker order, and one held by two markers appears twice. The range is checked again
// because hotCue is a plain field that can be set without fromJson.
QList<int> gridMarkerPads(const QList<GridMarker>& markers) {
    QList<int> pads;
    for (const GridMarker& marker : markers) {
        if (marker.hotCue && *marker.hotCue >= 0 && *marker.hotCue < kHotCuePadCount) {
            pads.append(*marker.hotCue);
        }
    }
    return pads;
}
