#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

#include <algorithm>
#include <span>
#include <vector>

// Drawing straight into the pixels of a layer image (ARGB32 premultiplied), for the shapes a
// waveform layer has by the thousand or that run its whole height: a QPainter call per shape
// costs more than the shape, and Qt's raster engine hands every tall fill to its thread pool.
namespace waveform_layer {

// A colour as the blends take it: straight channels and alpha, 0..1. Worked out once for a colour
// many shapes share (QColor's conversions are calls into Qt).
struct BlendColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    static BlendColor of(const QColor& color);
};

// Rectangles bound for one layer image, kept in drawing order instead of written at once: a layer
// whose shapes run its whole height (zones, loop regions, the grid) has rows by the hundred that
// they all cover alike, and written from the list such a row is worked out once
// (LayerPixels::writeRows).
class LayerRects {
public:
    struct Item {
        QRectF rect; // canvas coordinates
        BlendColor color;
        bool antialiased = true;
        // A dashed line: dashes `dash` long every `every` from the rectangle's top while above
        // `limit`, each as wide as the rectangle.
        double dash = 0;
        double every = 0;
        double limit = 0;
    };

    void add(const QRectF& rect, const BlendColor& color, bool antialiased) {
        m_items.push_back({rect, color, antialiased});
    }
    // A vertical dashed line `width` wide centred on x, antialiased, from `top` down to `limit`.
    void addDashes(double x, double width, double top, double limit, double dash, double every,
                   const BlendColor& color) {
        m_items.push_back({QRectF(x - width / 2, top, width, 0), color, true, dash, every, limit});
    }
    // Calls `rect` with each rectangle an item stands for: itself, or each dash of a dashed line.
    template <typename Rect>
    static void forEachRect(const Item& item, Rect&& rect) {
        if (!(item.every > 0)) {
            rect(item.rect);
            return;
        }
        for (double y = item.rect.top(); y < item.limit; y += item.every) {
            rect(QRectF(item.rect.left(), y, item.rect.width(), std::min(y + item.dash, item.limit) - y));
        }
    }
    // The grid's hairlines: aliased rectangles `width` wide at each of `lefts`, from `top` to `bottom`.
    void addColumns(std::span<const double> lefts, double width, double top, double bottom,
                    const BlendColor& color);
    qsizetype size() const { return qsizetype(m_items.size()); }
    const std::vector<Item>& items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

// The pixels of one layer image and where it lies on the canvas, looked up once for all the
// shapes written into it.
class LayerPixels {
public:
    // `top`: the canvas row of the image's top edge; `left`: the canvas column of its left edge.
    // Detaches the image once.
    LayerPixels(QImage& image, int top, int left = 0);

    // Limits every later write to the image's pixel rows [from, to) (all of them at first): a
    // shape's rows outside are left as they are, those inside get what the whole shape gives them.
    void setRows(int from, int to);

    // Composites `color` over a rectangle (canvas coordinates) as QPainter fills one:
    // antialiased, each pixel by the share of it the rectangle covers; aliased, the pixels whose
    // centres it covers.
    void blendRect(const QRectF& rect, const BlendColor& color, bool antialiased);
    // blendRect, aliased, for rectangles `width` wide at each of `lefts` (in that order) over the
    // same rows: the hairlines of a grid. Written row by row, so that a tall image is passed over
    // once in the order of its memory instead of once per line.
    void blendAliasedColumns(std::span<const double> lefts, double width, double top, double bottom,
                             const BlendColor& color);

    // blendRect for items [from, to) of `rects`, one after the other.
    void blend(const LayerRects& rects, qsizetype from, qsizetype to);
    // Writes every row of the window anew with what blend() of all `rects` gives over a clear
    // (transparent) row, bit for bit: the rows that every rectangle covers alike (the same
    // rectangles, each the same share of the row) are worked out once and copied.
    void writeRows(const LayerRects& rects);
    // Makes every row of the window transparent.
    void clearRows();

    // Where a rectangle's pixels lie: canvas columns [x0, x1) (device pixels), rows [y0, y1) of
    // the image, inside the image and the window, of which rows [fullFrom, fullTo) are covered whole (only an antialiased rectangle's
    // first and last row may be covered in part), in device pixels.
    struct Footprint {
        int x0 = 0;
        int x1 = 0;
        int y0 = 0;
        int y1 = 0;
        int fullFrom = 0;
        int fullTo = 0;
        double left = 0; // the rectangle's edges in device pixels of the image
        double right = 0;
        double upper = 0;
        double lower = 0;
        bool antialiased = true;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };
    Footprint footprint(const QRectF& rect, bool antialiased) const;

private:
    uchar* m_bits = nullptr;
    qsizetype m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    double m_dpr = 1;
    int m_top = 0;
    int m_left = 0; // in device pixels
    int m_rowFrom = 0;
    int m_rowTo = 0;
};

// A solid line along an axis with flat ends, drawn from `from` towards the larger coordinate with
// `p`'s pen. Qt's raster engine hands every batch of about a hundred spans to its thread pool and
// waits for it; an antialiased line across the canvas makes a few spans per pixel row (or
// column), and waking the pool costs far more than drawing them. So the line is drawn in pieces
// of at most 16 device pixels, short of that batch. The pieces meet on whole device pixels, where
// a piece's flat end covers its last row or column whole, so they give the pixels the one line
// gives. Any other line (slanted, other ends, a fractional pixel ratio, a transformed painter) is
// drawn whole.
void drawAxisLine(QPainter& p, QPointF from, QPointF to);

// One rectangle written through LayerPixels.
void blendRectInto(QImage& image, int top, const QRectF& rect, const QColor& color, bool antialiased);

} // namespace waveform_layer
