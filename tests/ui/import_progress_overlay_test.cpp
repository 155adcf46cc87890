/*
 * Checks how the state of an import run becomes words, colours and widgets, first through static
 * functions fed with hand-built states, then on a live overlay. The overlay tests write a state to
 * the root's ImportStateHolder and read the labels back at once, so the holder is what links test
 * and card. A derived fixture starts a real run and holds it in its ffmpeg check, so that pausing
 * and cancelling act on a controller; that run has to be released before the fixture goes. The
 * last test drives the controller against a test engine and judges the states the holder reports.
 */
#include "services/import_test_engine.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "services/import_controller.h"
#include "support/screenshot.h"
#include "services/http_client_test_server.h"
#include "support/test_root.h"
#include "utils/api_config.h"
#include "utils/track_id.h"
#include "ui/desktop/import/import_progress_overlay.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The success flag is derived from the error: no error means the file got through. The refusal,
// the skip and the other file keep their defaults here, and the tests that need them set them on
// the returned entry.
ImportLogEntry entry(const QString& name, std::optional<QString> error = std::nullopt) {
    return ImportLogEntry{name, !error.has_value(), std::move(error), QDateTime::currentDateTime()};
}

// Counts the events of one type a watched object receives.
class EventCounter : public QObject {
public:
    // The count is kept by reference in the caller's variable, which therefore has to outlive this
    // object.
    EventCounter(QEvent::Type type, int& count) : m_type(type), m_count(count) {}
    // Returning false lets the event go on to the watched object, so counting does not change how
    // it behaves.
    bool eventFilter(QObject*, QEvent* event) override {
        m_count += event->type() == m_type ? 1 : 0;
        return false;
    }

private:
    QEvent::Type m_type;
    int& m_count;
};

// The base state most tests start from. The counts of succeeded, failed and skipped files, the log
// and the estimate stay at their defaults, so a test that changes the status to completed has to
// fill in what it wants told.
ImportState running(int processed, int total) {
    ImportState s;
    s.status = ImportStatus::analyzing;
    s.processed = processed;
    s.totalFiles = total;
    return s;
}

// The estimate is cut down to whole units, not rounded: 999 ms reads 0s, and 59 min 59 s reads 59
// min. From a minute on the seconds are dropped, and from an hour on hours and minutes are both
// given, so 61 min reads 1h 1min.
TEST(ImportOverlayTexts, EstimatesReadInSecondsMinutesOrHours) {
    const struct {
        std::chrono::milliseconds estimate;
        const char* text;
    } cases[] = {
        {0ms, "0s"},           {999ms, "0s"},           {59s, "59s"},       {60s, "1 min"},
        {5min + 59s, "5 min"}, {59min + 59s, "59 min"}, {61min, "1h 1min"}, {3h + 5min + 30s, "3h 5min"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImportProgressOverlay::formatEstimate(c.estimate), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(ImportOverlayTexts, TitlesFollowTheStatusInBothLanguages) {
    ImportState paused = running(3, 10);
    paused.status = ImportStatus::paused;
    ImportState completed = running(4, 4);
    completed.status = ImportStatus::completed;
    // Four files are processed but two succeeded, and the title says 2 tracks: it counts
    // successes, not processed files. With no failures recorded it stays a plain completion.
    completed.succeeded = 2;
    ImportState cancelled = running(3, 10);
    cancelled.status = ImportStatus::cancelled;
    const struct {
        ImportState state;
        const char* en;
        const char* es;
    } cases[] = {
        {ImportState{}, "", ""},
        {running(0, 12), "Analyzing 0/12", "Analizando 0/12"},
        {paused, "Paused \u2013 3/10", "En pausa \u2013 3/10"},
        {cancelled, "Cancelled", "Cancelado"},
        {completed, "Completed \u2013 2 tracks", "Completado \u2013 2 tracks"},
    };
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    for (const auto& c : cases) {
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(c.state, en), QString::fromUtf8(c.en));
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(c.state, es), QString::fromUtf8(c.es));
    }
    // The two texts take different second numbers: the bar takes the files still pending, the
    // dialog the total. For the same run of ten with three done, that is (3, 7) here and (3, 10)
    // below.
    EXPECT_EQ(es.importCancelledBar(3, 7), QStringLiteral("Cancelado \u2013 3 completados, 7 pendientes"));
    EXPECT_EQ(en.importCancelDialogContent(3, 10),
              QStringLiteral("3 of 10 tracks completed.\nAnalyzed tracks will be preserved."));
    EXPECT_EQ(es.importCancelDialogContent(3, 10),
              QStringLiteral("Se han completado 3 de 10 tracks.\nLos tracks ya analizados se conservarán."));
}

// Every refused file is named with its reason; a run in which every file was refused (a
// re-analysis with the engine down above all) is a failure, not a completion of 0 tracks.
TEST(ImportOverlayTexts, RefusedFilesAreListedWithTheirReasonsAndAllRefusedIsAFailure) {
    // The entry carries both a raw error text and a refusal kind. The expected list below holds
    // the words for the kind and nowhere "engine text", so a known kind wins over the raw text.
    const auto refused = [](const char* name, ImportRefusal why) {
        ImportLogEntry e = entry(QString::fromUtf8(name), QStringLiteral("engine text"));
        e.refusal = why;
        return e;
    };
    // No success is recorded beside the five failures, which is what makes the completed run count
    // as all refused.
    ImportState allFailed = running(5, 5);
    allFailed.status = ImportStatus::completed;
    allFailed.failed = 5;
    allFailed.log = {
        refused("empty.mp3", ImportRefusal::notAudio), refused("cut.wav", ImportRefusal::undecodable),
        refused("gone.mp3", ImportRefusal::missing), refused("a.mp3", ImportRefusal::engineUnreachable),
        refused("b.mp3", ImportRefusal::engineDiskFull)};
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    EXPECT_TRUE(ImportProgressOverlay::allRefused(allFailed));
    EXPECT_EQ(ImportProgressOverlay::localizedStatus(allFailed, en),
              QStringLiteral("Failed – 5 files refused"));
    EXPECT_EQ(ImportProgressOverlay::localizedStatus(allFailed, es),
              QStringLiteral("Fallido – 5 archivos rechazados"));
    EXPECT_EQ(ImportProgressOverlay::refusedList(allFailed, en),
              QStringLiteral("Refused:\nempty.mp3: not an audio file\ncut.wav: could not be decoded\n"
                             "gone.mp3: the file is missing\na.mp3: the analysis engine is unreachable\n"
                             "b.mp3: The analysis engine's disk is full"));

    // One success is enough to turn the failure into a completion with problems, and the title
    // then gives both numbers, 1 of 5.
    ImportState some = allFailed;
    some.succeeded = 1;
    // Put at the front of the log so that the last check means something: the list still begins
    // with empty.mp3, so a file that got through is left out of it.
    some.log.prepend(entry(QStringLiteral("fine.mp3")));
    EXPECT_FALSE(ImportProgressOverlay::allRefused(some));
    EXPECT_EQ(ImportProgressOverlay::localizedStatus(some, en),
              QStringLiteral("Completed with problems – 1 of 5 tracks"));
    EXPECT_TRUE(
        ImportProgressOverlay::refusedList(some, en).startsWith(QStringLiteral("Refused:\nempty.mp3")));
}

// How a card tells a state, in both languages: a finished run is green only when every file got
// through and is stored; some refused, or not stored yet, is amber; all refused is red.
TEST(ImportOverlayTexts, TheCardsColourAndWordsFollowHowTheRunWent) {
    // Builds a completed run whose processed count equals its total. The callers choose numbers
    // that add up, such as 5 = 2 succeeded + 0 failed + 3 skipped.
    const auto finished = [](int total, int succeeded, int failed, int skipped = 0) {
        ImportState s = running(total, total);
        s.status = ImportStatus::completed;
        s.succeeded = succeeded;
        s.failed = failed;
        s.skipped = skipped;
        return s;
    };
    ImportState paused = running(3, 10);
    paused.status = ImportStatus::paused;
    ImportState cancelled = running(3, 10);
    cancelled.status = ImportStatus::cancelled;
    // The one file was analysed, so the title stays the plain "Completed – 1 track"; it is the
    // failed write that turns the tone amber and adds the reason to the bar.
    ImportState unsaved = finished(1, 1, 0);
    unsaved.unsaved = WriteFailure::diskFull;
    // Both problems at once: the title tells of the refused files and the bar of the failed write,
    // so neither hides the other.
    ImportState partlyUnsaved = finished(5, 2, 3);
    partlyUnsaved.unsaved = WriteFailure::readOnlyFile;
    using Tone = ImportProgressOverlay::Tone;
    // Cancelled and failed share the same red and differ in opacity, 0.3 against 0.4, so the
    // border check tells the two apart. QColor takes an RGB number as opaque, which is why the
    // opacity is given separately.
    const QColor violet = withOpacity(QColor(0xFF7C3AED), 0.4), amber = withOpacity(QColor(0xFFFFC107), 0.4),
                 green = withOpacity(QColor(0xFF69F0AE), 0.4), red = withOpacity(QColor(0xFFFF5252), 0.4),
                 cancelledRed = withOpacity(QColor(0xFFFF5252), 0.3);
    const struct {
        const char* what;
        ImportState state;
        Tone tone;
        QColor border;
        const char* titleEn;
        const char* titleEs;
        const char* barEn; // the completed bar; none when not completed
        const char* barEs;
    } cases[] = {
        {"running", running(3, 10), Tone::analyzing, violet, "Analyzing 3/10", "Analizando 3/10", nullptr,
         nullptr},
        {"paused", paused, Tone::paused, amber, "Paused – 3/10", "En pausa – 3/10", nullptr, nullptr},
        {"cancelled", cancelled, Tone::cancelled, cancelledRed, "Cancelled", "Cancelado", nullptr, nullptr},
        {"all analysed", finished(5, 5, 0), Tone::succeeded, green, "Completed – 5 tracks",
         "Completado – 5 tracks", "5 tracks analyzed successfully", "5 tracks analizados correctamente"},
        {"analysed or already there", finished(5, 2, 0, 3), Tone::succeeded, green, "Completed – 2 tracks",
         "Completado – 2 tracks", "2 tracks analyzed successfully", "2 tracks analizados correctamente"},
        {"three of five refused", finished(5, 2, 3), Tone::withProblems, amber,
         "Completed with problems – 2 of 5 tracks", "Completado con problemas – 2 de 5 tracks",
         "2 tracks analyzed successfully", "2 tracks analizados correctamente"},
        {"all refused", finished(5, 0, 5), Tone::failed, red, "Failed – 5 files refused",
         "Fallido – 5 archivos rechazados", "0 tracks analyzed successfully",
         "0 tracks analizados correctamente"},
        {"analysed, not stored yet", unsaved, Tone::withProblems, amber, "Completed – 1 track",
         "Completado – 1 track",
         "1 track analyzed successfully – not saved yet: the disk is full. It will be saved as soon as the "
         "disk "
         "allows it.",
         "1 track analizado correctamente – aún sin guardar: el disco está lleno. Se guardará en cuanto el "
         "disco "
         "lo permita."},
        {"some refused, the rest not stored yet", partlyUnsaved, Tone::withProblems, amber,
         "Completed with problems – 2 of 5 tracks", "Completado con problemas – 2 de 5 tracks",
         "2 tracks analyzed successfully – not saved yet: the file is read-only. It will be saved as soon as "
         "the "
         "disk allows it.",
         "2 tracks analizados correctamente – aún sin guardar: el archivo es de solo lectura. Se guardará en "
         "cuanto "
         "el disco lo permita."},
    };
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ImportProgressOverlay::toneOf(c.state), c.tone);
        EXPECT_EQ(ImportProgressOverlay::borderColor(c.state), c.border);
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(c.state, en), QString::fromUtf8(c.titleEn));
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(c.state, es), QString::fromUtf8(c.titleEs));
        // The bar's text is checked for the completed cases alone; the running, paused and
        // cancelled rows hold a null pointer here, which must not reach fromUtf8 as an expected
        // text.
        if (c.barEn) {
            EXPECT_EQ(ImportProgressOverlay::completedBarText(c.state, en), QString::fromUtf8(c.barEn));
            EXPECT_EQ(ImportProgressOverlay::completedBarText(c.state, es), QString::fromUtf8(c.barEs));
        }
    }
}

// A skipped file is named with why, and so is a file refused for a song of its name and size
// whose content could not be compared: the card never says "0 tracks" without a word on them.
TEST(ImportOverlayTexts, SkippedFilesAreListedWithWhy) {
    // A skipped entry has no error, because a skip is not a failure. The other file is optional:
    // without it the reason stands alone, with it the text names the path the song is known by.
    const auto skipped = [](const char* name, ImportSkip why, std::optional<QString> other) {
        ImportLogEntry e = entry(QString::fromUtf8(name));
        e.skip = why;
        e.otherFile = std::move(other);
        return e;
    };
    // The raw read error is set here but does not appear in the expected list; the text is made
    // from the refusal kind and the other file's path.
    ImportLogEntry refused = entry(QStringLiteral("x.wav"), QStringLiteral("/b/x.wav: Input/output error"));
    refused.refusal = ImportRefusal::uncomparable;
    refused.otherFile = QStringLiteral("/a/x.wav");
    // The counts add up to the five files: 3 skipped, 1 failed and 1 succeeded. The log below has
    // one entry for each, and fine.wav is expected in neither list.
    ImportState done = running(5, 5);
    done.status = ImportStatus::completed;
    done.skipped = 3;
    done.failed = 1;
    done.succeeded = 1;
    done.log = {entry(QStringLiteral("fine.wav")),
                skipped("again.wav", ImportSkip::alreadyInLibrary, std::nullopt),
                skipped("moved.wav", ImportSkip::alreadyInLibrary, QStringLiteral("/old/moved.wav")),
                skipped("copy.wav", ImportSkip::sameAudio, QStringLiteral("/a/copy.wav")), refused};
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    EXPECT_EQ(ImportProgressOverlay::skippedList(done, en),
              QStringLiteral("Skipped:\nagain.wav: already in the library\n"
                             "moved.wav: already in the library as /old/moved.wav\n"
                             "copy.wav: the same audio as /a/copy.wav"));
    EXPECT_EQ(ImportProgressOverlay::skippedList(done, es),
              QStringLiteral("Omitidos:\nagain.wav: ya está en la biblioteca\n"
                             "moved.wav: ya está en la biblioteca como /old/moved.wav\n"
                             "copy.wav: el mismo audio que /a/copy.wav"));
    EXPECT_EQ(
        ImportProgressOverlay::refusedList(done, en),
        QStringLiteral("Refused:\nx.wav: same name and size as /a/x.wav, and the two could not be compared"));
    // The copy still has its skipped count of 3 while its log holds no skipped entry. The text
    // comes out empty, heading included, so the list is built from the log and not from the
    // counter.
    ImportState none = done;
    none.log = {entry(QStringLiteral("fine.wav"))};
    EXPECT_EQ(ImportProgressOverlay::skippedList(none, en), QString());
}

// Sets an overlay on a host window of 900 by 640 and gives the tests short ways to publish a state
// and to find widgets by object name. Members are destroyed in reverse order, so the host and the
// overlay in it go before the test root they were built on.
class ImportOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The language is set before the overlay is built, since the tests compare English texts.
        // waitFor runs the event loop until the change is done.
        ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
        host.setStyleSheet(QStringLiteral("background: #080808;"));
        host.resize(900, 640);
        overlay = new ImportProgressOverlay(root(), &host);
        // The overlay covers the whole host, so a position inside it is also a position in the
        // host. The corner checks compare the card's geometry with the host's size on that ground.
        overlay->setGeometry(host.rect());
        host.show();
    }

    AppRoot& root() { return test.root(); }
    // The tests read labels straight after this call without running the event loop, so the
    // overlay must take a new state within set() itself. An update put off to the next turn of the
    // loop would break nearly every check.
    void publish(const ImportState& state) { root().get<ImportStateHolder>().set(state); }
    QString text(const char* name) const {
        const QLabel* label = overlay->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Asks whether the widget would be seen with the host on screen, which takes in hidden parents
    // between the two. A name that is not found counts as not shown.
    bool shown(const char* name) const {
        const QWidget* widget = overlay->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&host);
    }
    QWidget* child(const char* name) const { return overlay->findChild<QWidget*>(QString::fromLatin1(name)); }
    // A missing widget is reported by name and ends this helper, not the test that called it. The
    // click lands in the widget's middle.
    void click(const char* name) {
        QWidget* widget = child(name);
        ASSERT_TRUE(widget) << name;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Checks that a picture was saved, not what is on it; nothing here compares it with an earlier
    // one.
    void screenshot(const QString& name) { EXPECT_FALSE(saveScreenshot(host, host.size(), name).isEmpty()); }

    TestRoot test;
    QWidget host;
    ImportProgressOverlay* overlay = nullptr;
};

// Idle shows no card at all. Once a run starts, the overlay covers the host but is masked to its
// card, so that the mouse still reaches what lies under the rest.
TEST_F(ImportOverlayTest, NothingIsShownWhileIdleAndTheCardTakesOnlyItsOwnCorner) {
    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::none);
    EXPECT_FALSE(overlay->isVisible());

    publish(running(0, 12));
    EXPECT_TRUE(overlay->isVisible());
    const QRect card = overlay->importCard()->geometry();
    EXPECT_EQ(card.width(), ImportProgressOverlay::kCardWidth);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. The card ends 16 px
    // from the right edge, at 900 - 16 = 884, and 90 px above the bottom, at 640 - 90 = 550.
    EXPECT_EQ(card.right() + 1, host.width() - 16);
    EXPECT_EQ(card.bottom() + 1, host.height() - 90);
    EXPECT_TRUE(overlay->mask().contains(card.center()));
    EXPECT_FALSE(overlay->mask().contains(QPoint(10, 10)));
}

// With nothing processed there is no estimate, no success to count and no log entry to open, so
// those parts stay hidden and do not show zeros. Without a current phase the phase line falls back
// to the cloud text.
TEST_F(ImportOverlayTest, TheFirstFileShowsNoEstimateNoStatisticsAndNoDetails) {
    ImportState first = running(0, 12);
    first.currentFile = QStringLiteral("Opening Track.mp3");
    publish(first);
    EXPECT_EQ(text("importTitle"), QStringLiteral("Analyzing 0/12"));
    EXPECT_EQ(text("importFileName"), QStringLiteral("Opening Track.mp3"));
    EXPECT_FALSE(shown("importEstimate"));
    EXPECT_FALSE(shown("importSucceededBadge"));
    EXPECT_FALSE(shown("importDetailsButton"));
    EXPECT_EQ(text("importPercent"), QStringLiteral("0%"));
    EXPECT_EQ(text("importPhase"), QStringLiteral("Processing in cloud..."));
}

// The numbers hang together: 2 succeeded + 1 failed = 3 processed, and 3 of 10 gives 30%. The
// skipped badge stays hidden because its count is zero, while the other two are shown.
TEST_F(ImportOverlayTest, ARunningImportShowsItsProgress) {
    ImportState s = running(3, 10);
    s.succeeded = 2;
    s.failed = 1;
    s.currentFile = QStringLiteral("Deep Night (Extended Mix).mp3");
    s.estimate = 42s;
    s.currentPhase = QStringLiteral("spectral");
    s.log = {entry("a.mp3"), entry("b.mp3"), entry("c.mp3", QStringLiteral("Server error"))};
    publish(s);

    EXPECT_EQ(text("importTitle"), QStringLiteral("Analyzing 3/10"));
    EXPECT_EQ(text("importEstimate"), QStringLiteral("~42s"));
    EXPECT_TRUE(shown("importEstimate"));
    EXPECT_EQ(text("importPercent"), QStringLiteral("30%"));
    EXPECT_EQ(text("importPhase"), QStringLiteral("Analyzing local spectrum..."));
    EXPECT_TRUE(shown("importSucceededBadge"));
    EXPECT_FALSE(shown("importSkippedBadge"));
    EXPECT_TRUE(shown("importFailedBadge"));
    EXPECT_TRUE(shown("importPauseButton"));
    EXPECT_EQ(child("importPauseButton")->toolTip(), QStringLiteral("Pause (Ctrl+Shift+P)"));
    EXPECT_EQ(child("importCancelButton")->toolTip(), QStringLiteral("Cancel analysis"));
    EXPECT_EQ(child("importDetailsButton")->toolTip(), QStringLiteral("See details"));
    EXPECT_FALSE(shown("importCompletedBar"));
    screenshot(QStringLiteral("import_overlay_running"));

    // The same state with another status still carries its 42 s estimate, yet the card hides it
    // while paused. The phase line now counts what is left, 10 - 3 = 7, and the pause button has
    // become the resume button.
    s.status = ImportStatus::paused;
    publish(s);
    EXPECT_EQ(text("importTitle"), QStringLiteral("Paused \u2013 3/10"));
    EXPECT_EQ(text("importPhase"), QStringLiteral("Paused \u2013 7 tracks remaining"));
    EXPECT_FALSE(shown("importEstimate"));
    EXPECT_EQ(child("importPauseButton")->toolTip(), QStringLiteral("Resume (Ctrl+Shift+P)"));
    screenshot(QStringLiteral("import_overlay_paused"));
}

TEST_F(ImportOverlayTest, DetailsWidenTheCardAndListTheNewestFiveEntries) {
    ImportState s = running(7, 9);
    for (int i = 1; i <= 7; ++i) {
        s.log.append(entry(QStringLiteral("track%1.mp3").arg(i)));
    }
    // Index 5 is the sixth entry, track6. The log runs from oldest to newest and the card lists it
    // the other way round, so this entry is expected in the second row, rows[1].
    s.log[5] = entry(QStringLiteral("track6.mp3"), QStringLiteral("Unsupported file"));
    publish(s);
    EXPECT_FALSE(shown("importLog"));

    click("importDetailsButton");
    EXPECT_TRUE(overlay->isExpanded());
    // The width is waited for, because the card need not have reached it when the click returns.
    // The expanded flag above is checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->importCard()->width() == 520; }, 60000));
    EXPECT_EQ(child("importDetailsButton")->toolTip(), QStringLiteral("Collapse"));
    const QList<QWidget*> rows = overlay->findChildren<QWidget*>(QStringLiteral("importLogRow"));
    // Seven entries are logged and five rows are made: track7 at the top down to track3, with
    // track1 and track2 left out.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("importLogFileName"))->text(),
              QStringLiteral("track7.mp3"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("importLogError"))->text(),
              QStringLiteral("Unsupported file"));
    EXPECT_EQ(rows[4]->findChild<QLabel*>(QStringLiteral("importLogFileName"))->text(),
              QStringLiteral("track3.mp3"));
    screenshot(QStringLiteral("import_overlay_details"));

    // The choice outlives the run.
    s.status = ImportStatus::completed;
    // Publishing a new status must not fold the log again: expanded is the overlay's own setting
    // and not part of the import state.
    publish(s);
    EXPECT_TRUE(shown("importLog"));
    click("importDetailsButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->importCard()->width() == 420; }, 60000));
    EXPECT_FALSE(shown("importLog"));
}

// The card of a run with refused files is amber and stays until the DJ closes it.
TEST_F(ImportOverlayTest, APartlyRefusedRunIsAmberAndTheDJClosesIt) {
    // Two successes and three failures among five files make the amber tone, and with it the card
    // offers a button to dismiss it.
    ImportState s = running(5, 5);
    s.status = ImportStatus::completed;
    s.succeeded = 2;
    s.failed = 3;
    s.log = {entry("a.mp3"), entry("b.mp3"), entry("c.mp3", QStringLiteral("x")),
             entry("d.mp3", QStringLiteral("x")), entry("e.mp3", QStringLiteral("x"))};
    publish(s);
    EXPECT_EQ(text("importTitle"), QStringLiteral("Completed with problems – 2 of 5 tracks"));
    EXPECT_TRUE(shown("importFailedBadge"));
    ASSERT_TRUE(shown("importDismissButton"));
    EXPECT_EQ(child("importDismissButton")->toolTip(), QStringLiteral("Dismiss"));
    screenshot(QStringLiteral("import_overlay_with_problems"));
    click("importDismissButton");
    // Dismissing puts the shared state itself back to idle, and the card goes because of that.
    // Whatever else reads the holder sees the run as put away too.
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::idle);
    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::none);

    publish(running(0, 3));
    EXPECT_FALSE(shown("importDismissButton")) << "a running import is not closed, it is cancelled";
}

TEST_F(ImportOverlayTest, ARunOfKnownTracksCompletesWithOnlyTheSkippedBadge) {
    ImportState s = running(4, 4);
    s.status = ImportStatus::completed;
    s.skipped = 4;
    s.log = {entry("a.mp3"), entry("b.mp3"), entry("c.mp3"), entry("d.mp3")};
    // The count says four skipped but one entry alone carries a reason. The badge follows the
    // count, and the list names b.mp3 and nothing else, since the other entries have no reason to
    // give.
    s.log[1].skip = ImportSkip::alreadyInLibrary;
    publish(s);
    EXPECT_EQ(text("importTitle"), QStringLiteral("Completed \u2013 0 tracks"));
    EXPECT_TRUE(shown("importSkippedList"));
    EXPECT_EQ(text("importSkippedList"), QStringLiteral("Skipped:\nb.mp3: already in the library"));
    EXPECT_FALSE(shown("importSucceededBadge"));
    EXPECT_TRUE(shown("importSkippedBadge"));
    EXPECT_FALSE(shown("importFailedBadge"));
    EXPECT_TRUE(shown("importCompletedBar"));
    EXPECT_EQ(text("importCompletedBarText"), QStringLiteral("0 tracks analyzed successfully"));
    EXPECT_FALSE(shown("importPauseButton"));
    EXPECT_FALSE(shown("importProgressBar"));
    // Asked with a bare status, with no counts to judge by, the border of a completed run is the
    // green of a run that went well.
    EXPECT_EQ(ImportProgressOverlay::borderColor(ImportStatus::completed),
              withOpacity(QColor(0xFF69F0AE), 0.4));
    screenshot(QStringLiteral("import_overlay_completed"));
}

// The skipped files are told in the card's own tone: green under a run that went well (their songs
// are in the library), amber under one the DJ has to look at.
TEST_F(ImportOverlayTest, TheSkippedListTakesTheCardsTone) {
    ImportState well = running(2, 2);
    well.status = ImportStatus::completed;
    well.succeeded = 1;
    well.skipped = 1;
    well.log = {entry("a.mp3"), entry("copy.mp3")};
    well.log[1].skip = ImportSkip::sameAudio;
    well.log[1].otherFile = QStringLiteral("/music/a.mp3");
    ImportState refused = well;
    refused.failed = 1;
    refused.log.append(entry("c.mp3", QStringLiteral("x")));
    ImportState unsaved = well;
    unsaved.unsaved = WriteFailure::diskFull;
    // The list's amber is a lighter shade than the one expected of the card's border and of its
    // completed bar, 0xFFFFC107, so the two are not interchangeable in these checks.
    const QColor green(0xFF69F0AE), amber(0xFFFFD740);
    const struct {
        const char* what;
        ImportState state;
        QColor list;
    } cases[] = {{"went well", well, green},
                 {"a file refused", refused, amber},
                 {"not stored yet", unsaved, amber},
                 {"went well again", well, green}};
    // The same overlay goes through the cases in order, and the good run comes twice. The last
    // pass proves that the list turns green again after amber, which a fresh overlay for each case
    // would not show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.state);
        ASSERT_TRUE(shown("importSkippedList"));
        EXPECT_EQ(child("importSkippedList")->palette().color(QPalette::WindowText), c.list);
    }
}

// The card is refreshed at every step of a run; its labels are restyled only when their colour
// changes (a style sheet set again, even the same one, makes Qt polish the label anew).
TEST_F(ImportOverlayTest, ProgressRestylesNothing) {
    // The first state is published before the filter is installed, so the styling that comes with
    // first showing the card is not counted.
    publish(running(0, 50));
    QWidget* completed = child("importCompletedBarText");
    ASSERT_TRUE(completed);
    int restyled = 0;
    // Declared after the number it writes to, so it is destroyed first; Qt drops an event filter
    // when the filtering object is destroyed, so the label keeps no link to it.
    EventCounter counter(QEvent::StyleChange, restyled);
    completed->installEventFilter(&counter);
    for (int i = 1; i < 50; ++i) {
        publish(running(i, 50));
    }
    EXPECT_EQ(restyled, 0);
    ImportState done = running(50, 50);
    done.status = ImportStatus::completed;
    done.succeeded = 50;
    // The failed write is what changes the colour: the bar's text has to turn amber. The check
    // that follows also proves that the counter does notice a restyle, without which the zero
    // above would mean little.
    done.unsaved = WriteFailure::diskFull;
    publish(done);
    EXPECT_GT(restyled, 0) << "a change of colour is shown";
    EXPECT_EQ(completed->palette().color(QPalette::WindowText), QColor(0xFFFFC107));
}

// A run held at its start (the ffmpeg check waits), so the buttons act on a live controller
// without any engine.
class ImportOverlayControlTest : public ImportOverlayTest {
protected:
    // Order matters: the timing and the ffmpeg check have to be set before importFiles starts,
    // since the run meets the check on its way.
    void SetUp() override {
        ImportOverlayTest::SetUp();
        ImportController& controller = root().get<ImportController>();
        // The short holds let a finished or cancelled card leave after 20 ms, so the test that
        // waits for it to go is quick.
        controller.setTiming({.completedHold = 20ms, .cancelledHold = 20ms});
        // The check sleeps in steps of 5 ms until released is set, leaving the event loop free for
        // clicks and keys. It reads the flag through the fixture, so it must have ended before the
        // fixture is destroyed.
        controller.setFfmpegCheck([this]() -> QCoro::Task<bool> {
            while (!released) {
                co_await QCoro::sleepFor(5ms);
            }
            co_return false;
        });
        QFile file(dir.filePath(QStringLiteral("held.mp3")));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        // A QCoro task starts running when it is called and goes on to its first suspension. That
        // is why the status can be checked as analyzing on the next line, with no turn of the
        // event loop between.
        run = std::make_unique<QCoro::Task<>>(controller.importFiles({file.fileName()}));
        ASSERT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::analyzing);
    }
    // The flag has to be set before the wait, or the ffmpeg check would loop for ever and the wait
    // with it. GoogleTest calls TearDown even when SetUp has failed, so there may be no run to
    // wait for.
    void TearDown() override {
        released = true;
        if (run) {
            QCoro::waitFor(std::move(*run));
        }
    }
    // The confirmation is a modal layer opened on the host, so it is looked for among the host's
    // open modals and not under the overlay. Null means that no open dialog has such a button.
    QPushButton* dialogButton(const char* name) const {
        for (OverlayLayer* layer : OverlayLayer::openModals(&host)) {
            if (auto* button = layer->findChild<QPushButton*>(QString::fromLatin1(name))) {
                return button;
            }
        }
        return nullptr;
    }

    QTemporaryDir dir;
    bool released = false;
    std::unique_ptr<QCoro::Task<>> run;
};

TEST_F(ImportOverlayControlTest, ThePauseButtonPausesAndResumes) {
    click("importPauseButton");
    // The button acts on the controller and the result is read from the shared state, with the run
    // itself still waiting in its check.
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::paused);
    EXPECT_EQ(child("importPauseButton")->toolTip(), QStringLiteral("Resume (Ctrl+Shift+P)"));
    click("importPauseButton");
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::analyzing);

    // The key its tooltip names does the same from anywhere in the frame.
    QWidget* focus = new QWidget(&host);
    // A plain widget has no focus policy and would not take the focus from the keyboard. This one
    // lies beside the overlay and not in it, so the key is shown to work without the overlay
    // having the focus.
    focus->setFocusPolicy(Qt::StrongFocus);
    focus->show();
    host.activateWindow();
    // Qt delivers window shortcuts to an active window, so the key presses have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::paused);
    QTest::keyClick(focus, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::analyzing);
}

TEST_F(ImportOverlayControlTest, CancellingAsksFirstAndThenShowsWhatWasDone) {
    // The run has analysed three of ten.
    ImportState s = running(3, 10);
    // These numbers are written over the held run's state, and the texts of the dialog and of the
    // cancelled bar are worked out from them: 3 of 10 completed, then 10 - 3 = 7 pending.
    s.succeeded = 3;
    s.log = {entry("a.mp3"), entry("b.mp3"), entry("c.mp3")};
    publish(s);

    click("importCancelButton");
    ASSERT_TRUE(dialogButton("importContinueButton"));
    const QLabel* content = OverlayLayer::openModals(&host).first()->findChild<QLabel*>(
        QStringLiteral("importCancelDialogContent"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->text(),
              QStringLiteral("3 of 10 tracks completed.\nAnalyzed tracks will be preserved."));
    // Continuing closes the dialog and leaves the run as it was. The closing is waited for so that
    // the next click on cancel opens a new dialog and the old one cannot be found in its place.
    QTest::mouseClick(dialogButton("importContinueButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OverlayLayer::openModals(&host).isEmpty(); }, 60000));
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::analyzing);

    click("importCancelButton");
    ASSERT_TRUE(dialogButton("importConfirmCancelButton"));
    QTest::mouseClick(dialogButton("importConfirmCancelButton"), Qt::LeftButton);
    // The state is cancelled as soon as the choice is made, while the run is still held in its
    // check: the card does not wait for the run to come to its end.
    EXPECT_EQ(root().get<ImportStateHolder>().get().status, ImportStatus::cancelled);
    EXPECT_EQ(text("importTitle"), QStringLiteral("Cancelled"));
    EXPECT_EQ(text("importCancelledBarText"), QStringLiteral("Cancelled \u2013 3 completed, 7 pending"));
    EXPECT_FALSE(shown("importPauseButton"));
    screenshot(QStringLiteral("import_overlay_cancelled"));

    // Now the held run can finish, and the card goes away by itself once the 20 ms hold for a
    // cancelled run is over.
    released = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 60000));
}

TEST_F(ImportOverlayTest, AnEngineRestartAndTheReasonARunStoppedAreShown) {
    ImportState s = running(2, 5);
    s.succeeded = 2;
    s.currentFile = QStringLiteral("c.mp3");
    publish(s);
    // Without a notice in the state the label is hidden and not left empty.
    EXPECT_FALSE(shown("importEngineNotice"));

    s.engineNotice = QStringLiteral("Analysis engine restarted");
    publish(s);
    ASSERT_TRUE(shown("importEngineNotice"));
    EXPECT_EQ(text("importEngineNotice"), QStringLiteral("Analysis engine restarted"));

    // The engine could not be brought back: the run ends stopped, the unreached files refused.
    const QString reason = QStringLiteral("The analysis engine could not be started: <no answer>");
    // Built afresh, so nothing comes over from the running state but the notice, which is copied
    // on purpose: it has to stay on the card when the run ends.
    ImportState stopped;
    stopped.status = ImportStatus::cancelled;
    stopped.totalFiles = 5;
    stopped.processed = 3;
    stopped.succeeded = 2;
    stopped.failed = 3;
    stopped.engineNotice = s.engineNotice;
    stopped.stopReason = reason;
    stopped.log = {entry("a.mp3"), entry("b.mp3"), entry("c.mp3", reason), entry("d.mp3", reason),
                   entry("e.mp3", reason)};
    publish(stopped);
    EXPECT_TRUE(shown("importEngineNotice"));
    ASSERT_TRUE(shown("importCancelledBar"));
    // When the run gives a reason for stopping, the cancelled bar shows that reason in place of
    // its usual count of completed and pending files.
    EXPECT_EQ(text("importCancelledBarText"), reason);
    EXPECT_FALSE(shown("importCompletedBar"));
    // The entry has an error but no refusal kind set, and its name is listed all the same.
    EXPECT_TRUE(text("importRefusedList").contains(QStringLiteral("e.mp3")));
    screenshot(QStringLiteral("import_overlay_engine_stopped"));

    // A later run without a restart shows no stale notice.
    publish(running(0, 1));
    EXPECT_FALSE(shown("importEngineNotice"));
}

// The engine's cause under the title of a run it refused is read whole, however long.
TEST_F(ImportOverlayTest, TheEnginesCauseIsShownWhole) {
    const QString cause =
        QStringLiteral("The analysis engine could not be started: port 8171 is taken by another program");
    ImportState failed;
    // An engine that refuses a whole run leaves it completed with every file failed, not
    // cancelled, so the notice is checked here under a failure title.
    failed.status = ImportStatus::completed;
    failed.totalFiles = 1;
    failed.processed = 1;
    failed.failed = 1;
    failed.engineNotice = cause;
    failed.log = {entry("a.mp3", cause)};
    publish(failed);
    QCoreApplication::processEvents(); // the card's layout
    ASSERT_TRUE(shown("importEngineNotice"));
    auto* notice = overlay->findChild<QLabel*>(QStringLiteral("importEngineNotice"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), cause);
    const QFontMetrics metrics(notice->font());
    // Measures the height the text takes when wrapped to the label's real width; the 10000 is just
    // room enough for it not to be limited. The label has to be at least that high, or its last
    // lines would be cut.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, notice->contentsRect().width(), 10000), Qt::TextWordWrap, cause);
    // Either the label wraps or the whole text fits on one line. The height check alone would pass
    // a label that does not wrap and cuts the text at its right edge.
    EXPECT_TRUE(notice->wordWrap() || metrics.horizontalAdvance(cause) <= notice->contentsRect().width())
        << "cut at " << notice->contentsRect().width() << " px of " << metrics.horizontalAdvance(cause);
    EXPECT_LE(needed.height(), notice->contentsRect().height());
    // The log row's reason is cut to the row, and read whole under the pointer.
    click("importDetailsButton");
    const auto errors = overlay->findChildren<QLabel*>(QStringLiteral("importLogError"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first()->toolTip(), cause);
}

TEST_F(ImportOverlayTest, TheBackgroundJobShowsOnlyWhileNoImportIsShown) {
    QTemporaryDir music;
    AnalysisCacheNotifier& library = root().get<AnalysisCacheNotifier>();
    for (int i = 0; i < 5; ++i) {
        const QString path = music.filePath(QStringLiteral("t%1.wav").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        AudioAnalysis analysis;
        analysis.track.filePath = path;
        analysis.hasHeavyBass = false;
        library.addAnalysis(QStringLiteral("id%1").arg(i), analysis);
    }
    // Both variables are captured by reference in the analyzer, so they have to live until the
    // pass is over; the wait near the end of the test sees to that.
    bool release = false;
    int calls = 0;
    BackgroundSpectralNotifier& job = root().get<BackgroundSpectralNotifier>();
    job.setTiming({.startDelay = 0ms, .gap = 0ms});
    job.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return true; });
    job.setAnalyzer([&](QString) -> QCoro::Task<std::optional<SpectralResult>> {
        // The first two tracks are done at once and the third waits for the release. That holds
        // the job at 2 of 5, a point at which the card's texts can be read without a race.
        if (++calls > 2) {
            while (!release) {
                co_await QCoro::sleepFor(5ms);
            }
        }
        SpectralResult result;
        result.metrics.bassRatio = 0.9;
        co_return result;
    });
    QCoro::Task<> pass = job.processUnenhancedTracks();
    // Waiting here runs the event loop, which the job needs to get from one track to the next. The
    // task is kept in a variable so that it can be waited for later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.state().processed == 2; }, 60000));

    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::background);
    EXPECT_EQ(text("backgroundTitle"), QStringLiteral("Optimizing 2/5"));
    EXPECT_EQ(text("backgroundUpdated"), QStringLiteral("2 tracks enhanced"));
    EXPECT_TRUE(shown("backgroundEstimate"));
    EXPECT_EQ(overlay->backgroundCard()->width(), ImportProgressOverlay::kBackgroundCardWidth);
    screenshot(QStringLiteral("import_overlay_background"));

    // An import takes the place of the background card although the job is still under way.
    // Publishing a default state, which is idle, brings the background card back with no new
    // progress from the job.
    publish(running(0, 3));
    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::import);
    EXPECT_FALSE(overlay->backgroundCard()->isVisibleTo(&host));
    publish(ImportState{});
    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::background);

    ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    // The job is still held and reports nothing new, so it is the change of language alone that
    // has to rewrite the labels on the card.
    EXPECT_EQ(text("backgroundTitle"), QStringLiteral("Optimizando 2/5"));
    EXPECT_EQ(text("backgroundUpdated"), QStringLiteral("2 tracks mejorados"));

    // Released before the wait, since the analyzer would otherwise keep looping on the third
    // track. With all five tracks done the card goes.
    release = true;
    QCoro::waitFor(std::move(pass));
    EXPECT_EQ(overlay->shownCard(), ImportProgressOverlay::Card::none);
}

} // namespace

// A re-analysis of one track is a run of its own: when the engine or the file lets it down, the
// run ends as a failure that names the file and why, never as "Completed – 0 tracks".
TEST(ReanalysisOutcome, AFailedReanalysisIsAFailedRunThatSaysWhy) {
    // Declared first and so destroyed last: the engine is still there while the root with its
    // controller is taken down.
    ImportTestEngine engine;
    TestRoot test;
    AudioFolder audio;
    AppRoot& root = test.root();
    ImportController& controller = root.get<ImportController>();
    controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    controller.setTiming({.completedHold = 40ms, .cancelledHold = 40ms});
    QObject context;
    std::vector<ImportState> ended;
    // A completed state is soon put away, so each one is copied as it passes. The checks look at
    // the copy and do not have to catch the state in the 40 ms it is held.
    root.get<ImportStateHolder>().listen(&context, [&ended](const ImportState&, const ImportState& next) {
        if (next.status == ImportStatus::completed) {
            ended.push_back(next);
        }
    });
    // The file is made and then removed, which gives a path in the same folder as the others with
    // no file behind it.
    const QString gone = audio.file(QStringLiteral("gone.mp3"));
    QFile::remove(gone);
    // The order of the cases counts: the one that succeeds comes last, so the failing ones are
    // checked against a library that is still empty.
    const struct {
        const char* what;
        QString path;
        bool engineUp;
        bool analysed;
        QString status;
        QString refused;
    } cases[] = {
        {"the engine is down", audio.file(QStringLiteral("song.mp3")), false, false,
         QStringLiteral("Failed – 1 file refused"),
         QStringLiteral("Refused:\nsong.mp3: the analysis engine is unreachable")},
        {"the engine's disk is full", audio.file(QStringLiteral("full507.mp3")), true, false,
         QStringLiteral("Failed – 1 file refused"),
         QStringLiteral("Refused:\nfull507.mp3: The analysis engine's disk is full")},
        {"the file is gone", gone, true, false, QStringLiteral("Failed – 1 file refused"),
         QStringLiteral("Refused:\ngone.mp3: the file is missing")},
        {"it is analysed", audio.file(QStringLiteral("song.mp3")), true, true,
         QStringLiteral("Completed – 1 track"), QString()},
    };
    const AppLocalizationsEn en;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine is taken down by pointing the backend at a local port instead of stopping the
        // test server, so the next case can have it up again.
        root.get<ApiConfig>().setBackend(
            c.engineUp ? engine.url() : QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
        // Emptied before each run, otherwise the wait below would be met at once by the outcome of
        // the case before.
        ended.clear();
        // The track id is made from song.mp3 in each case, whatever file is analysed, so all the
        // runs are about one and the same track.
        const bool analysed = QCoro::waitFor(
            controller.reanalyzeFile(c.path, generateTrackId(audio.file(QStringLiteral("song.mp3")))));
        EXPECT_EQ(analysed, c.analysed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 60000));
        const ImportState& run = ended.back();
        EXPECT_EQ(ImportProgressOverlay::allRefused(run), !c.analysed);
        EXPECT_EQ(ImportProgressOverlay::localizedStatus(run, en), c.status);
        EXPECT_EQ(ImportProgressOverlay::refusedList(run, en), c.refused);
        EXPECT_EQ(root.get<AnalysisCacheNotifier>().state().size(), c.analysed ? 1 : 0)
            << "only an analysis that arrived is in the library";
        // The next run starts once this one has been shown and put away (a failed one by the DJ).
        if (!c.analysed) {
            controller.dismiss();
        }
        // A run that succeeded leaves the completed state by itself after its hold, while a failed
        // one stays until it is dismissed. Both are waited for in the same way.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return root.get<ImportStateHolder>().get().status != ImportStatus::completed; }, 60000));
    }
    QTest::qWait(20);
    // Writes still under way are let finish while the test root and its store exist.
    settleWrites(test.prefs());
}
