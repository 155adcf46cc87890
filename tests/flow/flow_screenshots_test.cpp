/*
 * Renders the designer page in three states, the empty view, a set with a transition popover open
 * and a node with its tooltip, once in each of two languages. The states build on one another
 * within a single test, so their order matters. A picture only has to be saved; the other checks
 * cover what the page shows and some of its wording.
 */
#include "flow/flow_fixture.h"

#include "domain/flow_templates.h"
#include "support/screenshot.h"
#include "ui/desktop/flow/canvas_transition_popover.h"

#include <gtest/gtest.h>

namespace flow_screenshots_test {

// A 12-track set with varied genres, keys, tempos and energies.
void fillTwelve(FlowFixture& f) {
    const char* genres[] = {"Techno", "Deep House", "Melodic Techno", "Progressive House", "Afro House", "Minimal"};
    const int energies[] = {3, 5, 5, 7, 7, 9, 9, 9, 7, 7, 5, 3};
    QList<TrackSpec> specs;
    for (int i = 0; i < 12; ++i) {
        // Odd indexes take a B key, so the keys run 1A, 2B, 3A up to 12B; tempos rise from 118 to
        // 134.5.
        TrackSpec s = f.spec(QStringLiteral("t%1").arg(i), QStringLiteral("%1%2").arg(i % 12 + 1).arg(i % 2 ? 'B' : 'A'),
                             118 + i * 1.5, energies[i], QString::fromUtf8(genres[i % 6]));
        s.title = QStringLiteral("Track number %1 with a long title").arg(i + 1);
        specs.append(s);
    }
    f.setLibrary(specs);
    QStringList ids;
    for (const TrackSpec& s : specs) {
        ids.append(s.id);
    }
    f.addToSet(ids);
    f.designer().applyTemplate(FlowTemplates::all().at(1));
}

class FlowScreenshotTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FlowScreenshotTest, EmptyViewSetWithPopoverAndTooltip) {
    const QString lang = QString::fromLatin1(GetParam());
    // The language is a constructor argument, so the fixture is a local built from the test
    // parameter.
    FlowFixture f(GetParam());
    f.showScreen(QSize(1400, 640));
    ASSERT_FALSE(f.screen->showsCanvas());
    EXPECT_FALSE(saveScreenshot(*f.screen, QSize(1400, 640), QStringLiteral("flow_empty_") + lang).isEmpty());
    EXPECT_EQ(f.screen->emptyView()->newAction()->text(),
              lang == QLatin1String("es") ? QStringLiteral("Nueva sesión") : QStringLiteral("New session"));

    fillTwelve(f);
    f.settle();
    ASSERT_TRUE(f.screen->showsCanvas());
    f.designer().selectNode(3);
    const FlowDesignerState& s = f.designer().state();
    const QPointF a = f.canvas().canvasPointOfPlace(s.nodes().at(4).position);
    const QPointF b = f.canvas().canvasPointOfPlace(s.nodes().at(5).position);
    // Aims 14 units above the midpoint between the fifth and sixth nodes: centres at (100, 200)
    // and (200, 240) would give (150, 206).
    FlowFixture::hoverAt(f.canvas().viewport(),
                         f.canvas().viewportPointOf(QPointF((a.x() + b.x()) / 2, (a.y() + b.y()) / 2 - 14)));
    ASSERT_NE(f.canvas().popover(), nullptr);
    EXPECT_FALSE(saveScreenshot(*f.screen, QSize(1400, 640), QStringLiteral("flow_set_popover_") + lang).isEmpty());
    FlowFixture::leave(f.canvas().viewport());

    FlowNodeWidget* node = f.canvas().nodeWidget(6);
    ASSERT_NE(node, nullptr);
    FlowFixture::enter(node);
    ASSERT_NE(node->tooltip(), nullptr);
    QTest::qWait(200); // the card's fade-in
    EXPECT_FALSE(saveScreenshot(*f.screen, QSize(1400, 640), QStringLiteral("flow_node_tooltip_") + lang).isEmpty());
    // Numbers in the tooltip start at one: index 6 is the seventh node, so the transition into it
    // comes from #6.
    EXPECT_TRUE(node->tooltip()->texts().contains(
        (lang == QLatin1String("es") ? QStringLiteral("Transición desde #") : QStringLiteral("Transition from #")) +
        QStringLiteral("6")));
}

INSTANTIATE_TEST_SUITE_P(Languages, FlowScreenshotTest, ::testing::Values("en", "es"));

} // namespace flow_screenshots_test
