/*
 * Turns a folder into JSON and back, and makes edited copies of it. Reading starts from a default
 * folder and overwrites only what the record holds, so an absent colour, icon or creation time
 * keeps its default. Values are checked before they are stored, and a failed check throws, so no
 * half-read folder is returned.
 */
#include "models/library_folder.h"

#include "platform/json.h"

LibraryFolder LibraryFolder::copyWith(std::optional<quint32> newColor, std::optional<int> newIcon,
                                      std::optional<QString> newName) const {
    LibraryFolder copy = *this;
    if (newColor) {
        copy.color = *newColor;
    }
    if (newIcon) {
        copy.icon = *newIcon;
    }
    // Only nullopt keeps the old name; an empty text that is passed in replaces it.
    if (newName) {
        copy.name = std::move(*newName);
    }
    return copy;
}

void LibraryFolder::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("id", id);
    out.field("name", name);
    // Widened so the default 0xFF673AB7 goes out as the positive 4284955319, which the range check
    // in fromJson accepts.
    out.field("color", qint64(color));
    out.field("icon", qint64(icon));
    out.field("createdAt", createdAt.toIso());
    if (parentId) {
        out.field("parentId", *parentId);
    }
    out.endObject();
}

LibraryFolder LibraryFolder::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a folder is not a JSON object");
    }
    LibraryFolder folder;
    const std::optional<QString> id = json.optString("id");
    const std::optional<QString> name = json.optString("name");
    if (!id || !name) {
        throw JsonError("a folder needs the texts \"id\" and \"name\"");
    }
    folder.id = *id;
    folder.name = *name;
    if (const std::optional<qint64> color = json.optInteger("color")) {
        // Tested on the 64-bit value, because the cast below would wrap: 0x100000000 would turn
        // into 0.
        if (*color < 0 || *color > qint64(0xFFFFFFFF)) {
            throw JsonError("\"color\" is not a 32-bit ARGB value");
        }
        folder.color = quint32(*color);
    }
    if (const std::optional<qint64> icon = json.optInteger("icon")) {
        if (*icon < 0 || *icon > 0x10FFFF) {
            throw JsonError("\"icon\" is not a code point");
        }
        folder.icon = int(*icon);
    }
    if (const std::optional<QString> createdAt = json.optString("createdAt")) {
        const std::optional<Timestamp> parsed = Timestamp::parseIso(*createdAt);
        if (!parsed) {
            throw JsonError("\"createdAt\" is not an ISO-8601 date: " + createdAt->toStdString());
        }
        folder.createdAt = *parsed;
    }
    folder.parentId = json.optString("parentId");
    return folder;
}
