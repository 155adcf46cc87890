#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

// The Material icons the library views draw, beyond those the shell's table knows; drawn with
// the same font. Unknown names fall back to the shell's table (and stay blank when unknown there).
namespace LibraryIcons {

QString glyph(const QString& name);
void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color, qreal pixelSize);
QIcon icon(const QString& name, const QColor& color, int pixelSize);

} // namespace LibraryIcons
