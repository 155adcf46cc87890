#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/track_override.h"
#include "utils/timestamp.h"

#include <optional>

class JsonWriter;

// One track's override as a change of the DJ's found it and left it.
struct OverrideEdit {
    QString trackId;
    TrackOverride before;
    TrackOverride after;
};

// One undoable change of the DJ's to the overrides of one or more tracks (an edit-dialog save, a
// batch edit, a DJ-software import): per track, only the fields the change set, with the values
// they held before and the values it left. Taking the change back puts a field's earlier value
// back only where the field still holds what the change left, so a later edit of that field, and
// every field the change did not set, stay as they are; doing it again is the mirror image. The
// history itself holds no knowledge of what an override is.
struct UndoAction {
    static constexpr const char* kOverrideType = "override";

    // One track's share: JSON objects holding only the fields the change set (null for a field
    // without a value), before and after.
    struct TrackChange {
        QString targetId;
        QByteArray oldValue;
        QByteArray newValue;

        friend bool operator==(const TrackChange&, const TrackChange&) = default;
    };

    enum class Direction { undo, redo };

    QString id; // the (first) track id, "_" and the recording time in milliseconds
    QString type = QString::fromLatin1(kOverrideType);
    QString targetId;    // the (first) track id
    QByteArray oldValue; // compact JSON text of an object: that track's fields before
    QByteArray newValue; // compact JSON text of an object: the same fields after
    Timestamp timestamp;
    QString description; // shown after "Undo: " or "Redo: "
    // A change of several tracks is one step: the tracks after the first, in order.
    QList<TrackChange> otherTracks;

    // A change of the DJ's over the given tracks, keeping of each only the fields that differ
    // between before and after (an id given twice counts once, its first edit); none when no
    // field of any track differs. Pure: also built in workers, for a whole library.
    static std::optional<UndoAction> forOverrideEdits(const QList<OverrideEdit>& edits,
                                                      const QString& description,
                                                      Timestamp at = Timestamp::now());

    // Every track's share, the first track's first.
    QList<TrackChange> changes() const;
    qsizetype trackCount() const { return 1 + otherTracks.size(); }

    // `present`, one of the step's tracks' override now, with the change taken back (undo) or
    // made again (redo): each field the change set moves to the value of that direction only
    // where it still holds the value of the other; every other field stays. Throws JsonError on
    // values that are not JSON objects.
    static TrackOverride applyChange(TrackOverride present, const TrackChange& change, Direction direction);

    // {"id", "type", "targetId", "oldValue", "newValue", "timestamp", "description"} in that
    // order, then, for a change of several tracks, "otherTracks": a list of {"targetId",
    // "oldValue", "newValue"}. Throws JsonError when a value is not the text of a JSON object.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;

    friend bool operator==(const UndoAction&, const UndoAction&) = default;
};
