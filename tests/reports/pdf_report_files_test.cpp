/*
 * Writes whole PDF reports into a temporary folder and reads them back with the poppler
 * command-line tools, so the checks see what a PDF reader would see. The fixture gives each test
 * its own folder and two helpers that write a library or session report and return its path. From
 * that path the tests read page sizes, document properties and the text of single pages, numbered
 * from 1. The last two tests turn to the export itself: the folder picker, replacing an earlier
 * report, and writes that fail. Library reports written on one day share a file name whatever
 * their language, so a test that writes several either removes the one before or expects it to be
 * replaced.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QCoro/QCoroTask>

#include "l10n/app_localizations.h"
#include "report_fixture.h"
#include "services/reports/pdf_export_service.h"
#include "support/fake_folder_dialogs.h"

#include <csignal>
#include <sys/resource.h>

using ReportFixture::pdfInfoField;
using ReportFixture::pdfPageCount;
using ReportFixture::pdfPageSizes;
using ReportFixture::pdfPageText;
using ReportFixture::popplerTool;
using ReportFixture::reportTracks;
using ReportFixture::runPoppler;
using ReportFixture::squeezed;

namespace {

// GoogleTest builds a new fixture object for each test, so m_dir starts empty and is deleted with
// its contents when the test ends.
class PdfReportFilesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running. A machine without the tools
    // therefore gets one clear message instead of a string of failed text checks.
    void SetUp() override {
        ASSERT_FALSE(popplerTool(QStringLiteral("pdfinfo")).isEmpty())
            << "poppler-utils is missing: run scripts/setup.sh";
        ASSERT_TRUE(m_dir.isValid());
    }

    QString folder() const { return m_dir.path(); }
    // Hidden entries are listed too, so a temporary file left behind under a dotted name would
    // show up. Sorting lets callers compare the whole list.
    QStringList entries() const {
        QStringList names = QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }

    // Returns the path of the written report. A failed write is recorded as a test failure with
    // its error text, and the empty path returned then makes the checks that follow fail as well.
    QString writeLibrary(ReportLanguage language, const QList<TrackMeta>& tracks,
                         const OverridesMap& overrides = {}) {
        const PdfExportResult result = PdfExportService::writeLibraryReport(
            folder(), language, overrides, tracks, QDateTime::currentDateTime());
        EXPECT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
        return result.filePath.value_or(QString());
    }
    QString writeSession(ReportLanguage language, const SavedSession& session,
                         const OverridesMap& overrides = {}) {
        const PdfExportResult result = PdfExportService::writeSessionReport(
            folder(), language, overrides, session, QDateTime::currentDateTime());
        EXPECT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
        return result.filePath.value_or(QString());
    }

    QTemporaryDir m_dir;
};

// A4 in whole points, upright and on its side.
const QSizeF kUpright(595, 842);
const QSizeF kSideways(842, 595);

// Returns the XMP metadata packet as XML text, which is kept apart from the plain document
// properties that pdfInfoField reads.
QString pdfXmp(const QString& path) {
    return runPoppler(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
}

} // namespace

TEST_F(PdfReportFilesTest, AnEmptyLibraryGivesFourPagesInEitherLanguage) {
    const QString en = writeLibrary(ReportLanguage::english, {});
    EXPECT_EQ(QFileInfo(en).fileName(), PdfExportService::libraryFileName(QDate::currentDate()));
    // The order is cover, figures, distributions, then the track list, which alone lies on its
    // side. The list page is there even without tracks.
    EXPECT_EQ(pdfPageSizes(en), (QList<QSizeF>{kUpright, kUpright, kUpright, kSideways}));
    EXPECT_EQ(pdfInfoField(en, QStringLiteral("Title")), QStringLiteral("Mirevo Pro - Library Report"));
    EXPECT_EQ(pdfInfoField(en, QStringLiteral("Creator")), QStringLiteral("Mirevo Pro Desktop"));
    const QString xmp = pdfXmp(en);
    EXPECT_TRUE(xmp.contains(QStringLiteral("<rdf:li>Mirevo Pro</rdf:li>"))) << xmp.toStdString();
    // The text is text: the face is embedded and read back.
    const QString fonts = runPoppler(QStringLiteral("pdffonts"), {en});
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
    // pdffonts prints three yes/no columns in a row for each font: embedded, subset and Unicode
    // map. The first capture is therefore the embedded flag.
    static const QRegularExpression embedded(QStringLiteral("\\s(yes|no)\\s+(yes|no)\\s+(yes|no)\\s"));
    int fontCount = 0;
    // The loop's step only counts; it.next() in the body moves the iterator on, and must run
    // exactly once per round for the loop to end.
    for (auto it = embedded.globalMatch(fonts); it.hasNext(); ++fontCount) {
        EXPECT_EQ(it.next().captured(1), QStringLiteral("yes")) << fonts.toStdString();
    }
    // Without this count the loop above would also pass if the pattern matched no font line at
    // all.
    EXPECT_GE(fontCount, 2);

    EXPECT_TRUE(pdfPageText(en, 1).contains(QStringLiteral("0 tracks analyzed")));
    // The heading is compared without spaces, so gaps that text extraction puts between its
    // letters or words do not matter.
    EXPECT_TRUE(squeezed(pdfPageText(en, 1)).contains(QStringLiteral("LIBRARYREPORT")));
    const QString stats = pdfPageText(en, 2);
    EXPECT_TRUE(stats.contains(QStringLiteral("0h")) && stats.contains(QStringLiteral("0m")));
    EXPECT_EQ(stats.count(QStringLiteral("0.0")), 5); // average twice, lowest, highest, range
    // An empty chart shows this text instead of bars: two on this page and three on the next.
    EXPECT_EQ(stats.count(QStringLiteral("No data")), 2);
    for (const char* word : {"Duration", "Minimum", "Average", "Maximum", "Range"}) {
        EXPECT_TRUE(stats.contains(QString::fromUtf8(word))) << word;
    }
    for (const char* word : {"BPM Medio", "Minimo", "Mínimo", "Promedio", "Maximo", "Máximo"}) {
        EXPECT_FALSE(stats.contains(QString::fromUtf8(word))) << "no Spanish in an English report: " << word;
    }
    EXPECT_EQ(pdfPageText(en, 3).count(QStringLiteral("No data")), 3);
    const QString list = pdfPageText(en, 4);
    EXPECT_TRUE(list.contains(QStringLiteral("Page 1 of 1")));
    EXPECT_TRUE(list.contains(QStringLiteral("TITLE")) && list.contains(QStringLiteral("DUR.")));

    // The Spanish report gets the same file name, so removing the English one makes sure that the
    // checks below read a newly written file.
    QFile::remove(en);
    const QString es = writeLibrary(ReportLanguage::spanish, {});
    EXPECT_EQ(pdfPageCount(es), 4);
    const QString esStats = pdfPageText(es, 2);
    for (const char* word :
         {"Duración", "Géneros", "Rango", "Tracks", "Keys", "BPM Medio", "Mínimo", "Promedio", "Máximo"}) {
        EXPECT_TRUE(esStats.contains(QString::fromUtf8(word))) << word;
    }
    EXPECT_EQ(esStats.count(QStringLiteral("Sin datos")), 2);
    EXPECT_EQ(pdfPageText(es, 3).count(QStringLiteral("Sin datos")), 3);
    EXPECT_TRUE(pdfPageText(es, 4).contains(QStringLiteral("Página 1 de 1")));
    EXPECT_TRUE(pdfPageText(es, 4).contains(QStringLiteral("TÍTULO")));
}

// The fixture's titles count from 0 and the rows from 1, so "Title 24" is row 25, the last on the
// first list page, and "Title 25" is row 26, alone on the second.
TEST_F(PdfReportFilesTest, TrackListPagesHoldTwentyFiveRowsEach) {
    const QString path = writeLibrary(ReportLanguage::english, reportTracks(26));
    EXPECT_EQ(pdfPageSizes(path), (QList<QSizeF>{kUpright, kUpright, kUpright, kSideways, kSideways}));
    EXPECT_TRUE(pdfPageText(path, 1).contains(QStringLiteral("26 tracks analyzed")));
    const QString first = pdfPageText(path, 4);
    EXPECT_TRUE(first.contains(QStringLiteral("Page 1 of 2")));
    EXPECT_TRUE(first.contains(QStringLiteral("Title 24")));
    EXPECT_FALSE(first.contains(QStringLiteral("Title 25")));
    const QString second = pdfPageText(path, 5);
    EXPECT_TRUE(second.contains(QStringLiteral("Page 2 of 2")));
    EXPECT_TRUE(second.contains(QStringLiteral("Title 25")));
    // Row numbers run on across pages instead of starting again at 1.
    EXPECT_TRUE(second.contains(QStringLiteral("26")));
    EXPECT_FALSE(second.contains(QStringLiteral("Title 24")));
}

TEST_F(PdfReportFilesTest, AListPastTheCapShowsItsFirst2500Tracks) {
    const QList<TrackMeta> tracks = reportTracks(2501);
    const struct {
        ReportLanguage language;
        const char* counter;
        const char* note;
    } cases[] = {{ReportLanguage::english, "Page 100 of 100", "First 2,500 of 2,501 tracks"},
                 {ReportLanguage::spanish, "Página 100 de 100", "Primeros 2.500 de 2.501 tracks"}};
    for (const auto& c : cases) {
        const QString path = writeLibrary(c.language, tracks);
        const int pages = pdfPageCount(path);
        // Three pages come before the list, and the list stops at 100 pages of 25 rows: 3 + 100 =
        // 103.
        EXPECT_EQ(pages, 103);
        const QString last = pdfPageText(path, pages);
        EXPECT_TRUE(last.contains(QString::fromUtf8(c.counter))) << last.toStdString();
        EXPECT_TRUE(last.contains(QString::fromUtf8(c.note))) << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("Title 2499"))); // row 2500
        EXPECT_TRUE(last.contains(QStringLiteral("2500")));
        // This would be row 2501, the one track past the cap.
        EXPECT_FALSE(last.contains(QStringLiteral("Title 2500")));
        // The note stands on the last list page and not on the one before it.
        EXPECT_FALSE(pdfPageText(path, pages - 1).contains(QString::fromUtf8(c.note)));
        QFile::remove(path);
    }
}

TEST_F(PdfReportFilesTest, SessionReportKeepsItsNameAsWrittenAndFollowsLaterOverrides) {
    QList<TrackMeta> tracks = reportTracks(4);
    // The four codes cover the cases of the journey line: two valid ones, an unset one and an
    // empty one. The last two must both appear as "?".
    tracks[0].camelot = QStringLiteral("8A");
    tracks[1].camelot = QStringLiteral("9A");
    tracks[2].camelot = std::nullopt;
    tracks[2].displayStyle = QStringLiteral("Old Style");
    tracks[3].camelot = QString();
    // The name holds characters that mean something in HTML and XML. It must appear literally on
    // the pages and in the metadata, not be taken as markup.
    const SavedSession session(QStringLiteral("1"), QStringLiteral("<b>x</b> & y"),
                               Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 7), QTime(21, 0))), tracks);
    // The override is not part of the saved session. It is passed in when the report is written,
    // and must win over the style saved with the track.
    TrackOverride later;
    later.style = QStringLiteral("Afro House");
    OverridesMap overrides;
    overrides.insert(tracks[2].id, later);

    const QString path = writeSession(ReportLanguage::english, session, overrides);
    // The file name loses the brackets, the slash and the ampersand. The two spaces that stood
    // around the ampersand both stay, which gives "bxb  y". The date in it is today's, while the
    // cover shows the session's own date.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Mirevo_Session_bxb  y_") +
                                              PdfExportService::dateStamp() + QStringLiteral(".pdf"));
    EXPECT_EQ(pdfPageSizes(path), (QList<QSizeF>{kUpright, kUpright, kSideways}));
    EXPECT_EQ(pdfInfoField(path, QStringLiteral("Title")),
              QStringLiteral("Mirevo Pro - Session: <b>x</b> & y"));
    const QString xmp = pdfXmp(path);
    QXmlStreamReader reader(xmp);
    QString xmpTitle;
    while (!reader.atEnd()) {
        // name() leaves out the namespace prefix. The title element holds a list of alternatives
        // by language, so two steps down lead to the item with the text, and readElementText turns
        // the escaped characters back into plain ones.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("title")) {
            reader.readNextStartElement();
            reader.readNextStartElement();
            xmpTitle = reader.readElementText();
        }
    }
    // An unescaped "<b>" or "&" in the packet would break the XML and end the loop early with an
    // error.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(xmpTitle, QStringLiteral("Mirevo Pro - Session: <b>x</b> & y"));

    const QString cover = pdfPageText(path, 1);
    EXPECT_TRUE(cover.contains(QStringLiteral("<b>x</b> & y")));
    EXPECT_TRUE(cover.contains(QStringLiteral("4 tracks")));
    EXPECT_TRUE(cover.contains(QStringLiteral("March 7, 2025")));
    const QString overview = pdfPageText(path, 2);
    // The heading is set in capitals, so the name's letters are upper case here, while the cover
    // keeps them as written.
    EXPECT_TRUE(squeezed(overview).contains(QStringLiteral("SESSION:<B>X</B>&Y")));
    EXPECT_TRUE(squeezed(overview).contains(QStringLiteral("8A>9A>?>?")));
    EXPECT_TRUE(overview.contains(QStringLiteral("Afro House")));
    EXPECT_FALSE(overview.contains(QStringLiteral("Old Style")));
    EXPECT_TRUE(overview.contains(QStringLiteral("Created")) &&
                overview.contains(QStringLiteral("BPM RANGE")));
    // This session was built without a sort mode and a template, so their lines are left out
    // instead of shown empty.
    EXPECT_FALSE(overview.contains(QStringLiteral("Template")) ||
                 overview.contains(QStringLiteral("Sort mode")));
    const QString setList = pdfPageText(path, 3);
    EXPECT_TRUE(squeezed(setList).contains(QStringLiteral("SETLIST")));
    EXPECT_TRUE(setList.contains(QStringLiteral("Afro House")));
}

TEST_F(PdfReportFilesTest, AnEmptySessionAndALongJourney) {
    const SavedSession empty(QStringLiteral("1"), QStringLiteral("Domingo"), Timestamp::now(), {},
                             QStringLiteral("energy"), QStringLiteral("warmup"));
    const QString emptyPath = writeSession(ReportLanguage::spanish, empty);
    EXPECT_EQ(pdfPageSizes(emptyPath), (QList<QSizeF>{kUpright, kUpright, kSideways}));
    EXPECT_TRUE(pdfPageText(emptyPath, 1).contains(QStringLiteral("0 tracks")));
    const QString overview = pdfPageText(emptyPath, 2);
    // With no tracks the whole journey section is left out, while the tempo range stays and reads
    // 0 - 0.
    EXPECT_FALSE(overview.contains(QStringLiteral("VIAJE")));
    EXPECT_TRUE(squeezed(overview).contains(QStringLiteral("RANGODEBPM0-0")));
    EXPECT_TRUE(overview.contains(QStringLiteral("Ordenación")) &&
                overview.contains(QStringLiteral("Template")));
    EXPECT_EQ(overview.count(QStringLiteral("Sin datos")), 2);
    EXPECT_TRUE(pdfPageText(emptyPath, 3).contains(QStringLiteral("Página 1 de 1")));

    // The journey of 500 tracks runs over the overview page: the overview goes on upright, then
    // the 20 set-list pages follow on their sides.
    const SavedSession longSet(QStringLiteral("2"), QStringLiteral("Marathon"), Timestamp::now(),
                               reportTracks(500));
    const QString path = writeSession(ReportLanguage::english, longSet);
    const QList<QSizeF> sizes = pdfPageSizes(path);
    // The index of the first sideways page equals the number of upright pages before it. Taking
    // off the cover leaves the overview pages: an index of 3 means 2 of them.
    const qsizetype overviewPages = sizes.indexOf(kSideways) - 1;
    EXPECT_GE(overviewPages, 2);
    // The cover, the overview pages, and 500 / 25 = 20 list pages.
    EXPECT_EQ(sizes.size(), 1 + overviewPages + 20);
    EXPECT_EQ(sizes.count(kUpright), 1 + overviewPages);
    EXPECT_EQ(sizes.mid(1 + overviewPages), QList<QSizeF>(20, kSideways));
    // The journey is split over several pages, so their texts are joined before the arrows are
    // counted.
    QString overviewText;
    for (int page = 2; page <= 1 + overviewPages; ++page) {
        overviewText += pdfPageText(path, page);
    }
    // 500 tracks have 499 arrows between them. One lost or repeated where the page changes would
    // alter the count, as would a ">" anywhere else in the overview.
    EXPECT_EQ(overviewText.count(QStringLiteral(">")), 499);
    EXPECT_TRUE(overviewText.contains(QStringLiteral("ENERGY")));
    // Pages count from 1 and the cover is the first, so with 2 overview pages the list starts on
    // page 4.
    EXPECT_TRUE(pdfPageText(path, 2 + int(overviewPages)).contains(QStringLiteral("Page 1 of 20")));
    EXPECT_TRUE(pdfPageText(path, int(sizes.size())).contains(QStringLiteral("Page 20 of 20")));
}

TEST_F(PdfReportFilesTest, PickerCancelAndReplacement) {
    // With no folder set, the fake picker answers as if the user had cancelled.
    FakeFolderDialogs dialogs;
    const AppLocalizationsEs es;
    const AppLocalizationsEn en;
    // waitFor blocks until the task is done, so the arguments passed by pointer or reference
    // outlive it.
    const PdfExportResult cancelledEs =
        QCoro::waitFor(PdfExportService::exportLibraryReport(&dialogs, es, {}, reportTracks(2)));
    EXPECT_EQ(cancelledEs, PdfExportResult::failed(QStringLiteral("Cancelado")));
    const PdfExportResult cancelledEn = QCoro::waitFor(PdfExportService::exportSessionReport(
        &dialogs, en, {}, SavedSession(QStringLiteral("1"), QStringLiteral("S"), Timestamp::now(), {})));
    EXPECT_EQ(cancelledEn, PdfExportResult::failed(QStringLiteral("Cancelled")));
    // Both exports asked once, with the same English title even for the Spanish texts.
    EXPECT_EQ(dialogs.titles, QStringList(2, QStringLiteral("Select folder for PDF")));
    EXPECT_TRUE(entries().isEmpty());
    // Without a picker the export fails with an error of its own, so a caller can tell it from a
    // user who cancelled.
    const PdfExportResult noPicker =
        QCoro::waitFor(PdfExportService::exportLibraryReport(nullptr, en, {}, {}));
    EXPECT_FALSE(noPicker.success);
    EXPECT_NE(noPicker.error, QStringLiteral("Cancelled"));

    dialogs.folder = folder();
    const PdfExportResult first =
        QCoro::waitFor(PdfExportService::exportLibraryReport(&dialogs, en, {}, reportTracks(2)));
    ASSERT_TRUE(first.success);
    const QString expected =
        folder() + QLatin1Char('/') + PdfExportService::libraryFileName(QDate::currentDate());
    EXPECT_EQ(first.filePath, expected);
    EXPECT_EQ(pdfPageCount(expected), 4);
    const PdfExportResult second =
        QCoro::waitFor(PdfExportService::exportLibraryReport(&dialogs, en, {}, reportTracks(30)));
    // Equal results mean the same path both times; only the page count shows that the content is
    // new: 3 pages and 2 list pages for 30 tracks.
    EXPECT_EQ(second, first);
    EXPECT_EQ(pdfPageCount(expected), 5); // replaced
    // One entry, hidden files included: the second export left neither a numbered copy nor a
    // temporary file.
    EXPECT_EQ(entries(), QStringList{QFileInfo(expected).fileName()});
}

TEST_F(PdfReportFilesTest, AFailedWriteSaysWhyAndLeavesTheOlderFileWhole) {
    // A chosen "folder" that is a file.
    const QString notAFolder = folder() + QStringLiteral("/file.txt");
    {
        // The inner block closes the file before the export tries to use its path as a folder.
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const PdfExportResult refused = PdfExportService::writeLibraryReport(
        notAFolder, ReportLanguage::english, {}, {}, QDateTime::currentDateTime());
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.filePath.has_value());
    EXPECT_TRUE(refused.error.value_or(QString()).contains(notAFolder));

    // A write that fails part way (a disk that fills up, here a file-size limit): the older
    // report stays as it was and no temporary file is left.
    const QString older =
        folder() + QLatin1Char('/') + PdfExportService::libraryFileName(QDate::currentDate());
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older report");
    }
    // The report is rendered before the limit is set, so only the write itself can run into it.
    const QByteArray bytes = PdfExportService::renderLibraryReport(
        ReportLanguage::english, {}, reportTracks(10), QDateTime::currentDateTime());
    // Half of this is at least 4096 bytes, so the write gets under way before the limit stops it.
    ASSERT_GT(bytes.size(), 8192);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file-size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write return an error that the code under test can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. A process may raise that again up to the hard limit without
    // special rights, which the restore below depends on.
    limited.rlim_cur = rlim_t(bytes.size() / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const PdfExportResult failed =
        PdfExportService::writeFile(folder(), PdfExportService::libraryFileName(QDate::currentDate()), bytes);
    // The limit and the signal handling apply to the whole process, so both are put back before
    // any check runs and may write output of its own.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(failed.success);
    // The message opens with the full path of the target, not that of a temporary file, and the
    // reason follows.
    EXPECT_TRUE(failed.error.value_or(QString()).startsWith(older + QStringLiteral(": ")))
        << failed.error.value_or(QString()).toStdString();
    QFile f(older);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "older report");
    // The sort is case-sensitive, so the report's capital M comes before "file.txt", which is left
    // from the first half of the test.
    EXPECT_EQ(entries(), (QStringList{QFileInfo(older).fileName(), QStringLiteral("file.txt")}));
}
