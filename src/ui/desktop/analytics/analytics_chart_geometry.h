#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "domain/library_stats.h"

// Where everything of the analytics charts stands, computed from the statistics and the chart
// area's size alone: the chart widgets only paint what these return, and the tests read the
// numbers. Rectangles are relative to the chart area's top-left corner.
namespace AnalyticsCharts {

inline constexpr int kGenreAreaHeight = 240;
inline constexpr int kBpmAreaHeight = 240;
inline constexpr int kEnergyAreaHeight = 175;
inline constexpr int kKeyAreaHeight = 160;
inline constexpr int kGenreLimit = 4;
inline constexpr int kKeyLimit = 3;
// The histogram's band of BPM labels under its plot.
inline constexpr double kHistogramLabelBand = 24;
// Bars lower than this show no count.
inline constexpr double kHistogramCountMinHeight = 14;
// Below this many bins every bar is labelled; from it on every other one.
inline constexpr int kHistogramAllLabelsBelow = 12;
inline constexpr double kEnergyBarMaxHeight = 115;

struct EnergyLevel {
    QString word;  // as counted: "low", "medium", "high", "very_high"
    QString label; // as shown, in every language
    QColor color;
};
// The four levels shown, in their fixed order.
const QList<EnergyLevel>& energyLevels();
// A track type's colour, by its lower-cased text; indigo for any other type.
QColor typeColor(const QString& type);

// One bar of the BPM histogram.
struct HistogramBar {
    int bpm = 0;
    int count = 0;
    QRectF rect;
    bool bpmLabelShown = false;
    QPointF bpmLabelTop; // the label's top centre
    bool countShown = false;
    QPointF countLabelTop; // the count's top centre
};
// The bins in BPM order, one slot each (W ÷ n): bars as wide as the slot held in 4…30, less 2,
// standing on the plot line H − 24. Nothing when there are no bins or every count is 0.
QList<HistogramBar> histogramBars(const FirstMetCounts<int>& bins, QSizeF area);

// One line of a horizontal bar chart (genres, keys, types).
struct BarLine {
    QString label; // the genre, the Camelot code, or the type in upper case
    int count = 0;
    QColor color;
    double fraction = 0; // the bar's share of its full length, after the chart's clamps
    QRectF row;          // the whole line, for pointing at it
    QRectF labelRect;    // the name column, or the code's badge
    QRectF track;        // the faint full-length background
    QRectF bar;
    QRectF countRect;
    QRectF swatch;     // types only: the small square
    QString shareText; // types only: "33%"
    QRectF shareRect;  // inside the bar's end, right-aligned
};

// The four genres with the most tracks, against the highest count, held in 2 %…100 %.
QList<BarLine> genreLines(const LibraryStats& stats, QSizeF area);
// The three most frequent codes, against the sum of all key counts, held in 3 %…100 %.
QList<BarLine> keyLines(const LibraryStats& stats, QSizeF area);
// Every type in first-met order, against the sum of all type counts, held in 3 %…100 %; nothing
// when that sum is 0.
QList<BarLine> typeLines(const LibraryStats& stats, QSizeF area);
// max(160, 28 × types + 10): the chart grows from six types on.
int typeAreaHeight(const LibraryStats& stats);
inline constexpr double kNameColumnWidth = 80;
inline constexpr double kTypeLabelWidth = 60;

// One column of the energy chart.
struct EnergyColumn {
    EnergyLevel level;
    int count = 0;
    double fraction = 0; // of the tallest bar (115), held in 5 %…100 %
    QRectF bar;
    QRectF countRect;
    QRectF labelRect;
};
// The levels that have counts, in their fixed order, side by side in equal widths, all standing
// on one line; other words of the counts (Spanish ones too) are not shown.
QList<EnergyColumn> energyColumns(const LibraryStats& stats, QSizeF area);

} // namespace AnalyticsCharts
