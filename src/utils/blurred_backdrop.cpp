/*
 * Blurs with a one-dimensional Gaussian kernel, first along the rows and then along the columns,
 * which equals a square kernel but for rounding and reads far fewer pixels. gaussianBlur()
 * prepares the pixel format and runs both passes; blurredBackdrop() crops and shrinks first, then
 * blurs the small image.
 */
#include "utils/blurred_backdrop.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace {

QList<double> gaussianKernel(double sigma) {
    // Beyond three sigmas the weights are negligible: sigma 2 gives radius 6 and 13 weights. sigma
    // must be above 0, which gaussianBlur() ensures.
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    QList<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double weight = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[i + radius] = weight;
        sum += weight;
    }
    // The cut-off tails leave a sum other than 1; dividing by it keeps the brightness unchanged.
    for (double& weight : kernel) {
        weight /= sum;
    }
    return kernel;
}

// One pass along rows (horizontal) or columns, from `source` into `target`.
void blurPass(const QImage& source, QImage& target, const QList<double>& kernel, bool horizontal) {
    const int radius = int(kernel.size() / 2);
    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = horizontal ? std::clamp(x + k, 0, width - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + k, 0, height - 1);
                const QRgb pixel = reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx];
                const double weight = kernel[k + radius];
                a += qAlpha(pixel) * weight;
                r += qRed(pixel) * weight;
                g += qGreen(pixel) * weight;
                b += qBlue(pixel) * weight;
            }
            out[x] = qRgba(int(std::lround(r)), int(std::lround(g)), int(std::lround(b)), int(std::lround(a)));
        }
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma) {
    if (image.isNull() || sigma <= 0) {
        return;
    }
    // blurPass() reads pixels as 32-bit QRgb. Premultiplied colour also keeps transparent pixels
    // from bleeding their colour into neighbours.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const QList<double> kernel = gaussianKernel(sigma);
    // A separate buffer is needed, as each pixel reads neighbours that must not be blurred yet.
    QImage pass(image.size(), image.format());
    blurPass(image, pass, kernel, true);
    blurPass(pass, image, kernel, false);
}

QImage blurredBackdrop(const QByteArray& bytes, QSize target, double sigma, int downscale) {
    QImage picture = QImage::fromData(bytes);
    if (picture.isNull() || target.isEmpty()) {
        return {};
    }
    // Zero or less would break the divisions below.
    downscale = std::max(1, downscale);
    const QSize small(std::max(1, target.width() / downscale), std::max(1, target.height() / downscale));
    // Cover: scale to fill the small size, then crop the middle.
    QImage scaled = picture.scaled(small, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // For an 800x600 target at 1/8 the small size is 100x75; a 400x200 picture scales to 150x75
    // and loses 25 columns on each side.
    const QRect middle((scaled.width() - small.width()) / 2, (scaled.height() - small.height()) / 2, small.width(),
                       small.height());
    QImage covered = scaled.copy(middle).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    gaussianBlur(covered, sigma / downscale);
    return covered;
}
