/*
 * Holds the colours and icons on offer for folders and finds the glyph for a stored icon value.
 * The tables are built on first use and returned by reference, so callers share one copy.
 */
#include "constants/folder_styles.h"

#include "models/library_folder.h"

namespace FolderStyles {

const QList<quint32>& colors() {
    static const QList<quint32> table{0xFF673AB7, 0xFF2196F3, 0xFF009688, 0xFF4CAF50, 0xFFFFC107,
                                      0xFFFF9800, 0xFFF44336, 0xFFE91E63, 0xFF3F51B5, 0xFF00BCD4};
    return table;
}

const QList<Icon>& icons() {
    static const QList<Icon> table{
        {LibraryFolder::kDefaultIcon, "folder"},
        {0xF8ED, "music_note"},
        {0xF554, "album"},
        {0xF7DA, "headphones"},
        {0xF0005, "nightlife"},
        {0xF625, "celebration"},
        {0xF01D4, "star"},
        {0xF738, "favorite"},
        {0xF86B, "local_fire_department"},
        {0xF02A8, "waves"},
    };
    return table;
}

QString glyphOf(int codePoint) {
    // A linear scan is enough for ten entries, and the first match wins.
    for (const Icon& icon : icons()) {
        if (icon.codePoint == codePoint) {
            return QString::fromLatin1(icon.glyph);
        }
    }
    return QStringLiteral("folder");
}

} // namespace FolderStyles
