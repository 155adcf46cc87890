/*
 * Builds a set for the flow designer from a list of tracks and scores how well it flows. The
 * constructor does all the work in two passes: the first makes a node per track and gathers
 * duration, levels, tempo range and styles, the second compares neighbours to make the connections
 * and the penalties. The set score then joins transitions, energy, variety and tempo. Moving a
 * node afterwards changes only its position in a copy, so nothing is scored again.
 */
#include "models/flow_designer_state.h"

#include <QSet>

#include "domain/session_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A part of the set score that starts from 100 and loses points for each rough step, weighted
// by 0.2: round(0.2 x value) in integers.
int flowSetSmoothnessPart(int penalties) {
    // One jump of 15 leaves 85, which is worth 17 of the 20 points; from 100 penalties on, the
    // part is 0.
    const int value = std::clamp(100 - penalties, 0, 100);
    return (2 * value + 5) / 10;
}

} // namespace

int FlowNode::energyLevel() const {
    return SessionUtils::energyLevel(track);
}

// Each limit belongs to the better band: 80 is green, 79 yellow, 59 orange, 39 red.
QColor FlowConnection::colorOf(int score) {
    if (score >= 80) {
        return QColor::fromRgba(0xFF69F0AE);
    }
    if (score >= 60) {
        return QColor::fromRgba(0xFFFFFF00);
    }
    if (score >= 40) {
        return QColor::fromRgba(0xFFFFAB40);
    }
    return QColor::fromRgba(0xFFFF5252);
}

// y grows downwards, so a higher level sits higher: the first track at level 5 lies at (80, 210).
QPointF FlowSet::layoutPosition(qsizetype index, int energyLevel) {
    return QPointF(double(index) * 160 + 80, 360 - energyLevel * 30);
}

FlowSet::FlowSet(const QList<TrackMeta>& tracks) : FlowSet(tracks, {}) {}

// `order` holds indices into `tracks` and may leave some out, but each must be valid, as the
// lookups in `keys` are not range-checked. An empty order means all tracks as they come, not an
// empty set.
FlowSet::FlowSet(const QList<TrackMeta>& tracks, const std::vector<qsizetype>& order) {
    // Without an order, the tracks as they come.
    const auto at = [&tracks, &order](qsizetype i) -> const TrackMeta& {
        return order.empty() ? tracks.at(i) : tracks.at(order[std::size_t(i)]);
    };
    const qsizetype n = order.empty() ? tracks.size() : qsizetype(order.size());
    // Keys are worked out in track order and then rearranged, so that keys[i] belongs to node i in
    // both passes below.
    std::vector<MixingKey> keys = MixingKey::of(tracks);
    if (!order.empty()) {
        std::vector<MixingKey> arranged;
        arranged.reserve(order.size());
        for (const qsizetype i : order) {
            arranged.push_back(keys[std::size_t(i)]);
        }
        keys = std::move(arranged);
    }
    m_nodes.reserve(n);
    m_levels.reserve(std::size_t(n));
    long long levelSum = 0;
    std::optional<double> lowestBpm;
    std::optional<double> highestBpm;
    QSet<QString> styles;
    for (qsizetype i = 0; i < n; ++i) {
        const TrackMeta& track = at(i);
        const MixingKey& key = keys[std::size_t(i)];
        m_nodes.append(FlowNode{track.id, track, layoutPosition(i, key.level), int(i)});
        m_totalDuration += track.duration;
        m_levels.push_back(key.level);
        levelSum += key.level;
        // Tracks without a tempo stay out of the range, which would otherwise start at 0. Tempos
        // of 127.6 and 130.2 read "128-130".
        if (key.hasBpm) {
            lowestBpm = std::min(lowestBpm.value_or(key.bpm), key.bpm);
            highestBpm = std::max(highestBpm.value_or(key.bpm), key.bpm);
        }
        styles.insert(track.displayStyle);
    }
    if (lowestBpm) {
        m_bpmRange = QStringLiteral("%1-%2").arg(std::llround(*lowestBpm)).arg(std::llround(*highestBpm));
    }
    m_avgEnergy = n > 0 ? double(levelSum) / double(n) : 0.0;

    long long scoreSum = 0;
    int energyPenalties = 0;
    int tempoPenalties = 0;
    if (n > 1) {
        m_connections.reserve(n - 1);
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const MixingKey& a = keys[std::size_t(i)];
        const MixingKey& b = keys[std::size_t(i + 1)];
        const int score = a.transitionScore(b);
        m_connections.append(FlowConnection{int(i), int(i + 1), score, SessionUtils::transitionQuality(score)});
        scoreSum += score;
        // Steps of up to 2 levels are free, 3 costs 5 points and anything larger 15.
        const int d = std::abs(a.level - b.level);
        energyPenalties += d > 3 ? 15 : d == 3 ? 5 : 0;
        // Here a track without a tempo counts as 0, so it reads as a rough step.
        const double bpmStep = std::abs(a.bpmOr(0) - b.bpmOr(0));
        tempoPenalties += bpmStep > 8 ? 15 : bpmStep > 5 ? 5 : 0;
        // Enough penalties empty a part; stop counting before an int could overflow.
        energyPenalties = std::min(energyPenalties, 1000);
        tempoPenalties = std::min(tempoPenalties, 1000);
    }
    m_avgTransitionScore = int(SessionUtils::roundedMean(scoreSum, m_connections.size()));
    if (n >= 2) {
        // Transitions weigh 0.4, rounded in integers: a mean of 73 gives 297 / 10 = 29. With 20
        // each for energy, variety and tempo the parts add up to at most 100.
        const int transitions = (4 * m_avgTransitionScore + 5) / 10;
        // round(distinct / n x 100 x 0.2) = round(20 x distinct / n); 1 of 8 gives 3.
        const int variety = int(SessionUtils::roundedMean(20LL * styles.size(), n));
        m_setScore = std::clamp(transitions + flowSetSmoothnessPart(energyPenalties) + variety +
                                    flowSetSmoothnessPart(tempoPenalties),
                                0, 100);
    }
}

QList<TrackMeta> FlowSet::tracks() const {
    QList<TrackMeta> result;
    result.reserve(m_nodes.size());
    for (const FlowNode& node : m_nodes) {
        result.append(node.track);
    }
    return result;
}

// `index` must name an existing node. The set it is called on keeps its old position.
FlowSet FlowSet::withNodePosition(qsizetype index, QPointF position) const {
    FlowSet copy = *this;
    copy.m_nodes[index].position = position;
    return copy;
}
