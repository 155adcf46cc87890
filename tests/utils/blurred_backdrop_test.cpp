#include "utils/blurred_backdrop.h"

#include "support/test_data.h"

#include <QColor>
#include <QImage>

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

} // namespace
