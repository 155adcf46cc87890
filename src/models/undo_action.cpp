#include "models/undo_action.h"

#include "platform/json.h"

namespace {

// The value as compact text, after checking that it is one JSON object.
QByteArray compactObject(const QByteArray& text, const char* field) {
    const JsonDocument document = JsonDocument::parse(text);
    if (!document.root().isObject()) {
        throw JsonError(std::string("UndoAction: \"") + field + "\" is not a JSON object");
    }
    return document.root().raw();
}

} // namespace

UndoAction UndoAction::forOverride(const QString& trackId, const QByteArray& oldValue,
                                   const QByteArray& newValue, const QString& description, Timestamp at) {
    UndoAction action;
    action.id = trackId + QLatin1Char('_') + QString::number(at.msecSinceEpoch());
    action.targetId = trackId;
    action.oldValue = compactObject(oldValue, "oldValue");
    action.newValue = compactObject(newValue, "newValue");
    action.timestamp = at;
    action.description = description;
    return action;
}

void UndoAction::writeJson(JsonWriter& out) const {
    // Checked here too: the fields are public, and raw text would otherwise go out unchecked.
    const QByteArray oldObject = compactObject(oldValue, "oldValue");
    const QByteArray newObject = compactObject(newValue, "newValue");
    out.beginObject();
    out.field("id", id);
    out.field("type", type);
    out.field("targetId", targetId);
    out.key("oldValue");
    out.raw(oldObject);
    out.key("newValue");
    out.raw(newObject);
    out.field("timestamp", timestamp.toIso());
    out.field("description", description);
    out.endObject();
}

QByteArray UndoAction::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}
