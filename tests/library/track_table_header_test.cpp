#include "ui/desktop/library/track_table_header.h"

#include "library_fixture.h"
#include "providers/library_table_column_widths.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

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
    for (const Case& c : cases) {
        EXPECT_EQ(dragColumnHandle(defaults, c.column, c.d), defaults.copyWith(c.expected)) << c.name;
    }
    EXPECT_DOUBLE_EQ(dragColumnHandle(defaults, TrackColumn::artist, 300).sum() - defaults.sum(), 170);
    EXPECT_DOUBLE_EQ(defaults.contentWidth(), 900 + 32 + 120);
}

TEST(TrackTableHeader, ClicksSortAndKeyAndCamSortTogether) {
    EXPECT_EQ(sortAfterClick({SortField::key, SortDirection::asc}, SortField::key),
              (SortConfig{SortField::key, SortDirection::desc}));
    EXPECT_EQ(sortAfterClick({SortField::key, SortDirection::desc}, SortField::bpm),
              (SortConfig{SortField::bpm, SortDirection::asc}));

    LibraryFixture f;
    TrackTableHeader header(f.root());
    header.resize(1400, TrackTableHeader::kHeight);
    header.show();
    auto& sort = f.root().get<TrackTableSortHolder>();
    const auto clickLabel = [&](TrackColumn column) {
        for (const auto& cell : header.cells()) {
            if (cell.column == column) {
                QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(int(cell.box.left()) + 8, 16));
                return;
            }
        }
        FAIL();
    };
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
    const QPoint start = handle.toPoint();
    QTest::mousePress(&header, Qt::LeftButton, {}, start);
    EXPECT_TRUE(header.isDragging());
    QTest::mouseMove(&header, start + QPoint(20, 0));
    QTest::mouseMove(&header, start + QPoint(50, 0));
    QTest::mouseRelease(&header, Qt::LeftButton, {}, start + QPoint(50, 0));
    EXPECT_FALSE(header.isDragging());
    const ColumnWidths& w = f.root().get<ColumnWidthsHolder>().get();
    EXPECT_DOUBLE_EQ(w.artist, 230);
    EXPECT_DOUBLE_EQ(w.genre, 60);
}

TEST(TrackTableHeader, AFreshRootStartsWithTheDefaultWidths) {
    {
        LibraryFixture f;
        f.root().get<ColumnWidthsHolder>().set(dragColumnHandle(ColumnWidths{}, TrackColumn::artist, 50));
    }
    LibraryFixture f;
    EXPECT_EQ(f.root().get<ColumnWidthsHolder>().get(), ColumnWidths{});
}

} // namespace
