#include "ui/desktop/waveform/layer_pixels.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace waveform_layer {

void blendRectInto(QImage& image, int top, const QRectF& rect, const QColor& color, bool antialiased) {
    const double dpr = image.devicePixelRatio();
    const double left = rect.left() * dpr;
    const double right = rect.right() * dpr;
    const double upper = (rect.top() - top) * dpr;
    const double lower = (rect.bottom() - top) * dpr;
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
    x1 = std::min(x1, image.width());
    y1 = std::min(y1, image.height());
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const float alpha = float(color.alphaF());
    const float red = float(color.redF()) * alpha;
    const float green = float(color.greenF()) * alpha;
    const float blue = float(color.blueF()) * alpha;
    const auto overlap = [](double a0, double a1, int pixel) {
        return float(std::clamp(std::min(a1, double(pixel + 1)) - std::max(a0, double(pixel)), 0.0, 1.0));
    };
    // What a pixel of a given coverage adds and keeps: the same for every row of equal vertical
    // coverage, which all rows but the edges of a tall rectangle share, so the per-pixel work is
    // one multiply-add per channel. A layer is mostly clear or evenly filled, so the last pixel
    // blended in each column is remembered and an equal one takes its result at once.
    struct Weights {
        float red, green, blue, alpha, keep;
        bool skip;
        bool remembered;
        QRgb before;
        QRgb after;
    };
    const int width = x1 - x0;
    QVarLengthArray<float, 8> across(width);
    for (int x = x0; x < x1; ++x) {
        across[x - x0] = antialiased ? overlap(left, right, x) : 1.0f;
    }
    QVarLengthArray<Weights, 8> weights(width);
    float weightsFor = -1;
    uchar* const bits = image.bits(); // detaches once, not once per row as scanLine would
    const qsizetype stride = image.bytesPerLine();
    for (int y = y0; y < y1; ++y) {
        const float cy = antialiased ? overlap(upper, lower, y) : 1.0f;
        if (cy != weightsFor) {
            weightsFor = cy;
            for (int i = 0; i < width; ++i) {
                const float cover = cy * across[i];
                weights[i] = {red * cover * 255.0f,
                              green * cover * 255.0f,
                              blue * cover * 255.0f,
                              alpha * cover * 255.0f,
                              1.0f - alpha * cover,
                              cover <= 0,
                              false,
                              0,
                              0};
            }
        }
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride) + x0;
        for (int i = 0; i < width; ++i) {
            Weights& k = weights[i];
            if (k.skip) {
                continue;
            }
            const QRgb d = line[i];
            if (k.remembered && d == k.before) {
                line[i] = k.after;
                continue;
            }
            const auto channel = [&k](float added, int dest) {
                return std::clamp(int(added + float(dest) * k.keep + 0.5f), 0, 255);
            };
            const QRgb blended = qRgba(channel(k.red, qRed(d)), channel(k.green, qGreen(d)),
                                       channel(k.blue, qBlue(d)), channel(k.alpha, qAlpha(d)));
            k.remembered = true;
            k.before = d;
            k.after = blended;
            line[i] = blended;
        }
    }
}

} // namespace waveform_layer
