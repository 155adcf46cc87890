#include "ui/desktop/waveform/layer_pixels.h"

#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace waveform_layer {

namespace {

// What a pixel of one coverage adds (premultiplied, 0..255) and keeps of what lies under it.
struct LayerPixelWeights {
    float red;
    float green;
    float blue;
    float alpha;
    float keep;
};

LayerPixelWeights layerPixelWeights(const BlendColor& color, float cover) {
    return {color.red * cover * 255.0f, color.green * cover * 255.0f, color.blue * cover * 255.0f,
            color.alpha * cover * 255.0f, 1.0f - color.alpha * cover};
}

int layerPixelChannel(float added, int dest, float keep) {
    return std::clamp(int(added + float(dest) * keep + 0.5f), 0, 255);
}

QRgb layerPixelOver(const LayerPixelWeights& k, QRgb d) {
    return qRgba(layerPixelChannel(k.red, qRed(d), k.keep), layerPixelChannel(k.green, qGreen(d), k.keep),
                 layerPixelChannel(k.blue, qBlue(d), k.keep), layerPixelChannel(k.alpha, qAlpha(d), k.keep));
}

// The share of pixel row or column `pixel` that the span a0..a1 covers.
float layerPixelOverlap(double a0, double a1, int pixel) {
    return float(std::clamp(std::min(a1, double(pixel + 1)) - std::max(a0, double(pixel)), 0.0, 1.0));
}

} // namespace

BlendColor BlendColor::of(const QColor& color) {
    // Premultiplied, as the blends add them.
    const float alpha = float(color.alphaF());
    return {float(color.redF()) * alpha, float(color.greenF()) * alpha, float(color.blueF()) * alpha, alpha};
}

LayerPixels::LayerPixels(QImage& image, int top)
    : m_bits(image.bits()), // detaches once, not once per row as scanLine would
      m_stride(image.bytesPerLine()), m_width(image.width()), m_height(image.height()),
      m_dpr(image.devicePixelRatio()), m_top(top) {}

void LayerPixels::blendRect(const QRectF& rect, const BlendColor& color, bool antialiased) {
    const double left = rect.left() * m_dpr;
    const double right = rect.right() * m_dpr;
    const double upper = (rect.top() - m_top) * m_dpr;
    const double lower = (rect.bottom() - m_top) * m_dpr;
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    if (antialiased) {
        x0 = int(std::floor(left));
        x1 = int(std::ceil(right));
        y0 = int(std::floor(upper));
        y1 = int(std::ceil(lower));
    } else {
        x0 = qRound(left);
        x1 = qRound(right);
        y0 = qRound(upper);
        y1 = qRound(lower);
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width);
    y1 = std::min(y1, m_height);
    if (x0 >= x1 || y0 >= y1 || !m_bits) {
        return;
    }
    const int width = x1 - x0;
    QVarLengthArray<float, 8> across(width);
    for (int x = x0; x < x1; ++x) {
        across[x - x0] = antialiased ? layerPixelOverlap(left, right, x) : 1.0f;
    }
    const auto line = [&](int y) { return reinterpret_cast<QRgb*>(m_bits + y * m_stride) + x0; };
    // Rows the rectangle covers whole share one coverage per column; only the edge rows of an
    // antialiased rectangle differ, and they are blended pixel by pixel.
    int fullFrom = y0;
    int fullTo = y1;
    if (antialiased) {
        fullFrom = std::clamp(int(std::ceil(upper)), y0, y1);
        fullTo = std::clamp(int(std::floor(lower)), fullFrom, y1);
    }
    const auto edgeRow = [&](int y) {
        const float cy = layerPixelOverlap(upper, lower, y);
        QRgb* pixels = line(y);
        for (int i = 0; i < width; ++i) {
            const float cover = cy * across[i];
            if (cover > 0) {
                pixels[i] = layerPixelOver(layerPixelWeights(color, cover), pixels[i]);
            }
        }
    };
    for (int y = y0; y < fullFrom; ++y) {
        edgeRow(y);
    }
    if (fullFrom < fullTo) {
        // Down a column a layer is mostly clear or evenly filled, so each column remembers its
        // last blend and an equal pixel takes the result at once: a compare and a store. Row by
        // row, in the order the pixels lie in memory (a column at a time, the rows of a wide
        // image fall on a handful of cache sets and miss).
        QVarLengthArray<LayerPixelWeights, 8> weights(width);
        QVarLengthArray<QRgb, 8> before(width);
        QVarLengthArray<QRgb, 8> after(width);
        LayerPixelWeights* const k = weights.data();
        QRgb* const was = before.data();
        QRgb* const gives = after.data();
        for (int i = 0; i < width; ++i) {
            k[i] = layerPixelWeights(color, 1.0f * across[i]);
            was[i] = 0;
            gives[i] = layerPixelOver(k[i], 0);
        }
        // A row's few pixels lie a whole image row from the last ones, a stride the processor
        // does not fetch ahead on its own: the rows a little further down are asked for early.
        constexpr int kLayerPixelRowsAhead = 6;
        const qsizetype rowBytes = qsizetype(width) * qsizetype(sizeof(QRgb));
        for (int y = fullFrom; y < fullTo; ++y) {
            QRgb* const pixels = reinterpret_cast<QRgb*>(m_bits + y * m_stride) + x0;
            if (y + kLayerPixelRowsAhead < fullTo) {
                const uchar* ahead = reinterpret_cast<const uchar*>(pixels) + kLayerPixelRowsAhead * m_stride;
                for (qsizetype byte = 0; byte < rowBytes; byte += 64) {
                    __builtin_prefetch(ahead + byte, 1);
                }
                __builtin_prefetch(ahead + rowBytes - 1, 1);
            }
            for (int i = 0; i < width; ++i) {
                const QRgb d = pixels[i];
                if (d != was[i]) {
                    was[i] = d;
                    gives[i] = layerPixelOver(k[i], d);
                }
                pixels[i] = gives[i];
            }
        }
    }
    for (int y = fullTo; y < y1; ++y) {
        edgeRow(y);
    }
}

void LayerPixels::blendAliasedColumns(std::span<const double> lefts, double width, double top, double bottom,
                                      const BlendColor& color) {
    const QRectF rows(0, top, width, bottom - top); // the rows as blendRect takes them from a rectangle
    const int y0 = std::max(qRound((rows.top() - m_top) * m_dpr), 0);
    const int y1 = std::min(qRound((rows.bottom() - m_top) * m_dpr), m_height);
    if (y0 >= y1 || !m_bits) {
        return;
    }
    QVarLengthArray<std::pair<int, int>, 256> spans;
    for (const double left : lefts) {
        const QRectF rect = rows.translated(left, 0);
        const int x0 = std::max(qRound(rect.left() * m_dpr), 0);
        const int x1 = std::min(qRound(rect.right() * m_dpr), m_width);
        if (x0 < x1) {
            spans.append({x0, x1});
        }
    }
    const LayerPixelWeights weights = layerPixelWeights(color, 1.0f);
    QRgb before = 0;
    QRgb after = layerPixelOver(weights, 0);
    for (int y = y0; y < y1; ++y) {
        QRgb* const pixels = reinterpret_cast<QRgb*>(m_bits + y * m_stride);
        for (const auto& [x0, x1] : spans) {
            for (int x = x0; x < x1; ++x) {
                const QRgb d = pixels[x];
                if (d != before) {
                    before = d;
                    after = layerPixelOver(weights, d);
                }
                pixels[x] = after;
            }
        }
    }
}

void drawAxisLine(QPainter& p, QPointF from, QPointF to) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const bool vertical = from.x() == to.x() && from.y() < to.y();
    const bool horizontal = from.y() == to.y() && from.x() < to.x();
    // A piece's length in the painter's pixels: at most 16 device pixels, whole ones when the
    // ratio is a whole number.
    const double piece = std::floor(16 / dpr);
    if (!(vertical || horizontal) || p.pen().capStyle() != Qt::FlatCap || dpr != std::floor(dpr) ||
        !(piece >= 1) || !p.transform().isIdentity()) {
        p.drawLine(from, to);
        return;
    }
    const double end = vertical ? to.y() : to.x();
    double at = vertical ? from.y() : from.x();
    while (at < end) {
        const double next = std::min(end, (std::floor(at / piece) + 1) * piece);
        if (vertical) {
            p.drawLine(QPointF(from.x(), at), QPointF(from.x(), next));
        } else {
            p.drawLine(QPointF(at, from.y()), QPointF(next, from.y()));
        }
        at = next;
    }
}

void blendRectInto(QImage& image, int top, const QRectF& rect, const QColor& color, bool antialiased) {
    LayerPixels(image, top).blendRect(rect, BlendColor::of(color), antialiased);
}

} // namespace waveform_layer
