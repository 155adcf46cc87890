// The pages of both reports, built from the layout blocks.
#include "services/reports/pdf_export_service.h"

#include <QPageSize>
#include <QPainter>
#include <QStringView>

#include <algorithm>

// The reports' palette, on dark pages.
namespace PdfPalette {
// Colours are 0xAARRGGBB and fully opaque; the paler tints of bars and badges are made from them
// with reportWithAlpha.
const QColor panel = QColor::fromRgba(0xFF0A0A12);
const QColor box = QColor::fromRgba(0xFF14141E);
const QColor headerRow = QColor::fromRgba(0xFF1A1A2E);
const QColor border = QColor::fromRgba(0xFF2A2A40);
const QColor text = QColor::fromRgba(0xFFE2E2E2);
const QColor secondary = QColor::fromRgba(0xFF888899);
const QColor muted = QColor::fromRgba(0xFF555566);
const QColor violet = QColor::fromRgba(0xFF8B5CF6);
const QColor lightViolet = QColor::fromRgba(0xFFA78BFA);
const QColor blue = QColor::fromRgba(0xFF3B82F6);
const QColor green = QColor::fromRgba(0xFF22C55E);
const QColor yellow = QColor::fromRgba(0xFFEAB308);
const QColor red = QColor::fromRgba(0xFFEF4444);
const QColor cyan = QColor::fromRgba(0xFF06B6D4);
const QColor orange = QColor::fromRgba(0xFFF97316);
} // namespace PdfPalette

namespace {

// Any language other than Spanish gets the English text. The arguments are UTF-16 literals, so
// accents need no decoding.
QString reportText(ReportLanguage language, QStringView english, QStringView spanish) {
    return (language == ReportLanguage::spanish ? spanish : english).toString();
}

// The colour is taken by value, so the shared palette constant keeps its own alpha.
QColor reportWithAlpha(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

// PdfTextStyle takes its fields in another order than these parameters: bold comes before the
// colour there.
PdfTextStyle reportStyle(double size, const QColor& color, bool bold = false, double spacing = 0) {
    return PdfTextStyle{size, bold, color, spacing};
}

// Stands in for a chart that has nothing to count, so its section keeps a body under the subtitle.
PdfBlockPtr reportNoData(ReportLanguage language) {
    return pdfText(reportText(language, u"No data", u"Sin datos"), reportStyle(9, PdfPalette::muted));
}

// Without a height, fixedHeight stays unset; only the BPM histogram passes one.
PdfBlockPtr reportRoundedBox(PdfBlockPtr child, double padding, std::optional<double> height = std::nullopt) {
    PdfBoxStyle style;
    style.padding = QMarginsF(padding, padding, padding, padding);
    style.fill = PdfPalette::box;
    style.radius = 8;
    style.fixedHeight = height;
    return pdfBox(std::move(child), style);
}

// A subtitle, 8 pt, then its block: kept on one page.
void reportSection(QList<PdfFlowItem>& items, double spaceBefore, const QString& subtitle,
                   PdfBlockPtr block) {
    // The true flag ties this item to the one after it, so a subtitle is not left alone at the
    // foot of a page. The 8 pt gap belongs to the same item and moves with the subtitle.
    items.append(PdfFlowItem{spaceBefore,
                             pdfColumn({PdfExportService::sectionSubtitle(subtitle), pdfSpace(8)}), true});
    items.append(PdfFlowItem{0, std::move(block), false});
}

// Upright pages whose content stands 40 pt inside the panel, continued on further pages when it
// runs past the first.
QList<PdfExportService::Page> reportFlowPages(const QList<PdfFlowItem>& items) {
    // The inset is used twice, to shrink the area handed to pdfPaginate and to pad the finished
    // page. Both must use the same value, or blocks would be laid out for a different size than
    // they are drawn in.
    constexpr double inset = 40;
    const QRectF panel = PdfExportService::panelRect(QPageLayout::Portrait);
    const double width = panel.width() - 2 * inset;
    QList<PdfExportService::Page> pages;
    // Each page's blocks are taken by value so that they can be moved into the page's body.
    for (QList<PdfPlacedBlock> placed : pdfPaginate(items, width, panel.height() - 2 * inset)) {
        PdfBoxStyle padding;
        padding.padding = QMarginsF(inset, inset, inset, inset);
        pages.append(
            PdfExportService::Page{QPageLayout::Portrait, pdfBox(pdfPlaced(std::move(placed)), padding)});
    }
    return pages;
}

// Cards share the width equally through a weight of 1, with fixed 12 pt gaps between them and none
// at the ends: three cards make five row items. Stretching gives all cards the height of the
// tallest.
PdfBlockPtr reportCardRow(const QList<PdfBlockPtr>& cards) {
    QList<PdfRowItem> items;
    for (const PdfBlockPtr& card : cards) {
        if (!items.isEmpty()) {
            items.append(PdfRowItem{pdfSpace(0), 12, 0});
        }
        items.append(PdfRowItem{card, 0, 1});
    }
    return pdfRow(items, PdfAlign::stretch);
}

// QString::number ignores the locale, so both languages show a decimal point, and zero prints as
// "0.0".
QString reportOneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

// The single source of page size and margins, in points. In full-page mode the margins are only
// stored, not applied to the drawing area; panelRect reads them back to place the panel.
QPageLayout PdfExportService::pageLayout(QPageLayout::Orientation orientation) {
    QPageLayout layout(QPageSize(QPageSize::A4), orientation,
                       QMarginsF(kPageMargin, kPageMargin, kPageMargin, kPageMargin), QPageLayout::Point);
    // The margins are kept free by the pages themselves, which are drawn in whole-page
    // coordinates: the writer would round their offset to a whole point.
    layout.setMode(QPageLayout::FullPageMode);
    return layout;
}

// The area inside the margins, in whole-page coordinates. Full size and margins can be subtracted
// directly because pageLayout sets its units to points.
QRectF PdfExportService::panelRect(QPageLayout::Orientation orientation) {
    const QPageLayout layout = pageLayout(orientation);
    return QRectF(QPointF(0, 0), QSizeF(layout.fullRectPoints().size())).marginsRemoved(layout.margins());
}

// The panel is filled first and the body drawn over it. The body gets the whole panel, so any
// inset has to be part of the body itself. The painter must work in points from the page's corner,
// and its pen and brush are not restored.
void PdfExportService::paintPage(QPainter& painter, const Page& page) {
    const QRectF panel = panelRect(page.orientation);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PdfPalette::panel);
    painter.drawRect(panel);
    page.body->paint(painter, panel);
}

// A 3 pt violet bar, a 10 pt gap, then the text with all the width that remains, which also lets
// buildTrackListPages set this title in a wider heading row.
PdfBlockPtr PdfExportService::sectionTitle(const QString& text) {
    return pdfRow({PdfRowItem{pdfRect(3, 18, PdfPalette::violet), 3, 0}, PdfRowItem{pdfSpace(0), 10, 0},
                   PdfRowItem{pdfText(text, reportStyle(16, PdfPalette::text, true, 2)), 0, 1}},
                  PdfAlign::center);
}

PdfBlockPtr PdfExportService::sectionSubtitle(const QString& text) {
    return pdfText(text, reportStyle(10, PdfPalette::secondary, true, 1));
}

// Only the figure takes the given colour; the label below it stays muted, so cards in a row differ
// by their value.
PdfBlockPtr PdfExportService::statCard(const QString& label, const QString& value, const QColor& color) {
    PdfBoxStyle style;
    style.padding = QMarginsF(12, 10, 12, 10);
    style.fill = PdfPalette::box;
    style.border = PdfPalette::border;
    style.borderWidth = 0.5;
    style.radius = 8;
    return pdfBox(pdfColumn({pdfText(value, reportStyle(18, color, true)), pdfSpace(2),
                             pdfText(label, reportStyle(8, PdfPalette::muted))}),
                  style);
}

// The column stretches its texts to the full cell width, which is what lets their centred
// alignment take effect.
PdfBlockPtr PdfExportService::bpmStat(const QString& label, const QString& value) {
    return pdfColumn({pdfText(value, reportStyle(16, PdfPalette::text, true), PdfAlign::center), pdfSpace(2),
                      pdfText(label, reportStyle(8, PdfPalette::muted), PdfAlign::center)},
                     PdfAlign::stretch);
}

// The label column is fixed at 120 pt so that values line up from row to row. The 3 pt above and
// below add up to 6 pt between two rows.
PdfBlockPtr PdfExportService::infoRow(const QString& label, const QString& value) {
    return pdfColumn({pdfSpace(3),
                      pdfRow({PdfRowItem{pdfText(label, reportStyle(9, PdfPalette::muted)), 120, 0},
                              PdfRowItem{pdfText(value, reportStyle(9, PdfPalette::text)), 0, 1}},
                             PdfAlign::start),
                      pdfSpace(3)});
}

// The width of 12 is repeated in buildCoverPage as the width of the row items that hold the bars;
// change them together.
PdfBlockPtr PdfExportService::logoBar(const QColor& color, double height) {
    return pdfRect(12, height, color, 6);
}

// One hue in three strengths: full for the text, 40% for the border and 15% for the fill. The code
// "?" comes out grey through camelotColor.
PdfBlockPtr PdfExportService::camelotBadge(const QString& code) {
    const QColor color = camelotColor(code);
    PdfBoxStyle style;
    style.padding = QMarginsF(6, 3, 6, 3);
    style.fill = reportWithAlpha(color, 0.15);
    style.border = reportWithAlpha(color, 0.4);
    style.borderWidth = 0.5;
    style.radius = 4;
    return pdfBox(pdfText(code, reportStyle(8, color, true)), style);
}

// Draws up to `limit` lines, highest count first, each with a label, a bar and its count. Bar
// lengths are relative to the highest count, not to the total, so the first line always fills its
// track.
PdfBlockPtr PdfExportService::buildBarChart(ReportLanguage language, const FirstMetCounts<QString>& counts,
                                            const QColor& color, int limit) {
    // Besides showing the notice, this return keeps entries.first() below from being called on an
    // empty list.
    if (counts.isEmpty()) {
        return reportNoData(language);
    }
    const QList<std::pair<QString, int>> entries = chartEntries(counts, limit);
    // chartEntries returns the highest count first, so the first entry is the reference for all
    // bars.
    const int reference = entries.first().second;
    QList<PdfBlockPtr> lines;
    for (const auto& [label, count] : entries) {
        const int share = barShare(count, reference);
        // The bar and the empty rest are row weights that add up to 100. With counts of 20 and 7,
        // the first line is one item of 100 and the second is 35 against 65.
        QList<PdfRowItem> bar{PdfRowItem{pdfBar(14, reportWithAlpha(color, 0.35), 2), 0, double(share)}};
        // A full bar gets no filler, which avoids a row item with a weight of zero.
        if (share < 100) {
            bar.append(PdfRowItem{pdfSpace(14), 0, double(100 - share)});
        }
        // A faint tint of the same colour lies behind the whole line, so the part the bar leaves
        // free remains visible.
        PdfBoxStyle background;
        background.fill = reportWithAlpha(color, 0.08);
        background.radius = 2;
        lines.append(pdfSpace(2));
        // Label and count have fixed widths of 90 and 24 pt, so the bars of all lines start and
        // end at the same places and can be compared.
        lines.append(
            pdfRow({PdfRowItem{pdfText(chartLabel(label), reportStyle(8, PdfPalette::secondary),
                                       PdfAlign::start, true),
                               90, 0},
                    PdfRowItem{pdfBox(pdfRow(bar, PdfAlign::start), background), 0, 1},
                    PdfRowItem{pdfSpace(0), 8, 0},
                    PdfRowItem{pdfText(QString::number(count), reportStyle(8, PdfPalette::secondary, true),
                                       PdfAlign::end, true),
                               24, 0}},
                   PdfAlign::center));
        lines.append(pdfSpace(2));
    }
    return reportRoundedBox(pdfColumn(lines), 12);
}

// One column per bin that holds tracks. Empty bins are not drawn, so two neighbouring columns may
// lie more than 2 BPM apart.
PdfBlockPtr PdfExportService::buildBpmHistogram(const FirstMetCounts<int>& bins, ReportLanguage language) {
    if (bins.isEmpty()) {
        return reportNoData(language);
    }
    QList<std::pair<int, int>> sorted = bins.entries();
    // The bins come from calculateStats in no tempo order. Pairs compare by their first member, so
    // this sorts them by BPM, from left to right on the chart.
    std::sort(sorted.begin(), sorted.end());
    // The entries are ordered by tempo, not by count, so the tallest bin has to be searched for.
    int reference = 0;
    for (const auto& bin : sorted) {
        reference = std::max(reference, bin.second);
    }
    const PdfTextStyle small = reportStyle(6, PdfPalette::muted);
    QList<PdfRowItem> columns;
    for (const auto& [bpm, count] : sorted) {
        columns.append(
            PdfRowItem{pdfColumn({pdfText(QString::number(count), small, PdfAlign::center, true), pdfSpace(2),
                                  pdfBar(histogramBarHeight(count, reference), PdfPalette::violet, 2),
                                  pdfSpace(4), pdfText(QString::number(bpm), small, PdfAlign::center, true)}),
                       0, 1});
    }
    // Aligning at the end puts all columns on a common baseline. Of the 120 pt, padding takes 24,
    // the tallest bar 70 and the gaps 6, which leaves 20 for the two small lines of figures.
    return reportRoundedBox(pdfRow(columns, PdfAlign::end), 12, 120);
}

// The cover of both reports. The library passes no extra line; the session uses it for its track
// count.
PdfExportService::Page PdfExportService::buildCoverPage(ReportLanguage language, const QDateTime& date,
                                                        const QString& subtitle, const QString& title,
                                                        const std::optional<QString>& extraLine) {
    // Three bars of different heights, centred on one line, with 6 pt between them.
    QList<PdfRowItem> logo{PdfRowItem{logoBar(PdfPalette::violet, 28), 12, 0}, PdfRowItem{pdfSpace(0), 6, 0},
                           PdfRowItem{logoBar(PdfPalette::lightViolet, 42), 12, 0},
                           PdfRowItem{pdfSpace(0), 6, 0}, PdfRowItem{logoBar(PdfPalette::blue, 34), 12, 0}};
    QList<PdfBlockPtr> column{
        pdfRow(logo, PdfAlign::center),
        pdfSpace(40),
        pdfText(QStringLiteral("MIREVO PRO"), reportStyle(28, PdfPalette::text, true, 6), PdfAlign::center),
        pdfSpace(6),
        pdfText(QStringLiteral("PRO AUDIO ANALYSIS"), reportStyle(10, PdfPalette::violet, false, 4),
                PdfAlign::center),
        pdfSpace(60),
        pdfRect(80, 2, PdfPalette::violet),
        pdfSpace(30),
        pdfText(title, reportStyle(22, PdfPalette::text, true, 3), PdfAlign::center),
        pdfSpace(12),
        pdfText(subtitle, reportStyle(14, PdfPalette::secondary), PdfAlign::center),
    };
    if (extraLine) {
        column.append(pdfSpace(4));
        column.append(pdfText(*extraLine, reportStyle(11, PdfPalette::muted), PdfAlign::center));
    }
    column.append(pdfSpace(50));
    column.append(
        pdfText(formatFullDate(date.date(), language), reportStyle(10, PdfPalette::muted), PdfAlign::center));

    const QRectF panel = panelRect(QPageLayout::Portrait);
    const PdfBlockPtr content = pdfColumn(column, PdfAlign::center);
    // The height is capped at the panel's so that the top offset cannot turn negative: content 500
    // high on a panel of 700 starts at 100, and content taller than the panel starts at 0.
    const double height = std::min(content->height(panel.width()), panel.height());
    return Page{QPageLayout::Portrait, pdfPlaced({PdfPlacedBlock{(panel.height() - height) / 2, content}})};
}

// Returns a list because the sections may run past one page; reportFlowPages decides where they
// break.
QList<PdfExportService::Page> PdfExportService::buildStatsPage(const Stats& stats, ReportLanguage language) {
    QList<PdfFlowItem> items;
    items.append(PdfFlowItem{
        0, sectionTitle(reportText(language, u"LIBRARY SUMMARY", u"RESUMEN DE BIBLIOTECA")), false});
    // The genre and key cards count distinct values, leaving out what calculateStats skipped. The
    // genre card can therefore show more than the eight lines of the chart below, and 8A and 8B
    // are two keys.
    items.append(PdfFlowItem{
        24,
        reportCardRow(
            {statCard(QStringLiteral("Tracks"), QString::number(stats.trackCount), PdfPalette::violet),
             statCard(reportText(language, u"Duration", u"Duración"), stats.totalDuration, PdfPalette::blue),
             statCard(reportText(language, u"Average BPM", u"BPM Medio"), reportOneDecimal(stats.avgBpm),
                      PdfPalette::green),
             statCard(reportText(language, u"Genres", u"Géneros"), QString::number(stats.genreCounts.size()),
                      PdfPalette::yellow),
             statCard(QStringLiteral("Keys"), QString::number(stats.camelotCounts.size()), PdfPalette::red)}),
        false});
    // The spread between slowest and fastest track, not the two limits: 90 to 140 gives "50.0
    // BPM".
    const QString range = reportOneDecimal(stats.maxBpm - stats.minBpm) + QStringLiteral(" BPM");
    reportSection(
        items, 32, reportText(language, u"BPM RANGE", u"RANGO DE BPM"),
        reportRoundedBox(pdfRow({PdfRowItem{bpmStat(reportText(language, u"Minimum", u"Mínimo"),
                                                    reportOneDecimal(stats.minBpm)),
                                            0, 1},
                                 PdfRowItem{bpmStat(reportText(language, u"Average", u"Promedio"),
                                                    reportOneDecimal(stats.avgBpm)),
                                            0, 1},
                                 PdfRowItem{bpmStat(reportText(language, u"Maximum", u"Máximo"),
                                                    reportOneDecimal(stats.maxBpm)),
                                            0, 1},
                                 PdfRowItem{bpmStat(reportText(language, u"Range", u"Rango"), range), 0, 1}},
                                PdfAlign::start),
                         16));
    // The chart lists at most the eight most frequent genres, the energy chart at most ten words.
    reportSection(items, 32, reportText(language, u"TOP GENRES", u"TOP GÉNEROS"),
                  buildBarChart(language, stats.genreCounts, PdfPalette::violet, 8));
    reportSection(items, 32, reportText(language, u"ENERGY DISTRIBUTION", u"DISTRIBUCIÓN DE ENERGÍA"),
                  buildBarChart(language, stats.energyCounts, PdfPalette::green, 10));
    return reportFlowPages(items);
}

// Built like the summary, as flowing sections that may continue on another page. Camelot codes are
// limited to the twelve most frequent and track types to eight, while the histogram shows all its
// bins.
QList<PdfExportService::Page> PdfExportService::buildDistributionPage(const Stats& stats,
                                                                      ReportLanguage language) {
    QList<PdfFlowItem> items;
    items.append(
        PdfFlowItem{0, sectionTitle(reportText(language, u"DISTRIBUTIONS", u"DISTRIBUCIONES")), false});
    reportSection(items, 24, reportText(language, u"KEYS (CAMELOT)", u"TONALIDADES (CAMELOT)"),
                  buildBarChart(language, stats.camelotCounts, PdfPalette::cyan, 12));
    reportSection(items, 32, reportText(language, u"TRACK TYPES", u"TIPOS DE TRACK"),
                  buildBarChart(language, stats.trackTypeCounts, PdfPalette::orange, 8));
    reportSection(items, 32, reportText(language, u"BPM HISTOGRAM", u"HISTOGRAMA BPM"),
                  buildBpmHistogram(stats.bpmBins, language));
    return reportFlowPages(items);
}

// Expects `stats` to be calculated from this session's tracks with the same overrides, as
// buildSessionPages does; the track count is read from the session itself.
QList<PdfExportService::Page> PdfExportService::buildSessionOverviewPage(ReportLanguage language,
                                                                         const OverridesMap& overrides,
                                                                         const SavedSession& session,
                                                                         const Stats& stats) {
    Q_UNUSED(overrides); // the figures already hold the overrides' genres and energy words
    QList<PdfFlowItem> items;
    items.append(PdfFlowItem{0, sectionTitle(QStringLiteral("SESSION: ") + session.name.toUpper()), false});
    items.append(PdfFlowItem{
        24,
        reportCardRow(
            {statCard(QStringLiteral("Tracks"), QString::number(session.tracks.size()), PdfPalette::violet),
             statCard(reportText(language, u"Duration", u"Duración"), stats.totalDuration, PdfPalette::blue),
             statCard(reportText(language, u"Average BPM", u"BPM Medio"), reportOneDecimal(stats.avgBpm),
                      PdfPalette::green)}),
        false});
    QList<PdfBlockPtr> info{infoRow(reportText(language, u"Created", u"Creada"),
                                    formatFullDate(session.createdAt.toDateTime().date(), language))};
    // Template and sort mode are optional, and their rows are left out altogether when unset
    // instead of showing a blank value.
    if (session.templateId) {
        info.append(infoRow(QStringLiteral("Template"), *session.templateId));
    }
    if (session.sortMode) {
        info.append(infoRow(reportText(language, u"Sort mode", u"Ordenación"), *session.sortMode));
    }
    // Whole numbers are enough here: 89.6 and 128.3 print as "90 - 128".
    info.append(infoRow(reportText(language, u"BPM RANGE", u"RANGO DE BPM"),
                        QString::number(stats.minBpm, 'f', 0) + QStringLiteral(" - ") +
                            QString::number(stats.maxBpm, 'f', 0)));
    items.append(PdfFlowItem{24, reportRoundedBox(pdfColumn(info), 16), false});

    double spaceBefore = 24;
    // A session without tracks has no journey, so the section is dropped with its subtitle; the
    // charts that follow show their notice instead.
    if (!session.tracks.isEmpty()) {
        QList<PdfBlockPtr> journey;
        const PdfTextStyle arrow = reportStyle(10, PdfPalette::muted);
        for (qsizetype i = 0; i < session.tracks.size(); ++i) {
            const TrackMeta& track = session.tracks.at(i);
            // An empty code is as unknown as a missing one: "?" rather than an empty pill.
            const bool known = track.camelot && !track.camelot->isEmpty();
            journey.append(camelotBadge(known ? *track.camelot : QStringLiteral("?")));
            // Arrows stand only between badges, so three tracks give five blocks and the last
            // badge ends the journey.
            if (i + 1 < session.tracks.size()) {
                PdfBoxStyle around;
                around.padding = QMarginsF(2, 4, 2, 4);
                journey.append(pdfBox(pdfText(QStringLiteral(">"), arrow), around));
            }
        }
        // Badges and arrows are handed over as one list in set order, so the section reads as the
        // sequence in which the tracks are played.
        reportSection(items, spaceBefore, reportText(language, u"HARMONIC JOURNEY", u"VIAJE ARMÓNICO"),
                      reportRoundedBox(pdfFlow(journey), 12));
        spaceBefore = 24;
    }
    reportSection(items, spaceBefore, reportText(language, u"Genres", u"Géneros"),
                  buildBarChart(language, stats.genreCounts, PdfPalette::violet, 6));
    reportSection(items, 24, reportText(language, u"ENERGY", u"ENERGÍA"),
                  buildBarChart(language, stats.energyCounts, PdfPalette::green, 10));
    return reportFlowPages(items);
}

// `tracksBefore` is the number of tracks on earlier pages, so that numbering runs on: with 40
// before it, the first row here is 41.
PdfBlockPtr PdfExportService::buildTrackTable(ReportLanguage language, const QList<TrackMeta>& pageTracks,
                                              const OverridesMap& overrides, int tracksBefore) {
    // Each column has either a fixed width or a share of the rest. The fixed ones take 252 pt; in
    // a table 752 wide, the remaining 500 are split 3 : 2.5 : 2 into 200, 166.7 and 133.3 for
    // title, artist and genre.
    const QList<PdfTableColumn> columns{{22, 0, PdfAlign::start},  {0, 3, PdfAlign::start},
                                        {0, 2.5, PdfAlign::start}, {0, 2, PdfAlign::start},
                                        {40, 0, PdfAlign::center}, {30, 0, PdfAlign::center},
                                        {30, 0, PdfAlign::center}, {45, 0, PdfAlign::center},
                                        {50, 0, PdfAlign::center}, {35, 0, PdfAlign::center}};
    // Ten headings, matching the columns above and the cells of trackRow one for one; a column
    // added or moved must change in all three places.
    const QStringList header{QStringLiteral("#"),
                             reportText(language, u"TITLE", u"TÍTULO"),
                             reportText(language, u"ARTIST", u"ARTISTA"),
                             reportText(language, u"GENRE", u"GÉNERO"),
                             QStringLiteral("BPM"),
                             QStringLiteral("KEY"),
                             QStringLiteral("CAM"),
                             reportText(language, u"ENERGY", u"ENERGÍA"),
                             reportText(language, u"TYPE", u"TIPO"),
                             reportText(language, u"DUR.", u"DURA.")};
    QList<QStringList> rows;
    rows.reserve(pageTracks.size());
    for (qsizetype i = 0; i < pageTracks.size(); ++i) {
        rows.append(trackRow(pageTracks.at(i), overrides, tracksBefore + int(i) + 1));
    }
    PdfTableStyle style;
    style.header = reportStyle(7, PdfPalette::text, true);
    style.cell = reportStyle(7, PdfPalette::secondary);
    style.headerFill = PdfPalette::headerRow;
    // Two row fills, so that neighbouring rows can be told apart in a dense table.
    style.rowFills = {PdfPalette::box, PdfPalette::panel};
    style.grid = PdfPalette::border;
    style.gridWidth = 0.3;
    style.cellPadding = QMarginsF(6, 4, 6, 4);
    return pdfTable(columns, header, rows, style);
}

// Cuts the list into landscape pages of kTracksPerPage rows. These pages do not pass through
// pdfPaginate, so nothing moves surplus rows to a next page: raising that constant requires
// checking that a full table still fits.
QList<PdfExportService::Page> PdfExportService::buildTrackListPages(ReportLanguage language,
                                                                    const QList<TrackMeta>& tracks,
                                                                    const OverridesMap& overrides,
                                                                    bool isSession) {
    // At least 1, so an empty list still yields a page with headings and no rows, numbered 1 of 1.
    const int pageCount = trackPageCount(tracks.size());
    const std::optional<QString> capNote = trackCapNote(tracks.size(), language);
    const PdfTextStyle counterStyle = reportStyle(8, PdfPalette::muted);
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        const qsizetype first = qsizetype(p) * kTracksPerPage;
        // The last page may be shorter than the others. When the page count is capped, the tracks
        // after this end are left out and capNote says so.
        const qsizetype end = std::min(first + kTracksPerPage, tracks.size());
        const QList<TrackMeta> pageTracks = first < end ? tracks.mid(first, end - first) : QList<TrackMeta>();
        const QString counter = language == ReportLanguage::spanish
                                    ? QStringLiteral("Página %1 de %2").arg(p + 1).arg(pageCount)
                                    : QStringLiteral("Page %1 of %2").arg(p + 1).arg(pageCount);
        // The title's weight of 1 takes up the free width and pushes the note and the page counter
        // to the right edge.
        QList<PdfRowItem> heading{PdfRowItem{
            sectionTitle(isSession ? QStringLiteral("SET LIST") : QStringLiteral("TRACK LIST")), 0, 1}};
        // The note appears only on the last page, where the list breaks off.
        if (capNote && p == pageCount - 1) {
            const PdfBlockPtr note = pdfText(*capNote, counterStyle, PdfAlign::end);
            // The item is as wide as the text's own measure plus 1 pt, which leaves a little slack
            // around an exact fit.
            heading.append(PdfRowItem{note, note->naturalWidth() + 1, 0});
            heading.append(PdfRowItem{pdfSpace(0), 16, 0});
        }
        const PdfBlockPtr counterText = pdfText(counter, counterStyle, PdfAlign::end);
        heading.append(PdfRowItem{counterText, counterText->naturalWidth() + 1, 0});
        PdfBoxStyle inset;
        inset.padding = QMarginsF(30, 30, 30, 30);
        pages.append(Page{QPageLayout::Landscape,
                          pdfBox(pdfColumn({pdfRow(heading, PdfAlign::center), pdfSpace(12),
                                            buildTrackTable(language, pageTracks, overrides, int(first))}),
                                 inset)});
    }
    return pages;
}

// The figures are calculated once and shared by the summary and distribution pages. The track
// table works from the tracks and overrides themselves. Pages appear in the report in the order
// they are appended.
QList<PdfExportService::Page> PdfExportService::buildLibraryPages(ReportLanguage language,
                                                                  const OverridesMap& overrides,
                                                                  const QList<TrackMeta>& tracks,
                                                                  const QDateTime& now) {
    const Stats stats = calculateStats(tracks, overrides);
    // One track needs its own wording in both languages; zero takes the plural. The plural texts
    // begin with a space because the number is put directly in front.
    QList<Page> pages{buildCoverPage(
        language, now,
        tracks.size() == 1 ? reportText(language, u"1 track analyzed", u"1 track analizado")
                           : QString::number(tracks.size()) +
                                 reportText(language, u" tracks analyzed", u" tracks analizados"),
        QStringLiteral("LIBRARY REPORT"), std::nullopt)};
    pages.append(buildStatsPage(stats, language));
    pages.append(buildDistributionPage(stats, language));
    pages.append(buildTrackListPages(language, tracks, overrides, false));
    return pages;
}

// Same order as the library report, with a single overview in place of the summary and
// distribution pages.
QList<PdfExportService::Page> PdfExportService::buildSessionPages(ReportLanguage language,
                                                                  const OverridesMap& overrides,
                                                                  const SavedSession& session) {
    const Stats stats = calculateStats(session.tracks, overrides);
    // The cover carries the date the session was created, not the date of the export, and the
    // session's name as its subtitle.
    QList<Page> pages{buildCoverPage(language, session.createdAt.toDateTime(), session.name,
                                     QStringLiteral("SESSION REPORT"),
                                     QString::number(session.tracks.size()) + QStringLiteral(" tracks"))};
    pages.append(buildSessionOverviewPage(language, overrides, session, stats));
    pages.append(buildTrackListPages(language, session.tracks, overrides, true));
    return pages;
}
