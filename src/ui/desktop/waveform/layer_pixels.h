#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

#include <span>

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

// The pixels of one layer image and where it lies on the canvas, looked up once for all the
// shapes written into it.
class LayerPixels {
public:
    // `top`: the canvas row of the image's top edge. Detaches the image once.
    LayerPixels(QImage& image, int top);

    // Composites `color` over a rectangle (canvas coordinates) as QPainter fills one:
    // antialiased, each pixel by the share of it the rectangle covers; aliased, the pixels whose
    // centres it covers.
    void blendRect(const QRectF& rect, const BlendColor& color, bool antialiased);
    // blendRect, aliased, for rectangles `width` wide at each of `lefts` (in that order) over the
    // same rows: the hairlines of a grid. Written row by row, so that a tall image is passed over
    // once in the order of its memory instead of once per line.
    void blendAliasedColumns(std::span<const double> lefts, double width, double top, double bottom,
                             const BlendColor& color);

private:
    uchar* m_bits = nullptr;
    qsizetype m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    double m_dpr = 1;
    int m_top = 0;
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
