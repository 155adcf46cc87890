/*
 * Renders pages of the library report and the session report to PNG files and checks that each
 * image loads. One loop pass per language writes both PDFs into a temporary folder, and
 * reportPagePng turns the chosen pages into pictures in the screenshot folder, which outlive the
 * PDFs. The checks prove only that a page exists and can be drawn; how it looks is left to whoever
 * opens the pictures.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "report_fixture.h"
#include "services/reports/pdf_export_service.h"
#include "support/build_paths.h"

using ReportFixture::popplerTool;
using ReportFixture::reportTracks;
using ReportFixture::runPoppler;

namespace {

// Turns page `page` of the PDF into <screenshots>/<name>.png with pdftoppm.
QString reportPagePng(const QString& pdf, int page, const QString& name) {
    const QString dir = testScreenshotDir();
    QDir().mkpath(dir);
    const QString prefix = dir + QLatin1Char('/') + name;
    // With -f and -l both set to the page, only that one is drawn, and -singlefile keeps pdftoppm
    // from adding a page number, so the file is exactly prefix plus ".png". The text runPoppler
    // returns is dropped: a failed run shows up in the caller as a null QImage.
    runPoppler(QStringLiteral("pdftoppm"),
               {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"),
                QString::number(page), QStringLiteral("-l"), QString::number(page),
                QStringLiteral("-singlefile"), pdf, prefix});
    return prefix + QStringLiteral(".png");
}

} // namespace

// Pages of both reports for review, in both languages: a library with overrides, accents and a
// title in another script, and a 500-track set whose harmonic journey runs onto a second page.
TEST(PdfReportScreenshotTest, PagesOfBothReportsInBothLanguages) {
    // A missing tool stops the test here with a hint, instead of as a row of unreadable images.
    ASSERT_FALSE(popplerTool(QStringLiteral("pdftoppm")).isEmpty())
        << "poppler-utils is missing: run scripts/setup.sh";
    QTemporaryDir tmp;
    QList<TrackMeta> tracks = reportTracks(60);
    // The fixture's tracks are uniform, so the first five are bent by hand: a long accented title,
    // a non-Latin artist, no tempo, an overlong energy label and, through the overrides map, a
    // user's own style and energy.
    tracks[0].title = QStringLiteral("Señales de Humo (Extended Mix) – Remastered");
    tracks[1].artist = QStringLiteral("東京 Collective");
    tracks[2].bpm = std::nullopt;
    tracks[3].displayEnergy = QStringLiteral("extraordinarily high");
    OverridesMap overrides;
    TrackOverride o;
    o.style = QStringLiteral("Afro House");
    o.energy = QStringLiteral("alta");
    overrides.insert(tracks[4].id, o);
    SavedSession session(QStringLiteral("s"), QStringLiteral("Sábado en la Playa #3"),
                         Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 7), QTime(22, 30))),
                         reportTracks(500), QStringLiteral("harmonic"), QStringLiteral("peak_time"));
    session.tracks[7].camelot = std::nullopt;

    for (const auto& [language, tag] :
         {std::pair{ReportLanguage::english, "en"}, std::pair{ReportLanguage::spanish, "es"}}) {
        const QString suffix = QString::fromLatin1(tag);
        const PdfExportResult library = PdfExportService::writeLibraryReport(
            tmp.path(), language, overrides, tracks, QDateTime::currentDateTime());
        ASSERT_TRUE(library.success);
        const QString libraryPath =
            tmp.path() + QStringLiteral("/library_") + suffix + QStringLiteral(".pdf");
        // The language goes into the file name, so both library reports can stand side by side in
        // the folder.
        ASSERT_TRUE(QFile::rename(*library.filePath, libraryPath));
        const QStringList names{
            QStringLiteral("pdf_library_cover_"), QStringLiteral("pdf_library_statistics_"),
            QStringLiteral("pdf_library_distribution_"), QStringLiteral("pdf_library_track_list_")};
        // PDF pages count from 1 and the list from 0: page 1 takes names.at(0) and becomes
        // pdf_library_cover_en.png.
        for (int page = 1; page <= names.size(); ++page) {
            const QString png = reportPagePng(libraryPath, page, names.at(page - 1) + suffix);
            EXPECT_FALSE(QImage(png).isNull()) << png.toStdString();
        }

        const PdfExportResult set = PdfExportService::writeSessionReport(
            tmp.path(), language, overrides, session, QDateTime::currentDateTime());
        ASSERT_TRUE(set.success);
        EXPECT_FALSE(QImage(reportPagePng(*set.filePath, 2, QStringLiteral("pdf_session_overview_") + suffix))
                         .isNull());
        EXPECT_FALSE(QImage(reportPagePng(*set.filePath, 3,
                                          QStringLiteral("pdf_session_overview_continued_") + suffix))
                         .isNull());
        // The next language starts without this session's PDF in the folder.
        QFile::remove(*set.filePath);
    }
}
