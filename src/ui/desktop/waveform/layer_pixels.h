#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

// Drawing straight into the pixels of a layer image (ARGB32 premultiplied), for the shapes a
// waveform layer has by the thousand or that run its whole height: a QPainter call per shape
// costs more than the shape, and Qt's raster engine hands every tall fill to its thread pool.
namespace waveform_layer {

// Composites `color` over a rectangle of a layer image (canvas coordinates; the image's top edge
// at `top`) as QPainter fills one: antialiased, each pixel by the share of it the rectangle
// covers; aliased, the pixels whose centres it covers.
void blendRectInto(QImage& image, int top, const QRectF& rect, const QColor& color, bool antialiased);

} // namespace waveform_layer
