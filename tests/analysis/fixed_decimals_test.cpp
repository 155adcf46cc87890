#include "analysis/fixed_decimals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

// Exact binary ties (0.03125, 0.125, 2.5) go away from zero, as a fixed-decimal formatter does;
// printf would take them to the even neighbour. Values merely close to a tie follow their
// exact binary value (0.00015 is stored just below the tie).
TEST(FixedDecimals, FormatsAndRoundsAsFixedTextReadsBack) {
    const FixedCase cases[] = {
        {0.03125, 4, "0.0313"}, {-0.03125, 4, "-0.0313"}, {0.125, 2, "0.13"},     {2.5, 0, "3"},
        {-2.5, 0, "-3"},        {0.00015, 4, "0.0001"},   {0.33333, 4, "0.3333"}, {1.0, 4, "1.0000"},
        {-0.05, 2, "-0.05"},    {41.79, 0, "42"},         {0.0, 2, "0.00"},       {19.999, 2, "20.00"},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatFixed(c.value, c.decimals), QString::fromLatin1(c.text));
        EXPECT_EQ(roundFixed(c.value, c.decimals), QString::fromLatin1(c.text).toDouble());
    }
}

TEST(FixedDecimals, NonFiniteValuesPassThrough) {
    EXPECT_TRUE(std::isnan(roundFixed(NAN, 4)));
    EXPECT_EQ(roundFixed(INFINITY, 4), INFINITY);
}

} // namespace
