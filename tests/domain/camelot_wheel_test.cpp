/*
 * Checks the Camelot wheel from colours to key names: how a code gets its hue, how a size becomes
 * rings, which segment a point hits, and how track counts and focus decide a segment's look. The
 * look tests take a focus, derive its compatible codes and pass both on with the segment's data
 * and the largest count. Codes are read leniently for badge colours but must be spelled exactly in
 * the segment table and for key names.
 */
#include "domain/camelot_wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

using Look = CamelotSegmentLook;

TEST(CamelotColors, BadgeColourOfEveryWayACodeIsWritten) {
    // The hue is (number - 1) * 30 degrees, wrapped to a full turn: 8 gives 210, 1 and 13 give 0,
    // and 0 and 12 both give 330. The letter picks the shade, A being darker than B. The code may
    // be lower case or stand inside other text, but the digits must come before the letter, so
    // "B8" gets the same fallback colour as an empty text.
    const std::pair<const char*, QRgb> cases[] = {
        {"8A", 0xFF2873BD},
        {"8b", 0xFF368CE2},
        {"1A", 0xFFBD2828},
        {"13A", 0xFFBD2828},
        {"12B", 0xFFE2368C},
        {"0A", 0xFFBD2873},
        {"Key 5B", 0xFF36E236},
        {"--", 0xFF8B5CF6},
        {"", 0xFF8B5CF6},
        {"B8", 0xFF8B5CF6},
        // Fits 64 bits while thirty times it does not: the hue is that of the number mod 12.
        {"999999999999999999A", 0xFFBDBD28},
        // Too long for 64 bits: read as 0.
        {"99999999999999999999999B", 0xFFE2368C},
    };
    for (const auto& [code, argb] : cases) {
        EXPECT_EQ(camelotBadgeColor(QString::fromLatin1(code)).rgba(), argb) << code;
    }
}

TEST(CamelotColors, SegmentAndBaseColours) {
    // Lightness scales with energy / 10, held between 0.3 and 1. Energy 2 gives 0.2, raised to
    // 0.3, and so matches the row for 3; energy 14 gives 1.4, cut to 1, and matches the row for
    // 10.
    const std::tuple<int, bool, double, QRgb> cases[] = {
        {8, true, 5.0, 0xFF122C46},   {8, false, 5.0, 0xFF243F59},
        {1, false, 10.0, 0xFFB34747}, {1, true, 2.0, 0xFF2A0B0B},   // the energy factor is clamped up to 0.3
        {1, true, 3.0, 0xFF2A0B0B},   {1, false, 14.0, 0xFFB34747}, // and down to 1
    };
    for (const auto& [n, minor, energy, argb] : cases) {
        EXPECT_EQ(segmentColor(n, minor, energy).rgba(), argb) << n << minor << energy;
    }
    EXPECT_EQ(baseColor(8).rgba(), 0xFF2680D9u);
    EXPECT_EQ(baseColor(0).rgba(), baseColor(12).rgba()); // hue 330
    EXPECT_EQ(baseColor(1).rgba(), 0xFFD92626u);
}

TEST(CamelotWheelGeometry, ShorterSideSizesTheRings) {
    // The radius is half the shorter side less a margin of 8: 100 / 2 - 8 = 42. The ring boundary
    // lies at 0.72 of it (30.24) and the hole at 0.26 (10.92), while the centre is that of the
    // whole 200 by 100 area.
    const CamelotWheelGeometry g = CamelotWheelGeometry::of(QSizeF(200, 100));
    EXPECT_EQ(g.centre, QPointF(100, 50));
    EXPECT_DOUBLE_EQ(g.radius, 42);
    EXPECT_DOUBLE_EQ(g.ring, 30.24);
    EXPECT_DOUBLE_EQ(g.hole, 10.92);
}

TEST(CamelotWheelGeometry, HitTests) {
    const double side = 400;
    const QSizeF size(side, side);
    // The same radius the geometry works out, here 192, so the points below can be given as
    // fractions of it.
    const double r = side / 2 - 8;
    const QPointF c(side / 2, side / 2);
    // Numbers run clockwise, 30 degrees each, with 1 at the top, 4 right, 7 at the bottom and 10
    // left; B is the outer ring and A the inner. As y grows downwards, a negative sine points up:
    // -1.0 radians is about 32.7 degrees clockwise from the top, which is 2.
    const std::pair<QPointF, std::optional<QString>> cases[] = {
        {c, std::nullopt},
        {c + QPointF(0, -0.9 * r), QStringLiteral("1B")},
        {c + QPointF(0.5 * r, 0), QStringLiteral("4A")},
        {c + QPointF(0, 0.9 * r), QStringLiteral("7B")},
        {c + QPointF(-0.5 * r, 0), QStringLiteral("10A")},
        {c + QPointF(r + 0.01, 0), std::nullopt},
        {c + QPointF(0, -0.72 * r), QStringLiteral("1B")}, // the ring boundary is major
        {c + QPointF(0, -0.26 * r), QStringLiteral("1A")}, // the hole's edge is minor
        {c + QPointF(0, -r), QStringLiteral("1B")},        // the outer edge is major
        {c + QPointF(0, -0.2 * r), std::nullopt},          // the hole
        {QPointF(1, 1), std::nullopt},                     // a corner
        {c + QPointF(0.9 * r * std::cos(-1.5), 0.9 * r * std::sin(-1.5)), QStringLiteral("1B")},
        {c + QPointF(0.9 * r * std::cos(-1.0), 0.9 * r * std::sin(-1.0)), QStringLiteral("2B")},
        {c + QPointF(0.5 * r * std::cos(-2.0), 0.5 * r * std::sin(-2.0)), QStringLiteral("12A")},
    };
    for (const auto& [point, code] : cases) {
        EXPECT_EQ(hitTestCamelot(point, size), code) << point.x() << "," << point.y();
    }
    // No wheel fits: nothing is hit, not even the centre.
    EXPECT_EQ(hitTestCamelot(QPointF(8, 8), QSizeF(16, 16)), std::nullopt);
    // A side of 16 leaves a radius of 8 - 8 = 0, where the centre's distance of 0 meets both
    // inclusive edges and needs ruling out; a side of 4 makes the radius negative, 2 - 8 = -6.
    EXPECT_EQ(hitTestCamelot(QPointF(2, 2), QSizeF(4, 4)), std::nullopt);
}

CamelotSegmentData data(int count, double energy = 5.0) {
    return CamelotSegmentData{count, energy};
}

TEST(CamelotSegmentLookRules, OpacityTicksAndLabelsWithoutFocus) {
    const CamelotFocus none;
    const QStringList k = none.compatible();
    // Everything empty: 0.15 fills, no ticks, labels at 0.25, no count lines.
    EXPECT_EQ(camelotSegmentLook(QStringLiteral("8A"), data(0), 0, none, k),
              (Look{0.15, Look::Outline::none, 0, 0, 0.25, false, false}));
    // With tracks, the fill is 0.3 + 0.7 * count / maxCount and the tick 3 + 6 * count / maxCount.
    // Ten of 10 give 1.0 and 9; one of 10 gives 0.37 and 3.6. The empty case above has maxCount 0,
    // so that ratio must not be taken there.
    const Look full = camelotSegmentLook(QStringLiteral("8A"), data(10), 10, none, k);
    EXPECT_DOUBLE_EQ(full.fillOpacity, 1.0);
    EXPECT_DOUBLE_EQ(full.tickLength, 9);
    EXPECT_DOUBLE_EQ(full.tickOpacity, 0.2);
    EXPECT_DOUBLE_EQ(full.labelOpacity, 0.7);
    EXPECT_TRUE(full.countLine);
    const Look one = camelotSegmentLook(QStringLiteral("3B"), data(1), 10, none, k);
    EXPECT_DOUBLE_EQ(one.fillOpacity, 0.37);
    EXPECT_DOUBLE_EQ(one.tickLength, 3.6);
}

TEST(CamelotSegmentLookRules, HoveringEightA) {
    CamelotFocus focus;
    focus.hovered = QStringLiteral("8A");
    const QStringList k = focus.compatible();
    // The hovered code comes first, then its neighbours, then the other letter. The rows below
    // rely on this set, hence the assertion that stops the test.
    ASSERT_EQ(k, (QStringList{"8A", "7A", "9A", "8B"}));
    // Focus changes the unfocused fill: the hovered code gains 0.3 (0.65 to 0.95), the rest of the
    // set gains 0.15 (0.65 to 0.8, or 0.15 to 0.3 when empty), and codes outside keep a quarter
    // (0.65 to 0.1625). The count line stays on the hovered code alone, even where others have
    // tracks.
    struct Case {
        const char* code;
        int count;
        double fill;
        Look::Outline outline;
        double label;
        bool emphasised;
        bool countLine;
    };
    // maxCount 10; a segment of 5 tracks starts at 0.65.
    const Case cases[] = {
        {"8A", 5, 0.95, Look::Outline::hovered, 1.0, true, true},
        {"8A", 10, 1.0, Look::Outline::hovered, 1.0, true, true}, // capped at 1
        {"7A", 5, 0.8, Look::Outline::none, 0.8, false, false},
        {"9A", 10, 0.9, Look::Outline::none, 0.8, false, false}, // capped at 0.9
        {"8B", 0, 0.3, Look::Outline::none, 0.8, false, false},
        {"1A", 5, 0.1625, Look::Outline::none, 0.15, false, false},
        {"12B", 0, 0.0375, Look::Outline::none, 0.15, false, false},
    };
    for (const Case& c : cases) {
        const Look look = camelotSegmentLook(QString::fromLatin1(c.code), data(c.count), 10, focus, k);
        EXPECT_NEAR(look.fillOpacity, c.fill, 1e-12) << c.code;
        EXPECT_EQ(look.outline, c.outline) << c.code;
        EXPECT_DOUBLE_EQ(look.labelOpacity, c.label) << c.code;
        EXPECT_EQ(look.emphasisedLabel, c.emphasised) << c.code;
        EXPECT_EQ(look.countLine, c.countLine) << c.code;
    }
    // In the set the tick is brighter.
    EXPECT_DOUBLE_EQ(camelotSegmentLook(QStringLiteral("7A"), data(5), 10, focus, k).tickOpacity, 0.6);
    // Outside the set the tick keeps its unfocused opacity; the dimming applies to fill and label.
    EXPECT_DOUBLE_EQ(camelotSegmentLook(QStringLiteral("1A"), data(5), 10, focus, k).tickOpacity, 0.2);

    // A selected code outside the set keeps full opacity, its outline and its count line.
    focus.selected = QStringLiteral("3B");
    // k was taken before the selection and is still the set of 8A, so 3B counts as outside it.
    // Without the rule for selected codes its fill would be (0.3 + 0.7 * 0.2) / 4 = 0.11.
    const Look selected = camelotSegmentLook(QStringLiteral("3B"), data(2), 10, focus, k);
    EXPECT_DOUBLE_EQ(selected.fillOpacity, 1.0);
    EXPECT_EQ(selected.outline, Look::Outline::selected);
    EXPECT_TRUE(selected.countLine);
    EXPECT_DOUBLE_EQ(selected.tickOpacity, 0.6);
}

TEST(CamelotSegments, TwentyFourCodesInWheelOrder) {
    CamelotSegments segments;
    // The index is (number - 1) * 2, plus 1 for B, so 12B is 22 + 1 = 23.
    EXPECT_EQ(CamelotSegments::codeAt(0), QStringLiteral("1A"));
    EXPECT_EQ(CamelotSegments::codeAt(1), QStringLiteral("1B"));
    EXPECT_EQ(CamelotSegments::codeAt(23), QStringLiteral("12B"));
    for (int i = 0; i < CamelotSegments::kCount; ++i) {
        EXPECT_EQ(CamelotSegments::indexOf(CamelotSegments::codeAt(i)), i);
    }
    // Near misses get -1 instead of being normalised, though badge colours accept "8a" and "13A".
    for (const char* odd : {"8a", "08A", " 8A", "13A", ""}) {
        EXPECT_EQ(CamelotSegments::indexOf(QString::fromLatin1(odd)), -1) << odd;
    }
    EXPECT_EQ(segments.maxCount(), 0);
    EXPECT_EQ(segments.emptyCount(), 24);
    segments.set(CamelotSegments::indexOf(QStringLiteral("8A")), data(3, 7));
    EXPECT_EQ(segments.value(QStringLiteral("8A")), data(3, 7));
    // An unknown code reads as no tracks at energy 5, not as the entry of 8A set above.
    EXPECT_EQ(segments.value(QStringLiteral("8a")), data(0, 5.0));
    EXPECT_EQ(segments.maxCount(), 3);
    EXPECT_EQ(segments.emptyCount(), 23);
    const CamelotSegments copy = segments;
    EXPECT_TRUE(copy.sharesStorageWith(segments));
    // A table built separately has its own storage, which shows that the check above does not hold
    // for just any pair.
    EXPECT_FALSE(CamelotSegments().sharesStorageWith(segments));
}

TEST(CamelotKeyNames, TableModesAndCompatibleCodes) {
    const std::pair<const char*, const char*> cases[] = {{"1A", "Abm"}, {"1B", "B"},    {"8A", "Am"},
                                                         {"8B", "C"},   {"11A", "F#m"}, {"12B", "E"},
                                                         {"13A", ""},   {"8a", ""}};
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(camelotKeyName(QString::fromLatin1(code)), QString::fromLatin1(name)) << code;
    }
    EXPECT_TRUE(isMinorCamelotCode(QStringLiteral("8A")));
    EXPECT_FALSE(isMinorCamelotCode(QStringLiteral("8B")));
    // The code itself is left out here, unlike in a focus's compatible set. Neighbours wrap round
    // the wheel: one below 1B is 12B.
    EXPECT_EQ(otherCompatibleCodes(QStringLiteral("8A")), (QStringList{"7A", "9A", "8B"}));
    EXPECT_EQ(otherCompatibleCodes(QStringLiteral("1B")), (QStringList{"12B", "2B", "1A"}));
}

} // namespace
