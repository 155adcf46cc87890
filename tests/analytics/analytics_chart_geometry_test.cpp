/*
 * Checks the layout calculations behind the analytics charts without painting anything. Counts are
 * put into FirstMetCounts or LibraryStats, a geometry function receives them with an area size,
 * and the returned bars, rectangles, labels and colours are compared with figures worked out by
 * hand. The charts differ in what a full bar stands for: the highest count shown for BPM, energy
 * and genre, the sum of all counts for type and key. Several charts also hold small values at a
 * minimum length so that they stay visible. The last test covers the font fitting used for the
 * type labels.
 */
#include "ui/desktop/analytics/analytics_chart_geometry.h"

#include "domain/camelot_wheel.h"
#include "support/qt_print.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace {

// Adds each value one at a time, count times over, so the order of the entries becomes the
// first-met order that the charts may have to sort or keep.
FirstMetCounts<int> chartBins(const QList<std::pair<int, int>>& entries) {
    FirstMetCounts<int> bins;
    for (const auto& [bpm, count] : entries) {
        for (int i = 0; i < count; ++i) {
            bins.add(bpm);
        }
    }
    return bins;
}

// The same for text keys; the order of the list matters where equal counts are ranked.
FirstMetCounts<QString> chartCounts(const QList<std::pair<const char*, int>>& entries) {
    FirstMetCounts<QString> counts;
    for (const auto& [key, count] : entries) {
        for (int i = 0; i < count; ++i) {
            counts.add(QString::fromUtf8(key));
        }
    }
    return counts;
}

// Returns positions in the bar list, not BPM values, so a test can state directly which bars carry
// a label.
QList<int> bpmLabelled(const QList<AnalyticsCharts::HistogramBar>& bars) {
    QList<int> positions;
    for (qsizetype i = 0; i < bars.size(); ++i) {
        if (bars[i].bpmLabelShown) {
            positions.append(int(i));
        }
    }
    return positions;
}

TEST(BpmHistogramGeometryTest, ElevenBinsAreAllLabelledTwelveOnlyAtEveryOtherBar) {
    QList<std::pair<int, int>> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.append({100 + 5 * i, 1 + i});
    }
    EXPECT_EQ(bpmLabelled(AnalyticsCharts::histogramBars(chartBins(eleven), QSizeF(600, 240))),
              (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QList<std::pair<int, int>> twelve = eleven;
    // The twelfth bin is what switches to every other label. Position 11 is odd, so the new bar
    // itself stays unlabelled.
    twelve.append({155, 3});
    EXPECT_EQ(bpmLabelled(AnalyticsCharts::histogramBars(chartBins(twelve), QSizeF(600, 240))),
              (QList<int>{0, 2, 4, 6, 8, 10}));
}

TEST(BpmHistogramGeometryTest, SlotsBarsAndLabelPlacesInBpmOrderWithoutGaps) {
    // First met out of order, with a gap between 125 and 140 that gets no slot.
    const FirstMetCounts<int> bins = chartBins({{140, 2}, {120, 4}, {125, 1}});
    struct Case {
        double width;
        double slot;
        double barWidth;
    };
    // The slot is a third of the width. The bar widths fit a slot less 2, held between 2 and 28:
    // 98 becomes 28, 20 gives 18, and a slot of 2 would leave nothing and is held at 2.
    for (const Case& c : {Case{300, 100, 28}, Case{60, 20, 18}, Case{6, 2, 2}}) {
        SCOPED_TRACE(c.width);
        const QList<AnalyticsCharts::HistogramBar> bars =
            AnalyticsCharts::histogramBars(bins, QSizeF(c.width, 124));
        // Stops the test here if the count is wrong, because the lines below index the list.
        ASSERT_EQ(bars.size(), 3);
        EXPECT_EQ(bars[0].bpm, 120);
        EXPECT_EQ(bars[1].bpm, 125);
        EXPECT_EQ(bars[2].bpm, 140);
        for (int i = 0; i < 3; ++i) {
            // Each bar starts one pixel into its slot, even where the minimum width makes it reach
            // beyond the slot.
            EXPECT_DOUBLE_EQ(bars[i].rect.left(), i * c.slot + 1);
            EXPECT_DOUBLE_EQ(bars[i].rect.width(), c.barWidth);
            EXPECT_DOUBLE_EQ(bars[i].rect.bottom(), 100); // the plot line: H − 24
            EXPECT_DOUBLE_EQ(bars[i].bpmLabelTop.y(), 104);
            EXPECT_DOUBLE_EQ(bars[i].bpmLabelTop.x(), bars[i].rect.center().x());
        }
        EXPECT_DOUBLE_EQ(bars[0].rect.height(), 100); // the highest count fills the plot
        // One track against the highest count of 4 takes a quarter of the 100-pixel plot.
        EXPECT_DOUBLE_EQ(bars[1].rect.height(), 25);
        EXPECT_DOUBLE_EQ(bars[2].rect.height(), 50);
        EXPECT_DOUBLE_EQ(bars[0].countLabelTop.y(), bars[0].rect.top() + 2);
    }
}

TEST(BpmHistogramGeometryTest, ABarOf14ShowsNoCountAndOneOf14AndAHalfDoes) {
    // A plot 100 high with a reference of 200: 28 tracks make 14, 29 make 14.5.
    const QList<AnalyticsCharts::HistogramBar> bars =
        AnalyticsCharts::histogramBars(chartBins({{120, 200}, {125, 28}, {130, 29}}), QSizeF(300, 124));
    ASSERT_EQ(bars.size(), 3);
    EXPECT_DOUBLE_EQ(bars[1].rect.height(), 14);
    // The limit is exclusive: a bar of exactly 14 is still too low to hold its count.
    EXPECT_FALSE(bars[1].countShown);
    EXPECT_DOUBLE_EQ(bars[2].rect.height(), 14.5);
    EXPECT_TRUE(bars[2].countShown);
    EXPECT_TRUE(bars[0].countShown);
}

TEST(BpmHistogramGeometryTest, NoBinsPaintNothing) {
    EXPECT_TRUE(AnalyticsCharts::histogramBars(FirstMetCounts<int>(), QSizeF(300, 240)).isEmpty());
}

TEST(EnergyChartGeometryTest, OnlyTheFourWordsShowInTheirOrderAgainstTheHighestShown) {
    LibraryStats spanishOnly;
    // These words are not among the four the chart knows, so they give no columns even though they
    // have counts.
    spanishOnly.energyCounts = chartCounts({{"alta", 4}, {"baja", 2}});
    EXPECT_TRUE(AnalyticsCharts::energyColumns(spanishOnly, QSizeF(300, AnalyticsCharts::kEnergyAreaHeight))
                    .isEmpty());

    LibraryStats stats;
    // Listed out of display order on purpose: the columns must follow the fixed order from low to
    // very high, not the order met.
    stats.energyCounts = chartCounts({{"very_high", 1}, {"alta", 50}, {"medium", 40}, {"low", 20}});
    const QList<AnalyticsCharts::EnergyColumn> columns =
        AnalyticsCharts::energyColumns(stats, QSizeF(300, AnalyticsCharts::kEnergyAreaHeight));
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0].level.label, QStringLiteral("LOW"));
    EXPECT_EQ(columns[1].level.label, QStringLiteral("MED"));
    EXPECT_EQ(columns[2].level.label, QStringLiteral("MAX"));
    EXPECT_EQ(columns[2].level.color, QColor(0xFFEF4444u));
    // The reference is medium's 40, not the 50 of a word that is not shown.
    EXPECT_DOUBLE_EQ(columns[1].bar.height(), 115);
    // 20 of 40 is half of the 115-pixel full height.
    EXPECT_DOUBLE_EQ(columns[0].bar.height(), 57.5);
    EXPECT_DOUBLE_EQ(columns[2].bar.height(), 0.05 * 115); // 1 of 40 is held at 5 %
    for (qsizetype i = 0; i < columns.size(); ++i) {
        EXPECT_DOUBLE_EQ(columns[i].bar.bottom(), columns[0].bar.bottom()); // one base line
        EXPECT_DOUBLE_EQ(columns[i].labelRect.left(), 100.0 * double(i));   // equal widths
        EXPECT_DOUBLE_EQ(columns[i].bar.center().x(), 100.0 * double(i) + 50);
        EXPECT_LE(columns[i].countRect.bottom(), columns[i].bar.top());
        // Together with the line above, this keeps the count over its bar and inside the area,
        // even for the column at full height.
        EXPECT_GE(columns[i].countRect.top(), 0);
    }
}

TEST(TypeChartGeometryTest, HeightGrowsFromSixTypesAndSharesAreOfTheSum) {
    struct Case {
        int types;
        int height;
    };
    // The expected heights fit 28 per type plus 10, with a floor of 160: five types would need
    // only 150, six need 178 and nine need 262.
    for (const Case& c : {Case{0, 160}, Case{5, 160}, Case{6, 178}, Case{9, 262}}) {
        LibraryStats stats;
        for (int i = 0; i < c.types; ++i) {
            stats.typeCounts.add(QStringLiteral("type%1").arg(i));
        }
        EXPECT_EQ(AnalyticsCharts::typeAreaHeight(stats), c.height) << c.types;
    }

    LibraryStats none;
    EXPECT_TRUE(AnalyticsCharts::typeLines(none, QSizeF(300, 160)).isEmpty());

    LibraryStats stats;
    // The counts add up to 1,000, so each share can be read directly as tenths of a percent. The
    // mixed case of Peak checks that it still finds its label and colour.
    stats.typeCounts = chartCounts({{"Peak", 1}, {"warmup", 2}, {"mystery", 997}});
    const QList<AnalyticsCharts::BarLine> lines = AnalyticsCharts::typeLines(stats, QSizeF(300, 160));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].label, QStringLiteral("PEAK"));
    EXPECT_EQ(lines[0].color, QColor(0xFFEF4444u));
    EXPECT_EQ(lines[1].label, QStringLiteral("WARMUP"));
    EXPECT_EQ(lines[2].color, QColor(0xFF6366F1u)); // any other type
    EXPECT_DOUBLE_EQ(lines[0].fraction, 0.03);      // 1 of 1,000 still shows 3 %
    // The minimum applies only to the bar; the text keeps the real share, so 0.1 % rounds to 0%
    // and 99.7 % to 100%.
    EXPECT_EQ(lines[0].shareText, QStringLiteral("0%"));
    EXPECT_EQ(lines[2].shareText, QStringLiteral("100%"));
    EXPECT_DOUBLE_EQ(lines[1].row.top() - lines[0].row.top(), 28);
    // The share text of a long bar must end inside the bar. The shortest bar has no room for it,
    // so there the text only has to stay within the track.
    EXPECT_LE(lines[2].shareRect.right(), lines[2].bar.right());
    EXPECT_GE(lines[0].shareRect.left(), lines[0].track.left());

    LibraryStats third;
    third.typeCounts = chartCounts({{"builder", 1}, {"closing", 2}});
    const QList<AnalyticsCharts::BarLine> thirds = AnalyticsCharts::typeLines(third, QSizeF(300, 160));
    EXPECT_EQ(thirds[0].shareText, QStringLiteral("33%"));
    EXPECT_EQ(thirds[1].shareText, QStringLiteral("67%"));
    // The bar uses the exact third; only the text is rounded to a whole percent.
    EXPECT_DOUBLE_EQ(thirds[0].fraction, 1.0 / 3);
}

TEST(GenreChartGeometryTest, TheFourLargestAgainstTheHighestHeldAt2Percent) {
    LibraryStats stats;
    // Three genres tie at 50 behind techno, and ambient is met first but has the lowest count, so
    // sorting by count and keeping ties in order are both tested.
    stats.genreCounts = chartCounts(
        {{"ambient", 1}, {"house", 50}, {"techno", 100}, {"trance", 50}, {"disco", 50}, {"Unknown", 2}});
    const QList<AnalyticsCharts::BarLine> lines =
        AnalyticsCharts::genreLines(stats, QSizeF(400, AnalyticsCharts::kGenreAreaHeight));
    ASSERT_EQ(lines.size(), 4);
    const QStringList labels{lines[0].label, lines[1].label, lines[2].label, lines[3].label};
    EXPECT_EQ(labels, (QStringList{"techno", "house", "trance", "disco"})); // ties in first-met order
    EXPECT_DOUBLE_EQ(lines[0].fraction, 1.0);
    EXPECT_DOUBLE_EQ(lines[1].fraction, 0.5);
    // The highest count is the reference, so its bar fills the whole track.
    EXPECT_DOUBLE_EQ(lines[0].bar.width(), lines[0].track.width());
    EXPECT_DOUBLE_EQ(lines[0].bar.height(), 20);
    EXPECT_DOUBLE_EQ(lines[0].labelRect.width(), AnalyticsCharts::kNameColumnWidth);
    EXPECT_EQ(lines[0].color, TrackColors::genreColor(QStringLiteral("techno")));
    EXPECT_DOUBLE_EQ(lines[0].countRect.right(), 400);

    LibraryStats tiny;
    tiny.genreCounts = chartCounts({{"techno", 100}, {"ambient", 1}});
    // 1 of 100 would be 0.01 and is held at 0.02.
    EXPECT_DOUBLE_EQ(
        AnalyticsCharts::genreLines(tiny, QSizeF(400, AnalyticsCharts::kGenreAreaHeight))[1].fraction, 0.02);

    EXPECT_TRUE(AnalyticsCharts::genreLines(LibraryStats(), QSizeF(400, AnalyticsCharts::kGenreAreaHeight))
                    .isEmpty());
}

TEST(KeyChartGeometryTest, TheThreeMostFrequentAgainstTheSumOfAllHeldAt3Percent) {
    LibraryStats stats;
    for (int code = 1; code <= 10; ++code) {
        // Key 1A is added once and 10A ten times, 55 in all. The most frequent keys are met last,
        // so the first-met order cannot pass for the right ranking.
        for (int i = 0; i < code; ++i) {
            stats.keyCounts.add(QStringLiteral("%1A").arg(code));
        }
    }
    const QList<AnalyticsCharts::BarLine> lines =
        AnalyticsCharts::keyLines(stats, QSizeF(300, AnalyticsCharts::kKeyAreaHeight));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].label, QStringLiteral("10A"));
    EXPECT_EQ(lines[2].label, QStringLiteral("8A"));
    // The divisor includes the seven keys that get no line, so the bars show shares of the whole
    // library.
    EXPECT_DOUBLE_EQ(lines[0].fraction, 10.0 / 55);
    EXPECT_EQ(lines[0].color, camelotBadgeColor(QStringLiteral("10A")));
    EXPECT_DOUBLE_EQ(lines[0].bar.height(), 14);

    LibraryStats rare;
    rare.keyCounts = chartCounts({{"8A", 999}, {"3B", 1}});
    // 1 of 1,000 would be 0.001 and is held at 0.03.
    EXPECT_DOUBLE_EQ(
        AnalyticsCharts::keyLines(rare, QSizeF(300, AnalyticsCharts::kKeyAreaHeight))[1].fraction, 0.03);
}

} // namespace

namespace {

// The type chart's labels are drawn in a fitted font: the longest type keeps every letter in
// its 60-pixel column, a short one keeps the design's size.
TEST(TypeChartLabels, EveryTypeFitsItsColumnAndShortOnesKeepTheirSize) {
    const QFont label = pixelFont(9, QFont::Bold);
    for (const char* type : {"OPENER", "WARMUP", "BUILDER", "PEAK", "ANTHEM", "COOLDOWN", "CLOSING"}) {
        const QString text = QString::fromLatin1(type);
        const QFont fitted = fittedFont(label, text, AnalyticsCharts::kTypeLabelWidth);
        EXPECT_LE(QFontMetricsF(fitted).horizontalAdvance(text), AnalyticsCharts::kTypeLabelWidth) << type;
        EXPECT_GE(fitted.pixelSize(), 7) << type << " stays readable";
        // Text widths depend on the fonts installed on the machine, so the unchanged size is
        // demanded only where the text already fits at 9 pixels.
        if (QFontMetricsF(label).horizontalAdvance(text) <= AnalyticsCharts::kTypeLabelWidth) {
            EXPECT_EQ(fitted.pixelSize(), 9) << type;
        }
    }
    // Widths too small for the text at its starting size, down to 3 pixels, where it may not fit
    // at any size.
    const struct {
        int px;
        double width;
    } narrow[] = {{24, 120.0}, {14, 40.0}, {9, 3.0}};
    for (const auto& c : narrow) {
        const QString text = QStringLiteral("FLOW DESIGNER");
        const QFont fitted = fittedFont(pixelFont(c.px, QFont::Black, 6), text, c.width);
        // Shrinking ends at one pixel, so a text that is still too wide there is accepted.
        EXPECT_TRUE(fitted.pixelSize() == 1 || QFontMetricsF(fitted).horizontalAdvance(text) <= c.width) << c.width;
        EXPECT_LT(fitted.pixelSize(), c.px);
    }
}

} // namespace
