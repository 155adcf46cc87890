#pragma once

#include <QList>
#include <QString>

// Collections store their icon as a code point of another icon font than the one the program
// ships (the cloud sync carries that form to other devices, so it is kept as it is). This table
// names the bundled font's icon for each stored code point.
struct CollectionIconChoice {
    int codePoint;
    const char* name;
};

// The twelve icons the collection editor offers, in its order.
const QList<CollectionIconChoice>& collectionEditorIcons();
// The ten colours the collection editor offers (ARGB), in its order.
const QList<quint32>& collectionEditorColors();

// The bundled icon's name for a stored code point: the editor's icons and the presets' ones;
// auto_awesome for a code point it does not know (which stays stored as it was).
QString collectionIconName(int codePoint);
