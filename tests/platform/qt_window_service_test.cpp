/*
 * Runs placeWindow over a table of window options and free screen areas and checks the rectangle
 * and least size that come back. The free area is handed in, so the result does not depend on the
 * machine's own screen.
 */
#include "platform/qt_window_service.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, TheFirstWindowFitsTheScreensFreeAreaTitleBarIncluded) {
    WindowOptions main;
    main.size = QSize(1400, 900);
    main.minimumSize = QSize(1024, 700);
    main.center = true;
    WindowOptions corner;
    corner.size = QSize(800, 600);
    // The centred rows split the spare room evenly: (1920 - 1400) / 2 = 260 and (1080 - 900) / 2 =
    // 90; a second screen adds its left edge, 1920 + 260 = 2180.
    const struct {
        const char* name;
        WindowOptions options;
        QRect available;
        QRect geometry;
        QSize minimum;
    } cases[] = {
        {"a laptop: the whole area", main, {0, 0, 1366, 768}, {0, 0, 1366, 768}, {1024, 700}},
        {"a top panel", main, {0, 28, 1366, 740}, {0, 28, 1366, 740}, {1024, 700}},
        {"a large screen: centred", main, {0, 0, 1920, 1080}, {260, 90, 1400, 900}, {1024, 700}},
        {"a second screen to the right", main, {1920, 0, 1920, 1080}, {2180, 90, 1400, 900}, {1024, 700}},
        {"smaller than the least size: the least size gives way", main, {0, 0, 1024, 600}, {0, 0, 1024, 600},
         {1024, 600}},
        {"not centred: the area's corner", corner, {100, 50, 1280, 720}, {100, 50, 800, 600}, {}},
    };
    for (const auto& c : cases) {
        const WindowPlacement place = placeWindow(c.options, QSize(640, 480), c.available);
        EXPECT_EQ(place.geometry, c.geometry) << c.name;
        EXPECT_EQ(place.minimumSize, c.minimum) << c.name;
        EXPECT_TRUE(c.available.contains(place.geometry)) << c.name;
    }
}

} // namespace
