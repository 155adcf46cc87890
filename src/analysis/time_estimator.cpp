/*
 * Keeps a sliding window of recent durations and projects their mean over the items left.
 */
#include "analysis/time_estimator.h"

void TimeEstimator::add(std::chrono::nanoseconds duration) {
    m_durations.push_back(duration);
    if (m_durations.size() > kWindow) {
        m_durations.pop_front();
    }
}

std::optional<std::chrono::milliseconds> TimeEstimator::estimate(long long remainingItems) const {
    if (m_durations.empty() || remainingItems <= 0) {
        return std::nullopt;
    }
    long long totalMs = 0;
    for (const std::chrono::nanoseconds d : m_durations) {
        // Fractions of a millisecond are dropped per item, then again in the mean: 100 ms and 101
        // ms average 100, so three items left give 300 ms.
        totalMs += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    const long long meanMs = totalMs / static_cast<long long>(m_durations.size());
    return std::chrono::milliseconds(meanMs * remainingItems);
}
