/*
 * Feeds each row's durations to a new TimeEstimator and compares its estimate for the remaining
 * count, which is empty when nothing was measured or nothing is left.
 */
#include "analysis/time_estimator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TimeEstimator, MeanOfTheLastFiveWholeMillisecondsTimesWhatIsLeft) {
    const struct {
        const char* name;
        std::vector<std::chrono::nanoseconds> durations;
        long long remaining;
        std::optional<std::chrono::milliseconds> estimate;
    } cases[] = {
        {"nothing measured", {}, 10, std::nullopt},
        {"nothing left", {4000ms}, 0, std::nullopt},
        {"less than nothing left", {4000ms}, -1, std::nullopt},
        {"integer mean of three", {4000ms, 5500ms, 6000ms}, 10, 51660ms},
        {"after the 3rd of 10", {1000ms, 2000ms, 4000ms}, 7, 16331ms},
        // Each duration counts in whole milliseconds: 1.9 ms + 2.9 ms is 1 + 2, mean 1.
        {"sub-millisecond parts are cut", {1900us, 2900us}, 3, 3ms},
        // Only the last five of six are kept: (2+3+4+5+6) s / 5.
        {"window of five", {1000s, 2s, 3s, 4s, 5s, 6s}, 2, 8000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimeEstimator estimator;
        for (const auto d : c.durations) {
            estimator.add(d);
        }
        // The mean is cut to whole milliseconds before it is multiplied: 15500 / 3 gives 5166, and
        // times 10 that is 51660, not 51666.
        EXPECT_EQ(estimator.estimate(c.remaining), c.estimate);
    }
}

} // namespace
