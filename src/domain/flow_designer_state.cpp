#include "domain/flow_designer_state.h"

#include "domain/session_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A part of the set score that starts from 100 and loses points for each rough step, weighted
// by 0.2: round(0.2 x value) in integers.
int flowSetSmoothnessPart(int penalties) {
    const int value = std::clamp(100 - penalties, 0, 100);
    return (2 * value + 5) / 10;
}

} // namespace

int FlowNode::energyLevel() const {
    return SessionUtils::energyLevel(track);
}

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

QPointF FlowSet::layoutPosition(qsizetype index, int energyLevel) {
    return QPointF(double(index) * 160 + 80, 360 - energyLevel * 30);
}

FlowSet::FlowSet(const QList<TrackMeta>& tracks) : FlowSet(tracks, {}) {}

FlowSet::FlowSet(const QList<TrackMeta>& tracks, const std::vector<qsizetype>& order) {
    // Without an order, the tracks as they come.
    const auto place = [&order](qsizetype i) { return order.empty() ? i : order[std::size_t(i)]; };
    const qsizetype n = order.empty() ? tracks.size() : qsizetype(order.size());
    std::vector<MixingKey> keys = MixingKey::of(tracks);
    if (!order.empty()) {
        std::vector<MixingKey> arranged;
        arranged.reserve(order.size());
        for (const qsizetype i : order) {
            arranged.push_back(keys[std::size_t(i)]);
        }
        keys = std::move(arranged);
    }
    appendTracks(tracks, n, place, keys, false);
}

FlowSet FlowSet::withTracksAppended(const QList<TrackMeta>& tracks) const {
    FlowSet copy = *this;
    if (tracks.isEmpty()) {
        return copy;
    }
    // The present last track is keyed with the new ones: its connection to the first of them
    // compares their code texts.
    const bool joinsLast = !m_nodes.isEmpty();
    QList<TrackMeta> keyed;
    keyed.reserve(tracks.size() + 1);
    if (joinsLast) {
        keyed.append(m_nodes.last().track);
    }
    keyed += tracks;
    // A change of the list lays every node out again: a node left elsewhere goes back to its place.
    copy.m_nodes.reserve(m_nodes.size() + tracks.size());
    for (qsizetype i = 0; i < copy.m_nodes.size(); ++i) {
        const QPointF place = layoutPosition(i, copy.m_levels[std::size_t(i)]);
        if (copy.m_nodes.at(i).position != place) {
            copy.m_nodes[i].position = place;
        }
    }
    copy.appendTracks(tracks, tracks.size(), [](qsizetype i) { return i; }, MixingKey::of(keyed), joinsLast);
    return copy;
}

template <class Place>
void FlowSet::appendTracks(const QList<TrackMeta>& tracks, qsizetype count, Place place,
                           const std::vector<MixingKey>& keys, bool joinsLast) {
    const qsizetype base = m_nodes.size();
    const std::size_t first = joinsLast ? 1 : 0;
    const qsizetype n = base + count;
    m_nodes.reserve(n);
    m_levels.reserve(std::size_t(n));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = place(i);
        const TrackMeta& track = tracks.at(at);
        const MixingKey& key = keys[first + std::size_t(i)];
        m_nodes.append(FlowNode{track.id, SharedTrack(tracks, at), layoutPosition(base + i, key.level), int(base + i)});
        m_totalDuration += track.duration;
        m_levels.push_back(key.level);
        m_levelSum += key.level;
        if (key.hasBpm) {
            m_lowestBpm = std::min(m_lowestBpm.value_or(key.bpm), key.bpm);
            m_highestBpm = std::max(m_highestBpm.value_or(key.bpm), key.bpm);
        }
        m_styles.insert(track.displayStyle);
    }
    if (m_lowestBpm) {
        m_bpmRange = QStringLiteral("%1-%2").arg(std::llround(*m_lowestBpm)).arg(std::llround(*m_highestBpm));
    }
    m_avgEnergy = n > 0 ? double(m_levelSum) / double(n) : 0.0;

    if (n > 1) {
        m_connections.reserve(n - 1);
    }
    // keys[j] is the key of node base - first + j.
    for (std::size_t j = 0; j + 1 < keys.size(); ++j) {
        const MixingKey& a = keys[j];
        const MixingKey& b = keys[j + 1];
        const int from = int(base - qsizetype(first) + qsizetype(j));
        const int score = a.transitionScore(b);
        m_connections.append(FlowConnection{from, from + 1, score, SessionUtils::transitionQuality(score)});
        m_scoreSum += score;
        const int d = std::abs(a.level - b.level);
        m_energyPenalties += d > 3 ? 15 : d == 3 ? 5 : 0;
        // Here a track without a tempo counts as 0, so it reads as a rough step.
        const double bpmStep = std::abs(a.bpmOr(0) - b.bpmOr(0));
        m_tempoPenalties += bpmStep > 8 ? 15 : bpmStep > 5 ? 5 : 0;
        // Enough penalties empty a part; stop counting before an int could overflow.
        m_energyPenalties = std::min(m_energyPenalties, 1000);
        m_tempoPenalties = std::min(m_tempoPenalties, 1000);
    }
    m_avgTransitionScore = int(SessionUtils::roundedMean(m_scoreSum, m_connections.size()));
    if (n >= 2) {
        const int transitions = (4 * m_avgTransitionScore + 5) / 10;
        // round(distinct / n x 100 x 0.2) = round(20 x distinct / n); 1 of 8 gives 3.
        const int variety = int(SessionUtils::roundedMean(20LL * m_styles.size(), n));
        m_setScore = std::clamp(transitions + flowSetSmoothnessPart(m_energyPenalties) + variety +
                                    flowSetSmoothnessPart(m_tempoPenalties),
                                0, 100);
    }
}

QList<TrackMeta> FlowSet::tracks() const {
    // A set that shows a list as it came (a saved set opened, nothing moved or added) is that list.
    if (!m_nodes.isEmpty()) {
        const QList<TrackMeta>& list = m_nodes.first().track.list();
        bool whole = list.size() == m_nodes.size();
        for (qsizetype i = 0; whole && i < m_nodes.size(); ++i) {
            whole = m_nodes.at(i).track.isEntry(list, i);
        }
        if (whole) {
            return list;
        }
    }
    QList<TrackMeta> result;
    result.reserve(m_nodes.size());
    for (const FlowNode& node : m_nodes) {
        result.append(node.track);
    }
    return result;
}

FlowSet FlowSet::withNodePosition(qsizetype index, QPointF position) const {
    FlowSet copy = *this;
    copy.m_nodes[index].position = position;
    return copy;
}
