#include "ui/desktop/library/row_painting.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStringBuilder>

#include <algorithm>
#include <cmath>

namespace RowPainting {

QFont sized(const QFont& base, int px, int weight, bool mono) {
    QFont f = base;
    if (mono) {
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
    }
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Whether the text fits the width whatever its glyphs: most cells (numbers, keys, years, short
// labels) are far shorter than their column, and eliding shapes the whole text once more.
bool surelyFits(const QFontMetricsF& metrics, const QString& text, qreal width) {
    if (double(text.size()) * metrics.maxWidth() > width) {
        return false;
    }
    // The font's widest glyph bounds only its own glyphs; others may come from a fallback font.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

void drawText(QPainter& p, const QRectF& box, const QString& text, const QColor& color, const QFont& font,
              Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    const QFontMetricsF metrics(font);
    const qreal width = box.width() + 0.5;
    const int flags = int(align) | Qt::TextSingleLine;
    if (surelyFits(metrics, text, width)) {
        p.drawText(box, flags, text);
    } else {
        p.drawText(box, flags, metrics.elidedText(text, Qt::ElideRight, width));
    }
}

// A measure for a cache key, in hundredths as a whole number: formatting reals is a large share
// of the cost of a cache hit.
QString hundredths(qreal v) { return QString::number(qRound64(v * 100)); }

// Draws a small antialiased shape (a pill, a bar, an icon, a placeholder) through a pixmap made
// once per look, size and pixel phase: rows repeat a handful of such shapes, and rasterising
// rounded paths and shaping icon glyphs anew for every row is most of a scroll step's cost. The
// pixmap keeps the box's fractional offset, so the blit puts the very pixels the painter would.
// `key` names everything that changes the picture besides the box's size.
void drawShape(QPainter& p, const QRectF& box, const QString& key, const std::function<void(QPainter&, QRectF)>& draw) {
    if (box.width() <= 0 || box.height() <= 0) {
        return;
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPointF origin = p.transform().map(box.topLeft());
    const QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
    const QPointF phase = origin - whole;
    if (p.transform().type() > QTransform::TxTranslate) {
        draw(p, box); // scaled or rotated: no pixel grid to keep
        return;
    }
    const QString full = key % QLatin1Char('|') % hundredths(box.width()) % QLatin1Char('x') %
                         hundredths(box.height()) % QLatin1Char('+') % hundredths(phase.x()) % QLatin1Char(',') %
                         hundredths(phase.y()) % QLatin1Char('@') % hundredths(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(full, &pixmap)) {
        const QSize pixels(int(std::ceil((phase.x() + box.width() + 1) * dpr)),
                           int(std::ceil((phase.y() + box.height() + 1) * dpr)));
        pixmap = QPixmap(pixels);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter q(&pixmap);
        q.setRenderHint(QPainter::Antialiasing);
        q.setRenderHint(QPainter::TextAntialiasing);
        draw(q, QRectF(phase, box.size()));
        q.end();
        QPixmapCache::insert(full, pixmap);
    }
    const QTransform kept = p.transform();
    p.resetTransform();
    p.drawPixmap(whole, pixmap);
    p.setTransform(kept);
}

QString colorKey(const QColor& c) { return QString::number(c.rgba(), 16); }

// A whole cell drawn through the shape cache, for the columns with few distinct values (key,
// badges, energy, type, year) that repeat down the table. `key` names everything drawn; `draw`
// paints in the cell's own coordinates.
void drawCell(QPainter& p, const QRect& cell, const QString& key, const std::function<void(QPainter&)>& draw) {
    drawShape(p, QRectF(cell), key, [&](QPainter& q, QRectF r) {
        q.translate(r.topLeft() - QPointF(cell.topLeft()));
        draw(q);
    });
}

void cachedText(QPainter& p, const QRect& cell, const QString& text, const QColor& color, const QFont& font,
                const QString& fontTag, Qt::Alignment align) {
    drawCell(p, cell,
             QStringLiteral("text:") % fontTag % QLatin1Char(':') % colorKey(color) % QLatin1Char(':') %
                 QString::number(int(align)) % QLatin1Char(':') % text,
             [&](QPainter& q) { drawText(q, QRectF(cell), text, color, font, align); });
}

void pill(QPainter& p, const QRectF& box, const QColor& fill, const QColor& border) {
    p.setPen(border.alpha() ? QPen(border, 0.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
}

void roundedBar(QPainter& p, const QRectF& box, const QColor& fill, qreal radius) {
    drawShape(p, box, QStringLiteral("bar:") % colorKey(fill) % QLatin1Char(':') % hundredths(radius),
              [&](QPainter& q, QRectF r) {
                  q.setPen(Qt::NoPen);
                  q.setBrush(fill);
                  q.drawRoundedRect(r, radius, radius);
              });
}

void icon(QPainter& p, const QRectF& box, const QString& name, const QColor& color, qreal pixelSize) {
    drawShape(p, box,
              QStringLiteral("icon:") % name % QLatin1Char(':') % colorKey(color) % QLatin1Char(':') %
                  hundredths(pixelSize),
              [&](QPainter& q, QRectF r) { MaterialIcons::paint(q, r, name, color, pixelSize); });
}


void genreBadge(QPainter& p, const QRect& cell, const QString& style, const BadgeFonts& fonts) {
    if (style.isEmpty()) {
        cachedText(p, cell, QStringLiteral("--"), white(0.15), fonts.small, fonts.tag % u's');
        return;
    }
    drawCell(p, cell, QStringLiteral("genre:") % fonts.tag % QLatin1Char(':') % style, [&](QPainter& q) {
        const QColor c = TrackColors::genreColor(style);
        const QString text = TrackColors::capitalize(style);
        const double w = std::min<double>(cell.width() - 6, QFontMetricsF(fonts.badge).horizontalAdvance(text) + 14);
        const QRectF box(cell.left(), cell.center().y() - 9.5, w, 20);
        pill(q, box, QColor(c.red(), c.green(), c.blue(), 26));
        drawText(q, box.adjusted(6, 0, -6, 0), text, c, fonts.badge);
    });
}

void camelotBadge(QPainter& p, const QRect& cell, const std::optional<QString>& camelot, const BadgeFonts& fonts) {
    if (!camelot || camelot->isEmpty()) {
        cachedText(p, cell, QStringLiteral("--"), white(0.2), fonts.small, fonts.tag % u's');
        return;
    }
    const QString& code = *camelot;
    drawCell(p, cell, QStringLiteral("camelot:") % fonts.tag % QLatin1Char(':') % code, [&](QPainter& q) {
        const QColor c = camelotBadgeColor(code);
        const double w = QFontMetrics(fonts.camelot).horizontalAdvance(code) + 12;
        const QRectF box(cell.left(), cell.center().y() - 9.5, std::min<double>(w, cell.width() - 4), 20);
        pill(q, box, QColor(c.red(), c.green(), c.blue(), 38), QColor(c.red(), c.green(), c.blue(), 77));
        drawText(q, box, code, c, fonts.camelot, Qt::AlignCenter);
    });
}

void energyIndicator(QPainter& p, const QRect& cell, const QString& energy, const BadgeFonts& fonts) {
    drawCell(p, cell, QStringLiteral("energy:") % fonts.tag % QLatin1Char(':') % energy, [&](QPainter& q) {
        const QColor c = EnergyColors::fromKey(energy);
        const QRectF track(cell.left(), cell.center().y() - 2.5, 40, 6);
        q.setPen(Qt::NoPen);
        q.setBrush(white(0.06));
        q.drawRoundedRect(track, 3, 3);
        q.setBrush(c);
        q.drawRoundedRect(QRectF(track.topLeft(), QSizeF(40 * RowEnergyIndicator::energyVal(energy), 6)), 3, 3);
        drawText(q, QRectF(cell.left() + 46, cell.top(), std::max(0, cell.width() - 46), cell.height()),
                 RowEnergyIndicator::shortEnergy(energy), c, fonts.energy);
    });
}

void typeBadge(QPainter& p, const QRect& cell, const std::optional<QString>& type, const BadgeFonts& fonts) {
    if (!type || type->isEmpty()) {
        cachedText(p, cell, QStringLiteral("--"), white(0.15), fonts.small, fonts.tag % u's');
    } else {
        cachedText(p, cell, type->toUpper(), TrackTypeColors::fromType(type), fonts.badge, fonts.tag % u'b');
    }
}

} // namespace RowPainting
