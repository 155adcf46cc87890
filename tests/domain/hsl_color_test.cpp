#include "domain/hsl_color.h"

#include <gtest/gtest.h>

#include <tuple>

// Expected values worked out with exact fractions. Several channels land exactly on .5 and must
// round up; QColor::fromHslF rounds those down (0xFF804C4C for the first case).
TEST(HslColor, EverySectorAndExactHalves) {
    const std::tuple<double, double, double, QRgb> cases[] = {
        {0, 0.25, 0.4, 0xFF804D4D}, // three halves
        {0, 0.5, 0.2, 0xFF4D1A1A},  // three halves
        {0, 0, 0.5, 0xFF808080},    // grey, halves
        {45, 1, 0.5, 0xFFFFBF00},   //
        {100, 0.5, 0.5, 0xFF6ABF40}, {150, 0.3, 0.7, 0xFF9CC9B3}, {200, 0.9, 0.1, 0xFF032130},
        {280, 0.4, 0.6, 0xFFA770C2}, {359, 1, 0.5, 0xFFFF0004},   {0, 0, 1, 0xFFFFFFFF},
        {0, 1, 0, 0xFF000000},
    };
    for (const auto& [h, s, l, argb] : cases) {
        EXPECT_EQ(hslColor(h, s, l).rgba(), argb) << h << " " << s << " " << l;
    }
}

TEST(HslColor, HsvRoundTripThroughEightBitChannels) {
    const std::tuple<double, double, double, QRgb> cases[] = {
        {0, 1, 1, 0xFFFF0000},        {120, 1, 0.5, 0xFF008000}, {210, 0.5, 1, 0xFF80BFFF}, // halves round up
        {300, 0.25, 0.2, 0xFF332633}, {0, 0, 0.5, 0xFF808080},
    };
    for (const auto& [h, s, v, argb] : cases) {
        EXPECT_EQ(hsvColor(h, s, v).rgba(), argb) << h << " " << s << " " << v;
    }
    const HsvComponents blue = hsvOf(QColor::fromRgb(0xFF2680D9));
    EXPECT_NEAR(blue.hue, 209.83, 0.01);
    EXPECT_NEAR(blue.saturation, (217.0 - 38.0) / 217.0, 1e-12);
    EXPECT_NEAR(blue.value, 217.0 / 255.0, 1e-12);
    EXPECT_EQ(hsvOf(QColor(128, 128, 128)).hue, 0);
    EXPECT_NEAR(hsvOf(QColor::fromRgb(0xFFFF00FF)).hue, 300, 1e-9);
}
