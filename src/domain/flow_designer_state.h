#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include "domain/session_sort_mode.h"
#include "models/energy_template.h"
#include "models/track_meta.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

struct MixingKey;

// A track of a list that others hold too (the saved set's, the library's): the node reads the
// record in that list instead of keeping a copy of it, so a set of 50,000 tracks does not hold a
// second array of its records. The list is a shared copy: later changes of its holders leave it.
class SharedTrack {
public:
    SharedTrack() : SharedTrack(TrackMeta()) {}
    // A record of its own (a node built by hand).
    SharedTrack(TrackMeta track) : m_list{std::move(track)} {}
    SharedTrack(QList<TrackMeta> list, qsizetype index) : m_list(std::move(list)), m_index(index) {}

    const TrackMeta& get() const { return m_list.at(m_index); }
    operator const TrackMeta&() const { return get(); }
    const TrackMeta* operator->() const { return &get(); }
    // Whether this is entry `index` of that very list (not an equal one).
    bool isEntry(const QList<TrackMeta>& list, qsizetype index) const {
        return m_index == index && m_list.constData() == list.constData();
    }
    const QList<TrackMeta>& list() const { return m_list; }

    friend bool operator==(const SharedTrack& a, const SharedTrack& b) { return a.get() == b.get(); }

private:
    QList<TrackMeta> m_list;
    qsizetype m_index = 0;
};

// One track of the flow designer's set, placed on the energy canvas.
struct FlowNode {
    QString trackId{};
    SharedTrack track{};
    QPointF position{}; // canvas units, before zoom and pan
    int order = 0;      // the node's index in the set

    FlowNode copyWith(std::optional<int> newOrder, std::optional<QPointF> newPosition) const {
        FlowNode copy = *this;
        copy.order = newOrder.value_or(order);
        copy.position = newPosition.value_or(position);
        return copy;
    }
    // The planner's energy level of the track (3, 5, 7 or 9).
    int energyLevel() const;

    bool operator==(const FlowNode&) const = default;
};

// The transition from one node to the next.
struct FlowConnection {
    int fromIndex = 0;
    int toIndex = 1;
    int score = 0;     // SessionUtils::calculateTransitionScore, 0..100
    QString quality{}; // SessionUtils::transitionQuality of the score

    // Green from 80, yellow from 60, orange from 40, else red.
    QColor color() const { return colorOf(score); }
    static QColor colorOf(int score);

    bool operator==(const FlowConnection&) const = default;
};

// The set of the flow designer with everything derived from its tracks: the nodes laid out on
// the canvas, the connections between neighbours and the set's statistics. It is built whole
// from the tracks, so the derived values are worked out once per set however often views read
// them, and can never disagree with the nodes.
class FlowSet {
public:
    FlowSet() = default;
    explicit FlowSet(const QList<TrackMeta>& tracks);
    // The tracks in another order: entry i of `order` is the index of the track placed i-th (an
    // empty order keeps them as they are).
    FlowSet(const QList<TrackMeta>& tracks, const std::vector<qsizetype>& order);

    // Where the node at `index` with `energyLevel` stands: 160 apart from x = 80, higher energy
    // higher up (levels 3, 5, 7 and 9 at y = 270, 210, 150 and 90).
    static QPointF layoutPosition(qsizetype index, int energyLevel);

    const QList<FlowNode>& nodes() const { return m_nodes; }
    const QList<FlowConnection>& connections() const { return m_connections; }
    QList<TrackMeta> tracks() const;
    // The nodes' energy levels, in order.
    const std::vector<int>& energyLevels() const { return m_levels; }

    // A copy with one node placed elsewhere (while it is dragged); nothing derived changes.
    FlowSet withNodePosition(qsizetype index, QPointF position) const;
    // The set with `tracks` appended: equal to the set built whole from all the tracks, but only
    // the new nodes, their connections and the running totals are worked out.
    FlowSet withTracksAppended(const QList<TrackMeta>& tracks) const;

    int trackCount() const { return int(m_nodes.size()); }
    std::chrono::milliseconds totalDuration() const { return m_totalDuration; }
    // "122-128": the lowest and highest tempo above 0, rounded; "--" when no node has one.
    const QString& bpmRange() const { return m_bpmRange; }
    double avgEnergy() const { return m_avgEnergy; }
    int avgTransitionScore() const { return m_avgTransitionScore; }
    // 0..100: transitions, energy flow, style variety and tempo smoothness.
    int setScore() const { return m_setScore; }

    bool operator==(const FlowSet&) const = default;

private:
    // Appends `count` tracks, the i-th being at(i) with key keys[i + 1] when `joinsLast` (keys[0]
    // is then the key of the present last track, numbered with the new ones), else keys[i]; then
    // brings the derived values up to date.
    template <class Place>
    void appendTracks(const QList<TrackMeta>& tracks, qsizetype count, Place place, const std::vector<MixingKey>& keys,
                      bool joinsLast);

    QList<FlowNode> m_nodes;
    QList<FlowConnection> m_connections;
    std::vector<int> m_levels;
    // Running totals the derived values are made from, kept so that an append extends them.
    long long m_levelSum = 0;
    long long m_scoreSum = 0;
    int m_energyPenalties = 0;
    int m_tempoPenalties = 0;
    std::optional<double> m_lowestBpm;
    std::optional<double> m_highestBpm;
    QSet<QString> m_styles;
    std::chrono::milliseconds m_totalDuration{0};
    QString m_bpmRange = QStringLiteral("--");
    double m_avgEnergy = 0;
    int m_avgTransitionScore = 0;
    int m_setScore = 0;
};

// The flow designer's state: the set being planned and how the canvas shows it.
struct FlowDesignerState {
    static QString defaultSessionName() { return QStringLiteral("New Session"); }

    std::optional<QString> activeSessionId = std::nullopt; // the saved session it was loaded from or saved as
    QString sessionName = defaultSessionName();
    FlowSet set{};
    std::optional<int> selectedNodeIndex = std::nullopt;
    std::optional<EnergyTemplate> activeTemplate = std::nullopt;
    std::optional<SessionSortMode> activeSortMode = std::nullopt;
    double zoomLevel = 1.0; // within 0.5..2.0
    QPointF canvasOffset{};
    bool isDragging = false;
    bool showGrid = true;
    bool showEnergyCurve = true;
    bool showConnections = true;
    bool isModified = false;
    // A large set is ordered on a worker; views may show that it is busy.
    bool isOrdering = false;
    // Counts every change that marks the set modified, so that a save that waited for the store
    // leaves the set modified when it was edited meanwhile.
    quint64 revision = 0;

    const QList<FlowNode>& nodes() const { return set.nodes(); }
    const QList<FlowConnection>& connections() const { return set.connections(); }
    int trackCount() const { return set.trackCount(); }
    std::chrono::milliseconds totalDuration() const { return set.totalDuration(); }
    const QString& bpmRange() const { return set.bpmRange(); }
    double avgEnergy() const { return set.avgEnergy(); }
    int avgTransitionScore() const { return set.avgTransitionScore(); }
    int setScore() const { return set.setScore(); }

    bool operator==(const FlowDesignerState&) const = default;
};
