/*
 * Writes a user's edits of one track as a JSON object, reads them back, and removes from an
 * override the edits another one also holds. Unset fields stay unset through a round trip, because
 * writing skips them and reading leaves them empty. The marker list has its own pair of functions,
 * so that undo records can store it in the same form.
 */
#include "models/track_override.h"

void writeGridMarkers(JsonWriter& w, const QList<GridMarker>& markers) {
    w.beginArray();
    for (const GridMarker& marker : markers) {
        marker.writeJson(w);
    }
    w.endArray();
}

QList<GridMarker> readGridMarkers(const JsonValue& list) {
    QList<GridMarker> markers;
    markers.reserve(list.size());
    // Markers keep their order. If one cannot be read, the error leaves this function and no
    // partial list is returned.
    for (const JsonValue marker : list.elements()) {
        markers.append(GridMarker::fromJson(marker));
    }
    return markers;
}

void TrackOverride::writeJson(JsonWriter& w) const {
    // A field never set gets no member: stored as null it would read, to the other computer's
    // merge, like a value this computer chose.
    const auto optional = [&w](const char* key, const auto& value) {
        if (value) {
            w.field(key, value);
        }
    };
    w.beginObject();
    optional("style", style);
    optional("energy", energy);
    optional("artist", artist);
    optional("title", title);
    optional("notes", notes);
    optional("artworkUrl", artworkUrl);
    optional("trackType", trackType);
    optional("beatOffset", beatOffset);
    optional("bpmAdjust", bpmAdjust);
    // The test is for a set list, not a filled one: a set but empty list is written as [], which
    // keeps it apart from tags never set.
    if (tags) {
        w.key("tags");
        w.beginArray();
        for (const QString& tag : *tags) {
            w.value(tag);
        }
        w.endArray();
    }
    if (gridMarkers) {
        w.key("gridMarkers");
        writeGridMarkers(w, *gridMarkers);
    }
    w.endObject();
}

QByteArray TrackOverride::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

TrackOverride TrackOverride::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("override: expected an object");
    }
    TrackOverride o;
    o.style = json.optString("style");
    o.energy = json.optString("energy");
    o.artist = json.optString("artist");
    o.title = json.optString("title");
    o.notes = json.optString("notes");
    o.artworkUrl = json.optString("artworkUrl");
    o.trackType = json.optString("trackType");
    o.beatOffset = json.optNumber("beatOffset");
    o.bpmAdjust = json.optNumber("bpmAdjust");
    const JsonValue tags = json.array("tags");
    // A null here means there is no list to read, so the tags stay unset instead of becoming an
    // empty list.
    if (!tags.isNull()) {
        QStringList list;
        list.reserve(tags.size());
        for (const JsonValue tag : tags.elements()) {
            list.append(tag.toString());
        }
        o.tags = std::move(list);
    }
    if (const JsonValue markers = json.array("gridMarkers"); !markers.isNull()) {
        o.gridMarkers = readGridMarkers(markers);
    }
    return o;
}

TrackOverride TrackOverride::fromJsonText(const QByteArray& json) {
    const JsonDocument document = JsonDocument::parse(json);
    return fromJson(document.root());
}

TrackOverride TrackOverride::withoutEditsHeldIn(const TrackOverride& held) const {
    TrackOverride next = *this;
    // Compares field by field: if both titles are "A", the title is cleared; if this one has since
    // become "B", it stays. A field set here but unset in the other override stays too.
    const auto reset = [&](auto TrackOverride::*field) {
        if (next.*field == held.*field) {
            (next.*field).reset();
        }
    };
    // The fields are listed by hand and notes are left out on purpose. A new field survives this
    // call unless it gets a line here, and it needs its own lines in writeJson and fromJson to be
    // stored.
    reset(&TrackOverride::style);
    reset(&TrackOverride::energy);
    reset(&TrackOverride::artist);
    reset(&TrackOverride::title);
    reset(&TrackOverride::artworkUrl);
    reset(&TrackOverride::trackType);
    reset(&TrackOverride::beatOffset);
    reset(&TrackOverride::bpmAdjust);
    reset(&TrackOverride::tags);
    reset(&TrackOverride::gridMarkers);
    return next;
}
