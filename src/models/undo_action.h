#pragma once

#include <QByteArray>
#include <QString>

#include "utils/timestamp.h"

class JsonWriter;

// One undoable edit of a track: the track's override as JSON before and after the edit. Taking
// the edit back sets `oldValue` as the track's override again, doing it again sets `newValue`;
// the history itself holds no knowledge of what an override is.
struct UndoAction {
    static constexpr const char* kOverrideType = "override";

    QString id; // the track id, "_" and the recording time in milliseconds
    QString type = QString::fromLatin1(kOverrideType);
    QString targetId;    // the track id
    QByteArray oldValue; // compact JSON text of an object
    QByteArray newValue; // compact JSON text of an object
    Timestamp timestamp;
    QString description; // shown after "Undo: " or "Redo: "

    // An edit of a track's override, recorded now (or at `at`). Throws JsonError when either
    // value is not the text of a JSON object, so a broken record never reaches the history.
    static UndoAction forOverride(const QString& trackId, const QByteArray& oldValue,
                                  const QByteArray& newValue, const QString& description,
                                  Timestamp at = Timestamp::now());

    // {"id", "type", "targetId", "oldValue", "newValue", "timestamp", "description"} in that
    // order. Throws JsonError when oldValue or newValue is not the text of a JSON object.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;

    friend bool operator==(const UndoAction&, const UndoAction&) = default;
};
