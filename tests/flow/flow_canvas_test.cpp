#include "flow/flow_fixture.h"

#include "domain/flow_canvas_geometry.h"
#include "l10n/locale_notifier.h"
#include "support/test_data.h"
#include "services/preview_player.h"
#include "ui/desktop/flow/canvas_transition_popover.h"
#include "ui/desktop/flow/flow_canvas_painter.h"
#include "ui/desktop/library/track_drag.h"

#include <QMap>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <array>

#include <gtest/gtest.h>

namespace flow_canvas_test {

class FlowCanvasTest : public ::testing::Test {
protected:
    FlowFixture f;

    // Sends a drag of library rows over `target` and drops it there.
    static bool dropIds(QWidget* target, const QStringList& ids) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(TrackDrag::kMimeType), TrackDrag::encode(ids));
        return dropData(target, &mime);
    }
    static bool dropData(QWidget* target, const QMimeData* mime) {
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return move.isAccepted() && drop.isAccepted();
    }

    void wheel(QPointF at, int angleY) {
        QWidget* vp = f.canvas().viewport();
        QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &e);
    }

    // A set of 20 nodes, t0 to t19, on a canvas 1000 px wide.
    void showTwentyNodes() {
        f.setLibraryOf(20);
        QStringList ids;
        for (int i = 0; i < 20; ++i) {
            ids.append(QStringLiteral("t%1").arg(i));
        }
        f.addToSet(ids);
        f.showScreen(QSize(1000, 600));
    }

    void pinch(Qt::NativeGestureType type, double value = 0) {
        QWidget* vp = f.canvas().viewport();
        const QPointF at(400, 200);
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, vp->mapToGlobal(at), value,
                              QPointF());
        QApplication::sendEvent(vp, &e);
    }
};

// The energy axis is titled in the window's language, with its accent in Spanish, and is drawn
// again when the language changes.
TEST_F(FlowCanvasTest, TheEnergyAxisIsTitledInTheWindowsLanguage) {
    showTwentyNodes();
    EXPECT_EQ(f.canvas().axisTitle(), QStringLiteral("ENERGY"));
    const int paints = f.canvas().paintCount();
    ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.canvas().paintCount() > paints; }, 60000));
    EXPECT_EQ(f.canvas().axisTitle(), QStringLiteral("ENERGÍA"));
}

// The library table's own drag (its ids as a list) lands on the empty view and on the canvas as
// its text does.
TEST_F(FlowCanvasTest, TheTablesOwnDragLandsAsItsText) {
    TrackDragData own({"t3", "t1", "t0", "unknown", "t2"});
    QMimeData text;
    text.setData(QString::fromLatin1(TrackDrag::kMimeType), TrackDrag::encode({"t3", "t1", "t0", "t3", "unknown", "t2"}));
    for (const QMimeData* data : {static_cast<const QMimeData*>(&own), static_cast<const QMimeData*>(&text)}) {
        SCOPED_TRACE(data == &own ? "own" : "text");
        FlowFixture empty;
        empty.setLibraryOf(6);
        empty.showScreen();
        ASSERT_FALSE(empty.screen->showsCanvas());
        EXPECT_TRUE(FlowCanvasTest::dropData(empty.screen->emptyView(), data));
        EXPECT_EQ(empty.nodeIds(), (QStringList{"t3", "t1", "t0", "t2"}));
        FlowFixture set;
        set.setLibraryOf(6);
        set.addToSet({QStringLiteral("t1")});
        set.showScreen();
        ASSERT_TRUE(set.screen->showsCanvas());
        EXPECT_TRUE(FlowCanvasTest::dropData(set.canvas().viewport(), data));
        EXPECT_EQ(set.nodeIds(), (QStringList{"t1", "t3", "t0", "t2"}));
    }
}

TEST_F(FlowCanvasTest, DropAddsLibraryTracksInPayloadOrderOnce) {
    f.setLibraryOf(6);
    f.addToSet({QStringLiteral("t1")});
    f.showScreen();
    ASSERT_TRUE(f.screen->showsCanvas());
    EXPECT_TRUE(dropIds(f.canvas().viewport(), {QStringLiteral("t3"), QStringLiteral("t1"), QStringLiteral("t0"),
                                                 QStringLiteral("t3"), QStringLiteral("unknown"), QStringLiteral("t2")}));
    EXPECT_EQ(f.nodeIds(), (QStringList{QStringLiteral("t1"), QStringLiteral("t3"), QStringLiteral("t0"),
                                        QStringLiteral("t2")}));
    EXPECT_FALSE(f.canvas().isDropHighlighted());
    // One change of the set for the whole drop, laid out and scored.
    EXPECT_EQ(f.designer().state().connections().size(), 3);
    EXPECT_EQ(f.designer().state().nodes().at(3).position.x(), 3 * 160 + 80);

    // Other data is not taken.
    QMimeData text;
    text.setText(QStringLiteral("t4"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.canvas().viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(FlowCanvasTest, EmptyViewTakesADropAndStartsTheSet) {
    f.setLibraryOf(3);
    f.showScreen();
    ASSERT_FALSE(f.screen->showsCanvas());
    FlowEmptyView* empty = f.screen->emptyView();
    EXPECT_EQ(empty->loadAction()->text(), QStringLiteral("Load session"));
    EXPECT_EQ(empty->newAction()->text(), QStringLiteral("New session"));
    EXPECT_TRUE(dropIds(empty, {QStringLiteral("t2"), QStringLiteral("t0")}));
    EXPECT_EQ(f.nodeIds(), (QStringList{QStringLiteral("t2"), QStringLiteral("t0")}));
    EXPECT_TRUE(f.screen->showsCanvas());
    EXPECT_EQ(f.canvas().nodeWidgets().size(), 2);
}

TEST_F(FlowCanvasTest, DraggingANodeSnapsItIntoOrder) {
    f.setLibraryOf(5);
    f.addToSet({"t0", "t1", "t2", "t3", "t4"});
    f.showScreen();
    // Node 1 (x 240) dropped between nodes 3 (560) and 4 (720).
    f.dragNode(1, QPointF(400, -30));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t2", "t3", "t1", "t4"}));
    EXPECT_EQ(f.designer().state().activeSortMode, SessionSortMode::manual);
    EXPECT_FALSE(f.designer().state().isDragging);
    // Node 3 dropped left of every node.
    f.dragNode(3, QPointF(-540, 0));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t0", "t2", "t3", "t4"}));
    // Only up: the order stays and the node returns to the height that states its energy.
    const QPointF before = f.designer().state().nodes().at(2).position;
    f.dragNode(2, QPointF(0, -120));
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t0", "t2", "t3", "t4"}));
    EXPECT_EQ(f.designer().state().nodes().at(2).position, before);
    // Each node's view stands on its node.
    for (FlowNodeWidget* w : f.canvas().nodeWidgets()) {
        const QPointF anchor = f.canvas().viewportPointOf(f.canvas().canvasPointOfPlace(w->inputs().node.position));
        EXPECT_EQ(w->pos() + FlowNodeWidget::kAnchor, anchor.toPoint()) << w->index();
    }
}

TEST_F(FlowCanvasTest, NodesStandAtTheirEnergyOnTheAxisWhateverTheCanvasHeight) {
    f.setLibraryOf(4);
    f.addToSet({"t0", "t1", "t2", "t3"});
    f.showScreen();
    for (const int height : {0, 300}) {
        f.screen->resize(f.screen->width(), f.screen->height() + height);
        f.settle();
        const double h = f.canvas().canvasHeight();
        for (FlowNodeWidget* w : f.canvas().nodeWidgets()) {
            const FlowNode& node = w->inputs().node;
            const QPointF onAxis = f.canvas().viewportPointOf(
                QPointF(node.position.x(), FlowCanvasGeometry::levelY(node.energyLevel(), h)));
            EXPECT_EQ(w->pos() + FlowNodeWidget::kAnchor, onAxis.toPoint()) << w->index() << " at height " << h;
        }
    }
}

TEST_F(FlowCanvasTest, AChangeOfTheSetEndsADragWithoutAMove) {
    f.setLibraryOf(6);
    f.addToSet({"t0", "t1", "t2", "t3"});
    f.showScreen();
    FlowNodeWidget* w = f.canvas().nodeWidget(1);
    const QPointF start = w->mapToGlobal(QPointF(FlowNodeWidget::kAnchor));
    FlowFixture::press(w, start);
    FlowFixture::moveTo(w, start + QPointF(200, 0));
    EXPECT_TRUE(f.designer().state().isDragging);
    EXPECT_EQ(f.canvas().draggedNode(), 1);
    // A track accepted elsewhere while the node is held.
    f.addToSet({"t5"});
    EXPECT_FALSE(f.designer().state().isDragging);
    EXPECT_EQ(f.canvas().draggedNode(), std::nullopt);
    FlowFixture::moveTo(w, start + QPointF(500, 0));
    FlowFixture::release(w, start + QPointF(500, 0));
    f.settle();
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t2", "t3", "t5"}));
    EXPECT_EQ(f.designer().state().nodes().at(1).position, FlowSet::layoutPosition(1, 7));
}

TEST_F(FlowCanvasTest, WheelZoomsAtThePointerWithinItsLimits) {
    showTwentyNodes();
    QScrollBar* bar = f.canvas().horizontalScrollBar();
    bar->setValue(500);
    const double pointerX = 300;
    const double before = (pointerX + bar->value()) / f.designer().state().zoomLevel;
    wheel(QPointF(pointerX, 200), 120);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.1, 1e-9);
    const double after = (pointerX + bar->value()) / f.designer().state().zoomLevel;
    EXPECT_NEAR(after, before, 1.0); // the canvas point under the pointer stays under it
    EXPECT_NEAR(f.canvas().contentWidth(), (20 * 160 + 200) * 1.1, 1e-6);

    // A trackpad's small steps add up to one notch.
    wheel(QPointF(pointerX, 200), -60);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.1, 1e-9);
    wheel(QPointF(pointerX, 200), -60);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.0, 1e-9);
    // A sideways swipe zooms out.
    wheel(QPointF(pointerX, 200), 0);
    EXPECT_NEAR(f.designer().state().zoomLevel, 0.9, 1e-9);

    // At the limits neither the zoom nor the scroll position changes.
    f.designer().setZoom(2.0);
    bar->setValue(800);
    wheel(QPointF(pointerX, 200), 120);
    EXPECT_DOUBLE_EQ(f.designer().state().zoomLevel, 2.0);
    EXPECT_EQ(bar->value(), 800);
    f.designer().setZoom(0.5);
    const int scroll = bar->value();
    wheel(QPointF(pointerX, 200), -120);
    EXPECT_DOUBLE_EQ(f.designer().state().zoomLevel, 0.5);
    EXPECT_EQ(bar->value(), scroll);
}

TEST_F(FlowCanvasTest, ControlDragPansAndPinchZoomsFromTheGestureStart) {
    f.setLibraryOf(3);
    f.addToSet({"t0", "t1", "t2"});
    f.showScreen();
    QWidget* vp = f.canvas().viewport();
    const QPointF start = vp->mapToGlobal(QPointF(10, 10));
    FlowFixture::press(vp, start, Qt::ControlModifier);
    EXPECT_TRUE(f.canvas().isPanning());
    FlowFixture::moveTo(vp, start + QPointF(30, 10), Qt::ControlModifier);
    FlowFixture::moveTo(vp, start + QPointF(50, 20));
    EXPECT_EQ(f.designer().state().canvasOffset, QPointF(50, 20));
    // A pinch during the pan does not zoom.
    pinch(Qt::BeginNativeGesture);
    pinch(Qt::ZoomNativeGesture, 0.2);
    pinch(Qt::EndNativeGesture);
    EXPECT_DOUBLE_EQ(f.designer().state().zoomLevel, 1.0);
    FlowFixture::release(vp, start + QPointF(50, 20));
    EXPECT_FALSE(f.canvas().isPanning());
    // The nodes moved with the pan.
    const QPointF first = f.canvas().canvasPointOfPlace(f.designer().state().nodes().at(0).position);
    EXPECT_EQ(f.canvas().nodeWidget(0)->pos() + FlowNodeWidget::kAnchor,
              QPoint(80 + 50, int(std::lround(first.y())) + 20));

    // A pinch: the factor since the start applies to the zoom at the start, not compounded.
    pinch(Qt::BeginNativeGesture);
    pinch(Qt::ZoomNativeGesture, 0.2);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.2, 1e-9);
    pinch(Qt::ZoomNativeGesture, 0.2);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.44, 1e-9);
    pinch(Qt::EndNativeGesture);

    // Control pressed after the press does not turn the gesture into a pan.
    const QPointF again = vp->mapToGlobal(QPointF(10, 10));
    FlowFixture::press(vp, again);
    FlowFixture::moveTo(vp, again + QPointF(40, 0), Qt::ControlModifier);
    FlowFixture::release(vp, again + QPointF(40, 0));
    EXPECT_EQ(f.designer().state().canvasOffset, QPointF(50, 20));

    // A tap on the empty canvas clears the selection.
    f.designer().selectNode(1);
    FlowFixture::press(vp, again);
    FlowFixture::release(vp, again);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, std::nullopt);
}

TEST_F(FlowCanvasTest, PinchKeepsThePointUnderTheFingers) {
    showTwentyNodes();
    f.designer().panCanvas(QPointF(40, 0));
    QScrollBar* bar = f.canvas().horizontalScrollBar();
    bar->setValue(500);
    // pinch() touches the viewport at x = 400.
    const auto canvasXUnderFingers = [&] {
        return (400 + bar->value() - f.designer().state().canvasOffset.x()) / f.designer().state().zoomLevel;
    };
    const double before = canvasXUnderFingers();
    pinch(Qt::BeginNativeGesture);
    for (const double step : {0.2, 0.2, -0.5}) {
        pinch(Qt::ZoomNativeGesture, step);
        EXPECT_NEAR(canvasXUnderFingers(), before, 1.0) << f.designer().state().zoomLevel;
    }
    pinch(Qt::EndNativeGesture);
    EXPECT_NEAR(f.designer().state().zoomLevel, 1.0 * 1.2 * 1.2 * 0.5, 1e-9);
    // The node views follow the new zoom and scroll.
    for (FlowNodeWidget* w : f.canvas().nodeWidgets()) {
        EXPECT_EQ(w->pos() + FlowNodeWidget::kAnchor, f.canvas().viewportPointOf(f.canvas().canvasPointOfPlace(w->inputs().node.position)).toPoint());
    }
}

TEST_F(FlowCanvasTest, ADragStepMovesOneViewAndLeavesTheSetAlone) {
    f.setLibraryOf(5);
    f.addToSet({"t0", "t1", "t2", "t3", "t4"});
    f.showScreen();
    const QList<FlowNode> nodes = f.designer().state().nodes();
    FlowNodeWidget* w = f.canvas().nodeWidget(1);
    FlowNodeWidget* other = f.canvas().nodeWidget(2);
    const QPoint otherAt = other->pos();
    const QPoint at = w->pos();
    const QPointF start = w->mapToGlobal(QPointF(FlowNodeWidget::kAnchor));
    FlowFixture::press(w, start);
    FlowFixture::moveTo(w, start + QPointF(10, 0)); // past the drag distance: the drag starts
    FlowFixture::moveTo(w, start + QPointF(130, -40));
    EXPECT_EQ(w->pos(), at + QPoint(130, -40));
    EXPECT_EQ(other->pos(), otherAt);
    // The set's node list is the one from before the drag: nothing was copied into a new state.
    EXPECT_EQ(f.designer().state().nodes().constData(), nodes.constData());
    // The connections into and out of the dragged node are hovered where it stands now.
    const QPointF a = f.canvas().canvasPointOfPlace(nodes.at(0).position);
    const QPointF moved = f.canvas().canvasPointOfPlace(nodes.at(1).position) + QPointF(130, -40);
    FlowFixture::hoverAt(f.canvas().viewport(),
                         f.canvas().viewportPointOf(QPointF((a.x() + moved.x()) / 2, (a.y() + moved.y()) / 2 - 14)));
    EXPECT_EQ(f.canvas().hoveredConnection(), 0);
    FlowFixture::release(w, start + QPointF(130, -40));
    f.settle();
    // Not past node 2 (at 400): the order stays and the view returns to its place.
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    EXPECT_EQ(w->pos(), at);
}

TEST_F(FlowCanvasTest, NodeCardsAreDrawnOnceAndShownAgainAfterAZoom) {
    showTwentyNodes();
    const auto draws = [&] {
        f.canvas().viewport()->repaint();
        QMap<QString, int> byTrack;
        for (FlowNodeWidget* w : f.canvas().nodeWidgets()) {
            byTrack.insert(w->inputs().node.trackId, w->cardDraws());
        }
        return byTrack;
    };
    const QMap<QString, int> first = draws();
    ASSERT_GE(first.size(), 5);
    EXPECT_EQ(draws(), first) << "a repaint blits the cards";
    // Zoomed in, most views leave; zoomed out again, each track gets its own view back.
    f.designer().setZoom(2.0);
    draws();
    f.designer().setZoom(1.0);
    EXPECT_EQ(draws(), first);
    // What a card shows still redraws it: the hover, the selection.
    FlowNodeWidget* w = f.canvas().nodeWidget(1);
    const int before = w->cardDraws();
    FlowFixture::enter(w);
    w->repaint();
    EXPECT_EQ(w->cardDraws(), before + 1);
    EXPECT_TRUE(w->isHovered());
}

TEST_F(FlowCanvasTest, DoubleClickPlaysPausesAndPreviews) {
    TrackSpec noFile = f.spec(QStringLiteral("nofile"), QStringLiteral("5A"), 124, 5);
    noFile.path.clear();
    f.setLibrary({f.spec(QStringLiteral("t0"), QStringLiteral("8A"), 126, 5),
                  f.spec(QStringLiteral("t1"), QStringLiteral("9A"), 128, 7), noFile});
    f.addToSet({"t0", "t1", "nofile"});
    f.showScreen();
    auto& player = f.root().get<DesktopPlayerNotifier>();

    FlowFixture::doubleClick(f.canvas().nodeWidget(1), QPointF(FlowNodeWidget::kAnchor));
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return player.state().isPlaying; }));
    // Qt delivers the first click too: the node is selected as well.
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 1);
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t1"));
    EXPECT_EQ(player.source(), QStringLiteral("flow"));
    EXPECT_EQ(player.queue().size(), 3);

    FlowFixture::doubleClick(f.canvas().nodeWidget(1), QPointF(FlowNodeWidget::kAnchor));
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return !player.state().isPlaying; }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t1"));
    FlowFixture::doubleClick(f.canvas().nodeWidget(1), QPointF(FlowNodeWidget::kAnchor));
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return player.state().isPlaying; }));

    // A track without a file is previewed, and the main player is left alone.
    auto& preview = f.root().get<PreviewPlayer>();
    FlowFixture::doubleClick(f.canvas().nodeWidget(2), QPointF(FlowNodeWidget::kAnchor));
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return preview.isPlaying(QStringLiteral("nofile")); }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t1"));
}

TEST_F(FlowCanvasTest, HoveringAConnectionOpensItsPopover) {
    f.setLibraryOf(3);
    f.addToSet({"t0", "t1", "t2"});
    f.showScreen();
    const FlowDesignerState& s = f.designer().state();
    QWidget* vp = f.canvas().viewport();
    const auto pill = [&](int c) {
        const QPointF a = f.canvas().canvasPointOfPlace(s.nodes().at(c).position);
        const QPointF b = f.canvas().canvasPointOfPlace(s.nodes().at(c + 1).position);
        return f.canvas().viewportPointOf(QPointF((a.x() + b.x()) / 2, (a.y() + b.y()) / 2 - 14));
    };
    FlowFixture::hoverAt(vp, pill(1) + QPointF(5, 5));
    ASSERT_NE(f.canvas().popover(), nullptr);
    EXPECT_EQ(f.canvas().hoveredConnection(), 1);
    EXPECT_EQ(f.canvas().popover()->connection(), s.connections().at(1));
    // Staying on the same connection keeps the same card.
    CanvasTransitionPopoverContent* first = f.canvas().popover();
    FlowFixture::hoverAt(vp, pill(1) + QPointF(-5, 0));
    EXPECT_EQ(f.canvas().popover(), first);
    // 40 px away from every pill: no card.
    FlowFixture::hoverAt(vp, pill(0) + QPointF(0, 40));
    EXPECT_EQ(f.canvas().popover(), nullptr);
    EXPECT_EQ(f.canvas().hoveredConnection(), std::nullopt);
    FlowFixture::hoverAt(vp, pill(0) + QPointF(0, 39));
    EXPECT_EQ(f.canvas().hoveredConnection(), 0);
    // Leaving the canvas removes it; so does closing the page.
    FlowFixture::leave(vp);
    EXPECT_EQ(f.canvas().popover(), nullptr);
    FlowFixture::hoverAt(vp, pill(0));
    QPointer<CanvasTransitionPopoverContent> open = f.canvas().popover();
    ASSERT_TRUE(open);
    f.screen.reset();
    f.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(open);
}

TEST_F(FlowCanvasTest, TooltipFollowsTheHoverAndGoesWithItsNode) {
    f.setLibraryOf(3);
    f.addToSet({"t0", "t1", "t2"});
    f.showScreen();
    FlowNodeWidget* node = f.canvas().nodeWidget(1);
    FlowFixture::enter(node);
    ASSERT_NE(node->tooltip(), nullptr);
    QPointer<NodeTooltipOverlay> tip = node->tooltip();
    EXPECT_TRUE(tip->texts().contains(QStringLiteral("Transition from #1")));
    // A second enter adds no second card.
    FlowFixture::enter(node);
    EXPECT_EQ(node->tooltip(), tip);

    // Leaving the node: the card stays 150 ms, and stays when the pointer is back in time.
    // (The pointer comes back at once: a loaded machine may stretch any wait past the delays.)
    FlowFixture::leave(node);
    EXPECT_NE(node->tooltip(), nullptr);
    FlowFixture::enter(node);
    QTest::qWait(200);
    EXPECT_EQ(node->tooltip(), tip);
    FlowFixture::leave(node);
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return node->tooltip() == nullptr; }, 2000));

    // Moving from the node onto its card does not keep the card: the node's 150 ms still run.
    FlowFixture::enter(node);
    FlowFixture::leave(node);
    tip = node->tooltip();
    ASSERT_TRUE(tip);
    FlowFixture::enter(tip);
    EXPECT_TRUE(tip->pointerOverTooltip());
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return node->tooltip() == nullptr; }, 2000));

    // Leaving the card dismisses it 100 ms later, unless the pointer is back on it by then.
    FlowFixture::enter(node);
    tip = node->tooltip();
    ASSERT_TRUE(tip);
    FlowFixture::enter(tip);
    FlowFixture::leave(tip);
    FlowFixture::enter(tip);
    QTest::qWait(200);
    ASSERT_TRUE(tip);
    EXPECT_EQ(node->tooltip(), tip);
    FlowFixture::leave(tip);
    EXPECT_EQ(node->tooltip(), tip);
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return node->tooltip() == nullptr; }, 2000));
    FlowFixture::leave(node);

    // The first node's card has no transition box.
    FlowNodeWidget* first = f.canvas().nodeWidget(0);
    FlowFixture::enter(first);
    EXPECT_FALSE(first->tooltip()->texts().join(QLatin1Char(' ')).contains(QStringLiteral("Transition")));
    FlowFixture::leave(first);

    // Removing a hovered node with its own button takes its card with it.
    FlowFixture::enter(node);
    tip = node->tooltip();
    ASSERT_TRUE(tip);
    const QPointF remove = node->mapToGlobal(QRectF(node->removeButtonRect()).center());
    FlowFixture::press(node, remove);
    FlowFixture::release(node, remove);
    f.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t2"}));
    EXPECT_FALSE(tip);
}

TEST_F(FlowCanvasTest, TooltipFloatsAboveItsNodeAndInsideTheWindow) {
    f.setLibraryOf(3);
    f.addToSet({"t0", "t1", "t2"});
    f.showScreen(QSize(1400, 900));
    f.designer().panCanvas(QPointF(0, 400)); // room above every node
    FlowNodeWidget* node = f.canvas().nodeWidget(1);
    FlowFixture::enter(node);
    ASSERT_NE(node->tooltip(), nullptr);
    const QRect nodeInWindow(node->mapTo(node->window(), QPoint(0, 0)), node->size());
    // The card (inside its 16-px shadow margin) ends 12 px above the node, centred on it.
    EXPECT_EQ(node->tooltip()->geometry().bottom() + 1 - 16, nodeInWindow.top() - 12);
    EXPECT_EQ(node->tooltip()->geometry().center().x(), nodeInWindow.center().x());
    FlowFixture::leave(node);
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return node->tooltip() == nullptr; }, 2000));

    // Near the top of the window the card hangs below the node instead of leaving the window.
    f.designer().panCanvas(QPointF(0, -400));
    f.designer().panCanvas(QPointF(0, 20 - f.canvas().nodeWidget(1)->y()));
    node = f.canvas().nodeWidget(1);
    FlowFixture::enter(node);
    ASSERT_NE(node->tooltip(), nullptr);
    EXPECT_GE(node->tooltip()->geometry().top() + 16, 0);
    EXPECT_EQ(node->tooltip()->geometry().top() + 16, node->mapTo(node->window(), QPoint(0, 0)).y() + node->height() + 12);
}

TEST_F(FlowCanvasTest, SelectedNodePulsesUntilDeselected) {
    f.setLibraryOf(2);
    f.addToSet({"t0", "t1"});
    f.showScreen();
    FlowNodeWidget* node = f.canvas().nodeWidget(0);
    const QPointF at = node->mapToGlobal(QPointF(FlowNodeWidget::kAnchor));
    FlowFixture::press(node, at);
    FlowFixture::release(node, at);
    EXPECT_EQ(f.designer().state().selectedNodeIndex, 0);
    ASSERT_TRUE(FlowFixture::waitUntil([&] { return node->pulseScale() > 1.0; }, 2000));
    f.designer().selectNode(std::nullopt);
    EXPECT_DOUBLE_EQ(node->pulseScale(), 1.0);
}

TEST_F(FlowCanvasTest, PopoverAndNodeShowTheBreakdownAndDetails) {
    const FlowNode from{QStringLiteral("a"), mixingTrack(QStringLiteral("a"), QStringLiteral("8A"), 128)};
    const FlowNode to{QStringLiteral("b"), mixingTrack(QStringLiteral("b"), QStringLiteral("9A"), 126)};
    const CanvasTransitionPopoverContent perfect(f.root(), FlowConnection{0, 1, 90, QStringLiteral("perfect")}, from,
                                                 to);
    EXPECT_EQ(perfect.barValues(), (std::array<int, 3>{100, 100, 100}));
    QStringList texts = perfect.texts();
    for (const char* expected : {"Perfect", "90%", "-2", "8A", "128 BPM", "126 BPM", "9A",
                                 "Perfect mix — Compatible keys and close BPM"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << texts.join(QLatin1Char('|')).toStdString();
    }

    const FlowNode slow{QStringLiteral("c"), mixingTrack(QStringLiteral("c"), std::nullopt, 120, QStringLiteral("low"))};
    const FlowNode fast{QStringLiteral("d"), mixingTrack(QStringLiteral("d"), QStringLiteral("3B"), 128)};
    const CanvasTransitionPopoverContent rough(f.root(), FlowConnection{0, 1, 50, QStringLiteral("acceptable")}, slow,
                                               fast);
    EXPECT_EQ(rough.barValues(), (std::array<int, 3>{40, 0, 70}));
    // The harmony bar follows the keys, not the overall score: 8B and 11B do not mix.
    const FlowNode eightB{QStringLiteral("e"), mixingTrack(QStringLiteral("e"), QStringLiteral("8B"), 128)};
    const FlowNode elevenB{QStringLiteral("f"), mixingTrack(QStringLiteral("f"), QStringLiteral("11B"), 128)};
    EXPECT_EQ(CanvasTransitionPopoverContent(f.root(), FlowConnection{0, 1, 90, QStringLiteral("perfect")}, eightB,
                                             elevenB)
                  .barValues()[1],
              0);
    texts = rough.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("+8")));
    EXPECT_TRUE(texts.contains(QStringLiteral("?"))); // no key
    EXPECT_TRUE(texts.contains(QStringLiteral("BPM too different (+8) — Use breakdown")));
    // Equal tempos: no number under the arrow.
    const CanvasTransitionPopoverContent level(f.root(), FlowConnection{0, 1, 50, QStringLiteral("odd")}, from, from);
    const QStringList levelTexts = level.texts();
    EXPECT_EQ(levelTexts.at(levelTexts.indexOf(QStringLiteral("MIX IN")) - 1), QStringLiteral("128 BPM"));
    EXPECT_TRUE(level.texts().contains(QStringLiteral("odd")));

    FlowNodeWidget node(f.root());
    FlowNodeInputs inputs;
    TrackMeta styled = mixingTrack(QStringLiteral("e"), QStringLiteral("8A"), 127.5);
    styled.displayStyle = QStringLiteral("Melodic Techno");
    inputs.node = FlowNode{QStringLiteral("e"), styled};
    inputs.index = 4;
    node.setInputs(inputs);
    EXPECT_TRUE(node.texts().contains(QStringLiteral("128 bpm")));
    EXPECT_TRUE(node.texts().contains(QStringLiteral("M.TCH")));
    EXPECT_TRUE(node.texts().contains(QStringLiteral("5")));
}

TEST(FlowCanvasPainterTest, StaleConnectionsAreSkippedAndOnlyTheExposedStretchIsDrawn) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 200; ++i) {
        tracks.append(mixingTrack(QString::number(i), QStringLiteral("8A"), 128));
    }
    const FlowSet set(tracks);
    FlowCanvasInputs in;
    in.nodes = set.nodes().mid(0, 3);
    in.connections = set.connections().mid(0, 3); // the third names node 3, which is gone
    const FlowCanvasPainter small(in);
    EXPECT_EQ(small.drawnConnections(QSizeF(1000, 600)), (QList<int>{0, 1}));

    in.nodes = set.nodes();
    in.connections = set.connections();
    const FlowCanvasPainter large(in);
    const QList<int> drawn = large.drawnConnections(QSizeF(32200, 600), FlowCanvasPainter::Span{16000, 17600});
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_LE(drawn.size(), 16);
    EXPECT_LE(drawn.first(), 99);
    EXPECT_GE(drawn.last(), 108);
    // Repainting is needed when a list is replaced, not when an equal copy is handed over.
    const FlowCanvasPainter copy(in);
    EXPECT_FALSE(copy.shouldRepaint(large));
    in.zoomLevel = 1.5;
    EXPECT_TRUE(FlowCanvasPainter(in).shouldRepaint(large));
}

} // namespace flow_canvas_test
