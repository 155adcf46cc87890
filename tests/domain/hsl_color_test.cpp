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
