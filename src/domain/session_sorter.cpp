/*
 * Orders the tracks of a set and scores how well neighbours follow each other. The work is done on
 * mixing keys, one per track at the same index, and an ordering is a list of indices into the
 * original track list; records are copied only when an order is finally applied. Detection builds
 * the keys once, runs the automatic modes over them and keeps the best-scoring order. Since all
 * orders refer to list positions, keys and tracks must stay aligned throughout.
 */
#include "domain/session_sorter.h"

#include "domain/collection_matching.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// The tempo the suggested chain and the set score assume for a track without one.
constexpr double kSorterAssumedBpm = 128.0;

// Gives 0, 1, 2 and so on up to n - 1, the order that leaves the list as it is; it also serves as
// the starting point for the tempo sort.
SetOrder sorterIdentityOrder(qsizetype n) {
    SetOrder order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), qsizetype(0));
    return order;
}

// The greedy chain both the harmonic and the suggested orderings make: from `start`, each next
// track is the one of the remaining pool that `score` rates highest after the last placed one,
// the first of equals in the pool winning. The pool starts in list order and a removal would
// keep that order, so "first in the pool" is "lowest list index": taken entries are swapped out
// instead of erased, and the scan walks keys kept side by side in memory.
template <class Score> SetOrder sorterGreedyChain(const std::vector<MixingKey>& keys, qsizetype start, Score score) {
    const auto n = qsizetype(keys.size());
    SetOrder order;
    order.reserve(std::size_t(n));
    // The start must be a valid index, so the keys may not be empty; both callers return before
    // this for fewer than two tracks.
    order.push_back(start);
    // Each entry carries its list index because swapping removals make its place in the pool
    // meaningless.
    struct PoolEntry {
        MixingKey key;
        qsizetype index;
    };
    std::vector<PoolEntry> pool;
    pool.reserve(std::size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        if (i != start) {
            pool.push_back(PoolEntry{keys[std::size_t(i)], i});
        }
    }
    MixingKey last = keys[std::size_t(start)];
    while (!pool.empty()) {
        std::size_t best = 0;
        int bestScore = score(last, pool[0].key);
        for (std::size_t p = 1; p < pool.size(); ++p) {
            const int s = score(last, pool[p].key);
            // The index comparison settles ties. From a pool of 1, 2, 3, 4, taking 1 leaves 4, 2,
            // 3; if 4 and 2 then score the same, 2 must win although 4 is met first.
            if (s > bestScore || (s == bestScore && pool[p].index < pool[best].index)) {
                bestScore = s;
                best = p;
            }
        }
        order.push_back(pool[best].index);
        // Has to be copied before the next line overwrites the chosen slot with the pool's last
        // entry.
        last = pool[best].key;
        pool[best] = pool.back();
        pool.pop_back();
    }
    return order;
}

// The chain starts from the first track in the list, so the user's opener stays in place and a
// different input order can give a different result.
SetOrder sorterHarmonicOrder(const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    return sorterGreedyChain(keys, 0, [](const MixingKey& last, const MixingKey& next) {
        return last.transitionScore(next);
    });
}

// Rates one step from 0 to 100: up to 35 points for tempo, 35 for matching keys and 30 for energy.
int sorterSuggestedStep(const MixingKey& last, const MixingKey& next) {
    // Energy points by the rise from the last track: -2 gives 10, -1 18, 0 and +1 30, +2 22.
    static constexpr int kRisePoints[19] = {0, 0, 0, 0, 0, 0, 0, 10, 18, 30, 30, 22, 0, 0, 0, 0, 0, 0, 0};
    const double d = std::abs(last.bpmOr(kSorterAssumedBpm) - next.bpmOr(kSorterAssumedBpm));
    // The comparisons add up as 0 or 1: a gap of 4 BPM passes 12, 8 and 5 but not 2, so it earns 5
    // + 10 * 2 = 25. A gap within 2 earns 35, one above 12 nothing.
    const int tempo = 5 * int(d <= 12) + 10 * (int(d <= 8) + int(d <= 5) + int(d <= 2));
    // The offset of 9 moves a fall in energy to a valid index: a fall of 2 reads slot 7, worth 10
    // points. Levels must therefore lie at most 9 apart, or the read leaves the table.
    return tempo + 35 * int(last.keyMatches(next)) + kRisePoints[next.level - last.level + 9];
}

SetOrder sorterSuggestedOrder(const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    qsizetype start = 0;
    for (qsizetype i = 1; i < n; ++i) {
        // The chain opens with the lowest energy level; the strict comparison keeps the earliest
        // track among equals.
        if (keys[std::size_t(i)].level < keys[std::size_t(start)].level) {
            start = i;
        }
    }
    return sorterGreedyChain(keys, start,
                             [](const MixingKey& last, const MixingKey& next) { return sorterSuggestedStep(last, next); });
}

SetOrder sorterBpmOrder(const std::vector<MixingKey>& keys) {
    SetOrder order = sorterIdentityOrder(qsizetype(keys.size()));
    // A track without a tempo sorts as 0, ahead of those with one, not as the assumed tempo used
    // elsewhere. The stable sort keeps equal tempi in list order.
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[std::size_t(a)].bpmOr(0) < keys[std::size_t(b)].bpmOr(0);
    });
    return order;
}

// Splits the tracks by type into groups, sorts within three of them by energy level and joins them
// in the order of the enumeration.
SetOrder sorterEnergyOrder(const QList<TrackMeta>& tracks, const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    // The values index the array below and fix the final sequence, so reordering them reorders the
    // set; the last one only gives the array its size.
    enum Group { warmup, peak, closing, others, groupCount };
    std::array<SetOrder, groupCount> groups;
    for (qsizetype i = 0; i < n; ++i) {
        // The classifier's words and the ones users type ("peak time") fall into the same groups.
        const QString type =
            CollectionMatching::normalizeTrackType(tracks.at(i).trackType.value_or(QString()));
        const Group group = type == u"opener" || type == u"warmup" || type == u"builder"   ? warmup
                            : type == u"peak" || type == u"peak time" || type == u"anthem" ? peak
                            : type == u"cooldown" || type == u"closing"                    ? closing
                                                                                           : others;
        groups[group].push_back(i);
    }
    const auto level = [&keys](qsizetype i) { return keys[std::size_t(i)].level; };
    const auto rising = [&level](qsizetype a, qsizetype b) { return level(a) < level(b); };
    // Stable sorts keep tracks of equal level in list order. Warm-up and peak tracks climb in
    // energy while closing ones fall; the remaining group is not sorted at all and keeps its list
    // order at the end.
    std::stable_sort(groups[warmup].begin(), groups[warmup].end(), rising);
    std::stable_sort(groups[peak].begin(), groups[peak].end(), rising);
    std::stable_sort(groups[closing].begin(), groups[closing].end(),
                     [&level](qsizetype a, qsizetype b) { return level(a) > level(b); });
    SetOrder order;
    order.reserve(std::size_t(n));
    for (const SetOrder& group : groups) {
        order.insert(order.end(), group.begin(), group.end());
    }
    return order;
}

// Averages three ratings over each neighbouring pair: the key transition, the energy step and the
// tempo gap, weighted 40, 30 and 30 percent. Fewer than two tracks have no pair and score 0, which
// also keeps the divisor below from being zero.
int sorterSetScore(const std::vector<MixingKey>& keys, const SetOrder& order) {
    if (order.size() < 2) {
        return 0;
    }
    long long transitions = 0;
    long long energy = 0;
    long long tempo = 0;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const MixingKey& a = keys[std::size_t(order[i])];
        const MixingKey& b = keys[std::size_t(order[i + 1])];
        transitions += a.transitionScore(b);
        const int e = std::abs(a.level - b.level);
        // Only the size of the step counts here, not its direction: a fall of 2 levels earns 70,
        // just like a rise of 2, whereas the suggested chain favours the rise.
        energy += e <= 1 ? 100 : e <= 2 ? 70 : e <= 3 ? 40 : 0;
        const double d = std::abs(a.bpmOr(kSorterAssumedBpm) - b.bpmOr(kSorterAssumedBpm));
        tempo += d <= 3 ? 100 : d <= 6 ? 70 : d <= 10 ? 40 : 0;
    }
    const auto pairs = static_cast<long long>(order.size() - 1);
    // round(0.4 T' + 0.3 E' + 0.3 B') counted in tenths, so that halves round up exactly.
    const long long tenths = 4 * SessionUtils::roundedMean(transitions, pairs) +
                             3 * SessionUtils::roundedMean(energy, pairs) + 3 * SessionUtils::roundedMean(tempo, pairs);
    return std::clamp(int((tenths + 5) / 10), 0, 100);
}

} // namespace

// Expects keys built from these same tracks, since the indices returned are used on both. Only the
// energy mode reads the tracks themselves, for their types.
SetOrder SessionSorter::order(SessionSortMode mode, const QList<TrackMeta>& tracks,
                              const std::vector<MixingKey>& keys) {
    switch (mode) {
    case SessionSortMode::suggested:
        return sorterSuggestedOrder(keys);
    case SessionSortMode::energy:
        return sorterEnergyOrder(tracks, keys);
    case SessionSortMode::harmonic:
        return sorterHarmonicOrder(keys);
    case SessionSortMode::bpm:
        return sorterBpmOrder(keys);
    case SessionSortMode::manual:
        // Manual means the user's own arrangement, so it falls through to the unchanged order.
        break;
    }
    return sorterIdentityOrder(tracks.size());
}

SetOrder SessionSorter::order(SessionSortMode mode, const QList<TrackMeta>& tracks) {
    return order(mode, tracks, MixingKey::of(tracks));
}

// The result has one record per index in the order, and each index must lie within the track list.
QList<TrackMeta> SessionSorter::arranged(const QList<TrackMeta>& tracks, const SetOrder& order) {
    QList<TrackMeta> result;
    result.reserve(qsizetype(order.size()));
    for (const qsizetype i : order) {
        result.append(tracks.at(i));
    }
    return result;
}

QList<TrackMeta> SessionSorter::apply(SessionSortMode mode, const QList<TrackMeta>& tracks) {
    return arranged(tracks, order(mode, tracks));
}

QList<TrackMeta> SessionSorter::sortByBpm(const QList<TrackMeta>& tracks) {
    return apply(SessionSortMode::bpm, tracks);
}

QList<TrackMeta> SessionSorter::sortByHarmony(const QList<TrackMeta>& tracks) {
    return apply(SessionSortMode::harmonic, tracks);
}

QList<TrackMeta> SessionSorter::sortByEnergy(const QList<TrackMeta>& tracks) {
    return apply(SessionSortMode::energy, tracks);
}

QList<TrackMeta> SessionSorter::sortSuggested(const QList<TrackMeta>& tracks) {
    return apply(SessionSortMode::suggested, tracks);
}

// Scores the tracks as they stand, without sorting them first.
int SessionSorter::calculateSetScore(const QList<TrackMeta>& tracks) {
    return sorterSetScore(MixingKey::of(tracks), sorterIdentityOrder(tracks.size()));
}

SortDetection SessionSorter::detectBest(const QList<TrackMeta>& tracks) {
    SortDetection best;
    // With nothing to compare, the mode and score keep their defaults and the order leaves the
    // list unchanged.
    if (tracks.size() < 2) {
        best.order = sorterIdentityOrder(tracks.size());
        return best;
    }
    // Built once and shared by the four candidates and their scores, instead of once per mode.
    const std::vector<MixingKey> keys = MixingKey::of(tracks);
    bool first = true;
    // The sequence decides ties: a later mode must score strictly higher to replace an earlier
    // one. Manual is not tried.
    for (const SessionSortMode mode :
         {SessionSortMode::suggested, SessionSortMode::energy, SessionSortMode::harmonic, SessionSortMode::bpm}) {
        SetOrder candidate = order(mode, tracks, keys);
        const int score = sorterSetScore(keys, candidate);
        // The flag makes the first candidate win whatever its score, so even a set scoring 0 gets
        // a real order.
        if (first || score > best.score) {
            best = SortDetection{mode, std::move(candidate), score};
            first = false;
        }
    }
    return best;
}

// Runs the full detection and drops the order and score; a caller that needs those too should call
// detectBest once instead.
SessionSortMode SessionSorter::detectBestSortMode(const QList<TrackMeta>& tracks) {
    return detectBest(tracks).mode;
}
