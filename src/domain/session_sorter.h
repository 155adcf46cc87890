#pragma once

#include <QList>

#include "domain/session_sort_mode.h"
#include "domain/session_utils.h"
#include "models/track_meta.h"

#include <vector>

// An ordering of a set as positions into the list it was made from: entry i of the result is
// the index of the track placed i-th. Every entry of the list appears exactly once, so a track
// that is in the set twice stays twice, and whatever travels with a track (its selection) can
// follow it.
using SetOrder = std::vector<qsizetype>;

// The best ordering of a set and its set score.
struct SortDetection {
    SessionSortMode mode = SessionSortMode::manual;
    SetOrder order;
    int score = 0;
};

// The sort modes of a set. Each ordering takes a list and returns a new one; ties are decided
// the same way every time (the greedy chains take the first candidate in the remaining pool, the
// sorts are stable), so the same set always comes out the same.
class SessionSorter {
public:
    SessionSorter() = delete;

    static QList<TrackMeta> apply(SessionSortMode mode, const QList<TrackMeta>& tracks);
    // Ascending tempo, tracks without one (counted as 0) first.
    static QList<TrackMeta> sortByBpm(const QList<TrackMeta>& tracks);
    // A chain from the first track, each next one the best transition from the last.
    static QList<TrackMeta> sortByHarmony(const QList<TrackMeta>& tracks);
    // The warm-up types ("opener", "warmup", "builder"), the peak types ("peak", "peak time" or
    // "peak_time", "anthem") and the closing types ("cooldown", "closing"), each group by energy
    // (up, up, down), then every other track as it came.
    static QList<TrackMeta> sortByEnergy(const QList<TrackMeta>& tracks);
    // A chain from the calmest track on tempo, key and a gently rising energy.
    static QList<TrackMeta> sortSuggested(const QList<TrackMeta>& tracks);
    // The mode whose ordering scores best (earlier modes win ties); manual below two tracks.
    static SessionSortMode detectBestSortMode(const QList<TrackMeta>& tracks);
    // 0..100 over the neighbouring pairs: transition, energy steps and tempo steps, 4:3:3.
    static int calculateSetScore(const QList<TrackMeta>& tracks);

    // The orderings as positions.
    static SetOrder order(SessionSortMode mode, const QList<TrackMeta>& tracks);
    // detectBestSortMode with the winning ordering, so that it need not be made again.
    static SortDetection detectBest(const QList<TrackMeta>& tracks);
    // The tracks in the given order.
    static QList<TrackMeta> arranged(const QList<TrackMeta>& tracks, const SetOrder& order);

private:
    static SetOrder order(SessionSortMode mode, const QList<TrackMeta>& tracks, const std::vector<MixingKey>& keys);
};
