#pragma once

#include <QString>

#include "utils/timestamp.h"

#include <optional>

class JsonValue;
class JsonWriter;

// A folder of the user's own in the library tree. Folders are linked to their parent by id;
// which tracks sit in a folder is kept by FoldersService, not here.
struct LibraryFolder {
    static constexpr quint32 kDefaultColor = 0xFF673AB7; // Material deep purple
    static constexpr int kDefaultIcon = 63358;           // the rounded folder of the MaterialIcons font

    QString id; // the creation time in milliseconds since the epoch, as decimal text
    QString name;
    quint32 color = kDefaultColor; // ARGB
    int icon = kDefaultIcon;       // code point in the MaterialIcons font
    Timestamp createdAt = Timestamp::now();
    std::optional<QString> parentId; // none for a root folder

    // Replaces the given fields only; id, creation time and parent stay.
    LibraryFolder copyWith(std::optional<quint32> newColor = std::nullopt,
                           std::optional<int> newIcon = std::nullopt,
                           std::optional<QString> newName = std::nullopt) const;

    // {"id", "name", "color", "icon", "createdAt", and "parentId" only for a folder with a parent}.
    void writeJson(JsonWriter& out) const;
    // "id" and "name" are required; the others fall back to the defaults above (createdAt to now).
    // Throws JsonError for a record it cannot read, including a colour outside 32 bits, an icon
    // that is no code point and a creation time that is not an ISO-8601 date.
    static LibraryFolder fromJson(const JsonValue& json);

    // Folders are the same folder when their ids are equal, whatever else was edited.
    friend bool operator==(const LibraryFolder& a, const LibraryFolder& b) { return a.id == b.id; }
};
