#pragma once

#include <chrono>
#include <deque>
#include <optional>

// Estimates the time left in a run of similar items (imports, background analyses) from the
// durations of the last few, so the estimate follows changes in speed without jumping on one
// slow file.
class TimeEstimator {
public:
    static constexpr std::size_t kWindow = 5;

    // Records one finished item; only the most recent kWindow durations are kept.
    void add(std::chrono::nanoseconds duration);

    // The mean of the kept durations, each in whole milliseconds (integer mean), times the items
    // left. Nothing before the first item or when nothing is left.
    std::optional<std::chrono::milliseconds> estimate(long long remainingItems) const;

private:
    std::deque<std::chrono::nanoseconds> m_durations;
};
