#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The Material Icons font (Apache-2.0), installed with the system package
// fonts-material-design-icons-iconfont and loaded from there at run time. Icons are named as in
// the Material set; the "_rounded" variants are drawn with the regular glyph, the only one the
// package ships. When the font is missing the icons stay blank (never letters), and the log says
// which package to install.
namespace MaterialIcons {

// The installed font file; MIREVO_ICON_FONT overrides it.
QString fontPath();
// Loads the font once; false when it is not available.
bool ensureLoaded();
QFont font(qreal pixelSize);
// The glyph of a Material icon name ("library_music_rounded"), or an empty text for an unknown name.
QString glyph(const QString& name);

void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color, qreal pixelSize);
QPixmap pixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color, int pixelSize);

} // namespace MaterialIcons
