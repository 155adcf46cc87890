#include "domain/flow_canvas_geometry.h"
#include "domain/transition_breakdown.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace flow_canvas_geometry_test {

namespace geo = FlowCanvasGeometry;

QList<FlowNode> laidOut(int count, const QString& energy = QStringLiteral("medium")) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < count; ++i) {
        tracks.append(mixingTrack(QString::number(i), std::nullopt, std::nullopt, energy));
    }
    return FlowSet(tracks).nodes();
}

TEST(FlowCanvasGeometry, ExtentLevelsAndGridLines) {
    const geo::Extent e = geo::extent(QSizeF(1000, 600), 1.0, 3);
    EXPECT_DOUBLE_EQ(e.width, 1000);
    EXPECT_DOUBLE_EQ(e.height, 600);
    const geo::Extent zoomed = geo::extent(QSizeF(1000, 600), 2.0, 3);
    EXPECT_DOUBLE_EQ(zoomed.width, 680); // room for the nodes beats 500
    EXPECT_DOUBLE_EQ(zoomed.height, 300);
    EXPECT_DOUBLE_EQ(geo::extent(QSizeF(10, 600), 1.0, 0).width, 200);

    EXPECT_DOUBLE_EQ(geo::levelY(10, 600), 40);
    EXPECT_DOUBLE_EQ(geo::levelY(1, 600), 520);
    EXPECT_NEAR(geo::levelY(5, 600), 306.67, 0.01);

    EXPECT_EQ(geo::verticalLineXs(1000, 0, 1000), (QList<double>{50, 210, 370, 530, 690, 850}));
    // Only the lines of the exposed stretch, still on the same 160 grid.
    EXPECT_EQ(geo::verticalLineXs(1000, 300, 700), (QList<double>{370, 530, 690}));
    EXPECT_EQ(geo::verticalLineXs(20000, 16000, 16400), (QList<double>{16050, 16210, 16370}));

    EXPECT_DOUBLE_EQ(geo::canvasWidth(3), 800);
    EXPECT_DOUBLE_EQ(geo::canvasWidth(5), 1000);
}

TEST(FlowCanvasGeometry, TemplatePointsSpreadOverTheWidthAtWholeLevels) {
    EnergyTemplate t;
    t.points = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.0, 0.95, 0.35, 0.9, 0.8, 0.6};
    const QList<QPointF> points = geo::templatePoints(t, 1000, 600);
    ASSERT_EQ(points.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(points.at(i).x(), 50 + i * 900.0 / 11, 1e-9) << i;
    }
    EXPECT_DOUBLE_EQ(points.at(7).y(), geo::levelY(10, 600)); // 0.95: round(9.55)
    EXPECT_DOUBLE_EQ(points.at(8).y(), geo::levelY(4, 600));  // 0.35: round(4.15)
    EXPECT_DOUBLE_EQ(points.at(0).y(), geo::levelY(6, 600));  // 0.5: round(5.5), half up

    // One point has nothing to spread over: it stands at the start instead of dividing by zero.
    EnergyTemplate single;
    single.points = {0.2};
    const QList<QPointF> one = geo::templatePoints(single, 1000, 600);
    ASSERT_EQ(one.size(), 1);
    EXPECT_DOUBLE_EQ(one.first().x(), 50);
    EXPECT_TRUE(std::isfinite(one.first().y()));
    EXPECT_TRUE(geo::templatePoints(EnergyTemplate{}, 1000, 600).isEmpty());
}

TEST(FlowCanvasGeometry, DashesAreEightOnSixOffPerContour) {
    using Dashes = QList<std::pair<double, double>>;
    EXPECT_EQ(geo::dashRanges(30), (Dashes{{0, 8}, {14, 22}, {28, 30}}));
    EXPECT_EQ(geo::dashRanges(8), (Dashes{{0, 8}}));
    EXPECT_TRUE(geo::dashRanges(0).isEmpty());

    QPainterPath line(QPointF(10, 5));
    line.lineTo(QPointF(40, 5));
    QPainterPath second(QPointF(0, 50));
    second.lineTo(QPointF(0, 60));
    line.addPath(second);
    const QList<QPolygonF> pieces = geo::createDashedPath(line).toSubpathPolygons();
    ASSERT_EQ(pieces.size(), 4); // three on the first contour, one on the second
    EXPECT_EQ(pieces.at(0).first(), QPointF(10, 5));
    EXPECT_EQ(pieces.at(0).last(), QPointF(18, 5));
    EXPECT_EQ(pieces.at(1).first(), QPointF(24, 5));
    EXPECT_EQ(pieces.at(1).last(), QPointF(32, 5));
    EXPECT_EQ(pieces.at(2).first(), QPointF(38, 5));
    EXPECT_EQ(pieces.at(2).last(), QPointF(40, 5));
    EXPECT_EQ(pieces.at(3).first(), QPointF(0, 50));
    EXPECT_EQ(pieces.at(3).last(), QPointF(0, 58));
}

TEST(FlowCanvasGeometry, ConnectionColoursAtTheirThresholds) {
    const struct {
        int score;
        QRgb color;
    } cases[] = {{80, 0xFF69F0AE}, {79, 0xFFFFFF00}, {60, 0xFFFFFF00},
                 {59, 0xFFFFAB40}, {40, 0xFFFFAB40}, {39, 0xFFFF5252}};
    for (const auto& c : cases) {
        EXPECT_EQ(FlowConnection::colorOf(c.score).rgba(), c.color) << c.score;
    }
}

TEST(FlowCanvasGeometry, NodesStandOnTheLevelOfTheAxisAtAnyCanvasHeight) {
    for (const double h : {300.0, 426.0, 600.0, 1000.0}) {
        for (int level = 1; level <= 10; ++level) {
            const QPointF place = FlowSet::layoutPosition(2, level);
            EXPECT_DOUBLE_EQ(geo::placeToCanvasY(place.y(), h), geo::levelY(level, h)) << h << " " << level;
            EXPECT_NEAR(geo::canvasToPlaceY(geo::placeToCanvasY(place.y(), h), h), place.y(), 1e-9);
        }
        // A place dragged between two levels is drawn between them.
        const double between = (FlowSet::layoutPosition(0, 5).y() + FlowSet::layoutPosition(0, 6).y()) / 2;
        EXPECT_NEAR(geo::placeToCanvasY(between, h), (geo::levelY(5, h) + geo::levelY(6, h)) / 2, 1e-9);
    }
}

TEST(FlowCanvasGeometry, HoverFindsTheNearestPillWithinFortyPixels) {
    // Medium tracks (level 5) are drawn at y = 210 on a canvas 426 units high, so the pills are
    // at (160, 196) and (320, 196).
    constexpr double h = 426;
    const QList<TrackMeta> tracks{mixingTrack(QStringLiteral("0")), mixingTrack(QStringLiteral("1")),
                                  mixingTrack(QStringLiteral("2"))};
    const FlowSet set(tracks);
    const QList<FlowNode>& nodes = set.nodes();
    const QList<FlowConnection>& connections = set.connections();
    const geo::IndexRange all{0, 1};
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(165, 196), 1, {}, h, all), 0);
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(300, 200), 1, {}, h, all), 1);
    // Halfway between the two pills (40 and 80 at zoom 0.25): the earlier connection wins.
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(60, 49), 0.25, {}, h, all), 0);
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(240, 196), 1, {}, h, all), std::nullopt);
    // 40 away is out; just under is in.
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(160, 236), 1, {}, h, all), std::nullopt);
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(160, 235.9), 1, {}, h, all), 0);
    // Zoom and pan move the pills: (160, 196) x 2 + (100, 10).
    EXPECT_EQ(geo::hitConnection(nodes, connections, QPointF(420, 402), 2, QPointF(100, 10), h, all), 0);
    // A connection naming a node past the list is skipped.
    QList<FlowConnection> stale = connections;
    stale.append(FlowConnection{2, 3, 90, QStringLiteral("perfect")});
    EXPECT_EQ(geo::hitConnection(nodes, stale, QPointF(480, 196), 1, {}, h, geo::IndexRange{0, 2}), std::nullopt);

    // Candidates by x: a pointer near x = 16,000 of a long set looks at a handful of connections.
    const geo::IndexRange near = geo::connectionCandidates(16000, 1, {}, 20000);
    EXPECT_LE(near.last - near.first, 4);
    EXPECT_TRUE(near.contains(99)); // connection 99's pill stands at 16,000
    // A dragged node's connections are looked at wherever it is.
    QList<FlowNode> dragged = nodes;
    dragged[2].position = QPointF(2000, 100);
    const QPointF pill((240 + 2000) / 2.0, (210 + geo::placeToCanvasY(100, h)) / 2.0 - 14);
    EXPECT_EQ(geo::hitConnection(dragged, connections, pill, 1, {}, h, geo::IndexRange{0, 0}, 2), 1);
    // The same with the node's place given beside the list, which keeps its laid-out place.
    EXPECT_EQ(geo::hitConnection(nodes, connections, pill, 1, {}, h, geo::IndexRange{0, 0}, 2, QPointF(2000, 100)), 1);
    EXPECT_EQ(geo::hitConnection(nodes, connections, pill, 1, {}, h, geo::IndexRange{0, 0}, 2), std::nullopt);
}

TEST(FlowCanvasGeometry, VisibleNodesFollowTheViewport) {
    // Node i stands at 160 i + 80; a viewport of 0..800 at zoom 1 holds nodes 0 to 4.
    geo::IndexRange r = geo::nodesInRange(0, 800, 0, 1, {}, 100);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, 4);
    r = geo::nodesInRange(16000, 16800, 0, 0.5, {}, 1000); // zoom 0.5: 80 apart from 40
    EXPECT_EQ(r.first, 200);
    EXPECT_EQ(r.last, 209);
    EXPECT_TRUE(geo::nodesInRange(0, 800, 0, 1, {}, 0).isEmpty());
    EXPECT_TRUE(geo::nodesInRange(0, 800, 0, 1, QPointF(5000, 0), 10).isEmpty());
}

TEST(FlowCanvasGeometry, PopoverStaysInsideTheWindow) {
    const QSize window(1400, 900);
    EXPECT_EQ(geo::popoverPosition(QPointF(700, 500), window), QPoint(560, 184)); // centred above
    EXPECT_EQ(geo::popoverPosition(QPointF(700, 100), window), QPoint(560, 124)); // no room above: below
    EXPECT_EQ(geo::popoverPosition(QPointF(1390, 500), window), QPoint(1112, 184)); // 8 inside the right edge
    EXPECT_EQ(geo::popoverPosition(QPointF(5, 500), window), QPoint(8, 184));
    EXPECT_EQ(geo::popoverPosition(QPointF(700, 880), window), QPoint(560, 564));
    // A window too small for both bounds keeps the card 8 px from the left and top edges.
    EXPECT_EQ(geo::popoverPosition(QPointF(100, 100), QSize(250, 250)), QPoint(8, 8));
    EXPECT_EQ(geo::popoverPosition(QPointF(100, 200), QSize(295, 310)), QPoint(8, 8));
}

TEST(FlowCanvasGeometry, WheelZoomStopsAtItsLimitsAndKeepsTheAnchor) {
    EXPECT_NEAR(geo::wheelZoom(1.0, true), 1.1, 1e-12);
    EXPECT_NEAR(geo::wheelZoom(1.0, false), 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(geo::wheelZoom(2.0, true), 2.0);
    EXPECT_DOUBLE_EQ(geo::wheelZoom(1.95, true), 2.0);
    EXPECT_DOUBLE_EQ(geo::wheelZoom(0.5, false), 0.5);
    // Anchor 0.5 of 2000 px under x = 300 of the viewport: scroll 700.
    EXPECT_DOUBLE_EQ(geo::anchoredScroll(0.5, 2000, 300, 1200), 700);
    EXPECT_DOUBLE_EQ(geo::anchoredScroll(0.01, 2000, 300, 1200), 0);
    EXPECT_DOUBLE_EQ(geo::anchoredScroll(0.99, 2000, 10, 1200), 1200);
}

TEST(FlowCanvasGeometry, ZoomKeepsTheCanvasPointUnderThePointer) {
    struct Case {
        double pointerX, scroll, offsetX, from, to;
    };
    for (const Case& c : {Case{300, 200, 0, 1.0, 2.0}, Case{300, 200, 100, 1.0, 2.0}, Case{640, 1500, -60, 1.5, 0.7},
                          Case{10, 4000, 35, 0.5, 0.6}}) {
        const double scroll = geo::zoomAnchoredScroll(c.pointerX, c.scroll, c.offsetX, c.from, c.to, 1e9);
        // The canvas x under the pointer, before and after.
        EXPECT_NEAR((c.pointerX + scroll - c.offsetX) / c.to, (c.pointerX + c.scroll - c.offsetX) / c.from, 1e-9)
            << c.pointerX << " " << c.offsetX;
    }
    // Canvas x 500 under x = 300 at zoom 1 stands at 1000 at zoom 2: scroll 700; panned by 100,
    // canvas x 400 is under the pointer and goes to 800 + 100.
    EXPECT_DOUBLE_EQ(geo::zoomAnchoredScroll(300, 200, 0, 1.0, 2.0, 5000), 700);
    EXPECT_DOUBLE_EQ(geo::zoomAnchoredScroll(300, 200, 100, 1.0, 2.0, 5000), 600);
    // Within the scroll range of the new zoom.
    EXPECT_DOUBLE_EQ(geo::zoomAnchoredScroll(300, 0, 0, 1.0, 0.5, 5000), 0);
    EXPECT_DOUBLE_EQ(geo::zoomAnchoredScroll(300, 200, 0, 1.0, 2.0, 650), 650);
}

TEST(FlowCanvasGeometry, SnapToOrder) {
    QList<FlowNode> nodes = laidOut(5);
    // A dragged node's place may be given beside the list.
    EXPECT_EQ(geo::snapTarget(nodes, 1, 600.0), 3);
    EXPECT_EQ(geo::snapTarget(nodes, 1, 250.0), 1);
    // Node 1 dropped between nodes 3 and 4.
    nodes[1].position = QPointF(600, 150);
    EXPECT_EQ(geo::snapTarget(nodes, 1), 3);
    nodes = laidOut(5);
    // Node 3 dropped left of every node.
    nodes[3].position = QPointF(10, 300);
    EXPECT_EQ(geo::snapTarget(nodes, 3), 0);
    nodes = laidOut(5);
    // Only up or down: the order stays.
    nodes[2].position = QPointF(nodes[2].position.x(), 20);
    EXPECT_EQ(geo::snapTarget(nodes, 2), 2);
    EXPECT_EQ(geo::snapTarget(nodes, 7), 7);
}

TEST(TransitionBreakdown, RuleTables) {
    using namespace TransitionBreakdown;
    const struct {
        double d;
        int score;
    } bpm[] = {{0, 100}, {-2, 100}, {2.01, 80}, {4, 80}, {6, 60}, {-8, 40}, {12, 20}, {12.5, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : bpm) {
        EXPECT_EQ(bpmScore(c.d), c.score) << c.d;
    }
    // The harmony bar follows the two keys, whatever the overall score.
    const struct {
        const char* from;
        const char* to;
        int value;
    } harmony[] = {{"8B", "8B", 100}, {"8B", "9B", 100}, {"8B", "7B", 100}, {"8B", "8A", 100},
                   {"8B", "11B", 0},  {"8A", "9B", 0},   {"12A", "1A", 100}, {"", "8A", 0}};
    for (const auto& h : harmony) {
        EXPECT_EQ(harmonyValue(QString::fromLatin1(h.from), QString::fromLatin1(h.to)), h.value)
            << h.from << "->" << h.to;
    }
    const int energy[][2] = {{0, 100}, {1, 100}, {-2, 70}, {3, 40}, {4, 10}, {-6, 10}};
    for (const auto& e : energy) {
        EXPECT_EQ(energyScore(e[0]), e[1]) << e[0];
    }
    EXPECT_EQ(signedDifference(8), QStringLiteral("+8"));
    EXPECT_EQ(signedDifference(-2), QStringLiteral("-2"));
    EXPECT_EQ(signedDifference(2.5), QStringLiteral("+3"));
    EXPECT_EQ(signedDifference(-2.5), QStringLiteral("-3"));
    EXPECT_EQ(barColor(80).rgba(), 0xFF69F0AEu);
    EXPECT_EQ(barColor(79).rgba(), 0xFFFFFF00u);
    EXPECT_EQ(barColor(50).rgba(), 0xFFFFFF00u);
    EXPECT_EQ(barColor(49).rgba(), 0xFFFF5252u);

    EXPECT_EQ(advice(90, -2), Advice::perfectMix);
    EXPECT_EQ(advice(60, 20), Advice::goodTransition);
    EXPECT_EQ(advice(39, 0), Advice::difficult);
    EXPECT_EQ(advice(50, 8), Advice::bpmTooDifferent);
    EXPECT_EQ(advice(50, 6), Advice::harmonicChange);
    EXPECT_EQ(advice(50, 0), Advice::harmonicChange);

    // The sides of a transition: absent tempo and key read as 0 and "".
    FlowNode from{QStringLiteral("a"), mixingTrack(QStringLiteral("a"), std::nullopt, std::nullopt,
                                                   QStringLiteral("medium"))};
    FlowNode to{QStringLiteral("b"), mixingTrack(QStringLiteral("b"), QStringLiteral("8A"), 128, QStringLiteral("high"))};
    const Sides s = sidesOf(from, to);
    EXPECT_EQ(s.bpmDifference(), 128);
    EXPECT_EQ(s.fromKey, QString());
    EXPECT_EQ(s.levelDifference(), 2);
}

TEST(TransitionBreakdown, ShortGenres) {
    const struct {
        const char* genre;
        const char* shortName;
    } cases[] = {{"Techno", "Techno"}, {"", ""},          {"Deep House", "D.HSE"},
                 {"Melodic Techno", "M.TCH"}, {"Progressive House", "PROGR"}, {"Afro House", "AFRO "},
                 {"MINIMAL", "MIN"},  {"drum & bass", "DNB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(shortenGenre(QString::fromUtf8(c.genre)), QString::fromUtf8(c.shortName)) << c.genre;
    }
}

} // namespace flow_canvas_geometry_test
