/*
 * Draws named Material icons as text, since an icon is one character of the icon font. A name is
 * looked up in the local table first and then in MaterialIcons, so a name present in both takes
 * the code listed here. The icon function renders through paint, which goes through glyph, so the
 * three agree on what a name looks like.
 */
#include "ui/desktop/library/library_icons.h"

#include "ui/desktop/shell/material_icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace {

// Built once, on first use. The codes fit in char16_t, so a glyph is a single QChar; a code above
// 0xFFFF would need another value type.
const QHash<QString, char16_t>& codePoints() {
    static const QHash<QString, char16_t> table{
        {QStringLiteral("favorite"), 0xe87d},         {QStringLiteral("favorite_border"), 0xe87e},
        {QStringLiteral("edit"), 0xe3c9},             {QStringLiteral("smartphone"), 0xe32c},
        {QStringLiteral("cloud"), 0xe2bd},            {QStringLiteral("speaker"), 0xe32d},
        {QStringLiteral("sticky_note_2"), 0xf1fc},    {QStringLiteral("music_note"), 0xe405},
        {QStringLiteral("warning_amber"), 0xf083},    {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("arrow_upward"), 0xe5d8},     {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("add"), 0xe145},              {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("file_open"), 0xeaf3},        {QStringLiteral("search_off"), 0xea76},
        {QStringLiteral("play_arrow"), 0xe037},       {QStringLiteral("auto_fix_high"), 0xe663},
        {QStringLiteral("edit_note"), 0xe745},        {QStringLiteral("note_add"), 0xe89c},
        {QStringLiteral("content_copy"), 0xe14d},     {QStringLiteral("folder_off"), 0xeb83},
        {QStringLiteral("delete_outline"), 0xe92e},   {QStringLiteral("remove_circle_outline"), 0xe15d},
        {QStringLiteral("star"), 0xe838},
    };
    return table;
}

} // namespace

QString LibraryIcons::glyph(const QString& name) {
    const auto it = codePoints().constFind(name);
    return it == codePoints().constEnd() ? MaterialIcons::glyph(name) : QString(QChar(it.value()));
}

void LibraryIcons::paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color,
                         qreal pixelSize) {
    // Draws nothing without the icon font, as another font could show a placeholder or a wrong
    // character.
    if (!MaterialIcons::ensureLoaded()) {
        return;
    }
    painter.save();
    painter.setFont(MaterialIcons::font(pixelSize));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, glyph(name));
    painter.restore();
}

QIcon LibraryIcons::icon(const QString& name, const QColor& color, int pixelSize) {
    // Twice the size at a pixel ratio of 2 stays sharp on high-density screens: a size of 16 gives
    // 32 by 32 pixels, while the painter still works in 16 by 16.
    QPixmap pm(pixelSize * 2, pixelSize * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, QRectF(0, 0, pixelSize, pixelSize), name, color, pixelSize);
    p.end();
    return QIcon(pm);
}
