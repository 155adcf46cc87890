/*
 * Checks the arithmetic of column widths and the header that lets a user change them. The drag and
 * fit functions take plain values and return new widths, so their tests need no widget. The
 * remaining tests work on the holders in a LibraryFixture's root, sending mouse events to a
 * TrackTableHeader where a click or drag is under test and then reading the sort or the widths
 * back. Expected numbers rest on the default widths, such as 180 for the artist and 900 for the
 * sum, so a changed default moves many of them.
 */
#include "ui/desktop/library/track_table_header.h"

#include "library_fixture.h"
#include "providers/library_table_column_widths.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// The two columns of a pair stop at their own limits, so a drag need not keep the total. Energy
// dragged by 20 goes from 80 to 100, while its neighbour goes from 40 towards 20 and stops at 30.
TEST(ColumnWidths, DragStepsTradeWidthWithTheNeighbourEachClampedOnItsOwn) {
    const ColumnWidths defaults;
    struct Case {
        const char* name;
        TrackColumn column;
        double d;
        ColumnWidths::Change expected;
    };
    const QList<Case> cases = {
        {"artist far right", TrackColumn::artist, 300, {.artist = 400, .genre = 60}},
        {"year far left", TrackColumn::year, -100, {.year = 35, .duration = 100}},
        {"freq alone", TrackColumn::spectral, 10, {.spectral = 50}},
        {"number bounded", TrackColumn::number, 100, {.number = 60}},
        {"preview bounded", TrackColumn::preview, -100, {.waveformPreview = 60}},
        {"title narrows the artist", TrackColumn::title, 30, {.artist = 150}},
        {"genre", TrackColumn::genre, 10, {.genre = 120, .bpm = 55}},
        {"bpm", TrackColumn::bpm, -5, {.bpm = 60, .key = 60}},
        {"key", TrackColumn::key, 5, {.key = 60, .camelot = 50}},
        {"camelot", TrackColumn::camelot, 5, {.camelot = 60, .energy = 75}},
        {"energy", TrackColumn::energy, 20, {.energy = 100, .spectral = 30}},
        {"type", TrackColumn::type, 10, {.type = 80, .year = 35}},
        {"duration has no handle", TrackColumn::duration, 10, {}},
    };
    // An expected Change names just the columns that move and copyWith takes the rest from the
    // defaults, so a drag that disturbs a third column fails too. The empty Change for duration
    // means nothing moves.
    for (const Case& c : cases) {
        EXPECT_EQ(dragColumnHandle(defaults, c.column, c.d), defaults.copyWith(c.expected)) << c.name;
    }
    // Artist asks for 180 + 300 = 480 and gets 400, a gain of 220. Genre asks for 110 - 300 and
    // stops at 60, a loss of 50. The sum therefore grows by 170.
    EXPECT_DOUBLE_EQ(dragColumnHandle(defaults, TrackColumn::artist, 300).sum() - defaults.sum(), 170);
    EXPECT_DOUBLE_EQ(defaults.contentWidth(), 900 + 32 + 240);
}

TEST(ColumnWidths, TheTitleTakesTheSpareWidthAndTheOthersGiveWayDownToTheirLeast) {
    const ColumnWidths defaults;
    // The title is left out because it has no stored width: it receives what the other columns
    // leave. With these defaults the sum comes to 900 - 352 = 548.
    double leastSum = 0;
    for (int c = 0; c < kTrackColumnCount; ++c) {
        if (TrackColumn(c) != TrackColumn::title) {
            leastSum += columnRange(TrackColumn(c)).min;
        }
    }
    const ColumnWidths byHand = dragColumnHandle(defaults, TrackColumn::artist, 40); // artist 220, genre 70
    struct Case {
        const char* name;
        ColumnWidths set;
        double available;
        double title;
        bool othersAtDefault;
    };
    // At 1500 the others keep their 900 and the title gets 600. At 1000 they must shrink, since
    // 900 + 240 is 140 too much.
    const Case cases[] = {
        {"room to spare: all to the title", defaults, 1500, 600, true},
        {"exactly enough", defaults, 900 + 240, 240, true},
        {"a little short: the others give way", defaults, 1000, 240, false},
        {"the others at their least: the preview makes way, then the title (a laptop beside the suggestions)",
         defaults, leastSum + 170, 170 + columnRange(TrackColumn::preview).min, false},
        {"far too short: the others at their least, the row scrolls", defaults, 500, 240, false},
    };
    for (const Case& c : cases) {
        const ShownColumns shown = fitColumns(c.set, c.available);
        // Whole pixels: each column gives up to one pixel more than its share.
        EXPECT_GE(shown.title, c.title) << c.name;
        EXPECT_LT(shown.title, c.title + kTrackColumnCount) << c.name;
        EXPECT_EQ(shown.widths == c.set, c.othersAtDefault) << c.name;
        // When even the least widths do not fit, the row may be wider than the space, but no wider
        // than leastSum + 240. For 500 available that bound is 788.
        EXPECT_LE(shown.widths.sum() + shown.title, std::max(c.available, leastSum + 240)) << c.name;
    }
    // The row fits where it can: all but the preview at their least, the title between its two
    // least widths; short of that it scrolls, the preview and the title kept.
    const double withoutPreview = leastSum - columnRange(TrackColumn::preview).min;
    // Both ends of the range in which a default preview is dropped to 0. The title then takes
    // exactly what is left, so the row still fills the width to the pixel.
    for (const double title : {ColumnWidths::kLeastTitleWidth, ColumnWidths::kMinTitleWidth - 1}) {
        const ShownColumns fitted = fitColumns(defaults, withoutPreview + title);
        EXPECT_EQ(fitted.widths.waveformPreview, 0) << title;
        EXPECT_EQ(fitted.title, title);
        EXPECT_EQ(fitted.widths.sum() + fitted.title, withoutPreview + title) << "no sideways scroll";
    }
    // One pixel below that range hiding the preview no longer saves the row from scrolling, so the
    // preview comes back at its least width and the title returns to 240.
    const ShownColumns scrolls = fitColumns(defaults, withoutPreview + ColumnWidths::kLeastTitleWidth - 1);
    EXPECT_EQ(scrolls.widths.waveformPreview, columnRange(TrackColumn::preview).min);
    EXPECT_EQ(scrolls.title, 240);
    ColumnWidths setPreview = defaults;
    // A width that differs from the default counts as set by hand. At this same available width
    // the default preview was hidden above.
    setPreview.waveformPreview = 120;
    EXPECT_EQ(fitColumns(setPreview, leastSum + 170).widths.waveformPreview, 120)
        << "a preview set by hand stays";
    // Every column gives way in proportion to what it has above its least: all reach it together.
    const ColumnWidths least = fitColumns(defaults, 300).widths;
    EXPECT_EQ(least.sum(), leastSum);
    EXPECT_EQ(least.artist, columnRange(TrackColumn::artist).min);
    EXPECT_EQ(least.duration, columnRange(TrackColumn::duration).min);
    // Each column gives up half of its own slack: artist has 180 - 80 = 100 to give and ends near
    // 130, genre has 110 - 60 = 50 and ends near 85. Rounding to whole pixels accounts for the
    // tolerance of 1.
    const ColumnWidths half = fitColumns(defaults, 900 + 240 - 176).widths; // half of the 352 px they can give
    EXPECT_NEAR(half.artist, 130, 1);
    EXPECT_NEAR(half.genre, 85, 1);
    EXPECT_EQ(half.sum(), std::floor(half.sum())) << "whole pixels";

    // Widths the DJ set by hand stay; the rest give way for them too.
    const ShownColumns kept = fitColumns(byHand, 1000);
    EXPECT_EQ(kept.widths.artist, 220);
    EXPECT_EQ(kept.widths.genre, 70);
    EXPECT_LT(kept.widths.bpm, defaults.bpm);
    EXPECT_GE(kept.title, 240);
    EXPECT_LT(kept.title, 240 + kTrackColumnCount);

    // A drag on the row as shown starts from the shown widths: the pair it trades becomes the
    // DJ's, the other columns stay at their defaults and keep giving way.
    const ColumnWidths shown = fitColumns(defaults, 1000).widths;
    // The defaults and the shown widths are both passed: the dragged pair is computed from what is
    // on screen, the untouched columns from the set widths. Storing the shrunken widths of all
    // columns would freeze them as if set by hand.
    const ColumnWidths dragged = dragShownColumnHandle(defaults, shown, TrackColumn::genre, 5);
    EXPECT_EQ(dragged.genre, shown.genre + 5);
    EXPECT_EQ(dragged.bpm, shown.bpm - 5);
    EXPECT_EQ(dragged.artist, defaults.artist);
    EXPECT_EQ(dragged.duration, defaults.duration);
}

TEST(TrackTableHeader, ClicksSortAndKeyAndCamSortTogether) {
    // A click on the field already sorted flips its direction; a click on another field starts
    // ascending, whatever direction was in force.
    EXPECT_EQ(sortAfterClick({SortField::key, SortDirection::asc}, SortField::key),
              (SortConfig{SortField::key, SortDirection::desc}));
    EXPECT_EQ(sortAfterClick({SortField::key, SortDirection::desc}, SortField::bpm),
              (SortConfig{SortField::bpm, SortDirection::asc}));

    LibraryFixture f;
    TrackTableHeader header(f.root());
    header.resize(1400, TrackTableHeader::kHeight);
    header.show();
    auto& sort = f.root().get<TrackTableSortHolder>();
    // Looks the cell up afresh for each click and presses near its left edge. FAIL() leaves only
    // this lambda, so the caller's comparison still runs.
    const auto clickLabel = [&](TrackColumn column) {
        for (const auto& cell : header.cells()) {
            if (cell.column == column) {
                QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(int(cell.box.left()) + 8, 16));
                return;
            }
        }
        FAIL();
    };
    // The clicks build on each other, so their order matters. Camelot directly after key flips the
    // same field to descending, preview and spectral leave the bpm sort as it was, and the second
    // duration click reverses the first.
    const struct {
        TrackColumn column;
        SortConfig after;
    } clicks[] = {
        {TrackColumn::number, {SortField::recent, SortDirection::asc}},
        {TrackColumn::key, {SortField::key, SortDirection::asc}},
        {TrackColumn::camelot, {SortField::key, SortDirection::desc}},
        {TrackColumn::bpm, {SortField::bpm, SortDirection::asc}},
        {TrackColumn::preview, {SortField::bpm, SortDirection::asc}},
        {TrackColumn::spectral, {SortField::bpm, SortDirection::asc}},
        {TrackColumn::title, {SortField::name, SortDirection::asc}},
        {TrackColumn::artist, {SortField::artist, SortDirection::asc}},
        {TrackColumn::genre, {SortField::style, SortDirection::asc}},
        {TrackColumn::energy, {SortField::energy, SortDirection::asc}},
        {TrackColumn::type, {SortField::type, SortDirection::asc}},
        {TrackColumn::year, {SortField::year, SortDirection::asc}},
        {TrackColumn::duration, {SortField::duration, SortDirection::asc}},
        {TrackColumn::duration, {SortField::duration, SortDirection::desc}},
    };
    for (const auto& c : clicks) {
        clickLabel(c.column);
        EXPECT_EQ(sort.get(), c.after) << int(c.column);
    }
}

TEST(TrackTableHeader, DraggingAHandleResizesThroughTheSharedWidths) {
    LibraryFixture f;
    TrackTableHeader header(f.root());
    header.resize(1400, TrackTableHeader::kHeight);
    header.show();
    QPointF handle;
    for (const auto& cell : header.cells()) {
        if (cell.column == TrackColumn::artist) {
            handle = cell.handle().center();
        }
    }
    // Rounded once and reused, so the moves are whole pixel distances from the press. The header
    // is wider than the default content of 1172, so the drag starts from unshrunken columns.
    const QPoint start = handle.toPoint();
    QTest::mousePress(&header, Qt::LeftButton, {}, start);
    EXPECT_TRUE(header.isDragging());
    QTest::mouseMove(&header, start + QPoint(20, 0));
    QTest::mouseMove(&header, start + QPoint(50, 0));
    QTest::mouseRelease(&header, Qt::LeftButton, {}, start + QPoint(50, 0));
    EXPECT_FALSE(header.isDragging());
    const ColumnWidths& w = f.root().get<ColumnWidthsHolder>().get();
    // The distance counts from the press, not from the previous move: 180 + 50 = 230, where adding
    // up both moves would give 250. Genre falls from 110 to 60, just at its limit.
    EXPECT_DOUBLE_EQ(w.artist, 230);
    EXPECT_DOUBLE_EQ(w.genre, 60);
}

// The inner block destroys the first fixture before the second is built, so widths kept anywhere
// that outlives a root would show up in the second one.
TEST(TrackTableHeader, AFreshRootStartsWithTheDefaultWidths) {
    {
        LibraryFixture f;
        f.root().get<ColumnWidthsHolder>().set(dragColumnHandle(ColumnWidths{}, TrackColumn::artist, 50));
    }
    LibraryFixture f;
    EXPECT_EQ(f.root().get<ColumnWidthsHolder>().get(), ColumnWidths{});
}

} // namespace
