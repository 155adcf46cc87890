/*
 * Runs the analytics page against a real library, worker and set of providers, with the folder
 * choice and the export dialog answered by the test. Tracks put into the library go to the stats
 * worker, whose result fills the cards and charts; clicks and exports then show up in the shell's
 * holders, in the stub's records or as notices on the window. Most layout tests resize a part to
 * both sides of a width border, such as 349 and 350. Computation is asynchronous, so a test waits
 * for the figures before it reads them, and texts that differ by language are checked in English
 * and Spanish.
 */
#include "analytics_fixture.h"

#include "domain/batch_edit.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "support/qt_print.h"
#include "ui/desktop/analytics/analytics_chart_geometry.h"
#include "ui/desktop/analytics/analytics_shell_hooks.h"
#include "ui/desktop/widgets/elided_text_label.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/widget_tap.h"

#include <atomic>

namespace {

// Several tests rely on these exact values: the ids in the order a, b, c, a mean tempo of (126 +
// 128 + 130) / 3 = 128.0, techno twice and house once, and three different key codes.
QList<TrackSpec> threeTracks() {
    return {AnalyticsFixture::track(QStringLiteral("a"), 126, QStringLiteral("techno")),
            AnalyticsFixture::track(QStringLiteral("b"), 128, QStringLiteral("techno"), QStringLiteral("9A")),
            AnalyticsFixture::track(QStringLiteral("c"), 130, QStringLiteral("house"), QStringLiteral("3B"))};
}

// A window without a notice host gives an empty list, so "no notice" can be checked before any was
// requested. Tests compare the size with a running total, since earlier notices stay in the list.
QList<Notice> requestedNotices(QWidget* window) {
    auto* host = window->findChild<NoticeHost*>();
    return host ? host->requested() : QList<Notice>();
}

QStringList cardLabels(AnalyticsScreen& screen) {
    QStringList labels;
    for (AnalyticsStatCard* card : screen.statCards()->cards()) {
        labels.append(card->label());
    }
    return labels;
}

QStringList cardValues(AnalyticsScreen& screen) {
    QStringList values;
    for (AnalyticsStatCard* card : screen.statCards()->cards()) {
        values.append(card->value());
    }
    return values;
}

// The shell's export dialog, answering what the test puts in and recording what it was asked.
struct ExportDialogStub {
    QList<std::pair<QString, QStringList>> asked;
    std::optional<ShellExportResult> answer;

    // The hook keeps a pointer to this stub, so the stub must stay where it is while an export can
    // be asked for. The answer is read at each call, which lets a test change it between exports;
    // left unset, it stands for a cancelled dialog.
    void install(AppRoot& root) {
        root.get<ShellHooks>().showExportDialog =
            [this](const QString& name,
                   const QList<TrackMeta>& tracks) -> QCoro::Task<std::optional<ShellExportResult>> {
            // Recorded before answering, so a cancelled or failed export counts as asked too. Only
            // the ids are kept, in the order they were handed over.
            asked.append({name, trackIds(tracks)});
            co_return std::optional<ShellExportResult>(answer);
        };
    }
};

// The window is 900 wide, the export hook is installed and a session is stored, so width, a
// missing dialog or a lack of sessions cannot be what hides the buttons and the sessions section.
// The empty library is the one reason left.
TEST(AnalyticsPageTest, AnEmptyLibraryShowsTheHeaderAndTheEmptyStateOnlyInBothLanguages) {
    struct Case {
        const char* language;
        const char* badge;
        const char* empty;
    };
    for (const Case& c : {Case{"en", "0 tracks analyzed", "Import tracks to view statistics"},
                          Case{"es", "0 tracks analizados", "Importa tracks para ver estadísticas"}}) {
        SCOPED_TRACE(c.language);
        AnalyticsFixture f(c.language);
        ExportDialogStub exports;
        exports.install(f.root());
        f.addSession(QStringLiteral("Kept"), {mixingTrack(QStringLiteral("x"), QStringLiteral("8A"), 126.0)});
        // There is no waitForFigures here: it needs figures on show, and an empty library has none
        // computed, as the zero count at the end confirms.
        AnalyticsScreen& screen = f.openScreen(QSize(900, 700));
        EXPECT_TRUE(screen.showsEmptyState());
        EXPECT_EQ(screen.emptyState()->findChild<QLabel*>(QStringLiteral("emptyStateText"))->text(),
                  QString::fromUtf8(c.empty));
        EXPECT_TRUE(screen.header()->badge()->isVisible());
        EXPECT_EQ(screen.header()->badge()->text(), QString::fromUtf8(c.badge));
        EXPECT_FALSE(screen.header()->pdfButton()->isVisible());
        EXPECT_FALSE(screen.header()->exportButton()->isVisible());
        EXPECT_FALSE(screen.sessionsSection()->isVisible());
        EXPECT_EQ(screen.statsWorker()->computations(), 0);
    }
}

// The badge and both buttons appear from a header width of 350 once there are tracks. The export
// button also needs the shell's dialog hook, which the second fixture leaves out.
TEST(AnalyticsPageTest, HeaderExtrasNeedA350WideHeaderTracksAndForExportTheDialog) {
    AnalyticsFixture f;
    ExportDialogStub exports;
    exports.install(f.root());
    f.setLibrary(threeTracks());
    AnalyticsScreen& screen = f.openScreen(QSize(900, 700));
    ASSERT_TRUE(f.waitForFigures());
    AnalyticsHeader* header = screen.header();
    ASSERT_TRUE(f.resizePartTo(header, 349));
    EXPECT_FALSE(header->badge()->isVisible());
    EXPECT_FALSE(header->pdfButton()->isVisible());
    EXPECT_FALSE(header->exportButton()->isVisible());
    ASSERT_TRUE(f.resizePartTo(header, 350));
    EXPECT_TRUE(header->badge()->isVisible());
    EXPECT_EQ(header->badge()->text(), QStringLiteral("3 tracks analyzed"));
    EXPECT_TRUE(header->pdfButton()->isVisible());
    EXPECT_EQ(header->pdfButton()->text(), QStringLiteral("PDF Report"));
    EXPECT_TRUE(header->exportButton()->isVisible());
    EXPECT_EQ(header->exportButton()->text(), QStringLiteral("Export Library"));
    // A label either shows whole or gives way to the icon alone, never cut.
    for (const int width : {350, 420, 520, 683, 900}) {
        ASSERT_TRUE(f.resizePartTo(header, width));
        for (const AnalyticsButton* button : {header->pdfButton(), header->exportButton()}) {
            // A button may be up to 4 pixels short of its size hint and still show its label: with
            // a hint of 120 the label shows at 116 and gives way at 115. The tooltip carries the
            // full text in both cases, so an icon alone can still be understood.
            EXPECT_EQ(button->showsLabel(), button->width() >= button->sizeHint().width() - 4)
                << width << " " << button->text().toStdString();
            EXPECT_EQ(button->toolTip(), button->text());
        }
    }
    // Going back to 350 after 900 checks that a label once shown is taken away again when the
    // header shrinks, and the next resize that it returns.
    ASSERT_TRUE(f.resizePartTo(header, 350));
    EXPECT_FALSE(header->exportButton()->showsLabel()) << "too narrow for the whole label";
    ASSERT_TRUE(f.resizePartTo(header, 900));
    EXPECT_TRUE(header->exportButton()->showsLabel());

    // Same tracks and window size but no dialog hook: the PDF button is there, as it does not
    // depend on the hook, and the export button stays hidden.
    AnalyticsFixture without;
    without.setLibrary(threeTracks());
    AnalyticsScreen& plain = without.openScreen(QSize(900, 700));
    ASSERT_TRUE(without.waitForFigures());
    EXPECT_TRUE(plain.header()->pdfButton()->isVisible());
    EXPECT_FALSE(plain.header()->exportButton()->isVisible());
}

// The strip of cards has its border at its own width of 400, not the window's. Below it the cards
// stand two to a row with short labels, from it on all five share one row with the full ones.
TEST(AnalyticsPageTest, StatCardsTurnNarrowBelow400WithTheShortLabels) {
    struct Case {
        const char* language;
        QStringList wide;
        QStringList narrow;
    };
    const Case cases[] = {
        {"en",
         {"Tracks", "Total Duration", "Avg BPM", "Genres", "Keys"},
         {"Tracks", "Duration", "BPM", "Genres", "Keys"}},
        {"es",
         {"Tracks", QString::fromUtf8("Duración Total"), "BPM Medio", QString::fromUtf8("Géneros"),
          "Tonalidades"},
         {"Tracks", QString::fromUtf8("Duración"), "BPM", QString::fromUtf8("Géneros"), "Tonalidades"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        AnalyticsFixture f(c.language);
        f.setLibrary(threeTracks());
        AnalyticsScreen& screen = f.openScreen();
        ASSERT_TRUE(f.waitForFigures());
        // 3 tracks of 3:00, 3:00 and 3:00; tempi 126, 128, 130; two genres; three codes.
        EXPECT_EQ(cardValues(screen), (QStringList{"3", "0h 9m", "128.0", "2", "3"}));
        ASSERT_TRUE(f.resizePartTo(screen.statCards(), 399));
        EXPECT_FALSE(screen.statCards()->isWide());
        EXPECT_EQ(cardLabels(screen), c.narrow);
        for (AnalyticsStatCard* card : screen.statCards()->cards()) {
            // (399 - 24) / 2 is 187.5, which no whole pixel width can meet, hence the tolerance of
            // 1.
            EXPECT_NEAR(card->width(), (399 - 24) / 2.0, 1.0);
            EXPECT_FALSE(card->isWide());
        }
        ASSERT_TRUE(f.resizePartTo(screen.statCards(), 400));
        EXPECT_TRUE(screen.statCards()->isWide());
        EXPECT_EQ(cardLabels(screen), c.wide);
        const QList<AnalyticsStatCard*>& cards = screen.statCards()->cards();
        // The first and the last card at the same height means that none has wrapped into a second
        // row.
        EXPECT_EQ(cards[0]->y(), cards[4]->y());
        // Five cards with four gaps of 12 between them: (400 - 48) / 5 = 70.4 pixels each.
        EXPECT_NEAR(cards[0]->width(), (400 - 4 * 12) / 5.0, 1.0);
    }
}

// In the narrowest cards a panel gives them (a quarter of a laptop's window) every figure is
// drawn whole in a smaller type, never cut to "13…"; the label goes on being read.
TEST(AnalyticsPageTest, FiguresStayWholeInTheNarrowestCards) {
    AnalyticsFixture f;
    f.setLibrary({AnalyticsFixture::track(QStringLiteral("a"), 133.7, QStringLiteral("techno"))});
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    // Makes sure the tempo card really holds the five-character figure; a shorter one would fit
    // anyway and prove nothing.
    ASSERT_EQ(cardValues(screen).at(2), QStringLiteral("133.7"));
    // The tightest case is 400, not 250: five cards to a row are about 70 pixels wide there, while
    // two to a row at 250 still get (250 - 24) / 2 = 113. The widths 460 and 399 cover the layouts
    // on either side of that point.
    for (const int width : {400, 460, 399, 250}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(f.resizePartTo(screen.statCards(), width));
        for (AnalyticsStatCard* card : screen.statCards()->cards()) {
            SCOPED_TRACE(card->value().toStdString());
            // Measures the text in the font the card has chosen against the box it draws into, so
            // a font that was not reduced enough fails here. The lower limits that follow keep the
            // reduction from going too far.
            EXPECT_LE(QFontMetricsF(card->valueFont()).horizontalAdvance(card->value()),
                      card->valueBox().width());
            EXPECT_GE(card->valueFont().pixelSize(), 10) << "still read at a glance";
            EXPECT_GE(card->labelFont().pixelSize(), 9);
        }
    }
}

// The grid goes by its own width. At 449 the five cards stack in the listed order at full width;
// at 450 genres and tempo share the first row, and energy, keys and types the second.
TEST(AnalyticsPageTest, ChartsStandSideBySideFrom450WideAndInOneColumnBelow) {
    AnalyticsFixture f;
    f.setLibrary(threeTracks());
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    AnalyticsChartsGrid* grid = screen.charts();
    const QList<AnalyticsChartCard*> order{grid->genreCard(), grid->bpmCard(), grid->energyCard(),
                                           grid->keyCard(), grid->typeCard()};
    ASSERT_TRUE(f.resizePartTo(grid, 449));
    EXPECT_FALSE(grid->isSideBySide());
    for (qsizetype i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i]->x(), 0);
        EXPECT_EQ(order[i]->width(), 449);
        if (i > 0) {
            // QRect::bottom() is y + height - 1, so a card that starts directly below the previous
            // one passes and one that overlaps it by a single pixel fails.
            EXPECT_GT(order[i]->y(), order[i - 1]->geometry().bottom());
        }
    }
    ASSERT_TRUE(f.resizePartTo(grid, 450));
    EXPECT_TRUE(grid->isSideBySide());
    EXPECT_EQ(grid->genreCard()->y(), grid->bpmCard()->y());
    EXPECT_EQ(grid->genreCard()->width(), grid->bpmCard()->width());
    // Same height and equal widths alone would also hold for two cards on top of each other, so
    // the left edge of the second is checked against the right edge of the first.
    EXPECT_GT(grid->bpmCard()->x(), grid->genreCard()->geometry().right());
    EXPECT_EQ(grid->energyCard()->y(), grid->keyCard()->y());
    EXPECT_EQ(grid->keyCard()->y(), grid->typeCard()->y());
    EXPECT_GT(grid->energyCard()->y(), grid->genreCard()->geometry().bottom());
    EXPECT_EQ(grid->energyCard()->width(), grid->typeCard()->width());
    EXPECT_EQ(grid->genreCard()->title(), QStringLiteral("GENRES"));
    EXPECT_EQ(grid->bpmCard()->title(), QStringLiteral("BPM DISTRIBUTION"));
}

// A chart decides for itself whether it has data. These two tracks leave the tempo and key charts
// empty, while their genres, energy and types still fill the other three.
TEST(AnalyticsPageTest, ChartsWithoutDataSayNoDataInTheirLanguage) {
    for (const char* language : {"en", "es"}) {
        AnalyticsFixture f(language);
        // Every tempo outside the window, no Camelot codes.
        f.setLibrary({AnalyticsFixture::track(QStringLiteral("a"), 200, QStringLiteral("techno"), QString()),
                      AnalyticsFixture::track(QStringLiteral("b"), 45, QStringLiteral("house"), QString())});
        AnalyticsScreen& screen = f.openScreen();
        ASSERT_TRUE(f.waitForFigures());
        const QString noData = QString::fromLatin1(language) == QLatin1String("es")
                                   ? QStringLiteral("Sin datos")
                                   : QStringLiteral("No data");
        EXPECT_TRUE(screen.charts()->bpmCard()->showsNoData());
        EXPECT_EQ(screen.charts()->bpmCard()->noDataLabel()->text(), noData);
        EXPECT_TRUE(screen.charts()->keyCard()->showsNoData());
        EXPECT_FALSE(screen.charts()->genreCard()->showsNoData());
        EXPECT_FALSE(screen.charts()->energyCard()->showsNoData());
        EXPECT_FALSE(screen.charts()->typeCard()->showsNoData());
    }
}

// The summary line is checked twice: straight from the static function, and as the text of the
// card on the page. It joins the track count, mean tempo, date with the day first, and up to three
// styles.
TEST(AnalyticsPageTest, SessionSummaryLines) {
    QList<TrackMeta> twelve;
    for (int i = 0; i < 12; ++i) {
        // Ten tracks at 124.0 and two at 127.6 add up to 1495.2, which over 12 is 124.6 and is
        // shown as 125. Cutting off the decimals would give 124, so the numbers tell rounding from
        // truncation.
        TrackMeta t = mixingTrack(QStringLiteral("t%1").arg(i), QStringLiteral("8A"), i < 10 ? 124.0 : 127.6);
        // With no style on any track the last part of the line is empty, but the separator before
        // it stays, which is why the expected text ends in blanks.
        t.displayStyle.clear();
        twelve.append(t);
    }
    QList<TrackMeta> noTempo;
    // The expected styles are the first three different ones that are not blank: the empty one and
    // the second House are passed over, and Disco comes too late to be listed.
    for (const char* style : {"House", "Techno", "", "House", "Trance", "Disco"}) {
        TrackMeta t = mixingTrack(QString::fromLatin1(style), QStringLiteral("1A"), std::nullopt);
        t.displayStyle = QString::fromLatin1(style);
        noTempo.append(t);
    }
    // One tempo of zero among missing ones: with no usable tempo in the session, the average must
    // come out as 0.
    noTempo[1].bpm = 0.0;
    struct Case {
        const char* language;
        const char* twelve;
        const char* noTempo;
    };
    for (const Case& c : {Case{"en", "12 tracks  |  Avg BPM: 125  |  07/03/2025  |  ",
                               "6 tracks  |  Avg BPM: 0  |  07/03/2025  |  House, Techno, Trance"},
                          Case{"es", "12 tracks  |  BPM medio: 125  |  07/03/2025  |  ",
                               "6 tracks  |  BPM medio: 0  |  07/03/2025  |  House, Techno, Trance"}}) {
        SCOPED_TRACE(c.language);
        AnalyticsFixture f(c.language);
        const SavedSession a = f.addSession(QStringLiteral("<b>Twelve</b>"), twelve);
        const SavedSession b = f.addSession(QStringLiteral("No tempo"), noTempo);
        const AppLocalizations& l = AppLocalizations::of(f.root());
        EXPECT_EQ(AnalyticsScreen::sessionSummary(a, l), QString::fromLatin1(c.twelve));
        EXPECT_EQ(AnalyticsScreen::sessionSummary(b, l), QString::fromLatin1(c.noTempo));

        f.setLibrary(threeTracks());
        AnalyticsScreen& screen = f.openScreen();
        ASSERT_TRUE(f.waitForFigures());
        ASSERT_TRUE(screen.sessionsSection()->isVisible());
        QWidget* card = screen.findChild<QWidget*>(QStringLiteral("sessionCard_") + a.id);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->findChild<ElidedTextLabel*>(QStringLiteral("sessionSummary"))->text(),
                  QString::fromLatin1(c.twelve));
        // The name is shown as the text it is, markup and all.
        EXPECT_EQ(card->findChild<ElidedTextLabel*>(QStringLiteral("sessionName"))->text(),
                  QStringLiteral("<b>Twelve</b>"));
        const auto* heading = screen.findChild<QLabel*>(QStringLiteral("sessionsHeading"));
        EXPECT_EQ(heading->text(), c.language == std::string("es") ? QStringLiteral("SESIONES GUARDADAS")
                                                                   : QStringLiteral("SAVED SESSIONS"));
        // Sessions change: the section follows without computing the figures again.
        const int computations = screen.statsWorker()->computations();
        QCoro::waitFor(f.root().get<SavedSessionsNotifier>().removeSession(a.id));
        f.settle();
        // Polled, as the card may leave the widget tree somewhat later than the session leaves the
        // provider.
        EXPECT_TRUE(f.waitUntil(
            [&] { return screen.findChild<QWidget*>(QStringLiteral("sessionCard_") + a.id) == nullptr; }));
        // The other session's card must still be there, so an emptied section does not pass for a
        // followed change.
        EXPECT_NE(screen.findChild<QWidget*>(QStringLiteral("sessionCard_") + b.id), nullptr);
        EXPECT_EQ(screen.statsWorker()->computations(), computations);
    }
}

// Goes through the three outcomes on one page in turn, so the number of notices grows from 0 to 1
// to 2, and each step relies on the ones before it.
TEST(AnalyticsPageTest, LibraryReportNoticesSuccessAndFailuresButNotACancelledChoice) {
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        const bool spanish = std::string(language) == "es";
        AnalyticsFixture f(language);
        f.setLibrary(threeTracks());
        AnalyticsScreen& screen = f.openScreen(QSize(900, 700));
        ASSERT_TRUE(f.waitForFigures());

        // No folder stands for a cancelled choice. The call count shows that the dialog was really
        // asked, so the lack of a notice is not due to an export that never began.
        f.dialogs->folder = std::nullopt;
        QCoro::waitFor(screen.exportLibraryReport());
        EXPECT_EQ(f.dialogs->calls, 1);
        EXPECT_TRUE(requestedNotices(f.window.get()).isEmpty());

        // A folder was chosen but does not exist, so the report fails and the notice names the
        // path along with the reason.
        f.dialogs->folder = QStringLiteral("/nonexistent/analytics");
        QCoro::waitFor(screen.exportLibraryReport());
        ASSERT_EQ(requestedNotices(f.window.get()).size(), 1);
        EXPECT_EQ(requestedNotices(f.window.get()).last().text,
                  QStringLiteral("Error: /nonexistent/analytics: not a folder"));
        EXPECT_EQ(requestedNotices(f.window.get()).last().background, QColor(0xFFEF4444u));

        // Removed with its contents at the end of each language's round, so the report file must
        // be checked within it.
        QTemporaryDir out;
        f.dialogs->folder = out.path();
        tapCentre(screen.header()->pdfButton());
        // The tap leaves no task to wait on, so the second notice serves as the sign that the
        // report is finished.
        ASSERT_TRUE(f.waitUntil([&] { return requestedNotices(f.window.get()).size() == 2; }));
        const Notice done = requestedNotices(f.window.get()).last();
        const QString prefix = spanish ? QStringLiteral("PDF exportado: ") : QStringLiteral("PDF exported: ");
        ASSERT_TRUE(done.text.startsWith(prefix)) << done.text.toStdString();
        // What follows the prefix is the path of the written file, so cutting the prefix off lets
        // the test look for it on disk.
        EXPECT_TRUE(QFileInfo::exists(done.text.mid(prefix.size())));
        EXPECT_TRUE(done.text.contains(QStringLiteral("Mirevo_Library_")));
        EXPECT_EQ(done.background, QColor(0xFF22C55Eu));
    }
}

// Follows the same outcomes for a single session, then leaves the page while a library report is
// under way.
TEST(AnalyticsPageTest, SessionReportNoticesSuccessAndFailuresButNotACancelledChoiceNorOnceThePageIsLeft) {
    AnalyticsFixture f;
    f.setLibrary(threeTracks());
    const SavedSession session = f.addSession(
        QStringLiteral("Friday Night Set"), {mixingTrack(QStringLiteral("a"), QStringLiteral("8A"), 126.0)});
    AnalyticsScreen& screen = f.openScreen(QSize(900, 700));
    ASSERT_TRUE(f.waitForFigures());
    // The card is looked up by the session's id, as the page names its cards that way; its PDF
    // button is tapped further down.
    QWidget* card = screen.findChild<QWidget*>(QStringLiteral("sessionCard_") + session.id);
    ASSERT_NE(card, nullptr);

    f.dialogs->folder = std::nullopt;
    QCoro::waitFor(screen.exportSessionReport(session));
    EXPECT_TRUE(requestedNotices(f.window.get()).isEmpty()) << "a cancelled choice is no failure";
    f.dialogs->folder = QStringLiteral("/nonexistent/analytics");
    QCoro::waitFor(screen.exportSessionReport(session));
    ASSERT_EQ(requestedNotices(f.window.get()).size(), 1) << "a failed report is told";
    EXPECT_TRUE(requestedNotices(f.window.get())
                    .last()
                    .text.startsWith(QStringLiteral("Error: /nonexistent/analytics")));
    EXPECT_EQ(requestedNotices(f.window.get()).last().background, QColor(0xFFEF4444u));

    QTemporaryDir out;
    f.dialogs->folder = out.path();
    tapCentre(card->findChild<QWidget*>(QStringLiteral("sessionPdfButton")));
    ASSERT_TRUE(f.waitUntil([&] { return requestedNotices(f.window.get()).size() == 2; }));
    // The file name keeps the blanks of the session's name, unlike the name proposed for a library
    // export, which has underscores.
    EXPECT_TRUE(requestedNotices(f.window.get())
                    .last()
                    .text.startsWith(QStringLiteral("PDF exported: ") + out.path() +
                                     QStringLiteral("/Mirevo_Session_Friday Night Set_")));

    // Started, then the page is left: the report is still written, without a notice.
    QTemporaryDir later;
    f.dialogs->folder = later.path();
    // A QCoro task starts running at the call, not at the wait, so the page is hidden after the
    // export has begun.
    QCoro::Task<> running = screen.exportLibraryReport();
    // Hidden and not destroyed, so the screen stays alive for the running task and the notices can
    // still be counted.
    f.window->hide();
    QCoro::waitFor(std::move(running));
    // One file shows that the report was written; the count of notices, still 2, shows that
    // nothing was told about it.
    EXPECT_EQ(QDir(later.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(requestedNotices(f.window.get()).size(), 2);
}

// Three exports are asked for: one that succeeds, one that reports failure and one that is
// cancelled. All three reach the dialog, but only the first leaves a notice.
TEST(AnalyticsPageTest, ExportsProposeTheirNamesAndNoticeOnlySuccesses) {
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        AnalyticsFixture f(language);
        ExportDialogStub exports;
        exports.install(f.root());
        f.setLibrary(threeTracks());
        // The tracks are stored as c, a, against the library's order, so the check further down
        // shows that the session's own order reaches the dialog.
        const SavedSession session =
            f.addSession(QStringLiteral("Friday Night Set"),
                         {mixingTrack(QStringLiteral("c"), QStringLiteral("8A"), 126.0),
                          mixingTrack(QStringLiteral("a"), QStringLiteral("8A"), 126.0)});
        AnalyticsScreen& screen = f.openScreen(QSize(900, 700));
        ASSERT_TRUE(f.waitForFigures());

        // Set before the tap, because the stub reads its answer when the page calls it.
        exports.answer =
            ShellExportResult{true, QStringLiteral("/music/set.xml"), QStringLiteral("rekordbox XML")};
        QWidget* card = screen.findChild<QWidget*>(QStringLiteral("sessionCard_") + session.id);
        tapCentre(card->findChild<QWidget*>(QStringLiteral("sessionExportButton")));
        ASSERT_TRUE(f.waitUntil([&] { return !requestedNotices(f.window.get()).isEmpty(); }));
        ASSERT_EQ(exports.asked.size(), 1);
        // The proposed name has the session's blanks turned into underscores.
        EXPECT_EQ(exports.asked[0].first, QStringLiteral("Friday_Night_Set"));
        EXPECT_EQ(exports.asked[0].second, (QStringList{"c", "a"}));
        EXPECT_EQ(requestedNotices(f.window.get()).last().text,
                  std::string(language) == "es" ? QStringLiteral("Exportado: /music/set.xml")
                                                : QStringLiteral("Exported: /music/set.xml"));

        // A result marked as failed is not the same as no result at all, so both are tried;
        // neither may add to the one notice already there.
        exports.answer = ShellExportResult{false, QString(), QStringLiteral("CSV")};
        QCoro::waitFor(screen.exportLibrary());
        exports.answer = std::nullopt;
        QCoro::waitFor(screen.exportSession(session));
        EXPECT_EQ(requestedNotices(f.window.get()).size(), 1);
        ASSERT_EQ(exports.asked.size(), 3);
        // The digits at the end vary from run to run, so just their number and the text before
        // them are checked, with the pattern anchored at both ends.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Mirevo_Library_\\d{13}$"))
                        .match(exports.asked[1].first)
                        .hasMatch())
            << exports.asked[1].first.toStdString();
        EXPECT_EQ(exports.asked[1].second, (QStringList{"a", "b", "c"}));
    }
}

// A click on a genre line does two things: it puts the genre into the table's search and switches
// the shell to page 0. The track without a genre is listed as Unknown and searched for under that
// label.
TEST(AnalyticsPageTest, AGenreLineOpensTheLibrarySearchingForIt) {
    AnalyticsFixture f;
    f.setLibrary({AnalyticsFixture::track(QStringLiteral("a"), 126, QStringLiteral("techno")),
                  AnalyticsFixture::track(QStringLiteral("b"), 126, QStringLiteral("techno")),
                  AnalyticsFixture::track(QStringLiteral("c"), 126, QString())});
    // Starts from page 5, so that the change to page 0 can be seen; it is set again before each
    // later click for the same reason.
    f.root().get<ActiveShellPageHolder>().set(5);
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    AnalyticsChartView* chart = screen.charts()->genreCard()->chart();
    // The rows come from the same geometry functions, fed with the chart's own stats and size, so
    // the clicks land on the lines without fixed coordinates.
    const QList<AnalyticsCharts::BarLine> lines = AnalyticsCharts::genreLines(chart->stats(), chart->size());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].label, QStringLiteral("Unknown"));
    QTest::mouseClick(chart, Qt::LeftButton, {}, lines[1].row.center().toPoint());
    EXPECT_EQ(f.root().get<TrackTableSearchHolder>().get(), QStringLiteral("Unknown"));
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 0);
    f.root().get<ActiveShellPageHolder>().set(5);
    QTest::mouseClick(chart, Qt::LeftButton, {}, lines[0].row.center().toPoint());
    EXPECT_EQ(f.root().get<TrackTableSearchHolder>().get(), QStringLiteral("techno"));
    // Below the lines nothing is clicked.
    f.root().get<ActiveShellPageHolder>().set(5);
    // Two lines leave the bottom of the chart free, so a click 2 pixels above its lower edge hits
    // no row and the page stays at 5.
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(10, chart->height() - 2));
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 5);
}

// Holds the computation for five tracks, lets the library grow to seven in the meantime, and then
// releases it. The result for five must be thrown away, and the page must go from 3 straight to 7.
TEST(AnalyticsPageTest, AResultOfAnOlderLibraryIsDroppedAndTheFiguresShownStayUntilTheNewOnes) {
    AnalyticsFixture f;
    f.setLibrary(threeTracks());
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    AnalyticsStatsWorker* worker = screen.statsWorker();
    QSemaphore gate;
    // Atomic, because the worker counts on its own thread while the test reads the number.
    std::atomic<int> calls{0};
    worker->setCompute(
        [&](const QList<TrackMeta>& tracks, const AnalysisMap& analyses, const OverridesMap& overrides) {
            if (calls++ == 0) {
                // Just the first computation waits at the gate. The limit of 10 seconds lets it go
                // on even if the gate is never released, so a failing test does not hang for good.
                gate.tryAcquire(1, 10000);
            }
            return computeLibraryStats(tracks, analyses, overrides);
        });
    QList<int> shown;
    // Records the total each time the page shows new figures, so figures for five tracks would be
    // noticed even if they were replaced at once.
    QObject::connect(&screen, &AnalyticsScreen::statsShown, &screen,
                     [&] { shown.append(worker->latest()->totalTracks); });
    QList<TrackSpec> five = threeTracks();
    five << AnalyticsFixture::track(QStringLiteral("d"), 140)
         << AnalyticsFixture::track(QStringLiteral("e"), 141);
    f.setLibrary(five);
    // Waits until the first computation has really started. Without this the change to seven could
    // come before it, and there would be no outdated result to drop.
    ASSERT_TRUE(f.waitUntil([&] { return calls == 1; }));
    QList<TrackSpec> seven = five;
    seven << AnalyticsFixture::track(QStringLiteral("f"), 142)
          << AnalyticsFixture::track(QStringLiteral("g"), 143);
    f.setLibrary(seven);
    f.settle();
    // The worker is still held at the gate, so whatever the page shows now was there before the
    // first change.
    EXPECT_TRUE(worker->isBusy());
    EXPECT_EQ(cardValues(screen).first(), QStringLiteral("3")); // still the figures it had
    EXPECT_TRUE(screen.showsFigures());
    gate.release();
    ASSERT_TRUE(f.waitUntil([&] { return !shown.isEmpty() && !worker->isBusy(); }));
    // A single entry of 7 means the five were never shown; one dropped result and two calls
    // account for both computations.
    EXPECT_EQ(shown, (QList<int>{7}));
    EXPECT_EQ(worker->dropped(), 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cardValues(screen).first(), QStringLiteral("7"));
}

// Computations are counted against a baseline taken after the first figures: resizing and emptying
// the library must leave the number alone, and one edit must raise it by exactly one.
TEST(AnalyticsPageTest, AnEditComputesOnceAndAResizeNever) {
    AnalyticsFixture f;
    f.setLibrary(threeTracks());
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    const int computations = screen.statsWorker()->computations();
    // The widths jump back and forth between narrow and wide windows, so the layouts change on the
    // way and not just the sizes.
    for (int width : {420, 1400, 380, 900}) {
        f.window->resize(width, 900);
        f.settle();
    }
    EXPECT_EQ(screen.statsWorker()->computations(), computations);
    TrackOverride edit;
    edit.style = QStringLiteral("trance");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("a"), edit));
    // Track a turns from techno to trance, which leaves trance, techno and house: the genre card,
    // fourth in the row, goes from 2 to 3.
    ASSERT_TRUE(f.waitUntil([&] { return cardValues(screen)[3] == QStringLiteral("3"); }));
    // The new figure may be on show before the worker has finished. Waiting until it is idle lets
    // a needless second computation be counted too.
    EXPECT_TRUE(f.waitUntil([&] { return !screen.statsWorker()->isBusy(); }));
    EXPECT_EQ(screen.statsWorker()->computations(), computations + 1);
    // The last track leaves: the empty state, with nothing computed.
    f.setLibrary({});
    ASSERT_TRUE(f.waitUntil([&] { return screen.showsEmptyState(); }));
    // The count is the same as after the edit, so an empty library is recognised without running
    // the worker.
    EXPECT_EQ(screen.statsWorker()->computations(), computations + 1);
}

// Types are changed through overrides for several tracks at a time, and the chart must count the
// edited type in place of the analysed one.
TEST(AnalyticsPageTest, TheTypeChartFollowsABatchEditOfTypes) {
    AnalyticsFixture f;
    f.setLibrary(threeTracks());
    AnalyticsScreen& screen = f.openScreen();
    ASSERT_TRUE(f.waitForFigures());
    const AnalyticsChartView* chart = screen.charts()->typeCard()->chart();
    // Reads the chart's stats anew at each call, so the waits below see the figures change.
    const auto typesShown = [&] { return chart->stats().typeCounts.entries(); };
    using Counts = QList<std::pair<QString, int>>;
    EXPECT_EQ(typesShown(), (Counts{{QStringLiteral("peak"), 3}})); // the analyses' type
    const auto batchEditType = [&](QStringList ids, const QString& type) {
        // The first two inputs are left out, so the edit changes the type and leaves the rest of
        // each override as it was.
        const BatchEdit edit = BatchEdit::fromInput(std::nullopt, std::nullopt, type);
        QCoro::waitFor(f.root().get<TrackOverridesNotifier>().editOverrides(
            std::move(ids), [edit](TrackOverride o) { return edit.applyTo(std::move(o)); }));
    };
    batchEditType({QStringLiteral("a"), QStringLiteral("c")}, QStringLiteral("cooldown"));
    // Two types on show mean the edit has arrived: a and c are now cooldown and b is still peak.
    ASSERT_TRUE(f.waitUntil([&] { return typesShown().size() == 2 && !screen.statsWorker()->isBusy(); }));
    EXPECT_EQ(typesShown(), (Counts{{QStringLiteral("cooldown"), 2}, {QStringLiteral("peak"), 1}}));
    // A second batch moves one of them and the third track.
    batchEditType({QStringLiteral("c"), QStringLiteral("b")}, QStringLiteral("warmup"));
    // The first entry falls from 2 to 1 when c leaves cooldown, which marks the second edit as
    // arrived. value(0) gives a default pair on an empty list, where indexing would go out of
    // range.
    ASSERT_TRUE(
        f.waitUntil([&] { return typesShown().value(0).second == 1 && !screen.statsWorker()->isBusy(); }));
    // Track a stays cooldown while c and b are warmup. Peak has no track left and must vanish from
    // the list, not remain with a count of 0.
    EXPECT_EQ(typesShown(), (Counts{{QStringLiteral("cooldown"), 1}, {QStringLiteral("warmup"), 2}}));
    EXPECT_EQ(cardValues(screen).first(), QStringLiteral("3"));
}

// Uses a hooks object of its own, so the entry for page 5 can only come from the install call.
TEST(AnalyticsPageTest, TheShellGetsThePageAsPage5) {
    AnalyticsFixture f;
    ShellHooks hooks(f.root());
    installAnalyticsShellHooks(hooks, f.root());
    // Must stop the test on failure, since the next step calls the entry.
    ASSERT_TRUE(hooks.pages.contains(5));
    QWidget parent;
    // The page gets the parent handed to the factory, which is declared before it and deletes it
    // as a child at the end of the test.
    QWidget* page = hooks.pages[5](QStringLiteral("analytics_main"), &parent);
    EXPECT_NE(qobject_cast<AnalyticsScreen*>(page), nullptr);
}

} // namespace
