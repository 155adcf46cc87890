#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "report_fixture.h"
#include "services/reports/pdf_blocks.h"
#include "services/reports/pdf_export_service.h"

namespace {

// Paints one page as the writer would, on a white image one pixel per point.
QImage reportPageImage(const PdfExportService::Page& page) {
    const QRectF full =
        QRectF(QPointF(0, 0), QSizeF(PdfExportService::pageLayout(page.orientation).fullRectPoints().size()));
    QImage image(full.size().toSize(), QImage::Format_ARGB32);
    image.setDotsPerMeterX(2835); // 72 dots per inch: a font's points are the image's pixels
    image.setDotsPerMeterY(2835);
    image.fill(Qt::white);
    QPainter painter(&image);
    PdfExportService::paintPage(painter, page);
    painter.end();
    return image;
}

// Pixels of the margins that are not white; a page paints only inside its panel.
int paintedMarginPixels(const QImage& image, const QRectF& panel) {
    const QRect inside = panel.toAlignedRect().adjusted(-1, -1, 1, 1);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!inside.contains(x, y) && image.pixel(x, y) != qRgba(255, 255, 255, 255)) {
                ++painted;
            }
        }
    }
    return painted;
}

int placedBlockCount(const QList<QList<PdfPlacedBlock>>& pages) {
    int n = 0;
    for (const auto& page : pages) {
        n += int(page.size());
    }
    return n;
}

} // namespace

TEST(PdfBlocksTest, RowWidthsShareWhatTheFixedColumnsLeave) {
    const QList<PdfRowItem> items{{nullptr, 22, 0}, {nullptr, 0, 3},  {nullptr, 0, 2.5},
                                  {nullptr, 0, 2},  {nullptr, 40, 0}, {nullptr, 0, 0}};
    const QList<double> widths = pdfRowWidths(items, 22 + 40 + 750);
    EXPECT_EQ(widths, (QList<double>{22, 300, 250, 200, 40, 0}));
    // Narrower than the fixed columns: shares get nothing, never less.
    EXPECT_EQ(pdfRowWidths(items, 30), (QList<double>{22, 0, 0, 0, 40, 0}));
}

TEST(PdfBlocksTest, TextWrapsAtSpacesElidesOnRequestAndKeepsToOneLineWhenItFits) {
    const PdfTextStyle style{18, true, Qt::white, 0};
    const PdfBlockPtr text = pdfText(QStringLiteral("12h 5m"), style);
    const double natural = text->naturalWidth();
    EXPECT_GT(natural, 40);
    EXPECT_DOUBLE_EQ(text->height(natural + 1), style.lineHeight());
    EXPECT_DOUBLE_EQ(text->height(natural * 0.7), 2 * style.lineHeight());
    EXPECT_DOUBLE_EQ(pdfText(QStringLiteral("12h 5m"), style, PdfAlign::start, true)->height(10),
                     style.lineHeight());
    // A line break in a tag is drawn as a space, on one line.
    EXPECT_DOUBLE_EQ(pdfText(QStringLiteral("a\nb"), style)->height(1000), style.lineHeight());
}

TEST(PdfBlocksTest, PaginationMovesKeepsTogetherAndCutsLongFlows) {
    const auto block = [](double h) { return pdfSpace(h); };
    // 60 + 30 + 30 fits 120; the next 30-pt block starts page 2 without its space before.
    QList<PdfFlowItem> items{
        {0, block(60), false}, {0, block(30), false}, {0, block(30), false}, {10, block(30), false}};
    auto pages = pdfPaginate(items, 100, 120);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages.at(1).first().top, 0);

    // A heading kept with its block follows it to the next page.
    items = {{0, block(90), false}, {0, block(10), true}, {0, block(40), false}};
    pages = pdfPaginate(items, 100, 120);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages.at(0).size(), 1);
    EXPECT_EQ(pages.at(1).size(), 2);

    // A flow of 300 badges is cut between its lines over several pages; every line is kept.
    QList<PdfBlockPtr> badges;
    for (int i = 0; i < 300; ++i) {
        badges.append(PdfExportService::camelotBadge(QStringLiteral("%1A").arg(1 + i % 12)));
    }
    const PdfBlockPtr flow = pdfFlow(badges);
    const double width = 200;
    items = {{0, block(100), false}, {0, flow, false}, {24, block(50), false}};
    pages = pdfPaginate(items, width, 300);
    ASSERT_GE(pages.size(), 3);
    double placedHeight = 0;
    for (const auto& page : pages) {
        for (const PdfPlacedBlock& placed : page) {
            EXPECT_LE(placed.top + placed.block->height(width), 300.01);
            placedHeight += placed.block->height(width);
        }
    }
    EXPECT_NEAR(placedHeight, 100 + flow->height(width) + 50, 0.01);
    EXPECT_GE(placedBlockCount(pages), 4);
}

TEST(PdfBlocksTest, PagesPaintNothingIntoTheirMargins) {
    QList<TrackMeta> tracks = ReportFixture::reportTracks(60);
    // Every chart full (8 genres, 10 energy words, 12 keys, 8 types) and cells wider than their columns.
    for (int i = 0; i < tracks.size(); ++i) {
        TrackMeta& t = tracks[i];
        t.title = QStringLiteral("A very long title that goes on and on and on, wider than any column");
        t.displayStyle = QStringLiteral("Genre number %1 with a long name").arg(i % 9);
        t.displayEnergy = QStringLiteral("extraordinarily_high_energy_%1").arg(i % 10);
        t.trackType = QStringLiteral("WWWWWWWWWWWWWW%1").arg(i % 8);
    }
    SavedSession session(QStringLiteral("s"), QString(120, QLatin1Char('W')), Timestamp::now(),
                         ReportFixture::reportTracks(500), QStringLiteral("harmonic"),
                         QStringLiteral("peak_time_template_with_a_long_name"));
    for (int i = 0; i < 12; ++i) {
        session.tracks[i].displayEnergy = QStringLiteral("word%1").arg(i);
    }
    QList<PdfExportService::Page> pages = PdfExportService::buildLibraryPages(
        ReportLanguage::spanish, {}, tracks, QDateTime::currentDateTime());
    // The figures and distributions continue on a further upright page rather than run off theirs.
    ASSERT_GT(pages.size(), 1 + 2 + 3);
    EXPECT_EQ(pages.at(pages.size() - 4).orientation, QPageLayout::Portrait); // before 3 list pages
    const QList<PdfExportService::Page> sessionPages =
        PdfExportService::buildSessionPages(ReportLanguage::english, {}, session);
    // The journey of 500 tracks and the charts continue on a second upright page.
    ASSERT_GE(sessionPages.size(), 1 + 2 + 20);
    EXPECT_EQ(sessionPages.at(2).orientation, QPageLayout::Portrait);
    EXPECT_EQ(sessionPages.at(sessionPages.size() - 20).orientation, QPageLayout::Landscape);
    pages.append(sessionPages.mid(0, sessionPages.size() - 19));
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QImage image = reportPageImage(pages.at(i));
        EXPECT_EQ(paintedMarginPixels(image, PdfExportService::panelRect(pages.at(i).orientation)), 0)
            << "page " << i;
    }
}
