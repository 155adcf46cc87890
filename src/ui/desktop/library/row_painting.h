#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

// The painting of the track rows' cells and badges, shared by every painted track list (the
// library table, the collection tracks): rows repeat a handful of shapes, so small pictures are
// drawn once per look and size and then blitted.
namespace RowPainting {

QFont sized(const QFont& base, int px, int weight = QFont::Normal, bool mono = false);
// Whether the text fits the width whatever its glyphs: most cells (numbers, keys, years, short
// labels) are far shorter than their column, and eliding shapes the whole text once more.
bool surelyFits(const QFontMetricsF& metrics, const QString& text, qreal width);
// One line, elided at the right when it does not fit.
void drawText(QPainter& p, const QRectF& box, const QString& text, const QColor& color, const QFont& font,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A measure for a cache key, in hundredths as a whole number.
QString hundredths(qreal v);
// Draws a small antialiased shape through a pixmap made once per look, size and pixel phase;
// `key` names everything that changes the picture besides the box's size.
void drawShape(QPainter& p, const QRectF& box, const QString& key, const std::function<void(QPainter&, QRectF)>& draw);
QString colorKey(const QColor& c);
// A whole cell drawn through the shape cache; `draw` paints in the cell's own coordinates.
void drawCell(QPainter& p, const QRect& cell, const QString& key, const std::function<void(QPainter&)>& draw);
void cachedText(QPainter& p, const QRect& cell, const QString& text, const QColor& color, const QFont& font,
                const QString& fontTag, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
void pill(QPainter& p, const QRectF& box, const QColor& fill, const QColor& border = Qt::transparent);
void roundedBar(QPainter& p, const QRectF& box, const QColor& fill, qreal radius);
void icon(QPainter& p, const QRectF& box, const QString& name, const QColor& color, qreal pixelSize);

// The badges of a track row. `fontTag` names the fonts in the cache keys (new fonts, new
// pictures); `small` draws the "--" of an empty value.
struct BadgeFonts {
    QString tag;
    QFont small, badge, camelot, energy;
};
// The genre capitalised in its colour on a faint pill.
void genreBadge(QPainter& p, const QRect& cell, const QString& style, const BadgeFonts& fonts);
// The Camelot code in a pill of the code's colour.
void camelotBadge(QPainter& p, const QRect& cell, const std::optional<QString>& camelot, const BadgeFonts& fonts);
// A short bar filled by the energy and its short label.
void energyIndicator(QPainter& p, const QRect& cell, const QString& energy, const BadgeFonts& fonts);
// The track type in capitals in its colour.
void typeBadge(QPainter& p, const QRect& cell, const std::optional<QString>& type, const BadgeFonts& fonts);

} // namespace RowPainting
