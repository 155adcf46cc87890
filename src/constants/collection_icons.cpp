/*
 * Offers the collection editor's icons and colours and turns a stored code point into an icon
 * name. The name table is filled from the editor's list on first use, so an icon added there is
 * named without a second entry.
 */
#include "constants/collection_icons.h"

#include <QHash>

const QList<CollectionIconChoice>& collectionEditorIcons() {
    static const QList<CollectionIconChoice> icons{
        {0xF596, "auto_awesome"}, {0xF5CA, "bolt"},      {0xF86B, "local_fire_department"},
        {0xF0005, "nightlife"},   {0xF7DA, "headphones"}, {0xF8ED, "music_note"},
        {0xF711, "equalizer"},    {0xF02A8, "waves"},     {0xF01D4, "star"},
        {0xF738, "favorite"},     {0xF0306, "diamond"},   {0xF0372, "rocket_launch"},
    };
    return icons;
}

const QList<quint32>& collectionEditorColors() {
    static const QList<quint32> colors{0xFF8B5CF6, 0xFF3B82F6, 0xFF06B6D4, 0xFF10B981, 0xFF84CC16,
                                       0xFFF59E0B, 0xFFEF4444, 0xFFEC4899, 0xFFF97316, 0xFF6366F1};
    return colors;
}

QString collectionIconName(int codePoint) {
    static const QHash<int, QString> names = [] {
        QHash<int, QString> table;
        for (const CollectionIconChoice& icon : collectionEditorIcons()) {
            table.insert(icon.codePoint, QString::fromLatin1(icon.name));
        }
        // Added apart from the editor's list, so the icon can be drawn for a stored collection but
        // is not offered as a choice.
        table.insert(983339, QStringLiteral("schedule")); // the "Recent" preset
        return table;
    }();
    return names.value(codePoint, QStringLiteral("auto_awesome"));
}
