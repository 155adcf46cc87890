/*
 * Turns library statistics and the size of a chart area into rectangles, label points, texts and
 * colours, and keeps no results between calls. The horizontal charts set out their columns with
 * barLineAt and then size the bar with fillBar, which reads the track set before. The histogram
 * and the energy chart stand upright bars on a common base line. Each chart has its own measure of
 * a full bar, the highest count or the sum of the counts, and returns an empty list when there is
 * nothing to show.
 */
#include "ui/desktop/analytics/analytics_chart_geometry.h"

#include <QHash>

#include "domain/camelot_wheel.h"
#include "ui/desktop/library/track_colors.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace AnalyticsCharts {

namespace {

// The line pitch and the heights of the horizontal charts' parts.
constexpr double kGenreBarHeight = 20;
constexpr double kGenreCountWidth = 44;
constexpr double kBarChartGap = 10;
constexpr double kKeyBadgeWidth = 44;
constexpr double kKeyBadgeHeight = 24;
constexpr double kKeyBarHeight = 14;
constexpr double kKeyCountWidth = 44;
constexpr double kTypePitch = 28;
constexpr double kTypeTop = 5;
constexpr double kTypeBarHeight = 18;
constexpr double kTypeSwatch = 10;
constexpr double kTypeCountWidth = 36;
constexpr double kTypeShareWidth = 40;
constexpr double kEnergyTextHeight = 16;
constexpr double kEnergyLabelGap = 4;
constexpr double kEnergyCountGap = 4;
constexpr double kEnergyBarMaxWidth = 56;

double heldShare(double share, double least) {
    return std::clamp(share, least, 1.0);
}

// A bar line's columns at the given top: the label column, the track between it and the count.
BarLine barLineAt(double top, double height, double width, double labelWidth, double countWidth,
                  double barHeight) {
    BarLine line;
    line.row = QRectF(0, top, width, height);
    line.labelRect = QRectF(0, top, labelWidth, height);
    line.countRect = QRectF(std::max(0.0, width - countWidth), top, countWidth, height);
    const double trackLeft = labelWidth + kBarChartGap;
    const double trackWidth = std::max(0.0, width - trackLeft - kBarChartGap - countWidth);
    line.track = QRectF(trackLeft, top + (height - barHeight) / 2, trackWidth, barHeight);
    return line;
}

// The bar starts at the track's left edge, so barLineAt must have set the track first; a fraction
// of 1 covers it whole.
void fillBar(BarLine& line, double fraction) {
    line.fraction = fraction;
    line.bar = QRectF(line.track.topLeft(), QSizeF(line.track.width() * fraction, line.track.height()));
}

} // namespace

const QList<EnergyLevel>& energyLevels() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const QList<EnergyLevel> levels{
        {QStringLiteral("low"), QStringLiteral("LOW"), QColor(0xFF3B82F6u)},
        {QStringLiteral("medium"), QStringLiteral("MED"), QColor(0xFFEAB308u)},
        {QStringLiteral("high"), QStringLiteral("HIGH"), QColor(0xFFF97316u)},
        {QStringLiteral("very_high"), QStringLiteral("MAX"), QColor(0xFFEF4444u)},
    };
    return levels;
}

QColor typeColor(const QString& type) {
    static const QHash<QString, QRgb> colors{
        {QStringLiteral("warmup"), 0xFF22C55E},    {QStringLiteral("opener"), 0xFF06B6D4},
        {QStringLiteral("builder"), 0xFF3B82F6},   {QStringLiteral("peak"), 0xFFEF4444},
        {QStringLiteral("peak_time"), 0xFFEF4444}, {QStringLiteral("anthem"), 0xFFF59E0B},
        {QStringLiteral("breakdown"), 0xFF8B5CF6}, {QStringLiteral("closing"), 0xFF6366F1},
        {QStringLiteral("cooldown"), 0xFF64748B},
    };
    return QColor::fromRgba(colors.value(type.toLower(), 0xFF6366F1));
}

QList<HistogramBar> histogramBars(const FirstMetCounts<int>& bins, QSizeF area) {
    QList<std::pair<int, int>> sorted = bins.entries();
    const int reference = std::accumulate(sorted.cbegin(), sorted.cend(), 0,
                                          [](int m, const auto& e) { return std::max(m, e.second); });
    if (sorted.isEmpty() || reference <= 0) {
        return {};
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const qsizetype n = sorted.size();
    const double slot = area.width() / double(n);
    // With 10 bins over 400 the slot is 40 and the bar 28 wide; with 50 bins the slot is 8 and the
    // bar 6. The x offset of 1 below leaves 1 free on each side as long as the slot is between 4
    // and 30.
    const double barWidth = std::clamp(slot, 4.0, 30.0) - 2;
    const double plotHeight = std::max(0.0, area.height() - kHistogramLabelBand);
    QList<HistogramBar> bars;
    bars.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        HistogramBar bar;
        bar.bpm = sorted.at(i).first;
        bar.count = sorted.at(i).second;
        // Multiplied first: a count that makes exactly 14 must not come out a hair above it.
        const double height = double(bar.count) * plotHeight / reference;
        bar.rect = QRectF(double(i) * slot + 1, plotHeight - height, barWidth, height);
        bar.bpmLabelShown = n < kHistogramAllLabelsBelow || i % 2 == 0;
        bar.bpmLabelTop = QPointF(bar.rect.center().x(), plotHeight + 4);
        // In a plot 216 high with a highest count of 108, a count of 7 gives exactly 14 and shows
        // no number, while 8 gives 16 and does.
        bar.countShown = height > kHistogramCountMinHeight;
        bar.countLabelTop = QPointF(bar.rect.center().x(), bar.rect.top() + 2);
        bars.append(bar);
    }
    return bars;
}

QList<BarLine> genreLines(const LibraryStats& stats, QSizeF area) {
    const QList<std::pair<QString, int>> top = stats.genreCounts.highestFirst(kGenreLimit);
    if (top.isEmpty()) {
        return {};
    }
    const int reference = top.first().second;
    // The pitch follows the limit, not the number of genres found, so fewer genres keep the same
    // places: a height of 240 gives 60 each, with bars at 20, 80 and so on.
    const double pitch = area.height() / kGenreLimit;
    QList<BarLine> lines;
    for (qsizetype i = 0; i < top.size(); ++i) {
        BarLine line = barLineAt(double(i) * pitch + (pitch - kGenreBarHeight) / 2, kGenreBarHeight,
                                 area.width(), kNameColumnWidth, kGenreCountWidth, kGenreBarHeight);
        line.label = top.at(i).first;
        line.count = top.at(i).second;
        line.color = TrackColors::genreColor(line.label);
        // The floor keeps a rare genre visible: 1 track against 200 would be 0.5 % and is drawn at
        // 2 %.
        fillBar(line, reference > 0 ? heldShare(double(line.count) / reference, 0.02) : 0.02);
        lines.append(line);
    }
    return lines;
}

QList<BarLine> keyLines(const LibraryStats& stats, QSizeF area) {
    const QList<std::pair<QString, int>> top = stats.keyCounts.highestFirst(kKeyLimit);
    if (top.isEmpty()) {
        return {};
    }
    // The sum also covers the codes left out of the top three, so the bars shown need not add up
    // to a full one.
    const int reference = stats.keyCounts.total();
    const double pitch = area.height() / kKeyLimit;
    QList<BarLine> lines;
    for (qsizetype i = 0; i < top.size(); ++i) {
        BarLine line = barLineAt(double(i) * pitch + (pitch - kKeyBadgeHeight) / 2, kKeyBadgeHeight,
                                 area.width(), kKeyBadgeWidth, kKeyCountWidth, kKeyBarHeight);
        line.label = top.at(i).first;
        line.count = top.at(i).second;
        line.color = camelotBadgeColor(line.label);
        fillBar(line, reference > 0 ? heldShare(double(line.count) / reference, 0.03) : 0.03);
        lines.append(line);
    }
    return lines;
}

int typeAreaHeight(const LibraryStats& stats) {
    // Five types need 150 and get 160; six get 178, where the last line ends at 163.
    return std::max(160, int(kTypePitch) * int(stats.typeCounts.size()) + 10);
}

QList<BarLine> typeLines(const LibraryStats& stats, QSizeF area) {
    const int reference = stats.typeCounts.total();
    if (reference <= 0) {
        return {};
    }
    QList<BarLine> lines;
    // Swatch, gap and name together take 76, and the track starts after them. The label rectangle
    // is set again below to leave the swatch out.
    const double labelColumn = kTypeSwatch + 6 + kTypeLabelWidth;
    for (qsizetype i = 0; i < stats.typeCounts.size(); ++i) {
        const auto& [type, count] = stats.typeCounts.entries().at(i);
        BarLine line = barLineAt(kTypeTop + double(i) * kTypePitch, kTypeBarHeight, area.width(), labelColumn,
                                 kTypeCountWidth, kTypeBarHeight);
        line.swatch =
            QRectF(0, line.row.top() + (kTypeBarHeight - kTypeSwatch) / 2, kTypeSwatch, kTypeSwatch);
        line.labelRect = QRectF(kTypeSwatch + 6, line.row.top(), kTypeLabelWidth, kTypeBarHeight);
        line.label = type.toUpper();
        line.count = count;
        line.color = typeColor(type);
        fillBar(line, heldShare(double(count) / reference, 0.03));
        // The text gives the real share, not the held one: 1 of 400 reads 0% on a bar drawn at 3
        // %. Each share is rounded by itself, so three equal types read 33% each.
        line.shareText = QString::number(std::lround(double(count) / reference * 100)) + QLatin1Char('%');
        // Right-aligned against the bar's end, but never out of the track's left edge.
        const double shareLeft = std::max(line.track.left() + 2, line.bar.right() - 4 - kTypeShareWidth);
        line.shareRect = QRectF(shareLeft, line.row.top(), kTypeShareWidth, kTypeBarHeight);
        lines.append(line);
    }
    return lines;
}

QList<EnergyColumn> energyColumns(const LibraryStats& stats, QSizeF area) {
    QList<EnergyColumn> columns;
    int reference = 0;
    // The column width and the bar heights depend on how many levels have counts and on the
    // highest of them, which is known only after this first pass.
    for (const EnergyLevel& level : energyLevels()) {
        const int count = stats.energyCounts.value(level.word);
        // An entry always has a count of at least 1; value() is 0 only for absent words.
        if (count > 0) {
            EnergyColumn column;
            column.level = level;
            column.count = count;
            columns.append(column);
            reference = std::max(reference, count);
        }
    }
    if (columns.isEmpty()) {
        return {};
    }
    const double width = area.width() / double(columns.size());
    // In an area 175 high the base line is at 155, so the tallest bar begins at 40 and its count
    // at 20.
    const double baseLine = area.height() - kEnergyTextHeight - kEnergyLabelGap;
    // Four levels over 400 give columns of 100 with bars of 56; a column narrower than 72 narrows
    // its bar, to keep 8 free on either side.
    const double barWidth = std::max(0.0, std::min(width - 16, kEnergyBarMaxWidth));
    for (qsizetype i = 0; i < columns.size(); ++i) {
        EnergyColumn& column = columns[i];
        const double left = double(i) * width;
        column.fraction = heldShare(double(column.count) / reference, 0.05);
        const double height = column.fraction * kEnergyBarMaxHeight;
        column.bar = QRectF(left + (width - barWidth) / 2, baseLine - height, barWidth, height);
        column.countRect =
            QRectF(left, column.bar.top() - kEnergyCountGap - kEnergyTextHeight, width, kEnergyTextHeight);
        column.labelRect = QRectF(left, area.height() - kEnergyTextHeight, width, kEnergyTextHeight);
    }
    return columns;
}

} // namespace AnalyticsCharts
