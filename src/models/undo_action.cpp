/*
 * Records edits of overrides as pairs of JSON objects, one pair per track, and applies such a pair
 * backward or forward to an override as it stands now. forOverrideEdits compares before and after
 * and keeps the fields that differ; applyChange parses both sides and moves the fields that still
 * hold the expected value. Both walk the same list of fields, whose keys must match those
 * TrackOverride::fromJson reads, or a recorded value would be lost on the way back.
 */
#include "models/undo_action.h"

#include "platform/json.h"

#include <QSet>

#include <string_view>

namespace {

// The value as compact text, after checking that it is one JSON object.
QByteArray compactObject(const QByteArray& text, const char* field) {
    const JsonDocument document = JsonDocument::parse(text);
    if (!document.root().isObject()) {
        throw JsonError(std::string("UndoAction: \"") + field + "\" is not a JSON object");
    }
    return document.root().raw();
}

// Each field of an override with its JSON key, in the stored order.
template <class Visit> void forEachOverrideField(Visit&& visit) {
    // The members differ in type, so the visitor must be generic. A field left out here is neither
    // recorded nor restored by undo and redo.
    visit("style", &TrackOverride::style);
    visit("energy", &TrackOverride::energy);
    visit("artist", &TrackOverride::artist);
    visit("title", &TrackOverride::title);
    visit("notes", &TrackOverride::notes);
    visit("artworkUrl", &TrackOverride::artworkUrl);
    visit("trackType", &TrackOverride::trackType);
    visit("beatOffset", &TrackOverride::beatOffset);
    visit("bpmAdjust", &TrackOverride::bpmAdjust);
    visit("tags", &TrackOverride::tags);
    visit("gridMarkers", &TrackOverride::gridMarkers);
}

// An unset list is written as null and an empty one as [], so undo can tell removing the tags from
// emptying them.
void writeFieldValue(JsonWriter& out, const std::optional<QStringList>& list) {
    if (!list) {
        out.null();
        return;
    }
    out.beginArray();
    for (const QString& item : *list) {
        out.value(item);
    }
    out.endArray();
}

void writeFieldValue(JsonWriter& out, const std::optional<QList<GridMarker>>& markers) {
    if (!markers) {
        out.null();
        return;
    }
    writeGridMarkers(out, *markers);
}

// Serves texts and numbers. For the two list types the plain overloads above win, as a
// non-template function is preferred over an equally good template.
template <class T> void writeFieldValue(JsonWriter& out, const std::optional<T>& value) {
    out.value(value);
}

// The fields of `o` that differ between `a` and `b`, as one object.
QByteArray differingFields(const TrackOverride& o, const TrackOverride& a, const TrackOverride& b) {
    JsonWriter out;
    out.beginObject();
    forEachOverrideField([&](const char* key, auto TrackOverride::*field) {
        // Which fields go in depends on `a` and `b` alone, while the values come from `o`. Called
        // once with each side as `o`, it gives two objects with the same keys: a title changed
        // from "A" to "B" and a style newly set to "techno" give {"style":null,"title":"A"} and
        // {"style":"techno","title":"B"}.
        if (a.*field != b.*field) {
            out.key(key);
            writeFieldValue(out, o.*field);
        }
    });
    out.endObject();
    return out.toUtf8();
}

// Counts members whose value is null too. The parsed override cannot show these, since it reads
// null and absent alike as unset.
QSet<QString> memberKeys(const JsonValue& object) {
    QSet<QString> keys;
    for (const JsonMember member : object.members()) {
        keys.insert(member.key);
    }
    return keys;
}

} // namespace

std::optional<UndoAction> UndoAction::forOverrideEdits(const QList<OverrideEdit>& edits,
                                                       const QString& description, Timestamp at) {
    std::optional<UndoAction> action;
    QSet<QString> seen;
    for (const OverrideEdit& edit : edits) {
        // An edit that changes nothing is skipped before its id is noted, so a later edit of the
        // same track that does change something still counts.
        if (edit.before == edit.after || seen.contains(edit.trackId)) {
            continue;
        }
        seen.insert(edit.trackId);
        TrackChange change{edit.trackId, differingFields(edit.before, edit.before, edit.after),
                           differingFields(edit.after, edit.before, edit.after)};
        // The action comes into being with the first real change, whose track fills the action's
        // own fields; later tracks go to the list. Without a real change the result stays empty.
        if (!action) {
            action.emplace();
            action->id = edit.trackId + QLatin1Char('_') + QString::number(at.msecSinceEpoch());
            action->targetId = std::move(change.targetId);
            action->oldValue = std::move(change.oldValue);
            action->newValue = std::move(change.newValue);
            action->timestamp = at;
            action->description = description;
        } else {
            action->otherTracks.append(std::move(change));
        }
    }
    return action;
}

QList<UndoAction::TrackChange> UndoAction::changes() const {
    QList<TrackChange> all;
    all.reserve(trackCount());
    // The action's own track is always first, so the list is never empty; writeJson relies on
    // both.
    all.append({targetId, oldValue, newValue});
    all.append(otherTracks);
    return all;
}

TrackOverride UndoAction::applyChange(TrackOverride present, const TrackChange& change, Direction direction) {
    const JsonDocument oldDocument = JsonDocument::parse(change.oldValue);
    const JsonDocument newDocument = JsonDocument::parse(change.newValue);
    // A field missing from one side has no value there, as in a stored override.
    const TrackOverride before = TrackOverride::fromJson(oldDocument.root());
    const TrackOverride after = TrackOverride::fromJson(newDocument.root());
    // The union of both sides, so a field named on only one side counts as touched and is unset on
    // the other.
    const QSet<QString> touched = memberKeys(oldDocument.root()) + memberKeys(newDocument.root());
    // Undo moves from the after values to the before values, redo the other way round.
    const TrackOverride& from = direction == Direction::undo ? after : before;
    const TrackOverride& to = direction == Direction::undo ? before : after;
    forEachOverrideField([&](const char* key, auto TrackOverride::*field) {
        // For a title changed from "A" to "B", undo turns a present "B" into "A" but leaves a
        // later "C" alone. If the title was unset before, undo unsets it again.
        if (touched.contains(QLatin1String(key)) && present.*field == from.*field) {
            present.*field = to.*field;
        }
    });
    return present;
}

void UndoAction::writeJson(JsonWriter& out) const {
    // Checked here too, all before anything is written: the fields are public, and raw text
    // would otherwise go out unchecked.
    QList<TrackChange> checked = changes();
    // Works on the copies changes() returned, so the action keeps its own texts.
    for (TrackChange& change : checked) {
        change.oldValue = compactObject(change.oldValue, "oldValue");
        change.newValue = compactObject(change.newValue, "newValue");
    }
    // Writes members into an object the caller has already opened, which lets the first track sit
    // at the top level and the others in objects of their own.
    const auto writeTrack = [&out](const TrackChange& change) {
        out.field("targetId", change.targetId);
        out.key("oldValue");
        out.raw(change.oldValue);
        out.key("newValue");
        out.raw(change.newValue);
    };
    out.beginObject();
    out.field("id", id);
    out.field("type", type);
    writeTrack(checked.first());
    out.field("timestamp", timestamp.toIso());
    out.field("description", description);
    if (checked.size() > 1) {
        out.key("otherTracks");
        out.beginArray();
        // Starts at 1 because the first track has already been written at the top level.
        for (qsizetype i = 1; i < checked.size(); ++i) {
            out.beginObject();
            writeTrack(checked[i]);
            out.endObject();
        }
        out.endArray();
    }
    out.endObject();
}

QByteArray UndoAction::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}
