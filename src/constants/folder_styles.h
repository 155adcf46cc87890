#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The colours and icons a library folder can be given. A folder stores its icon as the code
// point the icon has in the rounded Material icon set (LibraryFolder::kDefaultIcon is the
// folder); the program draws each with the glyph of the same name from the icon font it ships
// with. A stored value outside this table is kept as it is and drawn as the folder glyph.
namespace FolderStyles {

struct Icon {
    int codePoint; // stored in the folder
    const char* glyph; // the icon's name in the shipped icon font
};

// The ten folder colours in the order offered (Material 500 shades: deep purple, blue, teal,
// green, amber, orange, red, pink, indigo, cyan); deep purple is a new folder's.
const QList<quint32>& colors();
// The ten folder icons in the order offered; the folder icon first, a new folder's.
const QList<Icon>& icons();
// The glyph name of a stored icon value; "folder" for a value outside the table.
QString glyphOf(int codePoint);

} // namespace FolderStyles
