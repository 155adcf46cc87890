#include "domain/session_sorter.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// The tempo the suggested chain and the set score assume for a track without one.
constexpr double kSorterAssumedBpm = 128.0;

SetOrder sorterIdentityOrder(qsizetype n) {
    SetOrder order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), qsizetype(0));
    return order;
}

// The greedy chain both the harmonic and the suggested orderings make: from `start`, each next
// track is the one of the remaining pool (kept in list order) that `score` rates highest after
// the last placed one, the first of equals winning.
template <class Score> SetOrder sorterGreedyChain(qsizetype n, qsizetype start, Score score) {
    SetOrder order;
    order.reserve(std::size_t(n));
    order.push_back(start);
    std::vector<qsizetype> pool;
    pool.reserve(std::size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        if (i != start) {
            pool.push_back(i);
        }
    }
    while (!pool.empty()) {
        const qsizetype last = order.back();
        std::size_t best = 0;
        int bestScore = score(last, pool[0]);
        for (std::size_t p = 1; p < pool.size(); ++p) {
            const int s = score(last, pool[p]);
            if (s > bestScore) {
                bestScore = s;
                best = p;
            }
        }
        order.push_back(pool[best]);
        pool.erase(pool.begin() + std::ptrdiff_t(best));
    }
    return order;
}

SetOrder sorterHarmonicOrder(const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    return sorterGreedyChain(n, 0, [&keys](qsizetype last, qsizetype next) {
        return keys[std::size_t(last)].transitionScore(keys[std::size_t(next)]);
    });
}

int sorterSuggestedStep(const MixingKey& last, const MixingKey& next) {
    const double d = std::abs(last.bpmOr(kSorterAssumedBpm) - next.bpmOr(kSorterAssumedBpm));
    int score = d <= 2 ? 35 : d <= 5 ? 25 : d <= 8 ? 15 : d <= 12 ? 5 : 0;
    if (last.keyMatches(next)) {
        score += 35;
    }
    switch (next.level - last.level) {
    case 0:
    case 1:
        score += 30;
        break;
    case 2:
        score += 22;
        break;
    case -1:
        score += 18;
        break;
    case -2:
        score += 10;
        break;
    default:
        break;
    }
    return score;
}

SetOrder sorterSuggestedOrder(const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    qsizetype start = 0;
    for (qsizetype i = 1; i < n; ++i) {
        if (keys[std::size_t(i)].level < keys[std::size_t(start)].level) {
            start = i;
        }
    }
    return sorterGreedyChain(n, start, [&keys](qsizetype last, qsizetype next) {
        return sorterSuggestedStep(keys[std::size_t(last)], keys[std::size_t(next)]);
    });
}

SetOrder sorterBpmOrder(const std::vector<MixingKey>& keys) {
    SetOrder order = sorterIdentityOrder(qsizetype(keys.size()));
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[std::size_t(a)].bpmOr(0) < keys[std::size_t(b)].bpmOr(0);
    });
    return order;
}

SetOrder sorterEnergyOrder(const QList<TrackMeta>& tracks, const std::vector<MixingKey>& keys) {
    const auto n = qsizetype(keys.size());
    if (n < 2) {
        return sorterIdentityOrder(n);
    }
    enum Group { warmup, peak, closing, others, groupCount };
    std::array<SetOrder, groupCount> groups;
    for (qsizetype i = 0; i < n; ++i) {
        const QString type = tracks.at(i).trackType.value_or(QString());
        const Group group = type == u"warmup"                        ? warmup
                            : type == u"peak" || type == u"peak_time" ? peak
                            : type == u"closing"                      ? closing
                                                                      : others;
        groups[group].push_back(i);
    }
    const auto level = [&keys](qsizetype i) { return keys[std::size_t(i)].level; };
    const auto rising = [&level](qsizetype a, qsizetype b) { return level(a) < level(b); };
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
        break;
    }
    return sorterIdentityOrder(tracks.size());
}

SetOrder SessionSorter::order(SessionSortMode mode, const QList<TrackMeta>& tracks) {
    return order(mode, tracks, MixingKey::of(tracks));
}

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

int SessionSorter::calculateSetScore(const QList<TrackMeta>& tracks) {
    return sorterSetScore(MixingKey::of(tracks), sorterIdentityOrder(tracks.size()));
}

SortDetection SessionSorter::detectBest(const QList<TrackMeta>& tracks) {
    SortDetection best;
    if (tracks.size() < 2) {
        best.order = sorterIdentityOrder(tracks.size());
        return best;
    }
    const std::vector<MixingKey> keys = MixingKey::of(tracks);
    bool first = true;
    for (const SessionSortMode mode :
         {SessionSortMode::suggested, SessionSortMode::energy, SessionSortMode::harmonic, SessionSortMode::bpm}) {
        SetOrder candidate = order(mode, tracks, keys);
        const int score = sorterSetScore(keys, candidate);
        if (first || score > best.score) {
            best = SortDetection{mode, std::move(candidate), score};
            first = false;
        }
    }
    return best;
}

SessionSortMode SessionSorter::detectBestSortMode(const QList<TrackMeta>& tracks) {
    return detectBest(tracks).mode;
}
