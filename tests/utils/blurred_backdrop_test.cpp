#include "utils/blurred_backdrop.h"

#include "support/test_data.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(BlurredBackdrop, SpreadsASharpEdgeAndCoversTheTargetAtAFraction) {
    // The blur spreads a sharp edge over neighbouring pixels and keeps a flat picture flat.
    QImage half(40, 10, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::black);
    for (int y = 0; y < 10; ++y) {
        for (int x = 20; x < 40; ++x) {
            half.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    gaussianBlur(half, 3);
    EXPECT_GT(qRed(half.pixel(18, 5)), 40);
    EXPECT_LT(qRed(half.pixel(21, 5)), 215);
    EXPECT_EQ(qRed(half.pixel(0, 5)), 0);
    EXPECT_TRUE(blurredBackdrop(QByteArray("no picture"), QSize(660, 750), 50).isNull());
    EXPECT_EQ(blurredBackdrop(pngBytes(QSize(64, 32), Qt::red), QSize(660, 750), 50).size(), QSize(82, 93));
}

// Three bands of colour across the picture's long side, red, green and blue, encoded as a PNG.
QByteArray bandedPng(QSize size, bool acrossWidth) {
    QImage picture(size, QImage::Format_ARGB32);
    QPainter painter(&picture);
    const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
    for (int band = 0; band < 3; ++band) {
        const QRect rect = acrossWidth ? QRect(band * size.width() / 3, 0, size.width() / 3, size.height())
                                       : QRect(0, band * size.height() / 3, size.width(), size.height() / 3);
        painter.fillRect(rect, colors[band]);
    }
    painter.end();
    return pngBytes(picture);
}

// A picture wider or taller than the target is cropped to its middle before the blur, and the blur
// brings in nothing from outside the crop: the middle band alone fills the backdrop.
TEST(BlurredBackdrop, ShowsTheMiddleOfAPictureOfAnotherShape) {
    struct Case {
        QSize picture;
        bool bandsAcrossWidth;
        QSize target;
        QSize backdrop;
    };
    const Case cases[] = {
        {QSize(90, 30), true, QSize(80, 80), QSize(10, 10)},
        {QSize(30, 96), false, QSize(160, 40), QSize(20, 5)},
    };
    for (const Case& c : cases) {
        const QImage backdrop = blurredBackdrop(bandedPng(c.picture, c.bandsAcrossWidth), c.target, 50);
        ASSERT_EQ(backdrop.size(), c.backdrop) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(backdrop.format(), QImage::Format_ARGB32_Premultiplied);
        int otherPixels = 0;
        for (int y = 0; y < backdrop.height(); ++y) {
            for (int x = 0; x < backdrop.width(); ++x) {
                otherPixels += backdrop.pixel(x, y) != qRgb(0, 255, 0);
            }
        }
        EXPECT_EQ(otherPixels, 0) << c.picture.width() << "x" << c.picture.height();
    }
}

} // namespace
